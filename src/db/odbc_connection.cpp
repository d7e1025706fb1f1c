// The accounting database through ODBC. The map of this file:
//   Handle, Diagnostic ........... an owned ODBC handle; a driver's diagnostics as one error
//   CallWatch .................... cuts the link under a call that passes its deadline
//   Classify, NormalizeDecimal ... how a result column is read back into a Value
//   IsPlainDml, ParameterBuffer .. which statements are kept prepared; bound parameters' storage
//   OdbcConnection::Impl:
//     Open, Close, dialect ....... connecting (login time-out), the dialect from the DBMS name
//     Execute, Query ............. a statement run directly or through a kept prepared one
//     transactions ............... BeginTransaction, EndTransaction (autocommit off and on)
//     prepared statements ........ Reusable, ForgetPrepared: prepared the second time a text
//                                   comes, dropped with the connection or after a failure
//     ReadResult, DrainResults ... a result fetched whole; every result of a statement drained
//     Run, Bind .................. binding the parameters and running; a lost link noticed
//   OdbcConnection, OdbcConnectionFactory: the public face over Impl
#include "db/odbc_connection.h"

#include "db/odbc_api.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "db/connection_string.h"
#include "base/text_codec.h"
#include "db/db_error.h"
#include "db/sql_dialect.h"
#include "platform/socket_cut.h"

namespace dravo::db {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR must be UTF-16");

SQLWCHAR* Wide(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

std::string FromWide(const SQLWCHAR* text, std::size_t length) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length),
                     Malformed::Replace);
}

// Owns one ODBC handle; a connection handle is disconnected before it is freed.
class Handle {
 public:
  Handle() = default;
  Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle_))) {
      handle_ = SQL_NULL_HANDLE;
      throw DbError("Could not allocate an ODBC handle; is unixODBC installed?", "", 0, "", "");
    }
  }
  ~Handle() { Reset(); }
  Handle(Handle&& other) noexcept : type_(other.type_), handle_(other.handle_) {
    other.handle_ = SQL_NULL_HANDLE;
  }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      type_ = other.type_;
      handle_ = other.handle_;
      other.handle_ = SQL_NULL_HANDLE;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }

  void Reset() {
    if (handle_ == SQL_NULL_HANDLE) return;
    // A driver refuses to disconnect while a transaction is open: roll it back first.
    if (type_ == SQL_HANDLE_DBC && !SQL_SUCCEEDED(SQLDisconnect(handle_))) {
      SQLEndTran(SQL_HANDLE_DBC, handle_, SQL_ROLLBACK);
      SQLDisconnect(handle_);
    }
    SQLFreeHandle(type_, handle_);
    handle_ = SQL_NULL_HANDLE;
  }

 private:
  SQLSMALLINT type_ = 0;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

struct Diagnostic {
  std::string sqlstate;
  long native_error = 0;
  std::string message;
};

Diagnostic ReadDiagnostic(const Handle& handle) {
  Diagnostic d;
  for (SQLSMALLINT record = 1; record <= 8; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handle.type(), handle.get(), record, state, &native, message,
                                  static_cast<SQLSMALLINT>(std::size(message)), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    if (record == 1) {
      d.sqlstate = FromWide(state, 5);
      d.native_error = native;
    }
    if (!d.message.empty()) d.message += "; ";
    d.message += FromWide(message, std::min<std::size_t>(length, std::size(message) - 1));
  }
  // One line, so that a log line stays one line.
  std::replace(d.message.begin(), d.message.end(), '\n', ' ');
  while (!d.message.empty() && d.message.back() == ' ') d.message.pop_back();
  return d;
}

// Gives up a call on the connection that passes its deadline. A driver blocked reading from a
// server that went silent (a hung server, a route that keeps a dead flow half open) returns
// only when its socket ends, whatever query time-out it was given: at the deadline a thread of
// its own shuts down the sockets the connection opened, and the call fails at once. Where the
// sockets are not known (SQLite, Windows) nothing is watched and the driver's time-outs rule.
class CallWatch {
 public:
  CallWatch() = default;
  ~CallWatch() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

