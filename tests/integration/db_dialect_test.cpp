// The PostgreSQL and SQLite statements against real databases: the rows the cycle and the
// uploads select, the names and kinds they read, and the write-backs.
#include <gtest/gtest.h>

#include "db/sql_dialect.h"
#include "support/services/test_databases.h"

namespace dravo::testing {
namespace {

// The select lists' names as the IRD message spells them.
const std::vector<std::string> kBillNames = {"username",
                                             "password",
                                             "seller_pan",
                                             "Buyer_pan",
                                             "fiscal_year",
                                             "buyer_name",
                                             "invoice_number",
                                             "invoice_date",
                                             "total_sales",
                                             "taxable_sales_vat",
                                             "vat",
                                             "excisable_amount",
                                             "excise",
                                             "taxable_sales_hst",
                                             "hst",
                                             "amount_for_esf",
                                             "esf",
                                             "export_sales",
                                             "tax_exempted_sales",
                                             "isrealtime",
                                             "datetimeClient",
                                             "send",
                                             "voucher_No",
                                             "response_code"};
const std::vector<std::string> kReturnNames = {"username",
                                               "password",
                                               "seller_pan",
                                               "buyer_pan",
                                               "fiscal_year",
                                               "buyer_name",
                                               "ref_invoice_number",
                                               "credit_note_number",
                                               "credit_note_date",
                                               "reason_for_return",
                                               "total_sales",
                                               "taxable_sales_vat",
                                               "vat",
                                               "excisable_amount",
                                               "excise",
                                               "taxable_sales_hst",
                                               "hst",
                                               "amount_for_esf",
                                               "esf",
                                               "export_sales",
                                               "tax_exempted_sales",
                                               "isrealtime",
                                               "datetimeClient",
                                               "send",
                                               "voucher_no",
                                               "response_code"};

// Collects the field names in select-list order, so comparing with kBillNames or kReturnNames
// checks both the spelling of each alias and the column order, case included.
std::vector<std::string> Names(const RecordSet& rs) {
  std::vector<std::string> names;
  for (int i = 0; i < rs.FieldCount(); ++i) names.push_back(rs.FieldName(i));
  return names;
}

// Walks from the current row to Eof and keeps the named field of each row; on a fresh result this
// is the whole column in the order the query sorted it.
std::vector<Value> Column(RecordSet rs, const std::string& name) {
  std::vector<Value> values;
  for (; !rs.Eof(); rs.MoveNext()) values.push_back(rs.Field(name));
  return values;
}

class DbDialect : public AccountingDatabaseTest {
 protected:
  // When the base class marks the test skipped, SetUp returns before connecting and connection_
  // stays null.
  void SetUp() override {
    AccountingDatabaseTest::SetUp();
    if (IsSkipped()) return;
    connection_ = database().Connect();
  }
  // The statement texts come from the connection's own dialect, so each database runs its own
  // version of every query.
  const db::SqlDialect& sql() { return db::SqlDialect::For(connection_->dialect()); }
  // The username and password bound to the selections, in that order.
  std::vector<Value> Account() { return {Value::Text("dravo-user"), Value::Text("dravo-pass")}; }

