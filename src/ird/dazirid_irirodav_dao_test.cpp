// The uploads on a fake database and transport. Map: the write-back statements of each answer
// (accepted, rejected, returns, Master); no answer and server errors; the journal (always
// written back, stale entries, replay, a journal that fails); the backoff; the walk over
// pending rows; the posting ledger and the log line of a rejection.
#include "ird/dazirid_irirodav_dao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "base/error.h"
#include "db/db_error.h"
#include "ird/record_to_json.h"
#include "support/doubles/connection_wrapper.h"
#include "support/doubles/fake_database.h"
#include "support/doubles/ird_doubles.h"
#include "support/doubles/platform_doubles.h"

namespace dravo::ird {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeClock;
using testing::FakeDatabase;
using testing::FakeTransport;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

RecordSet BillRow(const Value& datetime_client, std::int64_t voucher = 42) {
  return RecordSet({"username", "password", "seller_pan", "Buyer_pan", "fiscal_year",
                    "invoice_number", "invoice_date", "total_sales", "isrealtime", "datetimeClient",
                    "send", "voucher_No", "response_code"},
                   {{Value::Text("u"), Value::Text("p"), Value::Text("123456789"), Value::Null(),
                     Value::Text("2079/080"), Value::Text("12-A"), Value::Text("2079/05/20"),
                     Value::Decimal("1130.5"), Value::Boolean(false), datetime_client,
                     Value::Null(), Value::Integer(voucher), Value::Integer(0)}});
}

RecordSet ReturnRow(const std::string& datetime_client, const char* credit_note = "CN-1",
                    std::int64_t voucher = 57) {
  return RecordSet({"username", "password", "seller_pan", "buyer_pan", "fiscal_year",
                    "ref_invoice_number", "credit_note_number", "credit_note_date", "isrealtime",
                    "datetimeClient", "send", "voucher_no", "response_code"},
                   {{Value::Text("u"), Value::Text("p"), Value::Text("123456789"), Value::Null(),
                     Value::Text("2079/080"), Value::Text("12-A"), Value::Text(credit_note),
                     Value::Text("2079/05/21"), Value::Boolean(false), Value::Text(datetime_client),
                     Value::Null(), Value::Integer(voucher), Value::Integer(0)}});
}

// The uploads on a scripted database whose tables start locked, posting through a fake
// transport that answers 200 unless told otherwise.
class UploadTest : public ::testing::Test {
 protected:
  UploadTest()
      : journal_(journal_file_),
        api_(transport_, "https://ird.test"),
        uploads_(dao_, api_, clock_, journal_) {
    db_.locked = {"SP", "SR", "Master"};
    dao_.StrURLUser = "u";
    dao_.StrURLPassword = "p";
    Connect();
    Rows(BillRow(Value::Text("2023-05-01T10:20:30")));
  }
  // A new connection, failing at its Nth Execute when `fail_at` is not negative.
  void Connect(int fail_at = -1) {
    auto connection = db_.Create();
    connection->Open("fake");
    dao_.ConDatabase =
        fail_at < 0 ? std::move(connection)
                    : std::make_unique<testing::FailingConnection>(std::move(connection), fail_at);
  }
  // What the re-read of any bill or return returns.
  void Rows(const RecordSet& rows) {
    db_.Answer(sql().BillQuery(), rows);
    db_.Answer(sql().ReturnQuery(), rows);
  }
  // A statement about the account's row with that number and voucher, as the trace shows it.
  static std::string At(const std::string& statement, const std::string& number,
                        std::int32_t voucher) {
    return statement + " [" + number + ", " + std::to_string(voucher) + ", u, p]";
  }
  std::string Read(const std::string& number, std::int32_t voucher = 42) const {
    return At(sql().BillQuery(), number, voucher);
  }
  std::string ReadReturn(const std::string& number, std::int32_t voucher = 57) const {
    return At(sql().ReturnQuery(), number, voucher);
  }
  static std::string With(const std::string& statement, const std::string& param) {
    return statement + " [" + param + "]";
  }
  const db::SqlDialect& sql() const { return db_.sql(); }
  void ClockAt(int day, int hour, int minute, int second) {
    clock_.now = {2023, 5, day, hour, minute, second};
  }