  // The connection's sockets; empty: nothing to watch.
  void SetSockets(std::vector<int> sockets) {
    std::lock_guard lock(mutex_);
    sockets_ = std::move(sockets);
  }
  // A call starts that may take `limit` at most.
  void Arm(std::chrono::steady_clock::duration limit) {
    std::lock_guard lock(mutex_);
    fired_ = false;
    if (sockets_.empty() || limit <= limit.zero()) return;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    deadline_ = std::chrono::steady_clock::now() + limit;
    armed_ = true;
    wake_.notify_all();
  }
  void Disarm() {
    std::lock_guard lock(mutex_);
    armed_ = false;
  }
  // Whether the last call was cut at its deadline.
  bool fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (!armed_) {
        wake_.wait(lock);
      } else if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ &&
                 std::chrono::steady_clock::now() >= deadline_) {
        armed_ = false;
        fired_ = true;
        for (int socket : sockets_) platform::ShutDownSocket(socket);
      }
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  std::vector<int> sockets_;
  std::chrono::steady_clock::time_point deadline_{};
  bool armed_ = false;
  bool fired_ = false;
  bool stop_ = false;
};

// How a result column is read back.
enum class Fetch { Text, Integer, Decimal, Real, Boolean, DateTime, Time };

// `prefix` is lower case.
bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
  return AsciiLower(text).starts_with(prefix);
}

Fetch Classify(SQLSMALLINT sql_type, const std::string& declared_type) {
  // Some drivers report a column by its storage rather than its declared type: psqlODBC
  // gives booleans as text unless BoolsAsChar=0, and sqliteodbc gives DECIMAL columns as text
  // or double. The declared type name still says what the column holds.
  if (StartsWithNoCase(declared_type, "bool") || AsciiLower(declared_type) == "bit")
    return Fetch::Boolean;
  if (StartsWithNoCase(declared_type, "decimal") || StartsWithNoCase(declared_type, "numeric"))
    return Fetch::Decimal;
  switch (sql_type) {
    case SQL_BIT:
      return Fetch::Boolean;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return Fetch::Integer;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return Fetch::Decimal;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return Fetch::Real;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIMESTAMP:
      return Fetch::DateTime;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      return Fetch::Time;
    default:
      return Fetch::Text;
  }
}

// A decimal as some SQL Server drivers write it (".50", "-.5") gets its leading zero.
std::string NormalizeDecimal(const std::string& text) {
  std::size_t sign = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
  if (text.size() > sign && text[sign] == '.')
    return text.substr(0, sign) + "0" + text.substr(sign);
  return text;
}

double ToDouble(const std::string& shortest_text) {
  double d = 0;
  std::from_chars(shortest_text.data(), shortest_text.data() + shortest_text.size(), d);
  return d;
}

// Only plain reads and writes are kept prepared: a driver may not prepare every statement
// (SQL Server's CREATE TRIGGER must open its batch), and these are what a tick repeats.
bool IsPlainDml(std::string_view sql) {
  constexpr std::string_view kBlank = " \t\r\n";
  std::size_t start = sql.find_first_not_of(kBlank);
  if (start == std::string_view::npos) return false;
  const std::string lower = AsciiLower(sql.substr(start, 7));
  for (std::string_view verb : {"select", "update", "insert", "delete"}) {
    if (sql.size() - start > verb.size() && lower.starts_with(verb) &&
        kBlank.find(sql[start + verb.size()]) != std::string_view::npos)
      return true;
  }
  return false;
}

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Storage for bound parameters; must stay in place until the statement has run.
struct ParameterBuffer {
  std::u16string wide;
  std::string narrow;
  SQLBIGINT integer = 0;
  double real = 0;
  unsigned char bit = 0;
  SQL_TIMESTAMP_STRUCT timestamp{};
  SQLLEN indicator = 0;
};

}  // namespace

