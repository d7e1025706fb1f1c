#include "ird/dazirid_irirodav_dao.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <limits>
#include <set>

#include "base/error.h"
#include "db/connection.h"
#include "ird/record_to_json.h"
#include "ird/row_check.h"

namespace dravo::ird {
namespace {

std::string DateText(int year, int month, int day) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}

// The client's date and time from "yyyy-mm-ddThh:mm:ss" (a blank may stand for the T).
platform::LocalTime ClientTime(const Value& client) {
  if (client.IsNull())
    throw Error("the row's datetimeClient is Null; it must hold the client's time");
  const std::string text = client.ToText();
  const std::string_view pattern = "dddd-dd-ddTdd:dd:dd";
  bool readable = text.size() == pattern.size();
  for (std::size_t i = 0; readable && i < pattern.size(); ++i) {
    const char c = text[i];
    readable = pattern[i] == 'd'   ? (c >= '0' && c <= '9')
               : pattern[i] == 'T' ? (c == 'T' || c == ' ')
                                   : c == pattern[i];
  }
  auto number = [&text](std::size_t at, std::size_t length) {
    return std::stoi(text.substr(at, length));
  };
  platform::LocalTime t;
  if (readable)
    t = {number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2)};
  if (!readable || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 ||
      t.minute > 59 || t.second > 59)
    throw Error("the row's datetimeClient '" + text +
                "' cannot be read as a date and time (yyyy-mm-ddThh:mm:ss)");
  return t;
}

// 1 when the posting counts as real time: today's date is not after the client's date and
// the clock is at most `limit` seconds past the client's time of day (or before it). Throws
// dravo::Error when the row's client time cannot be read.
int RealTimeFlag(const RecordSet& row, const platform::LocalTime& now, int limit) {
  const platform::LocalTime client = ClientTime(row.Field("DateTimeClient"));
  if (DateText(now.year, now.month, now.day) > DateText(client.year, client.month, client.day))
    return 0;
  const int clock_seconds = now.hour * 3600 + now.minute * 60 + now.second;
  const int client_seconds = client.hour * 3600 + client.minute * 60 + client.second;
  return clock_seconds - client_seconds <= limit ? 1 : 0;
}

// The row's Voucher_No as a 32-bit integer.
std::int32_t VoucherNoOf(const RecordSet& rows, const DocumentKind& kind) {
  const Value& value = rows.Field("Voucher_No");
  if (value.IsNull())
    throw Error(std::string("a pending row of ") + kind.table + " has no Voucher_No (Null)");
  const std::int64_t voucher = value.ToInteger();
  if (voucher < std::numeric_limits<std::int32_t>::min() ||
      voucher > std::numeric_limits<std::int32_t>::max()) {
    throw Error("Voucher_No " + std::to_string(voucher) + " of a pending row of " + kind.table +
                " does not fit in 32 bits");
  }
  return static_cast<std::int32_t>(voucher);
}

std::string KeyOf(const RecordSet& rows, const DocumentKind& kind, std::int32_t voucher) {
  const Value& value = rows.Field(kind.key_column);
  if (value.IsNull()) {
    throw Error(std::string(kind.key_column) + " of the pending row of " + kind.table +
                " with Voucher_No " + std::to_string(voucher) + " is Null");
  }
  return value.ToText();
}

const DocumentKind& KindOf(const std::string& table) {
  if (table == kBill.table) return kBill;
  if (table == kReturn.table) return kReturn;
  throw Error("the answer journal names an unknown table " + table);
}

}  // namespace

DAZIridIrirodavDao::DAZIridIrirodavDao(db::QuilletDao& dao, DAZIridIrirodavApi& api,
                                       const platform::Clock& clock, AnswerJournal& journal)
    : dao_(dao), api_(api), clock_(clock), journal_(journal) {}

int DAZIridIrirodavDao::UploadPending(const DocumentKind& kind) {
  RecordSet rows =
      dao_.connection().Query((dao_.sql().*kind.selection)(),
                              {Value::Text(dao_.StrURLUser), Value::Text(dao_.StrURLPassword)});
  int count = 0;
  // Each row is its own document: two credit notes of one bill, or this year's and last
  // year's bill with one number, are posted and answered each as itself. Rows that cannot be
  // told apart (one number and one voucher) are met once per walk; Upload leaves them alone.
  std::set<std::pair<std::string, std::int32_t>> met;
  for (; !rows.Eof(); rows.MoveNext()) {
    const std::int32_t voucher = VoucherNoOf(rows, kind);  // before the key, as the cycle reads
    const std::string key = KeyOf(rows, kind, voucher);
    if (!met.insert({key, voucher}).second) continue;
    if (Upload(kind, key, voucher, DocumentNameOf(rows, kind, key)) == Outcome::Waiting) break;
    ++count;
  }
  return count;
}

