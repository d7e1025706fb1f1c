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
  std::string TriggerExistsQuery(std::string_view table) const override {
    RequireLockableTable(table);
    return "Select * from sys.triggers Where Name='TR_" + std::string(table) + "'";
  }
  std::vector<std::string> CreateTrigger(std::string_view table) const override {
    RequireLockableTable(table);
    std::string name(table);
    return {"Create TRIGGER TR_" + name + " ON [" + name +
            "] FOR INSERT,UPDATE,DELETE AS Begin ROLLBACK TRANSACTION end"};
  }
  std::vector<std::string> DropTrigger(std::string_view table) const override {
    RequireLockableTable(table);
    return {"Drop TRIGGER TR_" + std::string(table)};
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
  std::string AgentLockHolders() const override {
    return "SELECT CONCAT(s.host_name, ' pid ', s.host_process_id, ' (', s.program_name, ')') "
           "AS Holder FROM sys.dm_tran_locks l JOIN sys.dm_exec_sessions s ON "
           "s.session_id=l.request_session_id WHERE l.resource_type='APPLICATION' AND "
           "l.resource_database_id=DB_ID() AND l.request_owner_type='SESSION' AND "
           "l.request_session_id<>@@SPID AND CHARINDEX(?, l.resource_description)>0";
  }
  std::string NameSession() const override { return {}; }
  std::string DatabaseFile() const override { return {}; }
  std::string ServerIdentity() const override {
    return "SELECT CAST(SERVERPROPERTY('ServerName') AS nvarchar(256))+N'/'+DB_NAME() AS Identity";
  }

 protected:
  std::string PasswordColumn() const override { return "[Password]"; }

 private:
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
           "'::regclass AND tgname = lower('TR_" + name + "') AND NOT tgisinternal";
  }
  std::vector<std::string> CreateTrigger(std::string_view table) const override {
    RequireLockableTable(table);
    std::string name(table);
    // The function the trigger runs is created once by schema/postgresql.sql.
    return {"CREATE TRIGGER TR_" + name + " BEFORE INSERT OR UPDATE OR DELETE ON " + name +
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
  std::string AgentLockHolders() const override {
    return "SELECT coalesce(nullif(a.application_name, ''), 'a session') || coalesce(' from ' || "
           "host(a.client_addr), '') || ' (server process ' || a.pid || ')' AS \"Holder\" "
           "FROM pg_locks l JOIN pg_stat_activity a ON a.pid=l.pid " +
           OtherHolders();
  }
  std::string NameSession() const override {
    return "SELECT set_config('application_name', ?, false) AS \"Name\"";
  }
  std::string DatabaseFile() const override { return {}; }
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
  // The granted advisory lock of the key (its high and low halves) in this database, held by
  // a session other than this one.
  static std::string OtherHolders() {
    return "WHERE l.locktype='advisory' AND l.granted AND l.objsubid=1 AND l.pid<>pg_backend_pid() "
           "AND l.database=(SELECT oid FROM pg_database WHERE datname=current_database()) AND "
           "((l.classid::bigint << 32) | l.objid::bigint)=CAST(? AS bigint)";
  }
};

// SQLite triggers fire for one event each: TR_<table> guards inserts and is the lock's
// name; TR_<table>_update and TR_<table>_delete guard the other two events.
class SqliteDialect : public PortableDialect {
 public:
  std::string TriggerExistsQuery(std::string_view table) const override {
    RequireLockableTable(table);
    return "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name = 'TR_" +
           std::string(table) + "' COLLATE NOCASE";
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
  std::string AgentLockHolders() const override { return {}; }
  std::string NameSession() const override { return {}; }
  std::string DatabaseFile() const override {
    return "SELECT file FROM pragma_database_list WHERE name='main'";
  }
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
