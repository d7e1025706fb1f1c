#include "db/sql_dialect.h"

#include <array>
#include <cctype>
#include <tuple>
#include <utility>

#include "base/error.h"
#include "db/table_columns.h"

namespace dravo::db {
namespace {

// FNV-1a, 64 bits, of the account: the agent lock's key, so that the account's name (any
// text) never goes into a lock name or a file name.
std::uint64_t AccountHash(std::string_view account) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : "dravo-agent/" + std::string(account)) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Hex(std::uint64_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = digits[value & 15];
  return text;
}

// The tables the program writes; only these may be locked.
void RequireLockableTable(std::string_view table) {
  if (table != "SP" && table != "SR" && table != "Master")
    throw Error("the write lock covers only the tables SP, SR and Master, not " +
                std::string(table));
}

// A response code goes into the statement text, so it must be a plain number: an optional
// minus sign, digits with at most one point, and an optional exponent (very large codes).
std::string_view RequireDecimal(std::string_view code) {
  auto digits_from = [&](std::size_t i) {
    std::size_t start = i;
    while (i < code.size() && std::isdigit(static_cast<unsigned char>(code[i]))) ++i;
    return std::pair{i, i > start};
  };
  std::size_t i = code.starts_with('-') ? 1 : 0;
  auto [after_whole, whole] = digits_from(i);
  i = after_whole;
  bool fraction = false;
  if (i < code.size() && code[i] == '.') std::tie(i, fraction) = digits_from(i + 1);
  bool valid = whole || fraction;
  if (valid && i < code.size() && (code[i] == 'e' || code[i] == 'E')) {
    std::size_t sign = i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-') ? 1 : 0;
    bool exponent = false;
    std::tie(i, exponent) = digits_from(i + 1 + sign);
    valid = exponent;
  }
  if (!valid || i != code.size())
    throw Error("the response code " + std::string(code) + " is not a decimal number");
  return code;
}

// Statements that read the same in every dialect, apart from how a boolean is written.
class CommonDialect : public SqlDialect {
 public:
  std::string UpdateBillCode(std::string_view code) const override {
    return "Update SP set Response_Code=" + std::string(RequireDecimal(code)) + " Where " +
           RowFilter("SP");
  }
  std::string UpdateBillAccepted(std::string_view code, int real_time) const override {
    return "Update SP set Response_Code=" + std::string(RequireDecimal(code)) +
           ",IsRealTime=" + Bit(real_time) + " Where " + RowFilter("SP");
  }
  std::string UpdateReturnCode(std::string_view code) const override {
    return "Update SR set Response_Code=" + std::string(RequireDecimal(code)) + " Where " +
           RowFilter("SR");
  }
  std::string UpdateReturnAccepted(std::string_view code, int real_time) const override {
    return "Update SR set Response_Code=" + std::string(RequireDecimal(code)) +
           ",IsRealTime=" + Bit(real_time) + " Where " + RowFilter("SR");
  }
  std::string UpdateMaster(int synchronised, int real_time, std::int32_t voucher) const override {
    return "Update Master set Sync_With_IRD=" + std::to_string(synchronised) +
           ",Is_RealTime=" + std::to_string(real_time) +
           " Where Voucher_No=" + std::to_string(voucher);
  }
  std::string SelectUrlAccount() const override { return "Select * from URLAccount"; }
  std::string PendingRows(std::string_view table) const override {
    return "Select count(*) as Pending from " + DocumentTable(table) + " Where " + RowFilter(table);
  }
  std::string BillStates() const override {
    return "Select Response_Code from SP Where Invoice_Number=? and fiscal_year=? and "
           "UserName=? and " +
           PasswordColumn() + "=?";
  }
  std::string AmbiguousRows(std::string_view table) const override {
    const std::string number = NumberColumn(table);
    return "Select " + number + " as Shared_Number,Voucher_No,count(*) as Copies from " +
           DocumentTable(table) + " Where Response_Code=0 and UserName=? and " + PasswordColumn() +
           "=? and " + number + " is not null and Voucher_No is not null group by " + number +
           ",Voucher_No having count(*)>1 order by " + number + ",Voucher_No";
  }
  std::string StatusCounts(std::string_view table) const override {
    const std::string made_today = "DateTimeClient>=? and DateTimeClient<?";
    return "Select Response_Code,count(*) as Documents,min(DateTimeClient) as OldestClientTime,"
           "max(DateTimeClient) as NewestClientTime,"
           "sum(case when " +
           made_today +
           " then 1 else 0 end) as MadeToday,"
           "sum(case when " +
           made_today + " and IsRealTime=" + Bit(1) + " then 1 else 0 end) as RealTimeToday from " +
           DocumentTable(table) + " Where UserName=? and " + PasswordColumn() +
           "=? group by Response_Code";
  }
  std::string DocumentRows(std::string_view table) const override {
    const std::string number = NumberColumn(table);
    return "Select " + number + ",Voucher_No,Response_Code,Fiscal_Year" +
           (table == "SR" ? ",Credit_Note_Number" : "") + " from " + DocumentTable(table) +
           " Where UserName=? and " + PasswordColumn() + "=? and " + number +
           "=? order by Voucher_No";
  }
  std::string RetryCandidates(std::string_view table, std::size_t codes, bool by_number,
                              bool by_voucher) const override {
    return "Select " + NumberColumn(table) + ",Voucher_No,Response_Code from " +
           DocumentTable(table) + RetryFilter(table, codes, by_number, by_voucher) +
           " order by Voucher_No";
  }
  std::string RetryUpdate(std::string_view table, std::size_t codes, bool by_number,
                          bool by_voucher) const override {
    return "Update " + DocumentTable(table) + " set Response_Code=0" +
           RetryFilter(table, codes, by_number, by_voucher);
  }