  FakeTransport transport_;
  FakeClock clock_;
  FakeDatabase db_;
  db::QuilletDao dao_;
  testing::MemoryFile journal_file_;
  AnswerJournal journal_;
  DAZIridIrirodavApi api_;
  DAZIridIrirodavDao uploads_;
};

TEST_F(UploadTest, SqlServerWriteBackTextsAreTheAccountingSystemsStatements) {
  EXPECT_THAT(sql().UpdateBillAccepted("200", 1),
              HasSubstr("Update SP set Response_Code=200,IsRealTime=1 Where Invoice_Number="));
  EXPECT_EQ(sql().UpdateMaster(1, 1, 42),
            "Update Master set Sync_With_IRD=1,Is_RealTime=1 Where Voucher_No=42");
  EXPECT_THAT(sql().UpdateReturnCode("101"),
              HasSubstr("Update SR set Response_Code=101 Where Ref_Invoice_Number="));
}

TEST_F(UploadTest, AcceptedBillWritesCodeAndRealTimeFlagUnderBothLocks) {
  struct Case {
    int day, hour, minute, second;
    std::string answer;
    int flag;
  } cases[] = {
      {1, 10, 20, 38, "200", 1},  // 8 seconds after the client
      {1, 10, 20, 40, "200", 1},  // 10 seconds: still real time
      {1, 10, 20, 41, "200", 0},  // 11 seconds
      {2, 10, 20, 30, "200", 0},  // the next day, whatever the time
      {1, 10, 20, 0, "200", 1},   // the clock before the client's time on the same day
      {1, 10, 20, 38, "101", 1},  // already received: accepted like 200, 101 stored
      {1, 10, 20, 38, " 200 OK", 1}, {1, 10, 20, 38, "200.5", 1},  // rounds to 200
  };
  for (const Case& c : cases) {
    clock_.Advance(std::chrono::minutes(1));  // past any wait for the IRD from the last case
    SCOPED_TRACE(c.answer + " at second " + std::to_string(c.second) + " of day " +
                 std::to_string(c.day));
    db_.trace.clear();
    db_.locked = {"SP", "SR", "Master"};
    transport_.answer = c.answer;
    ClockAt(c.day, c.hour, c.minute, c.second);
    uploads_.UploadBill("12-A", 42);
    const std::string code = c.answer == "101" ? "101" : "200";
    EXPECT_THAT(db_.trace, ElementsAre(Read("12-A"), "begin", "unlock SP", "unlock Master",
                                       At(sql().UpdateBillAccepted(code, c.flag), "12-A", 42),
                                       With(sql().UpdateMaster(1, c.flag, 42), ""), "lock SP",
                                       "lock Master", "commit"));
    EXPECT_EQ(db_.locked, (std::set<std::string>{"SP", "SR", "Master"}));
  }
  EXPECT_EQ(transport_.requests.back().url, "https://ird.test/api/bill");
  EXPECT_EQ(transport_.requests.back().body,
            RecordToJson(BillRow(Value::Text("2023-05-01T10:20:30"))));
}

TEST_F(UploadTest, ARejectionWritesOnlyTheCode) {
  struct Case {
    std::string answer, code;
  } cases[] = {{"100", "100"}, {"104", "104"}, {"102.6", "103"}};
  for (const Case& c : cases) {
    clock_.Advance(std::chrono::minutes(1));  // past any wait for the IRD from the last case
    SCOPED_TRACE("answer: " + c.answer);
    db_.trace.clear();
    transport_.answer = c.answer;
    uploads_.UploadBill("12-A", 42);
    EXPECT_THAT(db_.trace,
                ElementsAre(Read("12-A"), "begin", "unlock SP",
                            At(sql().UpdateBillCode(c.code), "12-A", 42), "lock SP", "commit"));
  }
}

TEST_F(UploadTest, ReturnWorkedExamples) {
  Rows(ReturnRow("2023-05-01T10:20:30"));
  struct Case {
    int second;
    std::string answer;
    int flag;  // -1: not accepted
    std::string code;
  } cases[] = {
      {35, "200", 1, "200"},    // 5 seconds
      {36, "200", 1, "200"},    // 6 seconds: the limit
      {37, "200", 0, "200"},    // 7 seconds
      {35, "200.0", 1, "200"},  // the same number
      {35, "101", -1, "101"},   // already received is not accepted for a return
      {35, "100", -1, "100"},
  };
  for (const Case& c : cases) {
    clock_.Advance(std::chrono::minutes(1));  // past any wait for the IRD from the last case
    SCOPED_TRACE(c.answer + " at second " + std::to_string(c.second));
    db_.trace.clear();
    transport_.answer = c.answer;
    ClockAt(1, 10, 20, c.second);
    uploads_.UploadBillReturn("12-A", 57);
    if (c.flag < 0) {
      EXPECT_THAT(db_.trace,
                  ElementsAre(ReadReturn("12-A"), "begin", "unlock SR",
                              At(sql().UpdateReturnCode(c.code), "12-A", 57), "lock SR", "commit"));
    } else {
      EXPECT_THAT(db_.trace, ElementsAre(ReadReturn("12-A"), "begin", "unlock SR", "unlock Master",
                                         At(sql().UpdateReturnAccepted(c.code, c.flag), "12-A", 57),
                                         With(sql().UpdateMaster(1, c.flag, 57), ""), "lock SR",
                                         "lock Master", "commit"));
    }
  }
  EXPECT_EQ(transport_.requests.back().url, "https://ird.test/api/billreturn");
}

TEST_F(UploadTest, MasterIsUpdatedByTheVoucherTheCallerPassed) {
  Rows(BillRow(Value::Text("2023-05-01T10:20:30"), 99));
  uploads_.UploadBill("12-A", 42);
  EXPECT_THAT(db_.updates, ElementsAre(At(sql().UpdateBillAccepted("200", 1), "12-A", 42),
                                       With(sql().UpdateMaster(1, 1, 42), "")));
}

TEST_F(UploadTest, NoRowMeansNoPostAndNoWrite) {
  Rows(RecordSet({"username", "send", "voucher_No", "response_code"}, {}));
  uploads_.UploadBill("missing", 42);
  uploads_.UploadBillReturn("missing", 57);
  EXPECT_THAT(transport_.requests, IsEmpty());
  EXPECT_THAT(db_.trace, ElementsAre(Read("missing"), ReadReturn("missing")));
}

// No answer (no response, an HTTP status that comes from a server or gateway in trouble
// whatever its page says, or a body that does not lead with one of the IRD's response codes):
// nothing written, the row waits and postings are spaced out.
TEST_F(UploadTest, NoAnswerOrAServerErrorLeavesTheRowPending) {
  struct Case {
    std::string name, answer;
    long status;
    bool post_fails;
  } cases[] = {
      {"no answer", "200", 200, true},
      {"gateway error page", "502 Bad Gateway", 502, false},
      {"server error with a code in its page", "200", 500, false},
      {"unavailable", "503", 503, false},
      {"too many requests", R"({"message":"429 Too Many Requests"})", 429, false},
      {"an error page leading with digits", "404 page not found", 404, false},
      {"the same page sent as 200", "404 page not found", 200, false},
      {"a proxy's message", "407 Proxy Authentication Required", 407, false},
      {"an unknown code", "106", 200, false},
      {"a fraction that rounds to no code", "201.5", 200, false},
      {"a negative number", "-3", 200, false},
      {"a code beyond 32 bits", "2147483648", 200, false},
      {"a code beyond a double", "-1e999", 200, false},
      {"a page without a number", "<html>Service Unavailable</html>", 200, false},
  };
  db_.Answer(sql().BillSelection(), RecordSet({"invoice_number", "voucher_No"},
                                              {{Value::Text("12-A"), Value::Integer(42)}}));
  for (const Case& c : cases) {
    clock_.Advance(std::chrono::minutes(2));  // past any wait for the IRD from the last case
    SCOPED_TRACE(c.name);
    db_.trace.clear();
    transport_.requests.clear();
    transport_.answer = c.answer;
    transport_.status = c.status;
    transport_.fail = c.post_fails;
    if (c.post_fails) {
      EXPECT_THROW(uploads_.UploadBill("12-A", 42), Error);
    } else {
      EXPECT_EQ(uploads_.UploadPending(kBill), 0);
    }
    EXPECT_EQ(transport_.requests.size(), 1u);
    EXPECT_THAT(db_.updates, IsEmpty());
    EXPECT_THAT(journal_.outstanding(), IsEmpty());
    EXPECT_TRUE(uploads_.WaitingForIrd());
  }
  // The IRD answers again after the wait: accepted, once.
  clock_.Advance(std::chrono::minutes(2));
  transport_ = {};
  transport_.answer = "200";
  uploads_.UploadBill("12-A", 42);
  EXPECT_FALSE(uploads_.WaitingForIrd());
  EXPECT_THAT(db_.updates, ElementsAre(At(sql().UpdateBillAccepted("200", 1), "12-A", 42),
                                       With(sql().UpdateMaster(1, 1, 42), "")));
}

// Once the IRD has answered with a code, nothing may cost that answer: a client time that
// cannot be read gives real-time flag 0, and the row leaves the pending ones.
TEST_F(UploadTest, AnAnswerWithACodeIsAlwaysWrittenBack) {
  struct Case {
    std::string name, answer;
    Value datetime_client;
    std::string update;
  } cases[] = {
      {"Null client time", "200", Value::Null(), sql().UpdateBillAccepted("200", 0)},
      {"unreadable client time", "200", Value::Text("yesterday"),
       sql().UpdateBillAccepted("200", 0)},
      {"client time without seconds", "101", Value::Text("2023-05-01T10:20"),
       sql().UpdateBillAccepted("101", 0)},
      {"impossible client time", "200", Value::Text("2023-13-01T10:20:30"),
       sql().UpdateBillAccepted("200", 0)},
      {"blank in the hour", "200", Value::Text("2023-05-01T 1:20:30"),
       sql().UpdateBillAccepted("200", 0)},
      {"a code in a JSON message", R"({"message":"104"})", Value::Null(),
       sql().UpdateBillCode("104")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.updates.clear();
    db_.locked = {"SP", "SR", "Master"};
    Rows(BillRow(c.datetime_client));
    transport_.answer = c.answer;
    uploads_.UploadBill("12-A", 42);
    ASSERT_FALSE(db_.updates.empty());
    EXPECT_EQ(db_.updates.front(), At(c.update, "12-A", 42));
    EXPECT_THAT(journal_.outstanding(), IsEmpty());
  }
}

// The answer is in the journal before the write-back is tried: a write-back that then fails
// keeps it, with the flag 0 it was given.
TEST_F(UploadTest, AnUnreadableClientTimeDoesNotKeepTheAnswerOutOfTheJournal) {
  Rows(BillRow(Value::Null()));
  Connect(/*fail_at=*/0);
  EXPECT_THROW(uploads_.UploadBill("12-A", 42), Error);
  ASSERT_EQ(journal_.outstanding().size(), 1u);
  EXPECT_EQ(journal_.outstanding()[0].code, "200");
  EXPECT_EQ(journal_.outstanding()[0].real_time, 0);
  EXPECT_EQ(transport_.requests.size(), 1u);
}

// A recorded answer whose row no longer waits (its write-back committed though the agent
// heard otherwise, and an operator may have set it back to pending since) is dropped, not
// written over the row.
TEST_F(UploadTest, ARecordedAnswerIsWrittenOnlyOverARowThatStillWaits) {
  Connect(/*fail_at=*/0);
  EXPECT_THROW(uploads_.UploadBill("12-A", 42), Error);
  ASSERT_EQ(journal_.outstanding().size(), 1u);
  Connect();
  db_.Answer(sql().PendingRows("SP"), RecordSet({"Pending"}, {{Value::Integer(0)}}));
  db_.trace.clear();
  EXPECT_TRUE(uploads_.HasJournaledAnswers());
  EXPECT_EQ(uploads_.ReplayJournal(), 0);
  EXPECT_THAT(db_.updates, IsEmpty());
  EXPECT_THAT(db_.trace, ElementsAre("begin", At(sql().PendingRows("SP"), "12-A", 42), "commit"));
  EXPECT_THAT(journal_.outstanding(), IsEmpty());
  EXPECT_FALSE(uploads_.HasJournaledAnswers());
  EXPECT_EQ(transport_.requests.size(), 1u);
}

TEST_F(UploadTest, FailureDuringTheWriteBackRollsEverythingBack) {
  // Accepted: unlock SP, unlock Master, update SP, update Master, lock SP, lock Master.
  // Rejected: unlock SP, update SP, lock SP.
  struct Case {
    std::string answer;
    int statements;
  } cases[] = {{"200", 6}, {"100", 3}};
  for (const Case& c : cases) {
    clock_.Advance(std::chrono::minutes(1));  // past any wait for the IRD from the last case
    for (int n = 0; n < c.statements; ++n) {
      SCOPED_TRACE("answer " + c.answer + ", failing statement " + std::to_string(n));
      db_.trace.clear();
      db_.updates.clear();
      db_.locked = {"SP", "SR", "Master"};
      Connect(n);
      transport_.answer = c.answer;
      EXPECT_THROW(uploads_.UploadBill("12-A", 42), Error);
      EXPECT_EQ(db_.trace.back(), "rollback");
      EXPECT_THAT(db_.trace, ::testing::Not(::testing::Contains("commit")));
      EXPECT_EQ(db_.locked, (std::set<std::string>{"SP", "SR", "Master"}));
      EXPECT_THAT(db_.updates, IsEmpty());
    }
  }
}

// The IRD answered, the write-back failed: the next upload of that row writes the recorded
// answer back and posts nothing, also after a restart; once written, the row is posted anew
// only if it is staged again.
TEST_F(UploadTest, AnAnsweredRowIsWrittenBackFromTheJournalNotPostedAgain) {
  for (const char* kind : {"bill", "return"}) {
    SCOPED_TRACE(kind);
    const bool bill = std::string(kind) == "bill";
    Rows(bill ? BillRow(Value::Text("2023-05-01T10:20:30")) : ReturnRow("2023-05-01T10:20:30"));
    auto upload = [&] {
      bill ? uploads_.UploadBill("12-A", 42) : uploads_.UploadBillReturn("12-A", 42);
    };
    transport_.requests.clear();
    db_.updates.clear();
    db_.locked = {"SP", "SR", "Master"};
    Connect(/*fail_at=*/2);  // the first update fails
    EXPECT_THROW(upload(), Error);
    EXPECT_EQ(transport_.requests.size(), 1u);
    EXPECT_THAT(db_.updates, IsEmpty());
    ASSERT_EQ(journal_.outstanding().size(), 1u);
    EXPECT_EQ(journal_.outstanding()[0].code, "200");

    transport_.answer = "101";  // what a second posting would get
    Connect(/*fail_at=*/2);
    EXPECT_THROW(upload(), Error);  // still failing: still not posted again
    Connect();
    upload();
    EXPECT_EQ(transport_.requests.size(), 1u);
    // 8 s after the client's time: real time for a bill (10 s), not for a return (6 s).
    const int flag = bill ? 1 : 0;
    const auto& kind_sql =
        bill ? sql().UpdateBillAccepted("200", flag) : sql().UpdateReturnAccepted("200", flag);
    EXPECT_THAT(db_.updates,
                ElementsAre(At(kind_sql, "12-A", 42), With(sql().UpdateMaster(1, flag, 42), "")));
    EXPECT_THAT(journal_.outstanding(), IsEmpty());
    transport_.answer = "200";
  }
}

// A connection whose every statement that lifts a table's lock gives up on the lock wait while
// `held` is set, as while a report of the accounting program holds the table; counts the tries.
class ReportHeldConnection : public testing::ConnectionWrapper {
 public:
  ReportHeldConnection(std::unique_ptr<db::Connection> inner, const bool& held)
      : ConnectionWrapper(std::move(inner)), held_(held) {}
  void Execute(std::string_view sql, const std::vector<Value>& params = {}) override {
    if (sql.find("DROP TRIGGER") != std::string_view::npos) {  // the lock's lifting
      ++tries;
      if (held_)
        throw db::DbError("The database rejected a statement", "55P03", 7,
                          "canceling statement due to lock timeout", std::string(sql));
    }
    ConnectionWrapper::Execute(sql, params);
  }
  int tries = 0;

 private:
  const bool& held_;
};

// Write-backs that cannot have the table's lock wait without failing: the answer stays
// journaled, tries come after 1, 2, 4, 8, 16 s and then every 30 s, never between, and the
// first that gets the lock writes it back.
TEST_F(UploadTest, AWriteBackThatCannotLockWaitsAGrowingPause) {
  bool held = true;
  auto connection = std::make_unique<ReportHeldConnection>(db_.Create(), held);
  connection->Open("fake");
  ReportHeldConnection& report = *connection;
  dao_.ConDatabase = std::move(connection);

  uploads_.UploadBill("12-A", 42);  // posted; no failure reaches the caller
  EXPECT_TRUE(uploads_.WriteBacksWaiting());
  EXPECT_TRUE(uploads_.HasJournaledAnswers());
  EXPECT_EQ(report.tries, 1);
  for (int pause : {1, 2, 4, 8, 16, 30, 30}) {
    clock_.Advance(std::chrono::seconds(pause) - std::chrono::milliseconds(1));
    const int before = report.tries;
    EXPECT_EQ(uploads_.ReplayJournal(), 0);
    uploads_.UploadBill("12-A", 42);  // the walk meets the row: passed, not posted
    EXPECT_EQ(report.tries, before) << "a try before the " << pause << " s pause ended";
    clock_.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(uploads_.ReplayJournal(), 0);
    EXPECT_EQ(report.tries, before + 1) << "no try when the " << pause << " s pause ended";
  }
  held = false;
  clock_.Advance(std::chrono::seconds(30));
  EXPECT_EQ(uploads_.ReplayJournal(), 1);
  EXPECT_FALSE(uploads_.WriteBacksWaiting());
  EXPECT_THAT(db_.updates, ElementsAre(At(sql().UpdateBillAccepted("200", 1), "12-A", 42),
                                       With(sql().UpdateMaster(1, 1, 42), "")));
  EXPECT_EQ(transport_.requests.size(), 1u);
}

TEST_F(UploadTest, RecordedAnswersOfThisScopeAreReplayed) {
  uploads_.SetScope("db-a");
  Connect(/*fail_at=*/0);
  EXPECT_THROW(uploads_.UploadBill("12-A", 42), Error);
  uploads_.SetScope("db-b");  // another database: its answers are not this one's
  Connect();
  EXPECT_EQ(uploads_.ReplayJournal(), 0);
  uploads_.SetScope("db-a");
  EXPECT_EQ(uploads_.ReplayJournal(), 1);
  EXPECT_THAT(db_.updates, ElementsAre(At(sql().UpdateBillAccepted("200", 1), "12-A", 42),
                                       With(sql().UpdateMaster(1, 1, 42), "")));
  EXPECT_EQ(transport_.requests.size(), 1u);
  EXPECT_EQ(uploads_.ReplayJournal(), 0);
}

// No answer (no network, a time-out) or an answer without a code (an error page): the next
// posting waits 1 s, then 2, 4, ... up to a minute; an answer with a code ends the wait.
TEST_F(UploadTest, PostingsWaitWhileTheIrdGivesNoAnswer) {
  transport_.fail = true;
  EXPECT_THROW(uploads_.UploadBill("12-A", 42), Error);
  EXPECT_TRUE(uploads_.WaitingForIrd());
  for (int i = 0; i < 5; ++i) uploads_.UploadBill("12-A", 42);  // within the first second
  EXPECT_EQ(transport_.requests.size(), 1u);
  clock_.Advance(std::chrono::seconds(1));
  transport_.fail = false;
  transport_.answer = "<html>503 Service Unavailable</html>";
  uploads_.UploadBill("12-A", 42);  // answered without a code: written as 0, waits 2 s
  EXPECT_EQ(transport_.requests.size(), 2u);
  EXPECT_THAT(journal_.outstanding(), IsEmpty());
  clock_.Advance(std::chrono::milliseconds(1999));
  uploads_.UploadBill("12-A", 42);
  EXPECT_EQ(transport_.requests.size(), 2u);
  clock_.Advance(std::chrono::milliseconds(1));
  transport_.answer = "200";
  uploads_.UploadBill("12-A", 42);
  EXPECT_EQ(transport_.requests.size(), 3u);
  EXPECT_FALSE(uploads_.WaitingForIrd());
  uploads_.UploadBill("12-A", 42);
  EXPECT_EQ(transport_.requests.size(), 4u);
}

// A journal that cannot be written (a full disk) does not cost the answer: it is written back
// at once, as it would have been.
TEST_F(UploadTest, AnAnswerIsWrittenBackEvenWhenTheJournalCannotRecordIt) {
  journal_file_.fail_append = true;
  uploads_.UploadBill("12-A", 42);
  EXPECT_THAT(db_.updates, ElementsAre(At(sql().UpdateBillAccepted("200", 1), "12-A", 42),
                                       With(sql().UpdateMaster(1, 1, 42), "")));
  EXPECT_THAT(journal_.outstanding(), IsEmpty());
}

// Every posting leaves an intent on disk before it goes out; it is settled by the answer, or
// once the posting is in the ledger as without one. An intent left by a stopped agent goes
// into the ledger at start as a posting without an answer.
TEST_F(UploadTest, EachPostingLeavesATraceUntilItsOutcomeIsOnRecord) {
  testing::RecordingLedger ledger;
  uploads_.SetLedger(&ledger);
  uploads_.UploadBill("12-A", 42);
  EXPECT_THAT(journal_.intents(), IsEmpty());
  clock_.Advance(std::chrono::minutes(1));
  transport_.fail = true;
  EXPECT_THROW(uploads_.UploadBill("12-A", 42), Error);
  EXPECT_THAT(journal_.intents(), IsEmpty());
  EXPECT_EQ(ledger.postings.size(), 2u);

  // A stop during an exchange, as the journal on disk shows it at the next start.
  const JournalIntent left =
      journal_.RecordIntent({0, "db.local/ACCOUNTS/seller", "SR", "12-A", 57,
                             "2023-05-01T10:20:38+05:45", "CN-1 of bill 12-A"});
  uploads_.SettleInterruptedPostings();
  EXPECT_THAT(journal_.intents(), IsEmpty());
  ASSERT_EQ(ledger.postings.size(), 3u);
  const Posting& interrupted = ledger.postings[2];
  EXPECT_EQ(LedgerTimeText(interrupted.sent), left.time);
  EXPECT_EQ(interrupted.table, "SR");
  EXPECT_EQ(interrupted.number, "12-A");
  EXPECT_EQ(interrupted.voucher, 57);
  EXPECT_EQ(interrupted.outcome, PostingOutcome::kNoAnswer);
  EXPECT_EQ(interrupted.http_status, std::nullopt);
}

// Some invalid requests are answered with HTTP 400 and {"message":"104"}: that is the code.
TEST_F(UploadTest, AJsonMessageAnswerIsItsCode) {
  transport_.status = 400;
  transport_.answer = R"({"message":"104"})";
  uploads_.UploadBill("12-A", 42);
  EXPECT_THAT(db_.updates, ElementsAre(At(sql().UpdateBillCode("104"), "12-A", 42)));
  EXPECT_FALSE(uploads_.WaitingForIrd());
}

// The walk: pending rows in order, each row's voucher converted before its key; a row that
// cannot be converted ends the walk before anything of it is posted.
TEST_F(UploadTest, TheWalkPostsPendingRowsInOrderAndStopsAtAnUnconvertibleRow) {
  auto selection = [](std::vector<std::pair<Value, Value>> rows) {
    std::vector<std::vector<Value>> values;
    for (auto& [key, voucher] : rows) values.push_back({key, voucher});
    return RecordSet({"invoice_number", "voucher_No"}, std::move(values));
  };
  db_.Answer(sql().BillSelection(), selection({{Value::Text("B-1"), Value::Integer(1)},
                                               {Value::Text("B-2"), Value::Integer(2)},
                                               {Value::Null(), Value::Integer(3)},
                                               {Value::Text("B-4"), Value::Integer(4)}}));
  EXPECT_THAT([&] { uploads_.UploadPending(kBill); },
              ::testing::ThrowsMessage<Error>(
                  HasSubstr("Invoice_Number of the pending row of SP with Voucher_No 3 is Null")));
  EXPECT_EQ(transport_.requests.size(), 2u);
  db_.Answer(sql().BillSelection(), selection({{Value::Text("B-5"), Value::Integer(5)}}));
  transport_.fail = true;
  EXPECT_THROW(uploads_.UploadPending(kBill), Error);
  EXPECT_EQ(uploads_.UploadPending(kBill), 0);  // waiting: nothing posted, no error
  EXPECT_EQ(transport_.requests.size(), 3u);
}

// A document is its row. Two credit notes of one bill are two documents: each is read again by
// its own number, voucher and account, posted with its own body and answered in its own row.
// Rows that cannot be told apart (one number, one voucher, both pending) are posted neither,
// and said so in the log.
TEST_F(UploadTest, EachRowIsPostedAsItselfAndRowsThatCannotBeToldApartAreNot) {
  std::ostringstream text;
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>(
      "captured", std::make_shared<spdlog::sinks::ostream_sink_mt>(text)));
  const auto row = [](const char* number, int voucher) {
    return std::vector<Value>{Value::Text(number), Value::Integer(voucher), Value::Text("u"),
                              Value::Text("p")};
  };
  db_.ClearAnswers();
  db_.Answer(sql().ReturnQuery(), row("12-A", 57), ReturnRow("2023-05-01T10:20:30", "CN-1", 57));
  db_.Answer(sql().ReturnQuery(), row("12-A", 58), ReturnRow("2023-05-01T10:20:30", "CN-2", 58));
  db_.Answer(sql().PendingRows("SR"), row("12-B", 59),
             RecordSet({"Pending"}, {{Value::Integer(2)}}));
  db_.Answer(sql().ReturnSelection(),
             RecordSet({"Ref_Invoice_Number", "Credit_Note_Number", "Voucher_No"},
                       {{Value::Text("12-A"), Value::Text("CN-1"), Value::Integer(57)},
                        {Value::Text("12-A"), Value::Text("CN-2"), Value::Integer(58)},
                        {Value::Text("12-B"), Value::Text("CN-9"), Value::Integer(59)},
                        {Value::Text("12-B"), Value::Text("CN-9"), Value::Integer(59)}}));
  EXPECT_EQ(uploads_.UploadPending(kReturn), 2);  // the two that cannot be told apart wait
  spdlog::set_default_logger(previous);
  ASSERT_EQ(transport_.requests.size(), 2u);
  EXPECT_THAT(transport_.requests[0].body, HasSubstr(R"("credit_note_number":"CN-1")"));
  EXPECT_THAT(transport_.requests[1].body, HasSubstr(R"("credit_note_number":"CN-2")"));
  ASSERT_EQ(db_.updates.size(), 4u);
  EXPECT_THAT(db_.updates[0], ::testing::EndsWith("[12-A, 57, u, p]"));
  EXPECT_EQ(db_.updates[1], With(sql().UpdateMaster(1, 0, 57), ""));
  EXPECT_THAT(db_.updates[2], ::testing::EndsWith("[12-A, 58, u, p]"));
  EXPECT_EQ(db_.updates[3], With(sql().UpdateMaster(1, 0, 58), ""));
  const std::string log = text.str();
  EXPECT_THAT(log, HasSubstr("posted SR CN-2 of bill 12-A (voucher 58): response code 200"));
  EXPECT_THAT(log, HasSubstr("SR CN-9 of bill 12-B (voucher 59): 2 pending rows carry this "
                             "number and voucher and cannot be told apart; none of them is "
                             "posted"));
}

// Bills that cannot be told apart do not hold up the bills behind them: the bill selection
// takes one row, so the next walk selects past the pair and posts the next bill.
TEST_F(UploadTest, BillsThatCannotBeToldApartDoNotHoldUpTheNext) {
  const auto bills = [](std::vector<std::pair<const char*, int>> rows) {
    std::vector<std::vector<Value>> values;
    for (auto& [number, voucher] : rows)
      values.push_back({Value::Text(number), Value::Integer(voucher)});
    return RecordSet({"Invoice_Number", "Voucher_No"}, std::move(values));
  };
  db_.Answer(sql().PendingRows("SP"),
             {Value::Text("B-1"), Value::Integer(7), Value::Text("u"), Value::Text("p")},
             RecordSet({"Pending"}, {{Value::Integer(2)}}));
  db_.Answer(sql().BillSelection(), bills({{"B-1", 7}}));
  db_.Answer(sql().BillSelectionTop(3), bills({{"B-1", 7}, {"B-1", 7}, {"B-2", 8}}));
  EXPECT_EQ(uploads_.UploadPending(kBill), 0);
  EXPECT_TRUE(transport_.requests.empty());
  EXPECT_EQ(uploads_.UploadPending(kBill), 1);
  EXPECT_EQ(transport_.requests.size(), 1u);
  EXPECT_THAT(db_.updates, ElementsAre(At(sql().UpdateBillAccepted("200", 1), "B-2", 8),
                                       With(sql().UpdateMaster(1, 1, 8), "")));
}

TEST_F(UploadTest, EveryPostingIsRecordedInTheLedgerWithItsOutcome) {
  testing::RecordingLedger ledger;
  uploads_.SetLedger(&ledger);
  clock_.now.utc_offset_minutes = 345;
  transport_.connection_kept = false;
  uploads_.UploadBill("12-A", 42);  // 200, 8 s after the client: real time
  clock_.Advance(std::chrono::minutes(1));
  transport_.connection_kept = true;
  transport_.status = 400;
  transport_.answer = R"({"message":"104"})";
  uploads_.UploadBill("12-A", 42);
  clock_.Advance(std::chrono::minutes(1));
  transport_.status = 500;
  transport_.answer = "<html>busy</html>";
  uploads_.UploadBill("12-A", 42);
  clock_.Advance(std::chrono::minutes(1));
  transport_.fail = true;
  EXPECT_THROW(uploads_.UploadBill("12-A", 42), Error);

  ASSERT_EQ(ledger.postings.size(), 4u);
  const Posting& accepted = ledger.postings[0];
  EXPECT_EQ(LedgerTimeText(accepted.sent), "2023-05-01T10:20:38+05:45");
  EXPECT_EQ(accepted.table, "SP");
  EXPECT_EQ(accepted.number, "12-A");
  EXPECT_EQ(accepted.voucher, 42);
  EXPECT_EQ(accepted.http_status, 200);
  EXPECT_EQ(accepted.code, "200");
  EXPECT_EQ(accepted.outcome, PostingOutcome::kAccepted);
  EXPECT_EQ(accepted.real_time, 1);
  EXPECT_EQ(accepted.connection_kept, false);
  EXPECT_GE(accepted.milliseconds, 0);

  EXPECT_EQ(ledger.postings[1].outcome, PostingOutcome::kRejected);
  EXPECT_EQ(ledger.postings[1].code, "104");
  EXPECT_EQ(ledger.postings[1].http_status, 400);
  EXPECT_EQ(ledger.postings[1].real_time, std::nullopt);
  EXPECT_EQ(ledger.postings[1].connection_kept, true);
  // An answer without a code is no answer of the IRD's, whatever its status.
  EXPECT_EQ(ledger.postings[2].outcome, PostingOutcome::kNoAnswer);
  EXPECT_EQ(ledger.postings[2].code, "");
  EXPECT_EQ(ledger.postings[2].http_status, 500);
  // No response at all: nothing but the time and the document.
  EXPECT_EQ(ledger.postings[3].outcome, PostingOutcome::kNoAnswer);
  EXPECT_EQ(ledger.postings[3].http_status, std::nullopt);
  EXPECT_EQ(ledger.postings[3].connection_kept, std::nullopt);
}

TEST_F(UploadTest, ARejectionsLogLineSaysWhatTheCheckFinds) {
  std::ostringstream text;
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>(
      "captured", std::make_shared<spdlog::sinks::ostream_sink_mt>(text)));
  transport_.answer = "104";
  uploads_.UploadBill("12-A", 42);  // the test's row lacks buyer_name and most amounts
  clock_.Advance(std::chrono::minutes(1));
  transport_.answer = "100";
  uploads_.UploadBill("12-A", 42);
  clock_.Advance(std::chrono::minutes(1));
  Rows(ReturnRow("2023-05-01T10:20:30"));
  // Its bill of the same fiscal year is still pending.
  db_.Answer(sql().BillStates(),
             {Value::Text("12-A"), Value::Text("2079/080"), Value::Text("u"), Value::Text("p")},
             RecordSet({"Response_Code"}, {{Value::Integer(0)}}));
  transport_.answer = "105";
  uploads_.UploadBillReturn("12-A", 57);
  spdlog::set_default_logger(previous);
  const std::string log = text.str();
  // The line of each posting (gtest's regular expressions differ between systems).
  auto line_of = [&log](const std::string& code) {
    const std::size_t at = log.find("response code " + code + ",");
    return at == std::string::npos ? std::string()
                                   : log.substr(at, log.find_first_of("\r\n", at) - at);
  };
  EXPECT_THAT(line_of("104"), HasSubstr(" ms; dravo check: "));
  EXPECT_THAT(line_of("104"), HasSubstr("buyer_name '(missing)': present, as text or null"));
  EXPECT_THAT(line_of("100"), ::testing::EndsWith(" ms"));
  // A rejection for the content is a warning (it reaches the system's log); others are not.
  EXPECT_THAT(log, HasSubstr("[warning] posted SP 12-A (voucher 42): response code 104,"));
  EXPECT_THAT(log, HasSubstr("[info] posted SP 12-A (voucher 42): response code 100,"));
  EXPECT_THAT(log,
              HasSubstr("ref_invoice_number '12-A': its bill must be in SP and accepted, but "
                        "the bill is still pending: the IRD will answer 105; post the bill first"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("'p'")));  // the password is never shown
}

}  // namespace
}  // namespace dravo::ird
