#include "ird/dazirid_irirodav_dao.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <limits>
#include <set>

#include "base/error.h"
#include "db/connection.h"
#include "db/db_error.h"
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

// The first characters of a body that is no answer, for the log: one line of printable ASCII,
// `secret` masked wherever it stands (a page may echo the request, password and all).
std::string BodyStart(std::string_view body, const std::string& secret) {
  constexpr std::size_t kShown = 80;
  std::string masked(body);
  if (!secret.empty())
    for (std::size_t at = masked.find(secret); at != std::string::npos;
         at = masked.find(secret, at + 3))
      masked.replace(at, secret.size(), "***");
  std::string text;
  for (const char c : std::string_view(masked).substr(0, kShown))
    text += (c >= 0x20 && c < 0x7f && c != '"') ? c : (c == '"' ? '\'' : ' ');
  return masked.size() > kShown ? text + "..." : text;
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
  // A selection of one row takes one more than the rows the walk passes (those whose answers
  // wait to be written back, and those of the last walk that cannot be told apart), so that it
  // can pass them and still post the next document.
  std::size_t& passed_last = ambiguous_passed_[kind.table];
  const std::size_t waiting = OutstandingAnswers(kind.table) + passed_last;
  passed_last = 0;
  const bool one_row = kind.selection_top != nullptr;
  const std::string selection =
      one_row && waiting > 0 ? (dao_.sql().*kind.selection_top)(static_cast<int>(waiting) + 1)
                             : (dao_.sql().*kind.selection)();
  RecordSet rows = dao_.connection().Query(
      selection, {Value::Text(dao_.StrURLUser), Value::Text(dao_.StrURLPassword)});
  int count = 0;
  // Each row is its own document: two credit notes of one bill, or this year's and last
  // year's bill with one number, are posted and answered each as itself. Rows that cannot be
  // told apart (one number and one voucher) are met once per walk; Upload leaves them alone.
  std::set<std::pair<std::string, std::int32_t>> met;
  for (; !rows.Eof(); rows.MoveNext()) {
    const std::int32_t voucher = VoucherNoOf(rows, kind);  // before the key, as the cycle reads
    const std::string key = KeyOf(rows, kind, voucher);
    if (!met.insert({key, voucher}).second) continue;  // counted with the first of its set
    const Outcome outcome = Upload(kind, key, voucher, DocumentNameOf(rows, kind, key));
    if (outcome == Outcome::Waiting) break;
    if (outcome == Outcome::Ambiguous) passed_last += ambiguous_copies_;
    if (outcome == Outcome::Passed || outcome == Outcome::Ambiguous) continue;
    ++count;
    // Past the waiting rows, a selection of one row still posts one document.
    if (one_row && waiting > 0 && outcome == Outcome::Uploaded) break;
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

void DAZIridIrirodavDao::SettleInterruptedPostings() {
  for (const JournalIntent& intent : std::vector<JournalIntent>(journal_.intents())) {
    spdlog::warn(
        "{} {} (voucher {}) went out at {} and the agent stopped before an answer was "
        "recorded: the IRD may hold it. It is posted again{}",
        intent.table, intent.name.empty() ? intent.key : intent.name, intent.voucher, intent.time,
        intent.table == kReturn.table
            ? "; should the IRD answer 101 (already received), the return is listed in doubt"
            : "");
    if (ledger_ != nullptr) {
      Posting posting;
      posting.sent = ReadLedgerTime(intent.time).value_or(clock_.Now());
      posting.table = intent.table;
      posting.number = intent.key;
      posting.voucher = intent.voucher;
      ledger_->Record(posting);
    }
    SettleIntent(intent.id);
  }
}

void DAZIridIrirodavDao::SettleIntent(std::uint64_t id) {
  if (id == 0) return;  // never recorded
  try {
    journal_.MarkDone(id);
  } catch (const Error& e) {
    // Out of this run's journal already; the mark is written with the journal's next line.
    spdlog::warn("answer journal: {}", e.what());
  }
}

bool DAZIridIrirodavDao::HasJournaledAnswers() const { return OutstandingAnswers(nullptr) > 0; }

std::size_t DAZIridIrirodavDao::OutstandingAnswers(const char* table) const {
  std::size_t count = 0;
  for (const JournalEntry& entry : journal_.outstanding())
    if (OwnScope(entry.scope) && (table == nullptr || entry.table == table)) ++count;
  return count;
}

int DAZIridIrirodavDao::ReplayJournal() {
  int written = 0;
  // A copy: each write-back takes its entry out of the journal. Oldest first; while the
  // tables cannot be locked, the rest wait too.
  for (const JournalEntry& entry : std::vector<JournalEntry>(journal_.outstanding())) {
    if (!OwnScope(entry.scope)) continue;
    try {
      const std::optional<bool> done = WriteBackJournaled(KindOf(entry.table), entry);
      if (!done) break;
      if (*done) ++written;
    } catch (const std::exception& e) {
      LogRewriteFailure(entry, e.what());
    }
  }
  return written;
}

std::optional<bool> DAZIridIrirodavDao::WriteBackJournaled(const DocumentKind& kind,
                                                           const JournalEntry& entry) {
  const std::optional<bool> done = WriteBackOrWait(kind, entry, /*only_if_pending=*/true);
  if (!done) return done;
  const bool written = *done;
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
      return WriteBackJournaled(kind, *recorded) ? Outcome::WrittenBack : Outcome::Passed;
    } catch (const std::exception& e) {
      LogRewriteFailure(*recorded, e.what());
      throw;
    }
  }
  if (!backoff_.MayPost(clock_.Steady()) || !BelowOutstandingLimit()) return Outcome::Waiting;

  db::Connection& connection = dao_.connection();
  const std::vector<Value> identity = RowParams(number, voucher);
  // Rows that share number, voucher and account cannot be told apart: posting one would
  // record its answer for a document the IRD never saw. None of them is posted.
  const std::int64_t copies =
      connection.Query(dao_.sql().PendingRows(kind.table), identity).Field(0).ToInteger();
  if (copies > 1) {
    LogAmbiguous(kind, name, voucher, copies);
    ambiguous_copies_ = static_cast<std::size_t>(copies);
    return Outcome::Ambiguous;
  }
  RecordSet row = connection.Query((dao_.sql().*kind.query)(), identity);
  if (copies < 1 || row.RecordCount() <= 0) {
    spdlog::warn("{} {} (voucher {}) no longer waits; nothing posted", kind.table, name, voucher);
    return Outcome::Uploaded;
  }
  name = DocumentNameOf(row, kind, number);
  const std::string body = RecordToJson(row);
  if (gate_) gate_();
  const platform::LocalTime sent = clock_.Now();
  // On disk before the body goes out: a stop during the exchange leaves this trace.
  std::uint64_t intent = 0;
  try {
    intent =
        journal_.RecordIntent({0, scope_, kind.table, number, voucher, LedgerTimeText(sent), name})
            .id;
  } catch (const Error& e) {
    // As with an answer the journal cannot keep: the posting goes on, without its trace.
    spdlog::error(
        "answer journal: {}; should the agent stop during this posting, no trace of it "
        "is left",
        e.what());
  }
  const auto started = clock_.Steady();
  platform::HttpResponse response;
  try {
    response = api_.Post(body, kind.target);
  } catch (const Error&) {
    Record(kind, row, number, voucher, sent, clock_.Steady() - started, nullptr, nullptr, 0);
    SettleIntent(intent);
    const auto wait = backoff_.NoAnswer(clock_.Steady());
    if (wait == IrdBackoff::kFirstWait)
      spdlog::warn(
          "the IRD interface did not answer; waiting for it (postings spaced out up to "
          "a minute apart)");
    throw;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Steady() - started);
  // Only a body that leads with one of the IRD's response codes is its answer. A server error
  // or "too many requests" comes from the interface or a gateway in front of it, whatever its
  // page says; an error page or a proxy's message is no answer either: the row waits.
  const IrdAnswer answer = kind.read_answer(response.body);
  if (response.status >= 500 || response.status == 429 || !answer.carries_code) {
    spdlog::info(
        "posted {} {} (voucher {}): HTTP {}, no answer; it stays pending, {} ms; the body "
        "begins \"{}\"",
        kind.table, name, voucher, response.status, elapsed.count(),
        BodyStart(response.body, dao_.StrURLPassword));
    Record(kind, row, number, voucher, sent, elapsed, &response, nullptr, 0);
    SettleIntent(intent);
    if (backoff_.NoAnswer(clock_.Steady()) == IrdBackoff::kFirstWait)
      spdlog::warn(
          "the IRD interface answered HTTP {} without a response code of the IRD's; waiting "
          "for it (postings spaced out up to a minute apart)",
          response.status);
    return Outcome::Waiting;
  }

  // From the answer to the journal nothing may fail: an answer lost here would have the
  // document posted again. The client time is read without throwing; one that cannot be read
  // gives flag 0, reported once the answer is safe.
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
  if (backoff_.Answered()) spdlog::info("the IRD interface answers again; posting resumes");
  try {
    entry = journal_.Record(entry);
  } catch (const Error& e) {
    // Kept in memory for this run; writing the answer back at once beats posting again.
    entry = journal_.Find(scope_, kind.table, number, voucher).value_or(entry);
    spdlog::error("answer journal: {}; the answer is kept for this run only", e.what());
  }
  // A rejection for the document's content (104, 105) is a warning with what the check finds,
  // so that it also reaches the system's log (the Event Log on Windows) for the operator.
  const std::string explanation = ExplainRejection(kind, row, answer);
  spdlog::log(explanation.empty() ? spdlog::level::info : spdlog::level::warn,
              "posted {} {} (voucher {}): response code {}, {}, real time {}, {} ms{}", kind.table,
              name, voucher, answer.code_sql_text, answer.accepted ? "accepted" : "not accepted",
              real_time, elapsed.count(), explanation);
  Record(kind, row, number, voucher, sent, elapsed, &response, &answer, real_time);
  if (!unreadable_time.empty())
    spdlog::warn("{} {} (voucher {}) was accepted, but {}; IsRealTime is written as 0", kind.table,
                 name, voucher, unreadable_time);
  if (!WriteBackOrWait(kind, entry, /*only_if_pending=*/false))
    spdlog::info("{} {} (voucher {}): the answer waits in the journal to be written back",
                 kind.table, name, voucher);
  return Outcome::Uploaded;
}