 protected:
  // The IsRealTime value: a bit column takes 0/1.
  virtual std::string Bit(int value) const { return value ? "1" : "0"; }
  // How the account filter names the Password column.
  virtual std::string PasswordColumn() const { return "Password"; }

 protected:
  // One staged row: its number, its voucher, the account's user name and password, and still
  // pending (or, without `pending`, a Response_Code given as a fifth parameter). Parameters in
  // that order.
  std::string RowFilter(std::string_view table, bool pending = true) const {
    return NumberColumn(table) + "=? and Voucher_No=? and UserName=? and " + PasswordColumn() +
           (pending ? "=? and Response_Code=0" : "=? and Response_Code=?");
  }
  static std::string DocumentTable(std::string_view table) {
    if (table != "SP" && table != "SR")
      throw Error("only the tables SP and SR hold bills and returns, not " + std::string(table));
    return std::string(table);
  }
  static std::string NumberColumn(std::string_view table) {
    return DocumentTable(table) == "SP" ? "Invoice_Number" : "Ref_Invoice_Number";
  }

 private:
  std::string RetryFilter(std::string_view table, std::size_t codes, bool by_number,
                          bool by_voucher) const {
    if (codes == 0) throw Error("a retry needs at least one response code");
    std::string marks = "?";
    for (std::size_t i = 1; i < codes; ++i) marks += ",?";
    // A row without its number or voucher cannot be posted: it is left alone.
    return " Where UserName=? and " + PasswordColumn() + "=? and Response_Code in (" + marks +
           ") and " + NumberColumn(table) + " is not null and Voucher_No is not null" +
           (by_number ? " and " + NumberColumn(table) + "=?" : std::string()) +
           (by_voucher ? " and Voucher_No=?" : std::string());
  }
};

class SqlServerDialect : public CommonDialect {
 public:
  std::string BillSelection() const override {
    return "Select top 1 username,password,seller_pan,Buyer_pan,fiscal_year,buyer_name,"
           "invoice_number,invoice_date,total_sales,taxable_sales_vat,vat,excisable_amount,"
           "excise,taxable_sales_hst,hst,amount_for_esf,esf,export_sales,tax_exempted_sales,"
           "isrealtime,Convert(Varchar(10),datetimeclient,23) as datetimeClient,send,voucher_No,"
           "response_code from SP Where Response_Code=0 and UserName=? and [Password]=? "
           "order by Voucher_No";
  }
  std::string ReturnSelection() const override {
    return "Select * from SR Where Response_Code=0 and UserName=? and [Password]=? "
           "order by Voucher_No";
  }
  std::string BillQuery() const override { return BillRead(RowFilter("SP")); }
  std::string ReturnQuery() const override { return ReturnRead(RowFilter("SR")); }
  std::string BillQueryWithCode() const override { return BillRead(RowFilter("SP", false)); }
  std::string ReturnQueryWithCode() const override { return ReturnRead(RowFilter("SR", false)); }
  // The lock is an enabled trigger of the lock's name on that table: not one of that name in
  // another schema or on the database, nor a disabled one, which locks nothing. Catalogue
  // names in lower case, as a case-sensitive database spells them.
  std::string TriggerExistsQuery(std::string_view table) const override {
    return "Select name from sys.triggers Where " + OnTable(table) + " and is_disabled=0";
  }
  // A disabled trigger of the lock's name on the table would make the create fail: it goes
  // first (CREATE TRIGGER must open its own batch, so it is a statement of its own).
  std::vector<std::string> CreateTrigger(std::string_view table) const override {
    std::string name(table);
    return {DropBySchemaName(table, " and is_disabled=1"),
            "Create TRIGGER TR_" + name + " ON [" + name +
                "] FOR INSERT,UPDATE,DELETE AS Begin ROLLBACK TRANSACTION end"};
  }
  std::vector<std::string> DropTrigger(std::string_view table) const override {
    return {DropBySchemaName(table, "")};
  }

