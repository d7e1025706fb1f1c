#include "db/sql_dialect.h"

#include <array>
#include <cctype>
#include <tuple>
#include <utility>

#include "base/error.h"
#include "db/table_columns.h"

namespace dravo::db {
namespace {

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
    return "Update SP set Response_Code=" + std::string(RequireDecimal(code)) +
           " Where Invoice_Number=?";
  }
  std::string UpdateBillAccepted(std::string_view code, int real_time) const override {
    return "Update SP set Response_Code=" + std::string(RequireDecimal(code)) +
           ",IsRealTime=" + Bit(real_time) + " Where Invoice_Number=?";
  }
  std::string UpdateReturnCode(std::string_view code) const override {
    return "Update SR set Response_Code=" + std::string(RequireDecimal(code)) +
           " Where Ref_Invoice_Number=?";
  }
  std::string UpdateReturnAccepted(std::string_view code, int real_time) const override {
    return "Update SR set Response_Code=" + std::string(RequireDecimal(code)) +
           ",IsRealTime=" + Bit(real_time) + " Where Ref_Invoice_Number=?";
  }
  std::string UpdateMaster(int synchronised, int real_time, std::int32_t voucher) const override {
    return "Update Master set Sync_With_IRD=" + std::to_string(synchronised) +
           ",Is_RealTime=" + std::to_string(real_time) +
           " Where Voucher_No=" + std::to_string(voucher);
  }
  std::string SelectUrlAccount() const override { return "Select * from URLAccount"; }

  std::string StatusCounts(std::string_view table) const override {
    const std::string made_today = "DateTimeClient>=? and DateTimeClient<?";
    return "Select Response_Code,count(*) as Documents,min(DateTimeClient) as OldestClientTime,"
           "max(DateTimeClient) as NewestClientTime,"
           "sum(case when " + made_today + " then 1 else 0 end) as MadeToday,"
           "sum(case when " + made_today + " and IsRealTime=" + Bit(1) +
           " then 1 else 0 end) as RealTimeToday from " + DocumentTable(table) +
           " Where UserName=? and " + PasswordColumn() + "=? group by Response_Code";
  }
  std::string RetryCandidates(std::string_view table, std::size_t codes,
                              bool by_number) const override {
    return "Select " + NumberColumn(table) + ",Voucher_No,Response_Code from " +
           DocumentTable(table) + RetryFilter(table, codes, by_number) + " order by Voucher_No";
  }
  std::string RetryUpdate(std::string_view table, std::size_t codes,
                          bool by_number) const override {
    return "Update " + DocumentTable(table) + " set Response_Code=0" +
           RetryFilter(table, codes, by_number);
  }

 protected:
  // The IsRealTime value: a bit column takes 0/1.
  virtual std::string Bit(int value) const { return value ? "1" : "0"; }
  // How the account filter names the Password column.
  virtual std::string PasswordColumn() const { return "Password"; }

 private:
  static std::string DocumentTable(std::string_view table) {
    if (table != "SP" && table != "SR")
      throw Error("only the tables SP and SR hold bills and returns, not " + std::string(table));
    return std::string(table);
  }
  static std::string NumberColumn(std::string_view table) {
    return DocumentTable(table) == "SP" ? "Invoice_Number" : "Ref_Invoice_Number";
  }
  std::string RetryFilter(std::string_view table, std::size_t codes, bool by_number) const {
    if (codes == 0) throw Error("a retry needs at least one response code");
    std::string marks = "?";
    for (std::size_t i = 1; i < codes; ++i) marks += ",?";
    // A row without its number or voucher cannot be posted: it is left alone.
    return " Where UserName=? and " + PasswordColumn() + "=? and Response_Code in (" + marks +
           ") and " + NumberColumn(table) + " is not null and Voucher_No is not null" +
           (by_number ? " and " + NumberColumn(table) + "=?" : std::string());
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
  std::string BillQuery() const override {
    return "Select top 1 username,password,seller_pan,Buyer_pan,fiscal_year,buyer_name,"
           "invoice_number,invoice_date,total_sales,taxable_sales_vat,vat,excisable_amount,"
           "excise,taxable_sales_hst,hst,amount_for_esf,esf,export_sales,tax_exempted_sales,"
           "isrealtime,convert(varchar(10),datetimeClient,23)+'T'+left(Convert(Varchar(24), "
           "datetimeclient,114),8) as datetimeClient,send,voucher_No,response_code from SP "
           "Where Invoice_Number=?";
  }
  std::string ReturnQuery() const override {
    return "Select username,password,seller_pan,buyer_pan,fiscal_year,buyer_name,"
           "ref_invoice_number,credit_note_number,credit_note_date,reason_for_return,"
           "total_sales,taxable_sales_vat,vat,excisable_amount,excise,taxable_sales_hst,hst,"
           "amount_for_esf,esf,export_sales,tax_exempted_sales,isrealtime,"
           "convert(varchar(10),datetimeClient,23)+'T'+left(Convert(Varchar(24), "
           "datetimeclient,114),8) as datetimeClient,send,voucher_no,response_code from SR "
           "Where Ref_Invoice_Number=?";
  }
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

 protected:
  std::string PasswordColumn() const override { return "[Password]"; }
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
  std::string BillQuery() const override {
    return "SELECT " + SelectList(kBillColumns, ClientDateTime()) +
           " FROM SP WHERE Invoice_Number=? LIMIT 1";
  }
  std::string ReturnQuery() const override {
    return "SELECT " + SelectList(kReturnColumns, ClientDateTime()) +
           " FROM SR WHERE Ref_Invoice_Number=?";
  }

 protected:
  // DateTimeClient as 'yyyy-mm-dd' and as 'yyyy-mm-ddThh:mm:ss'.
  virtual std::string ClientDate() const = 0;
  virtual std::string ClientDateTime() const = 0;
  // Ascending Voucher_No with NULL first, as SQL Server sorts.
  virtual std::string VoucherOrder() const = 0;

  static std::string LockMessage(std::string_view table) {
    std::string name(table);
    return "Dravo write lock: table " + name + " is locked; writes are rejected while TR_" +
           name + " exists";
  }

 private:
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

 protected:
  std::string Bit(int value) const override { return value ? "true" : "false"; }
  std::string ClientDate() const override { return "to_char(DateTimeClient, 'YYYY-MM-DD')"; }
  std::string ClientDateTime() const override {
    return "to_char(DateTimeClient, 'YYYY-MM-DD\"T\"HH24:MI:SS')";
  }
  std::string VoucherOrder() const override { return "Voucher_No NULLS FIRST"; }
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
             trigger_name + " BEFORE " + event + " ON " + name +
             " BEGIN SELECT RAISE(ABORT, '" + LockMessage(table) + "'); END";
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
