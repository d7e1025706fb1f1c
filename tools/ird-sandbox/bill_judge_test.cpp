/*
 * Tests the account parser and BillJudge's response codes with JSON bodies built from one valid
 * bill. Bill gives a body the judge accepts under the account MakeJudge parses and the fixed clock
 * Now, and Return reshapes it into a credit note. Each case then alters one or two fields and
 * expects 200, 100, 101, 104 or 105. A fresh judge per case keeps a remembered bill from turning
 * an expected 200 into 101.
 */
#include "bill_judge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace dravo::sandbox {
namespace {

using nlohmann::json;

// The password "pa:ss" holds a ':' to match the account MakeJudge parses, and the buyer PAN
// arrives under "Buyer_pan", a key cased unlike the rest.
json Bill() {
  return json::parse(R"({
    "username":"user","password":"pa:ss","seller_pan":"600000001","Buyer_pan":"300000002",
    "fiscal_year":"2079.080","buyer_name":"A Traders","invoice_number":"INV-1",
    "invoice_date":"2079.05.20","total_sales":"1130.5","taxable_sales_vat":"1000",
    "vat":"130","excisable_amount":"0","excise":"0","taxable_sales_hst":"0","hst":"0",
    "amount_for_esf":"0","esf":"0","export_sales":"0","tax_exempted_sales":"0",
    "isrealtime":true,"datetimeClient":"2023-05-01T10:20:30"})");
}

// Keeps the bill's credentials, seller PAN and fiscal year, so a return passes the account check
// and can refer to INV-1 of the same seller; ref names the bill it returns.
json Return(const std::string& credit_note, const std::string& ref) {
  json body = Bill();
  body.erase("invoice_number");
  body.erase("invoice_date");
  body.erase("Buyer_pan");
  body["buyer_pan"] = "300000002";
  body["ref_invoice_number"] = ref;
  body["credit_note_number"] = credit_note;
  body["credit_note_date"] = "2079.05.21";
  body["reason_for_return"] = "damaged";
  return body;
}

// The sandbox's clock stands two hours after the bills' client time.
DateTime Now() { return {2023, 5, 1, 12, 20, 30, 0}; }

// Only this one account is known; its PAN equals Bill's seller_pan, so credentials pass unless a
// test changes one of the three.
BillJudge MakeJudge() { return BillJudge({ParseAccount("user:pa:ss:600000001")}, &Now); }

int JudgeBill(BillJudge& judge, const json& body) {
  return judge.Judge(DocumentKind::kBill, body.dump());
}

TEST(ParseAccount, SplitsOnFirstAndLastColon) {
  Account account = ParseAccount("user:pa:ss:600000001");
  EXPECT_EQ(account.user, "user");
  EXPECT_EQ(account.password, "pa:ss");
  EXPECT_EQ(account.pan, "600000001");
  // Each bad text hits one rejection: "" and "user" have no colon, "user:600000001" only one,
  // ":pw:pan" an empty user, "user::pan" an empty password and "user:pw:" an empty PAN.
  for (const char* bad : {"", "user", "user:600000001", ":pw:pan", "user::pan", "user:pw:"}) {
    EXPECT_THROW(ParseAccount(bad), Error) << bad;
  }
}

TEST(BillJudge, AcceptsAValidBillOnceThenReportsDuplicate) {
  BillJudge judge = MakeJudge();
  EXPECT_EQ(JudgeBill(judge, Bill()), 200);
  EXPECT_EQ(JudgeBill(judge, Bill()), 101);
  // The invoice date moves with the fiscal year because a date outside the stated year is itself
  // 104; the key then differs from the first bill only in its year.
  json next_year = Bill();
  next_year["fiscal_year"] = "2080.081";
  next_year["invoice_date"] = "2080.05.20";
  EXPECT_EQ(JudgeBill(judge, next_year), 200) << "the same number in another year is new";
  judge.Forget();
  EXPECT_EQ(JudgeBill(judge, Bill()), 200);
}

TEST(BillJudge, RejectsUnknownCredentials) {
  for (const char* field : {"username", "password", "seller_pan"}) {
    BillJudge judge = MakeJudge();
    json body = Bill();
    // Changing any one of the three is enough, since KnowsAccount needs all three to match a
    // single account.
    body[field] = field == std::string("seller_pan") ? "600000009" : "other";
    EXPECT_EQ(JudgeBill(judge, body), 100) << field;
  }
}