  // An application lock owned by the session: the server lets it go when the connection ends.
  Value AgentLockKey(std::string_view account) const override {
    return Value::Text("dravo-agent-" + Hex(AccountHash(account)));
  }
  std::string TakeAgentLock() const override {
    return "SET NOCOUNT ON; DECLARE @result int; EXEC @result = sp_getapplock @Resource=?, "
           "@LockMode='Exclusive', @LockOwner='Session', @LockTimeout=0, "
           "@DbPrincipal='public'; SELECT CASE WHEN @result>=0 THEN 1 ELSE 0 END AS Taken";
  }
  std::string AgentLockFree() const override {
    return "SELECT APPLOCK_TEST('public', ?, 'Exclusive', 'Session') AS Free";
  }
  std::string AgentLockHeld() const override {
    return "SELECT CASE WHEN APPLOCK_MODE('public', ?, 'Session')='Exclusive' THEN 1 ELSE 0 END "
           "AS Held";
  }
  std::string AgentLockHolders() const override {
    // "+" with CAST rather than CONCAT, which SQL Server 2008 R2 does not have; a Null part
    // is left out, as CONCAT would.
    return "SELECT ISNULL(s.host_name,'')+' pid '+ISNULL(CAST(s.host_process_id AS "
           "varchar(11)),'')+' ('+ISNULL(s.program_name,'')+')' AS Holder FROM sys.dm_tran_locks l "
           "JOIN sys.dm_exec_sessions s ON "
           "s.session_id=l.request_session_id WHERE l.resource_type='APPLICATION' AND "
           "l.resource_database_id=DB_ID() AND l.request_owner_type='SESSION' AND "
           "l.request_session_id<>@@SPID AND CHARINDEX(?, l.resource_description)>0";
  }
  std::string NameSession() const override { return {}; }
  std::string EndOwnAgentSessions() const override { return {}; }
  std::string DatabaseFile() const override { return {}; }
  std::string BillSelectionTop(int rows) const override {
    std::string text = BillSelection();
    return text.replace(text.find("top 1 "), 6, "top " + std::to_string(rows) + " ");
  }
  std::vector<std::string> SessionLimits(int lock_wait_ms) const override {
    // Its own batch: SET LOCK_TIMEOUT holds for the session from then on.
    if (lock_wait_ms <= 0) return {};
    return {"SET LOCK_TIMEOUT " + std::to_string(lock_wait_ms)};
  }
  std::string TableLockHolders() const override {
    return "SELECT DISTINCT ISNULL(s.program_name, 'a program') + ' on ' + ISNULL(s.host_name, "
           "'?') + ' (session ' + CAST(s.session_id AS varchar(11)) + ', login ' + "
           "ISNULL(s.login_name, '?') + ')' AS Holder FROM sys.dm_tran_locks l JOIN "
           "sys.dm_exec_sessions s ON s.session_id=l.request_session_id WHERE "
           "l.resource_type='OBJECT' AND l.resource_database_id=DB_ID() AND "
           "l.resource_associated_entity_id=OBJECT_ID(?) AND l.request_status='GRANT' AND "
           "l.request_session_id<>@@SPID";
  }
  std::string ServerIdentity() const override {
    return "SELECT CAST(SERVERPROPERTY('ServerName') AS nvarchar(256))+N'/'+DB_NAME() AS Identity";
  }