  std::unique_ptr<db::Connection> connection_;
};

TEST_P(DbDialect, BillSelectionTakesTheLowestPendingVoucherOfTheAccount) {
  for (int voucher : {7, 3, 5}) {
    StagedBill bill;
    bill.Voucher_No = voucher;
    bill.Invoice_Number = "INV-" + std::to_string(voucher);
    database().InsertBill(bill);
  }
  StagedBill not_ours;
  not_ours.Voucher_No = 1;
  not_ours.Password = "other-pass";
  database().InsertBill(not_ours);
  StagedBill done;
  done.Voucher_No = 2;
  done.Response_Code = "100";
  database().InsertBill(done);
  // Voucher 0 would sort ahead of every other row, but a null Response_Code does not count as
  // pending, so the selection must pass over it as well.
  StagedBill no_code;
  no_code.Voucher_No = 0;
  no_code.Response_Code = std::nullopt;
  database().InsertBill(no_code);

  auto rs = connection_->Query(sql().BillSelection(), Account());
  // One row only: voucher 1 has another password, 2 is answered with code 100, and 0 has no code,
  // so 3 wins over 5 and 7.
  ASSERT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(Names(rs), kBillNames);
  EXPECT_EQ(rs.Field("Voucher_No"), Value::Integer(3));
  EXPECT_EQ(rs.Field("Invoice_Number"), Value::Text("INV-3"));
  // The selection gives the client date alone, where BillQuery below gives the full date and time
  // for a default staged bill.
  EXPECT_EQ(rs.Field("datetimeClient"), Value::Text("2023-05-01"));
}

TEST_P(DbDialect, NullVoucherSortsFirstAsOnSqlServer) {
  StagedBill numbered;
  database().InsertBill(numbered);
  StagedBill unnumbered;
  unnumbered.Voucher_No = std::nullopt;
  database().InsertBill(unnumbered);
  // The one selected row must be the unnumbered bill, so a null voucher has to sort before the
  // default numbered one.
  EXPECT_TRUE(connection_->Query(sql().BillSelection(), Account()).Field("voucher_No").IsNull());
}

TEST_P(DbDialect, ReturnSelectionTakesEveryPendingReturnInVoucherOrder) {
  for (int voucher : {9, 4}) {
    StagedReturn row;
    row.Voucher_No = voucher;
    row.Ref_Invoice_Number = "REF-" + std::to_string(voucher);
    database().InsertReturn(row);
  }
  StagedReturn not_ours;
  not_ours.UserName = "someone-else";
  database().InsertReturn(not_ours);
  StagedReturn rejected;
  rejected.Response_Code = "200.5";
  database().InsertReturn(rejected);

  auto rs = connection_->Query(sql().ReturnSelection(), Account());
  // Ascending voucher order: 4 before 9, though 9 was inserted first; the other account's row and
  // the row with code 200.5 are left out.
  EXPECT_EQ(Column(rs, "Voucher_No"), (std::vector<Value>{Value::Integer(4), Value::Integer(9)}));
  EXPECT_EQ(Column(rs, "Ref_Invoice_Number"),
            (std::vector<Value>{Value::Text("REF-4"), Value::Text("REF-9")}));
}

// Empty strings bind as real values. The default row inserted beside the blank one has other
// credentials and must not match.
TEST_P(DbDialect, EmptyAccountSelectsOnlyRowsWithEmptyCredentials) {
  StagedBill blank;
  blank.UserName = "";
  blank.Password = "";
  database().InsertBill(blank);
  database().InsertBill({});
  auto rs = connection_->Query(sql().BillSelection(), {Value::Text(""), Value::Text("")});
  ASSERT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(rs.Field("username"), Value::Text(""));
}

// The parameters that name one pending row of the staged account.
std::vector<Value> RowOf(const char* number, std::int64_t voucher) {
  // Number, voucher, user and password: the order in which the row queries and the write-backs
  // below bind their parameters.
  return {Value::Text(number), Value::Integer(voucher), Value::Text(kStagedUser),
          Value::Text(kStagedPassword)};
}

TEST_P(DbDialect, BillQueryReadsTheMessageLayout) {
  StagedBill bill;
  bill.Invoice_Number = "12-A";
  bill.IsRealTime = true;
  database().InsertBill(bill);
  // The bill sets no voucher, so the default staged voucher 1 names it.
  auto rs = connection_->Query(sql().BillQuery(), RowOf("12-A", 1));
  ASSERT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(Names(rs), kBillNames);
  EXPECT_EQ(rs.Field("Buyer_pan"), Value::Text("987654321"));
  EXPECT_EQ(rs.Field("total_sales"), Value::Decimal("1130.50"));
  EXPECT_EQ(rs.Field("isrealtime"), Value::Boolean(true));
  EXPECT_EQ(rs.Field("datetimeClient"), Value::Text("2023-05-01T10:20:30"));
  // The pending code is compared through ToInteger, so the check holds whatever kind the column is
  // read as.
  EXPECT_EQ(rs.Field("response_code").ToInteger(), 0);
}

// A return is read again as its own row: by number, voucher, account and pending, whatever
// other credit notes of the bill, answered or not, hold.
TEST_P(DbDialect, ReturnQueryReadsExactlyItsRow) {
  struct Row {
    const char* note;
    std::int64_t voucher;
    const char* code;
  };
  for (const Row& r : {Row{"CN-1", 1, "200"}, Row{"CN-2", 2, "0"}, Row{"CN-3", 3, "0"}}) {
    StagedReturn row;
    row.Ref_Invoice_Number = "12-A";
    row.credit_note_number = r.note;
    row.Voucher_No = r.voucher;
    row.Response_Code = r.code;
    // Left null so that the check further down can show that BillQuery's counterpart for returns
    // reads it back as null.
    row.DateTimeClient = std::nullopt;
    database().InsertReturn(row);
  }
  // All three notes share invoice 12-A. Voucher 2 picks out CN-2 alone, even though CN-3 beside it
  // is also pending.
  auto rs = connection_->Query(sql().ReturnQuery(), RowOf("12-A", 2));
  ASSERT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(Names(rs), kReturnNames);
  EXPECT_EQ(rs.Field("credit_note_number"), Value::Text("CN-2"));
  EXPECT_TRUE(rs.Field("datetimeClient").IsNull());
  EXPECT_EQ(rs.Field("buyer_pan"), Value::Text("987654321"));
  // CN-1 already carries code 200, so the pending-only query finds nothing for voucher 1.
  EXPECT_EQ(connection_->Query(sql().ReturnQuery(), RowOf("12-A", 1)).RecordCount(), 0)
      << "answered already";
  // ReturnQueryWithCode takes the expected code as a fifth parameter after the account. With 200
  // it finds the answered CN-1.
  std::vector<Value> answered = RowOf("12-A", 1);
  answered.push_back(Value::Integer(200));
  EXPECT_EQ(connection_->Query(sql().ReturnQueryWithCode(), answered).Field("credit_note_number"),
            Value::Text("CN-1"));
  // PendingRows counts the pending SR rows matching number, voucher and account; CN-3 with voucher
  // 3 gives 1.
  EXPECT_EQ(connection_->Query(sql().PendingRows("SR"), RowOf("12-A", 3)).Field(0).ToInteger(), 1);
}

// A write-back reaches exactly its row: not last year's bill with the same number, not a row
// already answered, not another account's.
TEST_P(DbDialect, WriteBacksReachExactlyTheirRow) {
  struct Bill {
    std::int64_t voucher;
    const char* user;
    const char* code;
  };
  // Every bill keeps the default invoice number, so only voucher, account and code tell them
  // apart. Voucher 1 is already answered, and voucher 2 exists for two accounts.
  for (const Bill& b : {Bill{1, kStagedUser, "200"}, Bill{2, kStagedUser, "0"},
                        Bill{2, "another-user", "0"}, Bill{3, kStagedUser, "0"}}) {
    StagedBill bill;
    bill.Voucher_No = b.voucher;
    bill.UserName = b.user;
    bill.Response_Code = b.code;
    database().InsertBill(bill);
  }
  StagedReturn row;
  row.Ref_Invoice_Number = "R-1";
  row.Voucher_No = 5;
  database().InsertReturn(row);
  database().InsertMaster(42);

  // Only the staged account's pending voucher 2 gets code 101 and IsRealTime set. The answered
  // voucher 1 and another-user's voucher 2 keep their values.
  connection_->Execute(sql().UpdateBillAccepted("101", 1), RowOf("INV-1", 2));
  connection_->Execute(sql().UpdateReturnCode("200.5"), RowOf("R-1", 5));
  // Takes no bound parameters; the values 1, 1 and 42 go into the statement text, and 42 picks the
  // master row inserted above.
  connection_->Execute(sql().UpdateMaster(1, 1, 42));

  // UserName DESC fixes the order of the two voucher-2 rows: the staged account's updated row
  // comes second and another-user's untouched row third.
  auto bills = connection_->Query(
      "SELECT Response_Code, IsRealTime FROM SP ORDER BY Voucher_No, UserName DESC");
  EXPECT_EQ(Column(bills, "Response_Code"),
            (std::vector<Value>{Value::Integer(200), Value::Integer(101), Value::Integer(0),
                                Value::Integer(0)}));
  EXPECT_EQ(Column(bills, "IsRealTime"),
            (std::vector<Value>{Value::Boolean(false), Value::Boolean(true), Value::Boolean(false),
                                Value::Boolean(false)}));
  EXPECT_EQ(connection_->Query("SELECT Response_Code FROM SR").Field(0).ToText(), "200.5");
  auto master = connection_->Query("SELECT Sync_With_IRD, Is_RealTime FROM Master");
  EXPECT_EQ(master.Field(0).ToInteger(), 1);
  EXPECT_EQ(master.Field(1).ToInteger(), 1);

  // The return no longer waits: a second write-back changes nothing.
  connection_->Execute(sql().UpdateReturnAccepted("200", 0), RowOf("R-1", 5));
  // The code is now 200.5, so the row is no longer pending and UpdateReturnAccepted matches no
  // row.
  EXPECT_EQ(connection_->Query("SELECT Response_Code FROM SR").Field(0).ToText(), "200.5");
}

TEST_P(DbDialect, UrlAccountReadsByName) {
  database().InsertUrlAccount("ird-user", "ird-pass");
  auto rs = connection_->Query(sql().SelectUrlAccount());
  // SelectUrlAccount takes no parameters and reads the single stored account.
  ASSERT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(rs.Field("UName"), Value::Text("ird-user"));
  EXPECT_EQ(rs.Field("Password"), Value::Text("ird-pass"));
}

// Every TEST_P above runs once for each database parameter this macro supplies.
DRAVO_INSTANTIATE_FOR_DATABASES(DbDialect);

}  // namespace
}  // namespace dravo::testing
