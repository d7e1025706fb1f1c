#pragma once
// The posting ledger: the history of every posting to the IRD interface, kept for the tax
// office. One line per posting in a monthly CSV file in the state folder,
// "ledger-YYYY-MM.csv" (UTF-8, a header line, RFC 4180 quoting, CRLF line ends):
//
//   time_sent        local time the body went out, with its offset: 2026-12-13T10:20:30+05:45
//   ms_to_answer     milliseconds from sending to the answer (or to the failure)
//   table            SP (bill) or SR (return)
//   number           the invoice number (bill) or reference number (return)
//   voucher          Voucher_No
//   http_status      the answer's HTTP status; empty when no answer came
//   code             the response code as written back; empty when the answer carried none
//   outcome          accepted, rejected or no answer
//   real_time        the real-time flag written with an accepted answer; empty otherwise
//   connection_kept  yes when a connection kept from an earlier posting carried it, no when a
//                    new one did; empty when unknown
//   fiscal_year      the row's fiscal_year as staged (numbers repeat from one year to the next)
//   credit_note      a return's credit note number; empty for a bill
//
// Ledgers of earlier versions have the first ten columns only, and are read as well.
//
// The agent only ever appends; it never deletes or rewrites a ledger. A line holds no
// password and no message body. The answer journal (answer_journal.h) is for safety and
// forgets an answer once it is written back; the ledger is for history and forgets nothing.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/repeat_filter.h"
#include "platform/clock.h"

namespace dravo::ird {

enum class PostingOutcome { kAccepted, kRejected, kNoAnswer };

struct Posting {
  platform::LocalTime sent;       // when the body went out, with the local offset
  std::int64_t milliseconds = 0;  // to the answer, or to the failure
  std::string table;              // "SP" or "SR"
  std::string number;
  std::int32_t voucher = 0;
  std::optional<long> http_status;  // nullopt: no answer came
  std::string code;                 // empty: the answer carried no code
  PostingOutcome outcome = PostingOutcome::kNoAnswer;
  std::optional<int> real_time;  // only with an accepted answer
  std::optional<bool> connection_kept;
  std::string fiscal_year;  // as staged; empty when unknown
  std::string credit_note;  // a return's credit note number; empty for a bill
  bool operator==(const Posting& other) const;
};

// "2026-12-13T10:20:30+05:45".
std::string LedgerTimeText(const platform::LocalTime& time);
// The time of LedgerTimeText's text, or nullopt when the text is not one.
std::optional<platform::LocalTime> ReadLedgerTime(std::string_view text);
// "accepted", "rejected", "no answer".
const char* OutcomeText(PostingOutcome outcome);
// The document as people name it: a bill's number, a return's "CN-7 of bill SI-1001" (its
// bill's number alone when the credit note is not known).
std::string DocumentName(const Posting& posting);
// "ledger-2026-12.csv".
std::string LedgerFileName(int year, int month);

// The header line and one posting's line, each ending in CRLF.
std::string LedgerHeader();
std::string LedgerLine(const Posting& posting);

// A ledger file's postings. The reader trusts nothing in the text: a line (or a quoted field
// spanning lines) that is not a posting of the layout above is counted in `damaged` and
// skipped; a header line is skipped wherever it stands.
struct LedgerContent {
  std::vector<Posting> postings;
  std::size_t damaged = 0;
};
LedgerContent ParseLedger(std::string_view text);

// Where postings are recorded. The uploads call Record once per posting, after the answer
// journal has recorded the answer. Record never throws.
class PostingLedger {
 public:
  virtual ~PostingLedger() = default;
  virtual void Record(const Posting& posting) = 0;
};

// The ledger files in `folder`: each posting is appended to the file of its month and
// flushed. A failure to write is logged (the same failure at most once a minute) and the
// posting is not recorded; it never stops the agent. It also recognises a return in doubt:
// when a return that went out without an answer (in this run, or as this month's or last
// month's ledger shows) is answered 101 (already received) on a later posting, it logs that
// the IRD may hold the first posting.
// Single-threaded, like the uploads.
class LedgerFile : public PostingLedger {
 public:
  // `clock` (for the steady time of the failure filter) must outlive the object. Reads this
  // month's and last month's ledgers for returns still without an answer.
  LedgerFile(std::filesystem::path folder, const platform::Clock& clock);
  void Record(const Posting& posting) override;
  // Called, after the log line, with the posting that found a return in doubt.
  void OnInDoubt(std::function<void(const Posting& answered)> call) { in_doubt_ = std::move(call); }

 private:
  void Append(const Posting& posting);
  void NoteInDoubt(const Posting& posting);

  std::filesystem::path folder_;
  const platform::Clock& clock_;
  std::filesystem::path open_path_;
  std::ofstream out_;
  RepeatFilter failures_;
  // Returns posted without an answer during this run, by number: when they went out.
  std::map<std::string, std::string> unanswered_returns_;
  std::function<void(const Posting&)> in_doubt_;
};

}  // namespace dravo::ird