 protected:
  std::string PasswordColumn() const override { return "[Password]"; }

 private:
  // The lock trigger's row of sys.triggers: its name on that very table.
  static std::string OnTable(std::string_view table) {
    RequireLockableTable(table);
    const std::string name(table);
    return "parent_id=OBJECT_ID('" + name + "') and name='TR_" + name + "'";
  }
  // DROP TRIGGER names the trigger's schema, which is its table's; the name is read from the
  // catalogue, so the statement drops the trigger of that table or nothing.
  static std::string DropBySchemaName(std::string_view table, const std::string& condition) {
    return "SET NOCOUNT ON; DECLARE @trigger nvarchar(600); SELECT @trigger="
           "QUOTENAME(OBJECT_SCHEMA_NAME(parent_id))+N'.'+QUOTENAME(name) FROM sys.triggers "
           "WHERE " +
           OnTable(table) + condition + "; IF @trigger IS NOT NULL EXEC(N'DROP TRIGGER '+@trigger)";
  }
  static std::string BillRead(const std::string& row) {
    return "Select top 1 username,password,seller_pan,Buyer_pan,fiscal_year,buyer_name,"
           "invoice_number,invoice_date,total_sales,taxable_sales_vat,vat,excisable_amount,"
           "excise,taxable_sales_hst,hst,amount_for_esf,esf,export_sales,tax_exempted_sales,"
           "isrealtime,convert(varchar(10),datetimeClient,23)+'T'+left(Convert(Varchar(24), "
           "datetimeclient,114),8) as datetimeClient,send,voucher_No,response_code from SP "
           "Where " +
           row + " order by Voucher_No";
  }
  static std::string ReturnRead(const std::string& row) {
    return "Select username,password,seller_pan,buyer_pan,fiscal_year,buyer_name,"
           "ref_invoice_number,credit_note_number,credit_note_date,reason_for_return,"
           "total_sales,taxable_sales_vat,vat,excisable_amount,excise,taxable_sales_hst,hst,"
           "amount_for_esf,esf,export_sales,tax_exempted_sales,isrealtime,"
           "convert(varchar(10),datetimeClient,23)+'T'+left(Convert(Varchar(24), "
           "datetimeclient,114),8) as datetimeClient,send,voucher_no,response_code from SR "
           "Where " +
           row + " order by Voucher_No";
  }
};

// PostgreSQL and SQLite: the same statements, with every selected name given as a quoted
// alias so that the result keeps the SQL Server spelling (both fold or lose it otherwise).
class PortableDialect : public CommonDialect {
 public:
  std::string BillSelection() const override {
    return "SELECT " + SelectList(kBillColumns, ClientDate()) +
           " FROM SP WHERE Response_Code=0 AND UserName=? AND Password=? ORDER BY " +
           VoucherOrder() + " LIMIT 1";
  }
  std::string ReturnSelection() const override {
    return "SELECT * FROM SR WHERE Response_Code=0 AND UserName=? AND Password=? ORDER BY " +
           VoucherOrder();
  }
  std::string BillSelectionTop(int rows) const override {
    std::string text = BillSelection();
    return text.replace(text.rfind(" LIMIT 1"), 8, " LIMIT " + std::to_string(rows));
  }
  std::string BillQuery() const override { return BillRead(RowFilter("SP")); }
  std::string ReturnQuery() const override { return ReturnRead(RowFilter("SR")); }
  std::string BillQueryWithCode() const override { return BillRead(RowFilter("SP", false)); }
  std::string ReturnQueryWithCode() const override { return ReturnRead(RowFilter("SR", false)); }