// Each change turns the valid bill into one the interface cannot bind or read.
TEST(BillJudge, RejectsInvalidBillsWith104) {
  struct Case {
    const char* what;
    std::function<void(json&)> change;
  };
  // With fiscal year "2079.080", dates from 2079.05.20 to 2080.03.31 pass while 2079.03.20 is
  // refused. "2079.081" spans more than one year and is refused too.
  const Case cases[] = {
      {"missing invoice number", [](json& b) { b.erase("invoice_number"); }},
      {"missing amount", [](json& b) { b.erase("vat"); }},
      {"missing buyer pan", [](json& b) { b.erase("Buyer_pan"); }},
      {"fiscal year with a slash", [](json& b) { b["fiscal_year"] = "2079/080"; }},
      {"fiscal year short", [](json& b) { b["fiscal_year"] = "2079.08"; }},
      {"date with slashes", [](json& b) { b["invoice_date"] = "2079/05/20"; }},
      {"date with dashes", [](json& b) { b["invoice_date"] = "2079-05-20"; }},
      {"isrealtime as text", [](json& b) { b["isrealtime"] = "true"; }},
      {"isrealtime null", [](json& b) { b["isrealtime"] = nullptr; }},
      {"amount not numeric", [](json& b) { b["total_sales"] = "12a"; }},
      {"amount empty", [](json& b) { b["total_sales"] = ""; }},
      {"amount an object", [](json& b) { b["vat"] = json::object(); }},
      {"amount with three decimal places", [](json& b) { b["total_sales"] = "1130.500"; }},
      {"amount with four decimal places", [](json& b) { b["vat"] = "0.0050"; }},
      {"username null", [](json& b) { b["username"] = nullptr; }},
      {"username an array", [](json& b) { b["username"] = json::array({"user"}); }},
      {"datetimeClient null", [](json& b) { b["datetimeClient"] = nullptr; }},
      {"buyer name a boolean", [](json& b) { b["buyer_name"] = false; }},
      {"seller pan of eight digits", [](json& b) { b["seller_pan"] = "60000000"; }},
      {"buyer pan with a letter", [](json& b) { b["Buyer_pan"] = "30000000A"; }},
      {"fiscal year of years apart", [](json& b) { b["fiscal_year"] = "2079.081"; }},
      {"no such day", [](json& b) { b["invoice_date"] = "2079.03.33"; }},
      {"Asar 2081 has 31 days",
       [](json& b) {
         // The fiscal year moves with the date so that only the day of the month, not the year,
         // makes the body invalid.
         b["fiscal_year"] = "2080.081";
         b["invoice_date"] = "2081.03.32";
       }},
      {"month 13", [](json& b) { b["invoice_date"] = "2079.13.01"; }},
      {"date of another fiscal year", [](json& b) { b["invoice_date"] = "2079.03.20"; }},
      {"date of a year the calendar does not hold",
       [](json& b) { b["invoice_date"] = "2050.05.20"; }},
      {"amount negative", [](json& b) { b["vat"] = "-130.00"; }},
      {"amount negative with exponent", [](json& b) { b["esf"] = "-1.5e2"; }},
      {"client time in the future", [](json& b) { b["datetimeClient"] = "2023-05-01T12:21:31"; }},
      {"client time not a time", [](json& b) { b["datetimeClient"] = "2023-05-01 25:00:00"; }},
  };
  for (const Case& c : cases) {
    BillJudge judge = MakeJudge();
    json body = Bill();
    c.change(body);
    EXPECT_EQ(JudgeBill(judge, body), 104) << c.what;
  }
  BillJudge judge = MakeJudge();
  // Bodies that are not a JSON object, an empty one and a truncated one included, give 104 rather
  // than an exception.
  for (const char* text : {"", "not json", "[1,2]", "\"text\"", "{\"username\":"}) {
    EXPECT_EQ(judge.Judge(DocumentKind::kBill, text), 104) << text;
  }
}