void DAZIridIrirodavDao::UploadBill(const std::string& StrInvoiceNumber,
                                    std::int32_t LngVoucherNo) {
  Upload(kBill, StrInvoiceNumber, LngVoucherNo, StrInvoiceNumber);
}

void DAZIridIrirodavDao::UploadBillReturn(const std::string& StrRefInvoiceNumber,
                                          std::int32_t LngVoucherNo) {
  Upload(kReturn, StrRefInvoiceNumber, LngVoucherNo, "of bill " + StrRefInvoiceNumber);
}

bool DAZIridIrirodavDao::HasJournaledAnswers() const {
  for (const JournalEntry& entry : journal_.outstanding())
    if (OwnScope(entry.scope)) return true;
  return false;
}

int DAZIridIrirodavDao::ReplayJournal() {
  int written = 0;
  // A copy: each write-back takes its entry out of the journal.
  for (const JournalEntry& entry : std::vector<JournalEntry>(journal_.outstanding())) {
    if (!OwnScope(entry.scope)) continue;
    try {
      if (WriteBackJournaled(KindOf(entry.table), entry)) ++written;
    } catch (const std::exception& e) {
      LogRewriteFailure(entry, e.what());
    }
  }
  return written;
}

bool DAZIridIrirodavDao::WriteBackJournaled(const DocumentKind& kind, const JournalEntry& entry) {
  const bool written = WriteBack(kind, entry, /*only_if_pending=*/true);
  rewrite_failures_.Clear();
  if (written) {
    spdlog::info("{} {} (voucher {}): wrote back the answer {} recorded at {}", kind.table,
                 entry.name, entry.voucher, entry.code, entry.time);
  } else {
    spdlog::info(
        "{} {} (voucher {}) is no longer pending: the answer {} recorded at {} is not "
        "written over it",
        kind.table, entry.name, entry.voucher, entry.code, entry.time);
  }
  return written;
}

void DAZIridIrirodavDao::LogRewriteFailure(const JournalEntry& entry, const std::string& failure) {
  const std::string message = entry.table + " " + entry.name + " (voucher " +
                              std::to_string(entry.voucher) + ") was answered " + entry.code +
                              " at " + entry.time + "; writing that answer back failed: " + failure;
  if (const auto in_a_row = rewrite_failures_.Admit(message, clock_.Steady())) {
    if (*in_a_row > 1)
      spdlog::error("{} ({} times in a row; it is not posted again)", message, *in_a_row);
    else
      spdlog::error("{}; it is not posted again", message);
  }
}

// Posts the row unless the journal already holds the IRD's answer to it, records the answer
// and writes it back.
bool DAZIridIrirodavDao::OwnScope(const std::string& scope) const {
  return scope == scope_ ||
         std::find(also_read_.begin(), also_read_.end(), scope) != also_read_.end();
}

std::optional<JournalEntry> DAZIridIrirodavDao::FindAnswer(const DocumentKind& kind,
                                                           const std::string& number,
                                                           std::int32_t voucher) const {
  if (auto found = journal_.Find(scope_, kind.table, number, voucher)) return found;
  for (const std::string& scope : also_read_)
    if (auto found = journal_.Find(scope, kind.table, number, voucher)) return found;
  return std::nullopt;
}

std::vector<Value> DAZIridIrirodavDao::RowParams(const std::string& number,
                                                 std::int32_t voucher) const {
  return {Value::Text(number), Value::Integer(voucher), Value::Text(dao_.StrURLUser),
          Value::Text(dao_.StrURLPassword)};
}

void DAZIridIrirodavDao::LogAmbiguous(const DocumentKind& kind, const std::string& name,
                                      std::int32_t voucher, std::int64_t copies) {
  const std::string key = std::string(kind.table) + "\t" + name + "\t" + std::to_string(voucher);
  const auto now = clock_.Steady();
  auto last = ambiguous_logged_.find(key);
  if (last != ambiguous_logged_.end() && now - last->second < std::chrono::minutes(1)) return;
  ambiguous_logged_[key] = now;
  spdlog::warn(
      "{} {} (voucher {}): {} pending rows carry this number and voucher and cannot be told "
      "apart; none of them is posted. Correct them in the accounting system (give each its own "
      "voucher, or remove the copy); dravo status lists them",
      kind.table, name, voucher, copies);
}