class OdbcConnection::Impl {
 public:
  explicit Impl(ConnectionLimits limits) : limits_(limits) {
    environment_ = Handle(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    SQLSetEnvAttr(environment_.get(), SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }

  void Open(const std::string& connection_string) {
    Close();
    Handle dbc(SQL_HANDLE_DBC, environment_.get());
    auto timeout =
        reinterpret_cast<SQLPOINTER>(static_cast<std::intptr_t>(limits_.login_timeout_seconds));
    SQLSetConnectAttrW(dbc.get(), SQL_ATTR_LOGIN_TIMEOUT, timeout, SQL_IS_UINTEGER);
    std::u16string wide = Utf8ToUtf16(WithBusyTimeout(connection_string), Malformed::Replace);
    SQLSMALLINT out_length = 0;
    const std::vector<int> sockets_before =
        Watched() ? platform::OpenSockets() : std::vector<int>{};
    SQLRETURN rc = SQLDriverConnectW(dbc.get(), nullptr, Wide(wide), SQL_NTS, nullptr, 0,
                                     &out_length, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      Diagnostic d = ReadDiagnostic(dbc);
      throw DbError(
          "Could not connect to the accounting database; check the driver, server, login and "
          "database name in the settings",
          d.sqlstate, d.native_error, HideSecrets(d.message, connection_string), "");
    }
    // Not every driver supports a connection time-out (psqlODBC does not); that is no error.
    SQLSetConnectAttrW(dbc.get(), SQL_ATTR_CONNECTION_TIMEOUT, timeout, SQL_IS_UINTEGER);
    dbc_ = std::move(dbc);
    if (Watched()) {
      // The sockets the driver opened for this connection (the program connects on one thread).
      const std::vector<int> sockets_after = platform::OpenSockets();
      std::vector<int> opened;
      std::set_difference(sockets_after.begin(), sockets_after.end(), sockets_before.begin(),
                          sockets_before.end(), std::back_inserter(opened));
      watch_.SetSockets(std::move(opened));
    }
    dialect_ = DetectDialect();
    prepared_statements_kept_ = KeepsPreparedStatements();
    open_ = true;
    for (const std::string& statement :
         SqlDialect::For(dialect_).SessionLimits(limits_.lock_wait_ms))
      DrainResults(Run(statement, {}), statement);
  }

  void Close() {
    ForgetPrepared();  // statement handles go before the connection they belong to
    watch_.SetSockets({});
    dbc_.Reset();
    open_ = false;
    in_transaction_ = false;
  }

  bool IsOpen() const { return open_; }

  Dialect dialect() const {
    RequireOpen("");
    return dialect_;
  }

  // Runs `call` under the deadline of a call (the statement time-out and a little more, so
  // that a driver's own time-out reports first where it works).
  template <typename Call>
  auto Watch(Call call) -> decltype(call()) {
    watch_.Arm(std::chrono::seconds(limits_.statement_timeout_seconds + kDeadlineGraceSeconds));
    struct Disarm {
      CallWatch& watch;
      ~Disarm() { watch.Disarm(); }
    } disarm{watch_};
    return call();
  }

  void Execute(std::string_view sql, const std::vector<Value>& params) {
    Watch([&] { ExecuteUnwatched(sql, params); });
  }
  RecordSet Query(std::string_view sql, const std::vector<Value>& params) {
    return Watch([&] { return QueryUnwatched(sql, params); });
  }

  void ExecuteUnwatched(std::string_view sql, const std::vector<Value>& params) {
    if (Prepared* prepared = Reusable(sql)) {
      RunPrepared(*prepared, sql, params, [&](const Handle& statement) {
        DrainResults(statement, sql);
        return 0;
      });
      return;
    }
    OwnSchemaChange(sql, [&] {
      Handle statement = Run(sql, params);
      DrainResults(statement, sql);
    });
  }

  RecordSet QueryUnwatched(std::string_view sql, const std::vector<Value>& params) {
    if (Prepared* prepared = Reusable(sql)) {
      try {
        return RunPrepared(*prepared, sql, params,
                           [&](const Handle& statement) { return ReadResult(statement, sql); });
      } catch (const DbError&) {
        // The kept statement has been dropped. Outside a transaction the query runs once more,
        // directly, as it always did: a kept statement may fail where a new one does not, e.g.
        // after its table changed (PostgreSQL refuses a statement whose result would change
        // shape; sqliteodbc reports a broken result set).
        if (!open_ || in_transaction_) throw;
      }
    }
    Handle statement = Run(sql, params);
    return ReadResult(statement, sql);
  }

  std::size_t PreparedCount() const { return prepared_.size(); }

  void BeginTransaction() {
    RequireOpen("");
    if (in_transaction_) throw Error("a database transaction is already open");
    SetAutocommit(false);
    in_transaction_ = true;
  }

  void EndTransaction(SQLSMALLINT completion) {
    RequireOpen("");
    if (!in_transaction_) throw Error("no database transaction is open");
    in_transaction_ = false;
    if (!SQL_SUCCEEDED(Watch([&] { return SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), completion); }))) {
      Diagnostic d = ReadDiagnostic(dbc_);
      // Leave no transaction behind: later statements must commit on their own again.
      if (completion == SQL_COMMIT) SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
      SQLSetConnectAttrW(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                         reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
      if (!prepared_statements_kept_) ForgetPrepared();
      Throw(d,
            completion == SQL_COMMIT ? "Could not commit the database transaction"
                                     : "Could not roll back the database transaction",
            "");
    }
    SetAutocommit(true);
    // A driver may discard prepared statements at the end of a transaction.
    if (!prepared_statements_kept_) ForgetPrepared();
  }

 private:
  // A statement prepared on this connection and executed again with new parameters.
  struct Prepared {
    Handle statement;
  };

  // How many statements are kept prepared, and how many texts are remembered to find the ones
  // that repeat. A tick repeats a handful; the limits only guard against texts that never do.
  static constexpr std::size_t kMaxPrepared = 32;
  static constexpr std::size_t kMaxSeen = 256;

  // The kept statement for `sql`, prepared now if the text is seen for the second time; null
  // when it runs directly. Statements whose texts repeat (the tick's selections, re-reads,
  // lock checks and write-backs) are parsed and planned once per connection, and a text run
  // once (e.g. with a voucher number in it) is never kept.
  Prepared* Reusable(std::string_view sql) {
    RequireOpen(sql);
    // Kept statements are tested on PostgreSQL (psqlODBC's server-side prepare) and SQLite;
    // SQL Server runs every statement directly until they are tested there.
    if (dialect_ == Dialect::SqlServer || !IsPlainDml(sql)) return nullptr;
    ForgetPreparedIfSchemaChanged();
    const std::string text(sql);
    if (auto found = prepared_.find(text); found != prepared_.end()) return found->second.get();
    if (prepared_.size() >= kMaxPrepared) return nullptr;
    if (seen_.insert(text).second) {
      if (seen_.size() > kMaxSeen) seen_ = {text};
      return nullptr;
    }
    seen_.erase(text);
    auto prepared = std::make_unique<Prepared>();
    prepared->statement = NewStatement();
    std::u16string wide = Utf8ToUtf16(sql, Malformed::Replace);
    // A statement the driver will not prepare runs directly, which reports its error if any.
    if (!SQL_SUCCEEDED(SQLPrepareW(prepared->statement.get(), Wide(wide),
                                   static_cast<SQLINTEGER>(wide.size()))))
      return nullptr;
    return prepared_.emplace(text, std::move(prepared)).first->second.get();
  }

  // Binds `params` to the kept statement, executes it and hands it to `read`; then closes its
  // cursor so that it can run again. A statement that fails is dropped and prepared anew the
  // next time its text comes.
  template <typename Read>
  auto RunPrepared(Prepared& prepared, std::string_view sql, const std::vector<Value>& params,
                   Read read) -> decltype(read(prepared.statement)) {
    const Handle& statement = prepared.statement;
    try {
      std::vector<ParameterBuffer> buffers(params.size());
      for (std::size_t i = 0; i < params.size(); ++i)
        Bind(statement, static_cast<SQLUSMALLINT>(i + 1), params[i], buffers[i], sql);
      SQLRETURN rc = SQLExecute(statement.get());
      if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        Fail(statement, "The database rejected a statement", sql);
      auto result = read(statement);
      // The cursor closed and the parameters unbound (their buffers end here); the statement
      // stays prepared.
      SQLFreeStmt(statement.get(), SQL_CLOSE);
      SQLFreeStmt(statement.get(), SQL_RESET_PARAMS);
      return result;
    } catch (...) {
      prepared_.erase(std::string(sql));
      throw;
    }
  }

  void ForgetPrepared() {
    prepared_.clear();
    seen_.clear();
  }

  // SQLite prepares a statement on the schema it last read and prepares it again by itself
  // once it finds that another program changed the schema; a "SELECT *" then returns a rebuilt
  // table's columns in their new order while sqliteodbc still describes them as first
  // prepared: values would be read under the wrong names. So on SQLite, when the schema's
  // version moved (an in-process read of the file's header, no server round trip), the kept
  // statements are dropped and the connection reads the schema again before the next prepare.
  void ForgetPreparedIfSchemaChanged() {
    if (dialect_ != Dialect::Sqlite) return;
    const std::int64_t version = SchemaVersion();
    if (version == schema_version_) return;
    ForgetPrepared();
    // Running a statement on the catalogue makes SQLite notice the change and read it now.
    Handle statement = Run("SELECT count(*) FROM sqlite_master", {});
    ReadResult(statement, "SELECT count(*) FROM sqlite_master");
    schema_version_ = version;
  }
  // After a schema change of this connection's own (its lock triggers), which leaves every
  // result's columns as they were: the kept statements stay, after a check for a change made
  // by another program before it.
  void OwnSchemaChange(std::string_view sql, const std::function<void()>& change) {
    if (dialect_ != Dialect::Sqlite || IsPlainDml(sql)) return change();
    ForgetPreparedIfSchemaChanged();
    change();
    schema_version_ = SchemaVersion();
  }
  std::int64_t SchemaVersion() {
    constexpr std::string_view kVersion = "PRAGMA schema_version";
    Handle statement = Run(kVersion, {});
    const RecordSet rows = ReadResult(statement, kVersion);
    return rows.Eof() ? -1 : rows.Field(0).ToInteger();
  }

  // Whether prepared statements outlive a commit or rollback on this driver.
  bool KeepsPreparedStatements() {
    for (SQLUSMALLINT info : {SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CURSOR_ROLLBACK_BEHAVIOR}) {
      SQLUSMALLINT behaviour = SQL_CB_DELETE;
      if (!SQL_SUCCEEDED(SQLGetInfoW(dbc_.get(), info, &behaviour, sizeof behaviour, nullptr)) ||
          behaviour == SQL_CB_DELETE)
        return false;
    }
    return true;
  }

  // The whole result of an executed statement. The columns are described on every execution,
  // a kept statement's too, so that a result never carries names or types remembered from an
  // earlier execution (a table rebuilt with its columns in another order keeps their count).
  // Describing is the driver's own bookkeeping, without a round trip to the server.
  RecordSet ReadResult(const Handle& statement, std::string_view sql) {
    SQLSMALLINT column_count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(statement.get(), &column_count)))
      Fail(statement, "The database could not describe a query's result", sql);
    struct {
      std::vector<std::string> names;
      std::vector<Fetch> fetches;
    } columns;
    for (SQLUSMALLINT c = 1; c <= column_count; ++c) {
      auto [name, fetch] = DescribeColumn(statement, c, sql);
      columns.names.push_back(std::move(name));
      columns.fetches.push_back(fetch);
    }
    std::vector<std::vector<Value>> rows;
    for (;;) {
      SQLRETURN rc = SQLFetch(statement.get());
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) Fail(statement, "The database failed while returning rows", sql);
      std::vector<Value> row;
      row.reserve(columns.fetches.size());
      for (SQLUSMALLINT c = 1; c <= column_count; ++c)
        row.push_back(ReadValue(statement, c, columns.fetches[c - 1], sql));
      rows.push_back(std::move(row));
    }
    DrainResults(statement, sql);
    return RecordSet(std::move(columns.names), std::move(rows));
  }

  Dialect DetectDialect() {
    SQLWCHAR name[128] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(dbc_.get(), SQL_DBMS_NAME, name, sizeof name, &length)))
      Fail(dbc_, "Could not ask the driver for the database's product name", "");
    std::string product = FromWide(name, std::min<std::size_t>(length / sizeof(SQLWCHAR), 127));
    if (product == "Microsoft SQL Server") return Dialect::SqlServer;
    if (product == "PostgreSQL") return Dialect::PostgreSql;
    if (product == "SQLite") return Dialect::Sqlite;
    dbc_.Reset();
    throw Error("The accounting database is a " + product +
                " database; only Microsoft SQL Server, PostgreSQL and SQLite are supported");
  }

  void RequireOpen(std::string_view sql) const {
    if (!open_)
      throw DbError("The connection to the accounting database is not open", "08003", 0, "",
                    std::string(sql));
  }

  void SetAutocommit(bool on) {
    auto value = reinterpret_cast<SQLPOINTER>(
        static_cast<std::intptr_t>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF));
    if (!SQL_SUCCEEDED(SQLSetConnectAttrW(dbc_.get(), SQL_ATTR_AUTOCOMMIT, value, SQL_IS_UINTEGER)))
      Fail(dbc_, "Could not switch the database connection's autocommit mode", "");
  }

  // Throws the handle's diagnostic as a DbError. When the link is gone the connection is
  // marked closed, so that the owner opens a new one.
  [[noreturn]] void Fail(const Handle& handle, const std::string& action, std::string_view sql) {
    Throw(ReadDiagnostic(handle), action, sql);
  }

  [[noreturn]] void Throw(const Diagnostic& d, const std::string& action, std::string_view sql) {
    if (watch_.fired()) {
      open_ = false;
      in_transaction_ = false;
      throw DbError("The accounting database did not answer within " +
                        std::to_string(limits_.statement_timeout_seconds + kDeadlineGraceSeconds) +
                        " s; the connection is given up",
                    "HYT00", d.native_error, d.message, std::string(sql));
    }
    if (LinkLost(d)) {
      // The handle is freed by the next Open or the destructor: statement handles of the
      // failing call still refer to it.
      open_ = false;
      in_transaction_ = false;
      throw DbError("The connection to the accounting database was lost", d.sqlstate,
                    d.native_error, d.message, std::string(sql));
    }
    throw DbError(action, d.sqlstate, d.native_error, d.message, std::string(sql));
  }

  // sqliteodbc waits for a busy database (also when committing) as long as its Timeout
  // attribute says, 100 s unless told: the lock wait there.
  std::string WithBusyTimeout(const std::string& connection_string) const {
    if (limits_.lock_wait_ms <= 0 ||
        AsciiLower(connection_string).find("sqlite") == std::string::npos)
      return connection_string;
    return connection_string + ";Timeout=" + std::to_string(limits_.lock_wait_ms);
  }

  // A statement handle that gives up after the statement time-out.
  Handle NewStatement() {
    Handle statement(SQL_HANDLE_STMT, dbc_.get());
    if (limits_.statement_timeout_seconds > 0)
      SQLSetStmtAttrW(statement.get(), SQL_ATTR_QUERY_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(
                          static_cast<std::intptr_t>(limits_.statement_timeout_seconds)),
                      SQL_IS_UINTEGER);
    return statement;
  }

  // A call past its deadline counts as a lost link too: the server may still be busy with it,
  // or gone, and a new connection is the way on.
  bool LinkLost(const Diagnostic& d) const {
    if (IsConnectionLostState(d.sqlstate)) return true;
    if (!dbc_) return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    return SQL_SUCCEEDED(SQLGetConnectAttrW(dbc_.get(), SQL_ATTR_CONNECTION_DEAD, &dead,
                                            SQL_IS_UINTEGER, nullptr)) &&
           dead == SQL_CD_TRUE;
  }

  // Moves through every further result of the statement. A statement's later results can carry
  // an error (SQL Server: an accounting system's trigger failing after the update's row count),
  // which must fail the statement rather than be left unread and committed.
  void DrainResults(const Handle& statement, std::string_view sql) {
    for (;;) {
      const SQLRETURN rc = SQLMoreResults(statement.get());
      if (rc == SQL_NO_DATA) return;
      if (!SQL_SUCCEEDED(rc)) Fail(statement, "The database rejected a statement", sql);
    }
  }

  Handle Run(std::string_view sql, const std::vector<Value>& params) {
    RequireOpen(sql);
    Handle statement = NewStatement();
    std::vector<ParameterBuffer> buffers(params.size());
    for (std::size_t i = 0; i < params.size(); ++i)
      Bind(statement, static_cast<SQLUSMALLINT>(i + 1), params[i], buffers[i], sql);
    std::u16string wide = Utf8ToUtf16(sql, Malformed::Replace);
    SQLRETURN rc =
        SQLExecDirectW(statement.get(), Wide(wide), static_cast<SQLINTEGER>(wide.size()));
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
      Fail(statement, "The database rejected a statement", sql);
    return statement;
  }

  void Bind(const Handle& statement, SQLUSMALLINT number, const Value& value,
            ParameterBuffer& buffer, std::string_view sql) {
    SQLSMALLINT c_type = SQL_C_CHAR, sql_type = SQL_VARCHAR, digits = 0;
    SQLULEN size = 1;
    SQLPOINTER data = nullptr;
    SQLLEN length = 0;
    switch (value.kind()) {
      case Value::Kind::Null:
        buffer.indicator = SQL_NULL_DATA;
        break;
      case Value::Kind::Text:
        if (dialect_ == Dialect::SqlServer && IsAscii(value.ToText())) {
          // Plain ASCII as varchar: it converts to an nvarchar column without loss and lets a
          // varchar column's index seek (an nvarchar parameter makes SQL Server scan and
          // update-lock the whole table under a SQL collation).
          buffer.narrow = value.ToText();
          c_type = SQL_C_CHAR;
          size = std::max<SQLULEN>(1, buffer.narrow.size());
          sql_type = size > 8000 ? SQL_LONGVARCHAR : SQL_VARCHAR;
          data = buffer.narrow.data();
          length = buffer.indicator = static_cast<SQLLEN>(buffer.narrow.size());
          break;
        }
        buffer.wide = Utf8ToUtf16(value.ToText(), Malformed::Replace);
        c_type = SQL_C_WCHAR;
        size = std::max<SQLULEN>(1, buffer.wide.size());
        sql_type = size > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
        data = buffer.wide.data();
        length = buffer.indicator = static_cast<SQLLEN>(buffer.wide.size() * sizeof(char16_t));
        break;
      case Value::Kind::Integer:
        buffer.integer = value.ToInteger();
        c_type = SQL_C_SBIGINT, sql_type = SQL_BIGINT, size = 19, data = &buffer.integer;
        break;
      case Value::Kind::Decimal: {
        buffer.narrow = value.AsDecimalText();  // exactly as given: the server keeps its scale
        std::size_t point = buffer.narrow.find('.');
        std::size_t count = std::count_if(buffer.narrow.begin(), buffer.narrow.end(),
                                          [](char ch) { return ch >= '0' && ch <= '9'; });
        c_type = SQL_C_CHAR, sql_type = SQL_DECIMAL;
        size = std::max<SQLULEN>(1, count);
        digits = point == std::string::npos
                     ? 0
                     : static_cast<SQLSMALLINT>(buffer.narrow.size() - point - 1);
        data = buffer.narrow.data();
        length = buffer.indicator = static_cast<SQLLEN>(buffer.narrow.size());
        break;
      }
      case Value::Kind::Real:
        buffer.real = ToDouble(value.ToText());
        c_type = SQL_C_DOUBLE, sql_type = SQL_DOUBLE, size = 15, data = &buffer.real;
        break;
      case Value::Kind::Boolean:
        buffer.bit = value.AsBoolean() ? 1 : 0;
        c_type = SQL_C_BIT, sql_type = SQL_BIT, data = &buffer.bit;
        break;
      case Value::Kind::DateTime: {
        const DateTime& t = value.AsDateTime();
        buffer.timestamp = {
            static_cast<SQLSMALLINT>(t.year),    static_cast<SQLUSMALLINT>(t.month),
            static_cast<SQLUSMALLINT>(t.day),    static_cast<SQLUSMALLINT>(t.hour),
            static_cast<SQLUSMALLINT>(t.minute), static_cast<SQLUSMALLINT>(t.second),
            t.nanosecond / 1000000 * 1000000};
        c_type = SQL_C_TYPE_TIMESTAMP, sql_type = SQL_TYPE_TIMESTAMP, size = 23, digits = 3;
        data = &buffer.timestamp;
        break;
      }
    }
    SQLRETURN rc = SQLBindParameter(statement.get(), number, SQL_PARAM_INPUT, c_type, sql_type,
                                    size, digits, data, length, &buffer.indicator);
    if (!SQL_SUCCEEDED(rc))
      Fail(statement, "Could not bind parameter " + std::to_string(number) + " of a statement",
           sql);
  }

  std::pair<std::string, Fetch> DescribeColumn(const Handle& statement, SQLUSMALLINT column,
                                               std::string_view sql) {
    std::vector<SQLWCHAR> name(256);
    SQLSMALLINT name_length = 0, sql_type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!SQL_SUCCEEDED(SQLDescribeColW(statement.get(), column, name.data(),
                                         static_cast<SQLSMALLINT>(name.size()), &name_length,
                                         &sql_type, &size, &digits, &nullable)))
        Fail(statement, "The database could not describe a query's result", sql);
      if (static_cast<std::size_t>(name_length) < name.size()) break;
      name.resize(static_cast<std::size_t>(name_length) + 1);
    }
    SQLWCHAR type_name[128] = {};
    SQLSMALLINT type_length = 0;
    std::string declared;
    if (SQL_SUCCEEDED(SQLColAttributeW(statement.get(), column, SQL_DESC_TYPE_NAME, type_name,
                                       sizeof type_name, &type_length, nullptr)))
      declared = FromWide(type_name, std::min<std::size_t>(type_length / sizeof(SQLWCHAR), 127));
    std::size_t length = std::min<std::size_t>(name_length, name.size() - 1);
    return {FromWide(name.data(), length), Classify(sql_type, declared)};
  }

  // Reads a character column in pieces, however long it is. Nullopt for SQL NULL.
  template <typename Char>
  std::optional<std::basic_string<Char>> GetCharacters(const Handle& statement, SQLUSMALLINT column,
                                                       SQLSMALLINT c_type, std::string_view sql) {
    std::basic_string<Char> out;
    Char chunk[2048];
    const std::size_t capacity = std::size(chunk) - 1;  // room for the terminator
    for (;;) {
      SQLLEN indicator = 0;
      SQLRETURN rc = SQLGetData(statement.get(), column, c_type, chunk, sizeof chunk, &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) Fail(statement, "The database failed while returning a value", sql);
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      std::size_t available =
          indicator == SQL_NO_TOTAL ? capacity : static_cast<std::size_t>(indicator) / sizeof(Char);
      out.append(chunk, std::min(available, capacity));
      if (rc == SQL_SUCCESS || available <= capacity) break;
    }
    return out;
  }

  template <typename T>
  std::optional<T> GetFixed(const Handle& statement, SQLUSMALLINT column, SQLSMALLINT c_type,
                            std::string_view sql) {
    T value{};
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(statement.get(), column, c_type, &value, sizeof value, &indicator);
    if (!SQL_SUCCEEDED(rc)) Fail(statement, "The database failed while returning a value", sql);
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    return value;
  }

  Value ReadValue(const Handle& statement, SQLUSMALLINT column, Fetch fetch, std::string_view sql) {
    switch (fetch) {
      case Fetch::Integer:
        if (auto v = GetFixed<SQLBIGINT>(statement, column, SQL_C_SBIGINT, sql))
          return Value::Integer(*v);
        return Value::Null();
      case Fetch::Decimal:
        if (auto v = GetCharacters<char>(statement, column, SQL_C_CHAR, sql))
          return Value::Decimal(NormalizeDecimal(*v));
        return Value::Null();
      case Fetch::Real:
        if (auto v = GetFixed<double>(statement, column, SQL_C_DOUBLE, sql)) return Value::Real(*v);
        return Value::Null();
      case Fetch::Boolean:
        if (auto v = GetFixed<unsigned char>(statement, column, SQL_C_BIT, sql))
          return Value::Boolean(*v != 0);
        return Value::Null();
      case Fetch::DateTime:
        if (auto v = GetFixed<SQL_TIMESTAMP_STRUCT>(statement, column, SQL_C_TYPE_TIMESTAMP, sql))
          return Value::FromDateTime(
              {v->year, v->month, v->day, v->hour, v->minute, v->second, v->fraction});
        return Value::Null();
      case Fetch::Time:
        if (auto v = GetFixed<SQL_TIME_STRUCT>(statement, column, SQL_C_TYPE_TIME, sql))
          return Value::FromDateTime({0, 0, 0, v->hour, v->minute, v->second, 0});
        return Value::Null();
      case Fetch::Text:
        break;
    }
    if (auto v = GetCharacters<char16_t>(statement, column, SQL_C_WCHAR, sql))
      return Value::Text(Utf16ToUtf8(*v, Malformed::Replace));
    return Value::Null();
  }

  // How much longer than the statement time-out a call may take before its link is cut.
  static constexpr int kDeadlineGraceSeconds = 2;
  bool Watched() const { return limits_.statement_timeout_seconds > 0; }

  ConnectionLimits limits_;
  CallWatch watch_;  // before the handles: its thread ends after they are freed
  Handle environment_;
  Handle dbc_;
  Dialect dialect_ = Dialect::SqlServer;
  bool open_ = false;
  bool in_transaction_ = false;
  bool prepared_statements_kept_ = true;
  // After dbc_, so that they are freed before it. By statement text.
  std::unordered_map<std::string, std::unique_ptr<Prepared>> prepared_;
  std::unordered_set<std::string> seen_;  // texts run once, directly
  std::int64_t schema_version_ = -1;      // SQLite: the schema the kept statements were made on
};

OdbcConnection::OdbcConnection(ConnectionLimits limits) : impl_(std::make_unique<Impl>(limits)) {}

OdbcConnection::~OdbcConnection() = default;

void OdbcConnection::Open(const std::string& connection_string) { impl_->Open(connection_string); }
bool OdbcConnection::IsOpen() const { return impl_->IsOpen(); }
Dialect OdbcConnection::dialect() const { return impl_->dialect(); }

void OdbcConnection::Execute(std::string_view sql, const std::vector<Value>& params) {
  impl_->Execute(sql, params);
}

RecordSet OdbcConnection::Query(std::string_view sql, const std::vector<Value>& params) {
  return impl_->Query(sql, params);
}

std::size_t OdbcConnection::PreparedStatementCount() const { return impl_->PreparedCount(); }

void OdbcConnection::BeginTransaction() { impl_->BeginTransaction(); }
void OdbcConnection::Commit() { impl_->EndTransaction(SQL_COMMIT); }
void OdbcConnection::Rollback() { impl_->EndTransaction(SQL_ROLLBACK); }

std::unique_ptr<Connection> OdbcConnectionFactory::Create() {
  return std::make_unique<OdbcConnection>(limits_);
}

}  // namespace dravo::db