 protected:
  // DateTimeClient as 'yyyy-mm-dd' and as 'yyyy-mm-ddThh:mm:ss'.
  virtual std::string ClientDate() const = 0;
  virtual std::string ClientDateTime() const = 0;
  // Ascending Voucher_No with NULL first, as SQL Server sorts.
  virtual std::string VoucherOrder() const = 0;

  static std::string LockMessage(std::string_view table) {
    std::string name(table);
    return "Dravo write lock: table " + name + " is locked; writes are rejected while TR_" + name +
           " exists";
  }

 private:
  std::string BillRead(const std::string& row) const {
    return "SELECT " + SelectList(kBillColumns, ClientDateTime()) + " FROM SP WHERE " + row +
           " ORDER BY Voucher_No LIMIT 1";
  }
  std::string ReturnRead(const std::string& row) const {
    return "SELECT " + SelectList(kReturnColumns, ClientDateTime()) + " FROM SR WHERE " + row +
           " ORDER BY Voucher_No";
  }
  template <std::size_t N>
  static std::string SelectList(const std::array<std::string_view, N>& names,
                                const std::string& client_time) {
    std::string list;
    for (std::string_view name : names) {
      if (!list.empty()) list += ",";
      list += name == "datetimeClient" ? client_time : std::string(name);
      list += " AS \"" + std::string(name) + "\"";
    }
    return list;
  }
};

class PostgreSqlDialect : public PortableDialect {
 public:
  // Trigger names are unquoted, so PostgreSQL keeps them in lower case (tr_sp) exactly as
  // for anyone else who writes TR_SP; the catalogue is searched the same way.
  std::string TriggerExistsQuery(std::string_view table) const override {
    RequireLockableTable(table);
    std::string name(table);
    return "SELECT tgname FROM pg_trigger WHERE tgrelid = '" + name +
           "'::regclass AND tgname = lower('TR_" + name +
           "') AND NOT tgisinternal AND "
           "tgenabled <> 'D'";
  }
  std::vector<std::string> CreateTrigger(std::string_view table) const override {
    RequireLockableTable(table);
    std::string name(table);
    // A disabled trigger of the lock's name locks nothing and would make the create fail: it
    // goes first. The function the trigger runs is created once by schema/postgresql.sql.
    return {"DROP TRIGGER IF EXISTS TR_" + name + " ON " + name,
            "CREATE TRIGGER TR_" + name + " BEFORE INSERT OR UPDATE OR DELETE ON " + name +
                " FOR EACH STATEMENT EXECUTE FUNCTION dravo_reject_write('" + LockMessage(table) +
                "')"};
  }
  std::vector<std::string> DropTrigger(std::string_view table) const override {
    RequireLockableTable(table);
    std::string name(table);
    return {"DROP TRIGGER TR_" + name + " ON " + name};
  }

