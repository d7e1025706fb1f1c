#pragma once
// The answer journal: every answer the IRD gave is recorded on disk before the database is
// written, so that a write-back that fails (a lost connection, a failing trigger of the
// accounting system, a killed agent) is retried with the recorded answer instead of posting the
// document again. An entry is outstanding from the answer until its write-back commits.
//
// One line per event: "I" (a posting about to go out), "R" (an answer to one staged row; "A" in
// journals of earlier versions, which name the document by its number alone) or "D" (its
// write-back committed, or an intent settled), tab-separated fields
// with '%', tabs and line breaks escaped, and a checksum, so that a half-written or damaged
// line is recognised and skipped with a warning. Both lines are on disk before the program goes
// on; the worst a line lost to damage can cause is one repeated posting (a lost "A") or one
// repeated write-back of the recorded answer (a lost "D"). The journal holds no password and no
// message body. Done entries are compacted away, so the file stays small. Single-threaded, like the
// rest of the program.
//
// An answer names its row: the table, the Voucher_No and the number. Journals of earlier
// versions hold "A" lines, whose answers named a document by its number alone; they are read
// and kept as they are (by_number), and match any row with that number, as they did.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/durable_file.h"

namespace dravo::ird {

struct JournalEntry {
  std::uint64_t id = 0;
  std::string scope;         // the database and IRD account the document belongs to
  std::string table;         // "SP" or "SR"
  std::string key;           // the invoice or reference number
  std::int32_t voucher = 0;  // with the table and the number, the row answered
  std::string code;          // the response code as written back (plain decimal text)
  bool accepted = false;
  int real_time = 0;       // the real-time flag worked out when the answer came
  std::string time;        // when the answer came, local time "yyyy-mm-ddThh:mm:ss"
  std::string name;        // the document as people know it: a return's credit note number
  bool by_number = false;  // written by an earlier version: matches any row with the number
  bool operator==(const JournalEntry&) const = default;
};

// A posting about to go out: recorded on disk before the body is sent, and settled by the
// document's answer (its "A" line), or by MarkDone once the posting is on record as without an
// answer. One left over at start means the agent stopped during the exchange: the document may
// have reached the IRD.
struct JournalIntent {
  std::uint64_t id = 0;
  std::string scope;
  std::string table;
  std::string key;
  std::int32_t voucher = 0;
  std::string time;  // when the body went out, with its offset: "2026-12-13T10:20:30+05:45"
  std::string name;  // the document as people know it ("CN-7 of bill SI-1001"); key when empty
  bool operator==(const JournalIntent&) const = default;
};

class AnswerJournal {
 public:
  // Reads the file's entries; `file` must outlive the journal. Damaged lines are skipped with
  // a warning, and a file holding done entries or damaged lines is compacted at once.
  // Throws dravo::Error when the file cannot be read or compacted.
  explicit AnswerJournal(platform::DurableFile& file);

  // Records an answer (its id is assigned here); it is on disk on return. When it cannot be
  // written, what reached the file of it is cut off again, the entry is kept in memory for this
  // run (Find still answers with it) and dravo::Error is thrown.
  JournalEntry Record(JournalEntry entry);
  // Records a posting about to go out ("I" line; its id is assigned here); it is on disk on
  // return. Throws dravo::Error when it cannot be written (nothing of it stays).
  JournalIntent RecordIntent(JournalIntent intent);
  // The entry's (or intent's) write-back has committed, or is no longer wanted: the entry leaves
  // the outstanding ones at once. Its done mark is on disk on return; when it cannot be written, it
  // is written with the next line that can (or the next compaction) and dravo::Error is thrown.
  void MarkDone(std::uint64_t id);

  // The outstanding answer for the row of `table` with that number and voucher, if any (an
  // entry of an earlier version matches by the number alone).
  std::optional<JournalEntry> Find(std::string_view scope, std::string_view table,
                                   std::string_view key, std::int32_t voucher) const;
  // Every outstanding answer, oldest first.
  const std::vector<JournalEntry>& outstanding() const { return outstanding_; }
  // Every posting not settled by an answer or MarkDone, oldest first.
  const std::vector<JournalIntent>& intents() const { return intents_; }

 private:
  void Compact();
  // Appends `line` after any done marks still owed to the file; throws dravo::Error.
  void Append(const std::string& line);

  platform::DurableFile& file_;
  std::vector<JournalEntry> outstanding_;
  std::vector<JournalIntent> intents_;
  // Done marks that have not reached the file yet.
  std::vector<std::uint64_t> unmarked_;
  std::uint64_t next_id_ = 1;
  std::size_t lines_ = 0;  // lines in the file now
};

}  // namespace dravo::ird
