/*
 * Tests the posting ledger through its free functions and through LedgerFile on real temporary
 * folders: the exact CSV line layout and its round trip, how damaged and torn lines are counted
 * and skipped, one header and one file per month across a restart, the once-a-minute logging of
 * write failures, and the in-doubt warning for a return answered 101 after a posting without an
 * answer. Most cases start from Sample and change only the fields they check.
 */
#include "ird/posting_ledger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>

#include "support/doubles/captured_log.h"
#include "support/doubles/platform_doubles.h"
#include "support/doubles/test_env.h"

namespace dravo::ird {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::CapturedLog;

// An accepted bill with every answer field set. fiscal_year and credit_note stay empty, so it
// equals what a ten-column line reads back as. The last time value, 345 minutes, is the offset the
// lines show as +05:45.
Posting Sample(std::string number = "SI-1001") {
  Posting p;
  p.sent = {2026, 12, 13, 10, 20, 30, 345};
  p.milliseconds = 41;
  p.table = "SP";
  p.number = std::move(number);
  p.voucher = 7;
  p.http_status = 200;
  p.code = "200";
  p.outcome = PostingOutcome::kAccepted;
  p.real_time = 1;
  p.connection_kept = true;
  return p;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PostingLedger, LineLayoutAndRoundTrip) {
  EXPECT_EQ(LedgerHeader(),
            "time_sent,ms_to_answer,table,number,voucher,http_status,code,outcome,real_time,"
            "connection_kept,fiscal_year,credit_note\r\n");
  // A bill has no credit note, so its line ends in an empty last field, which is the trailing
  // comma before CRLF.
  Posting bill = Sample();
  bill.fiscal_year = "2081/082";
  EXPECT_EQ(LedgerLine(bill),
            "2026-12-13T10:20:30+05:45,41,SP,SI-1001,7,200,200,accepted,1,yes,2081/082,\r\n");

  // An offset of -210 minutes is written -03:30, and every unset optional or empty text becomes an
  // empty field.
  Posting unanswered = Sample();
  unanswered.table = "SR";
  unanswered.sent.utc_offset_minutes = -210;
  unanswered.http_status.reset();
  unanswered.code.clear();
  unanswered.outcome = PostingOutcome::kNoAnswer;
  unanswered.real_time.reset();
  unanswered.connection_kept.reset();
  unanswered.credit_note = "CN-7";
  EXPECT_EQ(LedgerLine(unanswered),
            "2026-12-13T10:20:30-03:30,41,SR,SI-1001,7,,,no answer,,,,CN-7\r\n");
  EXPECT_EQ(DocumentName(unanswered), "CN-7 of bill SI-1001");

  // A ledger of an earlier version (ten columns) is read as well.
  const LedgerContent earlier = ParseLedger(
      "time_sent,ms_to_answer,table,number,voucher,http_status,code,outcome,real_time,"
      "connection_kept\r\n2026-12-13T10:20:30+05:45,41,SP,SI-1001,7,200,200,accepted,1,yes\r\n");
  // The two missing columns come back empty, so the posting equals Sample() and nothing counts as
  // damaged.
  EXPECT_EQ(earlier.damaged, 0u);
  EXPECT_EQ(earlier.postings, std::vector<Posting>{Sample()});

  // Numbers are outside input: every one comes back exactly.
  std::vector<Posting> postings{bill, unanswered};
  // Each number tests one quoting case: a comma, inner quotes, a line break inside the field,
  // outer spaces that must not be trimmed, non-ASCII text, an empty field, and text starting with
  // an equals sign.
  for (const char* number : {"a,b", "say \"x\"", "two\r\nlines", " padded ", "राम-१", "", "=1+1"}) {
    postings.push_back(Sample(number));
    postings.back().outcome = PostingOutcome::kRejected;
    postings.back().code = "104";
    postings.back().real_time.reset();
  }
  std::string text = LedgerHeader();
  for (const Posting& p : postings) text += LedgerLine(p);
  const LedgerContent read = ParseLedger(text);
  EXPECT_EQ(read.damaged, 0u);
  EXPECT_EQ(read.postings, postings);
}

TEST(PostingLedger, DamagedLinesAreCountedAndSkipped) {
  const std::string good = LedgerLine(Sample());
  // The byte order mark must not make the header a damaged line. Each of the seven bad lines
  // counts once: too few fields, month 13, table XX, a quote inside an unquoted field, code 2x0, a
  // negative time with outcome maybe, and a quote never closed.
  const std::string text = "\xEF\xBB\xBF" + LedgerHeader() + good +
                           "2026-12-13T10:20:30+05:45,41,SP,SI-1,7,200,200,accepted\r\n" +  // short
                           "2026-13-13T10:20:30+05:45,41,SP,SI-1,7,200,200,accepted,1,yes\n" +
                           "2026-12-13T10:20:30+05:45,41,XX,SI-1,7,200,200,accepted,1,yes\n" +
                           "2026-12-13T10:20:30+05:45,41,SP,\"SI\"-1,7,200,200,accepted,1,yes\n" +
                           "2026-12-13T10:20:30+05:45,41,SP,SI-1,7,200,2x0,accepted,1,yes\n" +
                           "2026-12-13T10:20:30+05:45,-1,SP,SI-1,7,200,200,maybe,1,yes\n" + good +
                           "2026-12-13T10:20:30+05:45,41,SP,\"never closed";
  const LedgerContent read = ParseLedger(text);
  EXPECT_EQ(read.postings, (std::vector<Posting>{Sample(), Sample()}));
  EXPECT_EQ(read.damaged, 7u);
}

// A write cut short leaves a torn line, here with an open quote: the next posting starts on a
// line of its own, and the reader loses the torn line alone, not the lines after it.
TEST(PostingLedger, ATornLineCostsOnlyItself) {
  const std::filesystem::path folder = testing::MakeTempDir("ledger-torn");
  testing::FakeClock clock;
  // Cutting at 40 bytes ends inside the quoted number. The time takes 25 bytes, and with "41," and
  // "SP," the quoted field opens at byte 32.
  const std::string torn = LedgerLine(Sample("say \"x\"")).substr(0, 40);
  ASSERT_NE(torn.find('"'), std::string::npos);
  {
    std::ofstream out(folder / "ledger-2026-12.csv", std::ios::binary);
    out << LedgerHeader() << LedgerLine(Sample("A")) << torn;
  }
  {
    // The block ends the ledger's life, so the file is closed before it is read.
    LedgerFile ledger(folder, clock);
    for (const char* number : {"B", "C", "D"}) ledger.Record(Sample(number));
  }
  const LedgerContent read = ParseLedger(ReadFile(folder / "ledger-2026-12.csv"));
  EXPECT_EQ(read.damaged, 1u);
  std::vector<std::string> numbers;
  for (const Posting& p : read.postings) numbers.push_back(p.number);
  EXPECT_THAT(numbers, ElementsAre("A", "B", "C", "D"));
  // Even without the line end, a quote left open swallows only its own line.
  const LedgerContent unended =
      ParseLedger(LedgerHeader() + torn + LedgerLine(Sample("B")) + LedgerLine(Sample("C")));
  // Here the torn text and B's line join into one damaged line, and C, on the next line, is read.
  EXPECT_EQ(unended.postings.size(), 1u) << "the torn line takes B's start with it";
  EXPECT_EQ(unended.postings.back().number, "C");
}

TEST(PostingLedger, FileHasOneHeaderAndOneFilePerMonth) {
  const std::filesystem::path folder = testing::MakeTempDir("ledger");
  testing::FakeClock clock;
  {
    LedgerFile ledger(folder, clock);
    ledger.Record(Sample("A"));
    Posting next_month = Sample("B");
    next_month.sent.month = 1;
    next_month.sent.year = 2027;
    ledger.Record(next_month);
  }
  LedgerFile again(folder, clock);  // a restart appends to the month's file
  again.Record(Sample("C"));
  // The header appears only once, because the restarted ledger appends C without writing another.
  EXPECT_EQ(ReadFile(folder / "ledger-2026-12.csv"),
            LedgerHeader() + LedgerLine(Sample("A")) + LedgerLine(Sample("C")));
  EXPECT_THAT(ParseLedger(ReadFile(folder / "ledger-2027-01.csv")).postings,
              ElementsAre(::testing::Field(&Posting::number, "B")));
}

// The folder does not exist, so every write fails. The five records at one moment give the first
// log line. The sixth, 61 seconds later, gives one more line counting all six failures, so the log
// holds exactly two lines.
TEST(PostingLedger, WriteFailureIsLoggedOnceAMinuteAndNeverThrows) {
  CapturedLog log;
  testing::FakeClock clock;
  LedgerFile ledger(testing::MakeTempDir("ledger") / "missing-folder", clock);
  for (int i = 0; i < 5; ++i) EXPECT_NO_THROW(ledger.Record(Sample()));
  clock.Advance(std::chrono::seconds(61));
  ledger.Record(Sample());
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("the posting ledger cannot be written: "));
  EXPECT_THAT(text, HasSubstr("missing-folder"));
  EXPECT_THAT(text, HasSubstr("(6 times in a row)"));
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 2u);
}

