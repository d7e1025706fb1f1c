#pragma once
// dravo report: what the posting ledgers (ird/posting_ledger.h) say about the postings of a
// span of days, per day and in total: documents accepted (bills, returns), postings rejected by
// code, postings without an answer, the share of accepted documents posted in real time, and
// the time from posting to answer (p50, p95, over the postings that were answered). It reads
// only the ledger files in the state folder, never the database, and writes nothing.
//
// A return is in doubt when a posting of it went out without an answer and a later posting of
// it was answered 101 (already received): the database then holds 101, not accepted, but the
// IRD most likely holds the first posting.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/operator_command.h"
#include "app/options.h"
#include "ird/posting_ledger.h"

namespace dravo::app {

// The figures of one day or of the whole span.
struct PostingFigures {
  std::int64_t posted_bills = 0;  // every posting, whatever its outcome
  std::int64_t posted_returns = 0;
  std::int64_t accepted_bills = 0;
  std::int64_t accepted_returns = 0;
  std::int64_t accepted_realtime = 0;            // of the accepted, posted in real time
  std::map<std::string, std::int64_t> rejected;  // by code as written back
  std::int64_t no_answer = 0;
  std::vector<std::int64_t> answer_ms;  // of the answered postings, sorted after Finish

  std::int64_t rejected_total() const;
  std::optional<double> realtime_share() const;  // nullopt when nothing was accepted
  std::optional<std::int64_t> percentile_ms(int percent) const;  // nearest rank
};

struct InDoubt {
  std::string number;  // the bill's number
  std::string name;    // the return as people know it: "CN-7 of bill SI-1001"
  std::int32_t voucher = 0;
  std::string first_sent;    // the posting without an answer
  std::string answered_101;  // the later posting answered 101
};

struct LedgerReport {
  std::map<std::string, PostingFigures> days;  // "yyyy-mm-dd" in the ledger's local time
  PostingFigures total;
  std::vector<InDoubt> in_doubt;
  // The time_sent of the newest accepted posting of each table within the span.
  std::optional<std::string> last_accepted_bill, last_accepted_return;
  std::size_t files = 0;
  std::size_t damaged_lines = 0;
};

// "yyyy-mm-dd" as a date; nullopt when it is not one.
std::optional<std::string> CheckDate(const std::string& text);

// The postings of the ledger files in `folder` whose local date lies within [from, to] (either
// may be empty: no bound), summed up. In doubt looks at every posting read, so that a first
// posting before `from` still counts. Throws dravo::Error when the folder cannot be read.
LedgerReport ReadLedgers(const std::filesystem::path& folder, const std::string& from,
                         const std::string& to);
// The same over postings already read (oldest first), for tests.
LedgerReport Summarise(const std::vector<ird::Posting>& postings, const std::string& from,
                       const std::string& to);

std::string ReportText(const LedgerReport& report, const std::filesystem::path& folder);
std::string ReportCsv(const LedgerReport& report);
std::string ReportJson(const LedgerReport& report);

// Runs the command. Returns 0 when the report was printed, 2 when the options were refused or
// the ledgers could not be read.
int RunReport(const ReportOptions& options, const OperatorServices& services);

}  // namespace dravo::app
