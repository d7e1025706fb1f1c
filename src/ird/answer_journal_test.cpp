#include "ird/answer_journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "support/doubles/platform_doubles.h"

namespace dravo::ird {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::MemoryFile;

JournalEntry Answer(std::string key, std::string code = "200") {
  return {0, "db.local/TDATA/seller", "SP", std::move(key), 42, std::move(code), true,
          1, "2023-05-01T10:20:38",   "",   false};
}

std::vector<std::string> Keys(const AnswerJournal& journal) {
  std::vector<std::string> keys;
  for (const auto& e : journal.outstanding()) keys.push_back(e.key);
  return keys;
}

TEST(AnswerJournal, KeepsOutstandingAnswersAcrossARestart) {
  MemoryFile file;
  {
    AnswerJournal journal(file);
    const JournalEntry first = journal.Record(Answer("INV-1"));
    journal.Record(Answer("INV-2", "101"));
    JournalEntry ret = Answer("INV-1", "105");
    ret.table = "SR";
    ret.accepted = false;
    ret.real_time = 0;
    journal.Record(ret);
    journal.MarkDone(first.id);
    EXPECT_EQ(file.syncs, 4);  // each answer before its write-back starts, and its done mark
  }
  AnswerJournal reloaded(file);
  EXPECT_THAT(Keys(reloaded), ElementsAre("INV-2", "INV-1"));
  EXPECT_EQ(reloaded.Find("db.local/TDATA/seller", "SP", "INV-1", 42), std::nullopt);
  const auto bill = reloaded.Find("db.local/TDATA/seller", "SP", "INV-2", 42);
  ASSERT_TRUE(bill);
  EXPECT_EQ(bill->code, "101");
  EXPECT_EQ(bill->voucher, 42);
  EXPECT_EQ(reloaded.Find("db.local/TDATA/seller", "SR", "INV-1", 42)->code, "105");
  EXPECT_EQ(reloaded.Find("other/TDATA/seller", "SP", "INV-2", 42), std::nullopt);
  // The done entry was compacted away, and new ids do not reuse old ones.
  EXPECT_EQ(file.content.find("\nD\t"), std::string::npos);
  EXPECT_GT(reloaded.Record(Answer("INV-3")).id, bill->id);
}

// An intent is on disk before its posting goes out; the document's answer settles it (also
// when read back), MarkDone settles it too, and one left over survives a restart and
// compaction.
TEST(AnswerJournal, AnIntentStaysUntilItsAnswerOrItsDoneMark) {
  MemoryFile file;
  const std::string scope = "db.local/TDATA/seller";
  {
    AnswerJournal journal(file);
    journal.RecordIntent({0, scope, "SP", "INV-1", 42, "2023-05-01T10:20:38+05:45", "INV-1"});
    EXPECT_EQ(file.syncs, 1);
    const JournalIntent unanswered = journal.RecordIntent(
        {0, scope, "SR", "INV-2", 43, "2023-05-01T10:20:39+05:45", "CN-2 of bill INV-2"});
    const JournalIntent settled =
        journal.RecordIntent({0, scope, "SR", "INV-3", 44, "2023-05-01T10:20:40+05:45", "INV-3"});
    journal.Record(Answer("INV-1"));  // the answer to the first
    journal.MarkDone(settled.id);     // on record as without an answer
    ASSERT_EQ(journal.intents().size(), 1u);
    EXPECT_EQ(journal.intents()[0], unanswered);
    // Another voucher of the same number is another document: not settled by INV-1's answer.
    journal.RecordIntent({0, scope, "SP", "INV-1", 7, "2023-05-01T10:20:41+05:45", "INV-1"});
    journal.Record(Answer("INV-1"));
    EXPECT_EQ(journal.intents().size(), 2u);
  }
  AnswerJournal reloaded(file);
  ASSERT_EQ(reloaded.intents().size(), 2u);
  EXPECT_EQ(reloaded.intents()[0].key, "INV-2");
  EXPECT_EQ(reloaded.intents()[0].voucher, 43);
  EXPECT_EQ(reloaded.intents()[0].time, "2023-05-01T10:20:39+05:45");
  EXPECT_EQ(reloaded.intents()[0].name, "CN-2 of bill INV-2");
  EXPECT_EQ(reloaded.intents()[1].voucher, 7);
  reloaded.MarkDone(reloaded.intents()[1].id);
  AnswerJournal again(file);
  ASSERT_EQ(again.intents().size(), 1u);
  EXPECT_EQ(again.intents()[0].key, "INV-2");
}

// An answer names its row: another row with the same number (last year's bill, another credit
// note of the bill) has no answer yet. The document's name for people travels with it.
TEST(AnswerJournal, AnAnswerBelongsToItsRowNotToItsNumber) {
  MemoryFile file;
  {
    AnswerJournal journal(file);
    JournalEntry answer = Answer("SI-5");
    answer.table = "SR";
    answer.name = "CN-2 of bill SI-5";
    journal.Record(answer);
  }
  AnswerJournal reloaded(file);
  ASSERT_TRUE(reloaded.Find("db.local/TDATA/seller", "SR", "SI-5", 42));
  EXPECT_EQ(reloaded.Find("db.local/TDATA/seller", "SR", "SI-5", 42)->name, "CN-2 of bill SI-5");
  EXPECT_FALSE(reloaded.Find("db.local/TDATA/seller", "SR", "SI-5", 41));
}

// A journal written by an earlier version ("A" lines, an answer to a number) is read: its
// answers match any row with their number, as they did, and stay in that format when the
// journal is compacted.
TEST(AnswerJournal, AJournalOfAnEarlierVersionIsReadAndMatchedByNumber) {
  MemoryFile file;
  // The line an earlier version wrote for answer 200 to SP INV-7 of voucher 42.
  file.content =
      "A\t3\tdb.local/TDATA/seller\tSP\tINV-7\t42\t200\t1\t1\t2023-05-01T10:20:38\t"
      "b87cc8f5f05fbdc5\n";
  AnswerJournal journal(file);
  const auto legacy = journal.Find("db.local/TDATA/seller", "SP", "INV-7", 99);
  ASSERT_TRUE(legacy);
  EXPECT_TRUE(legacy->by_number);
  EXPECT_EQ(legacy->voucher, 42);
  EXPECT_EQ(legacy->code, "200");
  EXPECT_EQ(legacy->name, "INV-7");
  EXPECT_GT(journal.Record(Answer("INV-8")).id, legacy->id);
  journal.MarkDone(journal.Find("db.local/TDATA/seller", "SP", "INV-8", 42)->id);
  AnswerJournal reloaded(file);
  ASSERT_EQ(reloaded.outstanding().size(), 1u);
  EXPECT_TRUE(reloaded.outstanding()[0].by_number);
}

TEST(AnswerJournal, AnyKeyOrScopeSurvivesTheLineFormat) {
  MemoryFile file;
  const std::vector<std::string> keys = {
      "a\tb", "line\nbreak\r", "100%25", "%", "नेपाल-१", "O'Neil-1'; DELETE FROM SP; --", ""};
  {
    AnswerJournal journal(file);
    for (const auto& key : keys) {
      JournalEntry e = Answer(key);
      e.scope = "srv\t%/db\n/" + key;
      journal.Record(e);
    }
  }
  AnswerJournal reloaded(file);
  ASSERT_EQ(reloaded.outstanding().size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(reloaded.outstanding()[i].key, keys[i]);
    EXPECT_EQ(reloaded.outstanding()[i].scope, "srv\t%/db\n/" + keys[i]);
  }
  EXPECT_EQ(std::count(file.content.begin(), file.content.end(), '\n'),
            static_cast<long>(keys.size()));
}

// A line cut by a crash, or changed on disk, is skipped with a warning: the whole lines
// around it still count, and the file is rewritten without it.
TEST(AnswerJournal, DamagedOrHalfWrittenLinesAreSkipped) {
  MemoryFile file;
  {
    AnswerJournal journal(file);
    for (const char* key : {"INV-1", "INV-2", "INV-3"}) journal.Record(Answer(key));
  }
  const std::string whole = file.content;
  const std::size_t second = whole.find('\n') + 1;
  struct Case {
    std::string name, content;
    std::vector<std::string> keys;
  } cases[] = {
      {"last line cut short", whole.substr(0, whole.size() - 7), {"INV-1", "INV-2"}},
      {"last line without its end", whole.substr(0, whole.size() - 1), {"INV-1", "INV-2"}},
      {"a changed byte in the middle",
       whole.substr(0, second + 12) + "X" + whole.substr(second + 13),
       {"INV-1", "INV-3"}},
      {"garbage line", "garbage\n" + whole, {"INV-1", "INV-2", "INV-3"}},
      {"empty file", "", {}},
      {"blank lines", "\n\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile damaged;
    damaged.content = damaged.synced = c.content;
    AnswerJournal journal(damaged);
    EXPECT_EQ(Keys(journal), c.keys);
    if (c.content != whole && !c.content.empty()) {
      EXPECT_EQ(damaged.replaces, 1);  // compacted without the damaged line
      EXPECT_EQ(Keys(AnswerJournal(damaged)), c.keys);
    }
  }
}

// A crash after the write-back finds it done: the answer is not written again over a row that
// may have changed since (set back to pending for a retry, say).
TEST(AnswerJournal, ACrashKeepsBothTheAnswerAndItsDoneMark) {
  MemoryFile file;
  AnswerJournal journal(file);
  const JournalEntry done = journal.Record(Answer("INV-1"));
  journal.Record(Answer("INV-2"));
  journal.MarkDone(done.id);
  file.Crash();
  EXPECT_THAT(Keys(AnswerJournal(file)), ElementsAre("INV-2"));
}

TEST(AnswerJournal, StaysSmallAsAnswersAreWrittenBack) {
  MemoryFile file;
  AnswerJournal journal(file);
  const JournalEntry stuck = journal.Record(Answer("STUCK"));
  for (int i = 0; i < 1000; ++i)
    journal.MarkDone(journal.Record(Answer("INV-" + std::to_string(i))).id);
  EXPECT_LT(std::count(file.content.begin(), file.content.end(), '\n'), 70);
  EXPECT_THAT(Keys(journal), ElementsAre("STUCK"));
  EXPECT_THAT(Keys(AnswerJournal(file)), ElementsAre("STUCK"));
  journal.MarkDone(stuck.id);
  EXPECT_THAT(journal.outstanding(), IsEmpty());
}

// An answer that cannot be written is an error, but this run keeps it: the document is not
// posted again while the agent runs.
TEST(AnswerJournal, AnAnswerThatCannotBeWrittenIsAnErrorAndKeptInMemory) {
  MemoryFile file;
  AnswerJournal journal(file);
  file.fail_append = true;
  EXPECT_THROW(journal.Record(Answer("INV-1")), Error);
  EXPECT_THAT(Keys(journal), ElementsAre("INV-1"));
  EXPECT_TRUE(journal.Find("db.local/TDATA/seller", "SP", "INV-1", 42));
  file.fail_append = false;
  EXPECT_THAT(Keys(AnswerJournal(file)), IsEmpty());
}

// A done mark that cannot be written: the entry leaves this run's outstanding answers at once
// (nothing writes it again, over an operator's retry say), and the mark reaches the file with
// the next line that can be written.
TEST(AnswerJournal, ADoneMarkThatCannotBeWrittenFollowsWithTheNextLine) {
  MemoryFile file;
  AnswerJournal journal(file);
  const JournalEntry first = journal.Record(Answer("INV-1"));
  file.fail_append = true;
  EXPECT_THROW(journal.MarkDone(first.id), Error);
  EXPECT_THAT(journal.outstanding(), IsEmpty());
  EXPECT_FALSE(journal.Find("db.local/TDATA/seller", "SP", "INV-1", 42));
  EXPECT_THAT(Keys(AnswerJournal(file)), ElementsAre("INV-1")) << "not on disk yet";
  file.fail_append = false;
  journal.Record(Answer("INV-2"));
  file.Crash();
  EXPECT_THAT(Keys(AnswerJournal(file)), ElementsAre("INV-2"));
}

}  // namespace
}  // namespace dravo::ird