TEST(PostingLedger, ReturnAnswered101AfterAPostingWithoutAnswerIsInDoubt) {
  CapturedLog log;
  testing::FakeClock clock;
  LedgerFile ledger(testing::MakeTempDir("ledger"), clock);
  Posting first = Sample("SI-1001");
  first.table = "SR";
  first.outcome = PostingOutcome::kNoAnswer;
  first.http_status.reset();
  first.code.clear();
  first.real_time.reset();
  ledger.Record(first);
  Posting second = first;
  // The answered posting goes out 15 seconds later, so the message shows both 10:20:30 and
  // 10:20:45.
  second.sent.second = 45;
  second.http_status = 200;
  second.code = "101";
  second.outcome = PostingOutcome::kRejected;
  ledger.Record(second);
  EXPECT_THAT(log.Text(), HasSubstr("SR SI-1001 (voucher 7): in doubt: the IRD may hold the first "
                                    "posting; check it in the IRD's portal (first posted "
                                    "2026-12-13T10:20:30+05:45 without an answer, answered 101 "
                                    "on the posting of 2026-12-13T10:20:45+05:45)"));
  // After a restart, the ledger tells of the posting without an answer.
  {
    CapturedLog after_restart;
    const std::filesystem::path folder = testing::MakeTempDir("ledger");
    // Setting the clock to December 2026, the postings' month, makes the new ledger read that
    // month's file for unanswered returns.
    clock.now = {2026, 12, 20, 9, 0, 0};
    // Each temporary LedgerFile is destroyed after one Record, so the second one learns of the
    // first posting only from the file.
    LedgerFile(folder, clock).Record(first);
    LedgerFile(folder, clock).Record(second);
    EXPECT_THAT(after_restart.Text(), HasSubstr("SR SI-1001 (voucher 7): in doubt"));
  }
  // A bill answered 101 is accepted: never in doubt.
  CapturedLog quiet;
  // Only the table changes from the return case, and the fresh capture sees only these two
  // records.
  first.table = second.table = "SP";
  ledger.Record(first);
  ledger.Record(second);
  EXPECT_THAT(quiet.Text(), Not(HasSubstr("in doubt")));
}

}  // namespace
}  // namespace dravo::ird
