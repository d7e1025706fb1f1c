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

std::vector<std::string> Names(const RecordSet& rs) {
  std::vector<std::string> names;
  for (int i = 0; i < rs.FieldCount(); ++i) names.push_back(rs.FieldName(i));
  return names;
}

std::vector<Value> Column(RecordSet rs, const std::string& name) {
  std::vector<Value> values;
  for (; !rs.Eof(); rs.MoveNext()) values.push_back(rs.Field(name));
  return values;
}

class DbDialect : public AccountingDatabaseTest {
 protected:
  void SetUp() override {
    AccountingDatabaseTest::SetUp();
    if (IsSkipped()) return;
    connection_ = database().Connect();
  }
  const db::SqlDialect& sql() { return db::SqlDialect::For(connection_->dialect()); }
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
  StagedBill no_code;
  no_code.Voucher_No = 0;
  no_code.Response_Code = std::nullopt;
  database().InsertBill(no_code);

  auto rs = connection_->Query(sql().BillSelection(), Account());
  ASSERT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(Names(rs), kBillNames);
  EXPECT_EQ(rs.Field("Voucher_No"), Value::Integer(3));
  EXPECT_EQ(rs.Field("Invoice_Number"), Value::Text("INV-3"));
  EXPECT_EQ(rs.Field("datetimeClient"), Value::Text("2023-05-01"));
}

TEST_P(DbDialect, NullVoucherSortsFirstAsOnSqlServer) {
  StagedBill numbered;
  database().InsertBill(numbered);
  StagedBill unnumbered;
  unnumbered.Voucher_No = std::nullopt;
  database().InsertBill(unnumbered);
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
  EXPECT_EQ(Column(rs, "Voucher_No"), (std::vector<Value>{Value::Integer(4), Value::Integer(9)}));
  EXPECT_EQ(Column(rs, "Ref_Invoice_Number"),
            (std::vector<Value>{Value::Text("REF-4"), Value::Text("REF-9")}));
}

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

TEST_P(DbDialect, BillQueryReadsTheMessageLayout) {
  StagedBill bill;
  bill.Invoice_Number = "12-A";
  bill.IsRealTime = true;
  database().InsertBill(bill);
  auto rs = connection_->Query(sql().BillQuery(), {Value::Text("12-A")});
  ASSERT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(Names(rs), kBillNames);
  EXPECT_EQ(rs.Field("Buyer_pan"), Value::Text("987654321"));
  EXPECT_EQ(rs.Field("total_sales"), Value::Decimal("1130.50"));
  EXPECT_EQ(rs.Field("isrealtime"), Value::Boolean(true));
  EXPECT_EQ(rs.Field("datetimeClient"), Value::Text("2023-05-01T10:20:30"));
  EXPECT_EQ(rs.Field("response_code").ToInteger(), 0);
}

TEST_P(DbDialect, ReturnQueryReadsEveryRowOfTheReference) {
  for (const char* note : {"CN-1", "CN-2"}) {
    StagedReturn row;
    row.Ref_Invoice_Number = "12-A";
    row.credit_note_number = note;
    row.DateTimeClient = std::nullopt;
    database().InsertReturn(row);
  }
  auto rs = connection_->Query(sql().ReturnQuery(), {Value::Text("12-A")});
  EXPECT_EQ(rs.RecordCount(), 2);
  EXPECT_EQ(Names(rs), kReturnNames);
  EXPECT_TRUE(rs.Field("datetimeClient").IsNull());
  EXPECT_EQ(rs.Field("buyer_pan"), Value::Text("987654321"));
}

TEST_P(DbDialect, WriteBacksReachEveryRowOfTheNumber) {
  for (int copy = 0; copy < 2; ++copy) database().InsertBill({});
  StagedReturn row;
  row.Ref_Invoice_Number = "R-1";
  database().InsertReturn(row);
  database().InsertMaster(42);

  connection_->Execute(sql().UpdateBillAccepted("101", 1), {Value::Text("INV-1")});
  connection_->Execute(sql().UpdateReturnCode("200.5"), {Value::Text("R-1")});
  connection_->Execute(sql().UpdateMaster(1, 1, 42));

  auto bills = connection_->Query("SELECT Response_Code, IsRealTime FROM SP");
  EXPECT_EQ(Column(bills, "Response_Code"),
            (std::vector<Value>{Value::Integer(101), Value::Integer(101)}));
  EXPECT_EQ(Column(bills, "IsRealTime"),
            (std::vector<Value>{Value::Boolean(true), Value::Boolean(true)}));
  EXPECT_EQ(connection_->Query("SELECT Response_Code FROM SR").Field(0).ToText(), "200.5");
  auto master = connection_->Query("SELECT Sync_With_IRD, Is_RealTime FROM Master");
  EXPECT_EQ(master.Field(0).ToInteger(), 1);
  EXPECT_EQ(master.Field(1).ToInteger(), 1);

  connection_->Execute(sql().UpdateReturnAccepted("200", 0), {Value::Text("R-1")});
  auto ret = connection_->Query("SELECT Response_Code, IsRealTime FROM SR");
  EXPECT_EQ(ret.Field(0).ToInteger(), 200);
  EXPECT_EQ(ret.Field(1), Value::Boolean(false));
}

TEST_P(DbDialect, UrlAccountReadsByName) {
  database().InsertUrlAccount("ird-user", "ird-pass");
  auto rs = connection_->Query(sql().SelectUrlAccount());
  ASSERT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(rs.Field("UName"), Value::Text("ird-user"));
  EXPECT_EQ(rs.Field("Password"), Value::Text("ird-pass"));
}

DRAVO_INSTANTIATE_FOR_DATABASES(DbDialect);

}  // namespace
}  // namespace dravo::testing