TEST(BillJudge, AcceptsWhatALenientBinderAccepts) {
  struct Case {
    const char* what;
    std::function<void(json&)> change;
  };
  // Against Now of 12:20:30, a client time of 12:21:30 (60 s ahead) passes while 12:21:31 (61 s
  // ahead) was refused, so up to a minute's lead is tolerated.
  const Case cases[] = {
      {"amounts as numbers",
       [](json& b) {
         b["total_sales"] = 1130.5;
         b["vat"] = 130;
       }},
      {"amounts null",
       [](json& b) {
         b["excise"] = nullptr;
         b["hst"] = nullptr;
       }},
      {"amount with exponent", [](json& b) { b["esf"] = "1.5e2"; }},
      {"client time a minute ahead", [](json& b) { b["datetimeClient"] = "2023-05-01T12:21:30"; }},
      {"Jestha 2081 has 32 days",
       [](json& b) {
         // Day 32 of Jestha 2081 passes while day 32 of Asar 2081 was refused, so the valid day
         // count depends on the month and year.
         b["fiscal_year"] = "2080.081";
         b["invoice_date"] = "2081.02.32";
       }},
      {"last day of the fiscal year", [](json& b) { b["invoice_date"] = "2080.03.31"; }},
      {"amounts with up to two decimal places",
       [](json& b) {
         // Up to two decimal places pass, ".5" included, whereas "1130.500" of the same value was
         // refused for its three places.
         b["total_sales"] = "1130.50";
         b["vat"] = "130";
         b["hst"] = ".5";
       }},
      {"buyer pan and name null",
       [](json& b) {
         // The buyer's PAN and name may be null or empty, whereas removing the Buyer_pan key
         // altogether gave 104.
         b["Buyer_pan"] = nullptr;
         b["buyer_name"] = nullptr;
       }},
      {"buyer pan and name empty",
       [](json& b) {
         b["Buyer_pan"] = "";
         b["buyer_name"] = "";
       }},
      {"keys in other cases",
       [](json& b) {
         // USERNAME must still satisfy the credential check, so the judge reads keys without
         // regard to case.
         b["USERNAME"] = b["username"];
         b.erase("username");
       }},
      {"pan as a number", [](json& b) { b["seller_pan"] = 600000001; }},
      {"isrealtime false", [](json& b) { b["isrealtime"] = false; }},
  };
  for (const Case& c : cases) {
    BillJudge judge = MakeJudge();
    json body = Bill();
    c.change(body);
    EXPECT_EQ(JudgeBill(judge, body), 200) << c.what;
  }
}

TEST(BillJudge, JudgesReturnsAgainstAcceptedBills) {
  BillJudge judge = MakeJudge();
  auto judge_return = [&](const json& body) {
    return judge.Judge(DocumentKind::kReturn, body.dump());
  };
  // Nothing is stored on a 105, so the same credit note is accepted once its bill has been.
  EXPECT_EQ(judge_return(Return("CN-1", "INV-1")), 105) << "bill not received yet";
  ASSERT_EQ(JudgeBill(judge, Bill()), 200);
  EXPECT_EQ(judge_return(Return("CN-1", "INV-1")), 200);
  EXPECT_EQ(judge_return(Return("CN-1", "INV-1")), 101);
  // Credit notes are keyed by their own number, so several may refer to one bill.
  EXPECT_EQ(judge_return(Return("CN-2", "INV-1")), 200) << "a second credit note on one bill";
  EXPECT_EQ(judge_return(Return("CN-3", "INV-9")), 105);

  json bad = Return("CN-4", "INV-1");
  bad["credit_note_date"] = "2079/05/21";
  EXPECT_EQ(judge_return(bad), 104);
  bad = Return("CN-4", "INV-1");
  bad.erase("reason_for_return");
  EXPECT_EQ(judge_return(bad), 104);
  // A bill lacks the return's fields and a return lacks invoice_number, so each fails the other
  // kind's model.
  EXPECT_EQ(judge.Judge(DocumentKind::kReturn, Bill().dump()), 104) << "a bill is no return";
  EXPECT_EQ(JudgeBill(judge, Return("CN-5", "INV-1")), 104) << "a return is no bill";

  // Both accounts exist, so the foreign return passes the credential check. It then gets 105
  // because HasBill compares the seller PAN, and INV-1 was accepted for 600000001 only.
  BillJudge other =
      BillJudge({ParseAccount("user:pa:ss:600000001"), ParseAccount("user2:pw:600000002")}, &Now);
  ASSERT_EQ(other.Judge(DocumentKind::kBill, Bill().dump()), 200);
  json foreign = Return("CN-1", "INV-1");
  foreign["username"] = "user2";
  foreign["password"] = "pw";
  foreign["seller_pan"] = "600000002";
  EXPECT_EQ(other.Judge(DocumentKind::kReturn, foreign.dump()), 105)
      << "the bill belongs to another seller";
}

}  // namespace
}  // namespace dravo::sandbox