  // A session-level advisory lock of this database: the server lets it go when the
  // connection ends.
  Value AgentLockKey(std::string_view account) const override {
    return Value::Integer(static_cast<std::int64_t>(AccountHash(account)));
  }
  std::string TakeAgentLock() const override {
    return "SELECT CASE WHEN pg_try_advisory_lock(CAST(? AS bigint)) THEN 1 ELSE 0 END AS "
           "\"Taken\"";
  }
  std::string AgentLockFree() const override {
    return "SELECT CASE WHEN count(*)=0 THEN 1 ELSE 0 END AS \"Free\" FROM pg_locks l " +
           OtherHolders();
  }
  std::string AgentLockHeld() const override {
    return "SELECT CASE WHEN count(*)>0 THEN 1 ELSE 0 END AS \"Held\" FROM pg_locks l WHERE " +
           KeyLocks() + " AND l.pid=pg_backend_pid()";
  }
  std::string AgentLockHolders() const override {
    return "SELECT coalesce(nullif(a.application_name, ''), 'a session') || coalesce(' from ' || "
           "host(a.client_addr), '') || ' (server process ' || a.pid || ')' AS \"Holder\" "
           "FROM pg_locks l JOIN pg_stat_activity a ON a.pid=l.pid " +
           OtherHolders();
  }
  std::string NameSession() const override {
    return "SELECT set_config('application_name', ?, false) AS \"Name\"";
  }
  std::string EndOwnAgentSessions() const override {
    return "SELECT count(pg_terminate_backend(a.pid)) AS \"Ended\" FROM pg_locks l JOIN "
           "pg_stat_activity a ON a.pid=l.pid " +
           OtherHolders() + " AND a.usename=current_user AND a.application_name=?";
  }
  std::string DatabaseFile() const override { return {}; }
  std::vector<std::string> SessionLimits(int lock_wait_ms) const override {
    std::vector<std::string> statements{"SET tcp_keepalives_idle = 30",
                                        "SET tcp_keepalives_interval = 10",
                                        "SET tcp_keepalives_count = 3"};
    if (lock_wait_ms > 0)
      statements.push_back("SET lock_timeout = " + std::to_string(lock_wait_ms));
    return statements;
  }
  std::string TableLockHolders() const override {
    return "SELECT DISTINCT coalesce(nullif(a.application_name, ''), 'a session') || "
           "coalesce(' as ' || a.usename, '') || coalesce(' from ' || host(a.client_addr), '') "
           "|| ' (server process ' || a.pid || coalesce(', ' || a.state, '') || coalesce(', "
           "transaction since ' || to_char(a.xact_start, 'HH24:MI:SS'), '') || ')' AS "
           "\"Holder\" FROM pg_locks l JOIN pg_stat_activity a ON a.pid=l.pid WHERE "
           "l.locktype='relation' AND l.granted AND l.pid<>pg_backend_pid() AND "
           "l.database=(SELECT oid FROM pg_database WHERE datname=current_database()) AND "
           "l.relation IN (SELECT oid FROM pg_class WHERE lower(relname)=lower(?))";
  }
  // The cluster's name when it was given one; else the address and port the server answered
  // on ("local" over a Unix socket).
  std::string ServerIdentity() const override {
    return "SELECT coalesce(nullif(current_setting('cluster_name'), ''), "
           "coalesce(host(inet_server_addr()), 'local') || ':' || current_setting('port')) || "
           "'/' || current_database() AS \"Identity\"";
  }

 protected:
  std::string Bit(int value) const override { return value ? "true" : "false"; }
  std::string ClientDate() const override { return "to_char(DateTimeClient, 'YYYY-MM-DD')"; }
  std::string ClientDateTime() const override {
    return "to_char(DateTimeClient, 'YYYY-MM-DD\"T\"HH24:MI:SS')";
  }
  std::string VoucherOrder() const override { return "Voucher_No NULLS FIRST"; }

