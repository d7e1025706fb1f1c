#pragma once
// dravo status: what became of the loaded IRD account's bills (SP) and returns (SR), read from
// the accounting database without locking or writing anything. One aggregate query per table.
//
// Pending means Response_Code 0; accepted 200 or 101 for bills and 200 for returns; rejected any
// other code but 0 (a Null code counts as none of these). "Today" is the computer's local date,
// and a row counts for it when its DateTimeClient falls on it: the database records when a row
// was made, not when it was posted, so "last accepted" is the newest DateTimeClient among the
// accepted rows and the real-time share is that of the rows made today.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/operator_command.h"
#include "app/options.h"
#include "app/report_command.h"
#include "db/quillet_dao.h"
#include "platform/clock.h"

namespace dravo::app {

struct DocumentStatus {
  std::int64_t pending = 0;
  // How long the oldest pending row has waited, from its DateTimeClient; nullopt when nothing
  // is pending or no pending row has a DateTimeClient.
  std::optional<std::int64_t> oldest_pending_seconds;
  std::int64_t accepted = 0;
  std::int64_t accepted_today = 0;
  std::int64_t accepted_realtime_today = 0;  // of accepted_today, with IsRealTime set
  // Each rejecting code as the database holds it ("105", "200.5"), with its rows; in the
  // codes' numeric order.
  std::vector<std::pair<std::string, std::int64_t>> rejected;
  // The newest DateTimeClient among the accepted rows, "yyyy-mm-ddThh:mm:ss"; or, when the
  // agent keeps posting ledgers holding one, the time the newest accepted posting was sent
  // (last_accepted_from_ledger).
  std::optional<std::string> last_accepted;
  // How far the newest DateTimeClient of any row lies after the time of the count (negative:
  // before it); nullopt when no row has one. A clock check for dravo doctor.
  std::optional<std::int64_t> newest_client_ahead_seconds;
  // Pending rows that cannot be told apart: one number (Invoice_Number, Ref_Invoice_Number)
  // and one Voucher_No staged more than once. The agent posts none of them until they are
  // corrected. By number and voucher.
  struct AmbiguousRows {
    std::string number;
    std::int64_t voucher = 0;
    std::int64_t rows = 0;
    bool operator==(const AmbiguousRows&) const = default;
  };
  std::vector<AmbiguousRows> ambiguous;
  // Why they could not be listed (e.g. the table lacks Voucher_No, which the agent needs as
  // well); empty when they were.
  std::string ambiguous_unknown;
  bool last_accepted_from_ledger = false;
  // From the posting ledgers: today's postings by the computer's clock, and those accepted.
  bool from_ledger = false;
  std::int64_t posted_today = 0;
  std::int64_t posted_today_accepted = 0;

  // accepted_realtime_today / accepted_today; nullopt when nothing was accepted today.
  std::optional<double> realtime_share_today() const;
};

struct AccountStatus {
  std::string checked_at;  // the local time the counts were taken, "yyyy-mm-ddThh:mm:ss"
  DocumentStatus bills;    // SP
  DocumentStatus returns;  // SR
  std::vector<InDoubt> in_doubt = {};  // returns in doubt, from the posting ledgers
};

// Takes "posted today" and "last accepted" from the posting ledgers in `folder` when it holds
// a ledger of this month or the last (the two read), and the returns in doubt. Leaves
// `status` as it is when there is none. Throws dravo::Error when a ledger cannot be read.
void ApplyLedgers(AccountStatus& status, const std::filesystem::path& folder,
                  const platform::LocalTime& now);

// The counts for the account loaded in `dao` (StrURLUser / StrURLPassword), as of `now`.
// Two queries per table on dao's connection, nothing else. Throws dravo::Error when one fails.
AccountStatus ReadStatus(const db::QuilletDao& dao, const platform::LocalTime& now);

// How long the oldest pending bill or return has waited, by the same rule (one aggregate
// query per table); nullopt when nothing is pending.
std::optional<std::int64_t> OldestPendingSeconds(const db::QuilletDao& dao,
                                                 const platform::LocalTime& now);

// True when a bill or a return has been pending longer than `max_pending_age`.
bool IsStuck(const AccountStatus& status, std::chrono::seconds max_pending_age);

// Where the counts come from, for the report's heading and the JSON's identity keys.
struct StatusSource {
  std::string settings;  // the settings store's path
  std::string database;
  std::string server;
  std::string account;  // the IRD user name; never the password
};

// The report for people: counts, each rejecting code with its meaning and what to do, and
// whether something is stuck.
std::string StatusReport(const StatusSource& source, const AccountStatus& status,
                         std::chrono::seconds max_pending_age);
// The same as one JSON object on one line, with the keys bills / returns -> pending,
// oldest_pending_seconds, accepted, accepted_today, rejected (code -> rows), last_accepted,
// realtime_share_today, ambiguous_rows ([{number, voucher, rows}]); and settings, database, server,
// account, checked_at, max_pending_age_seconds, stuck.
std::string StatusJson(const StatusSource& source, const AccountStatus& status,
                       std::chrono::seconds max_pending_age);

// Runs the command: connects as the agent does, reads, prints to services.out. Returns 0 when
// nothing has been pending longer than the limit, 1 when something has, 2 when it could not
// look (with --json, an object with "error" is printed then, so that a loop over many
// installations gets one line for each).
int RunStatus(const StatusOptions& options, const OperatorServices& services);

}  // namespace dravo::app