DAZIridIrirodavDao::Outcome DAZIridIrirodavDao::Upload(const DocumentKind& kind,
                                                       const std::string& number,
                                                       std::int32_t voucher, std::string name) {
  if (std::optional<JournalEntry> recorded = FindAnswer(kind, number, voucher)) {
    try {
      WriteBackJournaled(kind, *recorded);
    } catch (const std::exception& e) {
      LogRewriteFailure(*recorded, e.what());
      throw;
    }
    return Outcome::Uploaded;
  }
  if (!backoff_.MayPost(clock_.Steady())) return Outcome::Waiting;

  db::Connection& connection = dao_.connection();
  const std::vector<Value> identity = RowParams(number, voucher);
  // Rows that share number, voucher and account cannot be told apart: posting one would
  // record its answer for a document the IRD never saw. None of them is posted.
  const std::int64_t copies =
      connection.Query(dao_.sql().PendingRows(kind.table), identity).Field(0).ToInteger();
  if (copies > 1) {
    LogAmbiguous(kind, name, voucher, copies);
    return Outcome::Uploaded;
  }
  RecordSet row = connection.Query((dao_.sql().*kind.query)(), identity);
  if (copies < 1 || row.RecordCount() <= 0) {
    spdlog::warn("{} {} (voucher {}) no longer waits; nothing posted", kind.table, name, voucher);
    return Outcome::Uploaded;
  }
  name = DocumentNameOf(row, kind, number);
  const std::string body = RecordToJson(row);
  const platform::LocalTime sent = clock_.Now();
  const auto started = clock_.Steady();
  platform::HttpResponse response;
  try {
    response = api_.Post(body, kind.target);
  } catch (const Error&) {
    Record(kind, row, number, voucher, sent, clock_.Steady() - started, nullptr, nullptr, 0);
    const auto wait = backoff_.NoAnswer(clock_.Steady());
    if (wait == IrdBackoff::kFirstWait)
      spdlog::warn(
          "the IRD interface did not answer; waiting for it (postings spaced out up to "
          "a minute apart)");
    throw;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Steady() - started);
  // A server error or "too many requests" comes from the interface or a gateway in front of
  // it, whatever its page says: no answer of the IRD's, so the row waits.
  if (response.status >= 500 || response.status == 429) {
    spdlog::info("posted {} {} (voucher {}): HTTP {}, no answer; it stays pending, {} ms",
                 kind.table, name, voucher, response.status, elapsed.count());
    Record(kind, row, number, voucher, sent, elapsed, &response, nullptr, 0);
    if (backoff_.NoAnswer(clock_.Steady()) == IrdBackoff::kFirstWait)
      spdlog::warn(
          "the IRD interface answered HTTP {}; waiting for it (postings spaced out up "
          "to a minute apart)",
          response.status);
    return Outcome::Waiting;
  }

  // From the answer to the journal nothing may fail: an answer lost here would have the
  // document posted again. The client time is read without throwing; one that cannot be read
  // gives flag 0, reported once the answer is safe.
  const IrdAnswer answer = kind.read_answer(response.body);
  std::string unreadable_time;
  int real_time = 0;
  if (answer.accepted) {
    try {
      real_time = RealTimeFlag(row, clock_.Now(), kind.real_time_seconds);
    } catch (const std::exception& e) {
      unreadable_time = e.what();
    }
  }
  JournalEntry entry{
      0,         scope_, kind.table, number, voucher, answer.code_sql_text, answer.accepted,
      real_time, Now(),  name};
  if (answer.carries_code) {
    if (backoff_.Answered()) spdlog::info("the IRD interface answers again; posting resumes");
    try {
      entry = journal_.Record(entry);
    } catch (const Error& e) {
      // Kept in memory for this run; writing the answer back at once beats posting again.
      entry = journal_.Find(scope_, kind.table, number, voucher).value_or(entry);
      spdlog::error("answer journal: {}; the answer is kept for this run only", e.what());
    }
  } else if (backoff_.NoAnswer(clock_.Steady()) == IrdBackoff::kFirstWait) {
    spdlog::warn(
        "the IRD interface answered without a response code; waiting for it (postings "
        "spaced out up to a minute apart)");
  }
  // A rejection for the document's content (104, 105) is a warning with what the check finds,
  // so that it also reaches the system's log (the Event Log on Windows) for the operator.
  const std::string explanation = ExplainRejection(kind, row, answer);
  spdlog::log(explanation.empty() ? spdlog::level::info : spdlog::level::warn,
              "posted {} {} (voucher {}): response code {}, {}, real time {}, {} ms{}", kind.table,
              name, voucher, answer.code_sql_text, answer.accepted ? "accepted" : "not accepted",
              real_time, elapsed.count(), explanation);
  Record(kind, row, number, voucher, sent, elapsed, &response, &answer, real_time);
  if (!answer.unfit.empty())
    spdlog::warn(
        "{} {} (voucher {}): the IRD answered code {}, which Response_Code cannot hold; "
        "written as {}, a rejection",
        kind.table, name, voucher, answer.unfit, answer.code_sql_text);
  if (!unreadable_time.empty())
    spdlog::warn("{} {} (voucher {}) was accepted, but {}; IsRealTime is written as 0", kind.table,
                 name, voucher, unreadable_time);
  WriteBack(kind, entry, /*only_if_pending=*/false);
  return Outcome::Uploaded;
}