 private:
  // The granted advisory lock of the key (its high and low halves) in this database.
  static std::string KeyLocks() {
    return "l.locktype='advisory' AND l.granted AND l.objsubid=1 "
           "AND l.database=(SELECT oid FROM pg_database WHERE datname=current_database()) AND "
           "((l.classid::bigint << 32) | l.objid::bigint)=CAST(? AS bigint)";
  }
  // ... held by a session other than this one.
  static std::string OtherHolders() {
    return "WHERE " + KeyLocks() + " AND l.pid<>pg_backend_pid()";
  }
};

// SQLite triggers fire for one event each: TR_<table> guards inserts and is the lock's
// name; TR_<table>_update and TR_<table>_delete guard the other two events.
class SqliteDialect : public PortableDialect {
 public:
  std::string TriggerExistsQuery(std::string_view table) const override {
    RequireLockableTable(table);
    return "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name = 'TR_" +
           std::string(table) + "' COLLATE NOCASE AND tbl_name = '" + std::string(table) +
           "' COLLATE NOCASE";
  }
  std::vector<std::string> CreateTrigger(std::string_view table) const override {
    RequireLockableTable(table);
    std::string name(table);
    auto trigger = [&](const std::string& trigger_name, const char* event, bool if_not_exists) {
      return std::string("CREATE TRIGGER ") + (if_not_exists ? "IF NOT EXISTS " : "") +
             trigger_name + " BEFORE " + event + " ON " + name + " BEGIN SELECT RAISE(ABORT, '" +
             LockMessage(table) + "'); END";
    };
    // The companions first, so the table never counts as locked without all three.
    return {trigger("TR_" + name + "_update", "UPDATE", true),
            trigger("TR_" + name + "_delete", "DELETE", true),
            trigger("TR_" + name, "INSERT", false)};
  }
  std::vector<std::string> DropTrigger(std::string_view table) const override {
    RequireLockableTable(table);
    std::string name(table);
    return {"DROP TRIGGER TR_" + name, "DROP TRIGGER IF EXISTS TR_" + name + "_update",
            "DROP TRIGGER IF EXISTS TR_" + name + "_delete"};
  }

  // No server: the lock is a file beside the database, named with the key.
  Value AgentLockKey(std::string_view account) const override {
    return Value::Text(Hex(AccountHash(account)));
  }
  std::string TakeAgentLock() const override { return {}; }
  std::string AgentLockFree() const override { return {}; }
  std::string AgentLockHeld() const override { return {}; }
  std::string AgentLockHolders() const override { return {}; }
  std::string NameSession() const override { return {}; }
  std::string EndOwnAgentSessions() const override { return {}; }
  std::string DatabaseFile() const override {
    return "SELECT file FROM pragma_database_list WHERE name='main'";
  }
  std::vector<std::string> SessionLimits(int lock_wait_ms) const override {
    if (lock_wait_ms <= 0) return {};
    return {"PRAGMA busy_timeout = " + std::to_string(lock_wait_ms)};
  }
  std::string TableLockHolders() const override { return {}; }
  std::string ServerIdentity() const override { return {}; }

 protected:
  std::string ClientDate() const override { return "strftime('%Y-%m-%d', DateTimeClient)"; }
  std::string ClientDateTime() const override {
    return "strftime('%Y-%m-%dT%H:%M:%S', DateTimeClient)";
  }
  std::string VoucherOrder() const override { return "Voucher_No"; }
};

}  // namespace

const SqlDialect& SqlDialect::For(Dialect dialect) {
  static const SqlServerDialect sql_server;
  static const PostgreSqlDialect postgresql;
  static const SqliteDialect sqlite;
  switch (dialect) {
    case Dialect::SqlServer:
      return sql_server;
    case Dialect::PostgreSql:
      return postgresql;
    case Dialect::Sqlite:
      return sqlite;
  }
  throw Error("unknown SQL dialect");
}

}  // namespace dravo::db