bool DAZIridIrirodavDao::BelowOutstandingLimit() {
  const std::size_t outstanding = OutstandingAnswers(nullptr);
  if (outstanding < outstanding_limit_) {
    if (at_outstanding_limit_)
      spdlog::info("{} answer(s) wait to be written back, fewer than {}; posting resumes",
                   outstanding, outstanding_limit_);
    at_outstanding_limit_ = false;
    return true;
  }
  if (!at_outstanding_limit_)
    spdlog::error(
        "{} answers wait to be written back, the most the agent lets wait; no new document "
        "is posted until the accounting program lets go of its tables and they are written",
        outstanding);
  at_outstanding_limit_ = true;
  return false;
}

std::optional<bool> DAZIridIrirodavDao::WriteBackOrWait(const DocumentKind& kind,
                                                        const JournalEntry& answer,
                                                        bool only_if_pending) {
  if (!writeback_pause_.MayPost(clock_.Steady())) return std::nullopt;
  try {
    const bool written = WriteBack(kind, answer, only_if_pending);
    if (writeback_pause_.Answered()) {
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
          clock_.Steady() - writebacks_waiting_since_);
      spdlog::info(
          "write-backs go on: {} could be locked again after {} s; {} answer(s) still "
          "wait to be written back",
          kind.table, waited.count(), OutstandingAnswers(nullptr));
    }
    return written;
  } catch (const std::exception& e) {
    // Rolled back by WriteBack's transaction: the tables stay locked, the row pending and the
    // answer in the journal. The connection is fine.
    if (!db::IsLockTimeout(e)) throw;
  }
  const bool started = !writeback_pause_.waiting();
  const auto pause =
      std::chrono::duration_cast<std::chrono::seconds>(writeback_pause_.NoAnswer(clock_.Steady()));
  if (!started) {
    spdlog::debug("write-backs still wait for {}; next try in {} s", kind.table, pause.count());
    return std::nullopt;
  }
  writebacks_waiting_since_ = clock_.Steady();
  std::string holders = LockHolders(kind.table);
  if (answer.accepted) {
    const std::string master = LockHolders("Master");
    if (!master.empty()) holders += (holders.empty() ? "" : "; ") + master + " (Master)";
  }
  spdlog::warn(
      "write-backs wait: {}{} is held by {}; answers stay in the answer journal and are "
      "written back once it is free (tried again after 1 s, 2 s, 4 s ... at most 30 s); "
      "postings go on",
      kind.table, answer.accepted ? " or Master" : "",
      holders.empty() ? "another session of the database" : holders);
  return std::nullopt;
}

std::string DAZIridIrirodavDao::LockHolders(const std::string& table) const {
  const std::string query = dao_.sql().TableLockHolders();
  if (query.empty()) return {};
  try {
    std::string holders;
    for (RecordSet rows = dao_.connection().Query(query, {Value::Text(table)}); !rows.Eof();
         rows.MoveNext()) {
      if (rows.Field(0).IsNull()) continue;
      holders += (holders.empty() ? "" : "; ") + rows.Field(0).ToText();
    }
    return holders;
  } catch (const std::exception&) {
    // A login that may not see other sessions: the table is named all the same.
    return {};
  }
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
  SettleIntent(answer.id);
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