bool DAZIridIrirodavDao::WriteBack(const DocumentKind& kind, const JournalEntry& answer,
                                   bool only_if_pending) {
  db::Connection& connection = dao_.connection();
  const db::SqlDialect& sql = dao_.sql();
  // The row answered, whatever other rows share its number; and only while it waits.
  const std::vector<Value> key = RowParams(answer.key, answer.voucher);
  // Either every table ends locked with the outcome written, or nothing changes and the row
  // stays pending: the transaction rolls back on any failure before Commit.
  db::Transaction transaction(connection);
  // A recorded answer is written only over a row that still waits: one whose write-back did
  // commit (its acknowledgement lost) may have been set back to pending by an operator since.
  const bool pending = !only_if_pending ||
                       connection.Query(sql.PendingRows(kind.table), key).Field(0).ToInteger() > 0;
  if (pending && answer.accepted) {
    dao_.UnlockTable(kind.table);
    dao_.UnlockTable("Master");
    connection.Execute((sql.*kind.update_accepted)(answer.code, answer.real_time), key);
    connection.Execute(sql.UpdateMaster(1, answer.real_time, answer.voucher));
    dao_.LockTable(kind.table);
    dao_.LockTable("Master");
  } else if (pending) {
    dao_.UnlockTable(kind.table);
    connection.Execute((sql.*kind.update_code)(answer.code), key);
    dao_.LockTable(kind.table);
  }
  transaction.Commit();
  if (answer.id == 0) return pending;  // an answer without a code is not journaled
  try {
    journal_.MarkDone(answer.id);
  } catch (const Error& e) {
    // Out of this run's journal already; the mark is written with the journal's next line.
    spdlog::warn("answer journal: {}", e.what());
  }
  return pending;
}

std::string DAZIridIrirodavDao::Now() const {
  const platform::LocalTime t = clock_.Now();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

void DAZIridIrirodavDao::Record(const DocumentKind& kind, const RecordSet& row,
                                const std::string& number, std::int32_t voucher,
                                const platform::LocalTime& sent,
                                std::chrono::steady_clock::duration elapsed,
                                const platform::HttpResponse* response, const IrdAnswer* answer,
                                int real_time) {
  if (ledger_ == nullptr) return;
  Posting posting;
  posting.sent = sent;
  posting.milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  posting.table = kind.table;
  posting.number = number;
  posting.voucher = voucher;
  const auto text = [&row](const char* column) {
    return row.HasField(column) && !row.Field(column).IsNull() ? row.Field(column).ToText() : "";
  };
  posting.fiscal_year = text("fiscal_year");
  if (std::string_view(kind.table) == "SR") posting.credit_note = text("credit_note_number");
  if (response != nullptr) {
    posting.http_status = response->status;
    posting.connection_kept = response->connection_kept;
  }
  if (answer != nullptr) {
    if (answer->carries_code) posting.code = answer->code_sql_text;
    posting.outcome = answer->accepted       ? PostingOutcome::kAccepted
                      : answer->carries_code ? PostingOutcome::kRejected
                                             : PostingOutcome::kNoAnswer;
    if (answer->accepted) posting.real_time = real_time;
  }
  ledger_->Record(posting);
}

std::string DAZIridIrirodavDao::ExplainRejection(const DocumentKind& kind, const RecordSet& row,
                                                 const IrdAnswer& answer) const {
  if (answer.code_sql_text != "104" && answer.code_sql_text != "105") return "";
  try {
    const platform::LocalTime t = clock_.Now();
    const DateTime now{t.year, t.month, t.day, t.hour, t.minute, t.second, 0};
    return "; dravo check: " + ExplainFindings(CheckRow(dao_, kind, row, now));
  } catch (const std::exception& e) {
    return std::string("; dravo check could not look at the row: ") + e.what();
  }
}

}  // namespace dravo::ird
