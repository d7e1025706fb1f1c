// Every SQL Server statement the program can send, parsed by the independent T-SQL grammar of
// node-sql-parser (npm). SQL Server cannot run here, so this is the floor under the statements:
// it catches a misspelt keyword, an unbalanced parenthesis, a missing comma or a clause in the
// wrong place, but not a wrong column or table name, a type or permission problem, or anything
// only the server knows. The statements the grammar cannot read at all (CREATE TRIGGER, EXEC of
// a procedure with a result) are checked against their expected texts in
// src/db/sql_dialect_test.cpp and listed here with the reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/agent_lock.h"
#include "db/setup_check.h"
#include "db/sql_dialect.h"
#include "support/doubles/connection_wrapper.h"
#include "support/doubles/fake_database.h"
#include "support/doubles/test_env.h"
#include "support/services/child_process.h"

namespace dravo::db {
namespace {

// A SQL Server connection that notes every statement and answers every query with one row of
// plausible values, so that each check runs through all of its queries.
class RecordingConnection : public testing::ConnectionWrapper {
 public:
  RecordingConnection(std::unique_ptr<Connection> inner, std::vector<std::string>& seen)
      : ConnectionWrapper(std::move(inner)), seen_(seen) {}
  void Execute(std::string_view sql, const std::vector<Value>&) override {
    seen_.emplace_back(sql);
  }
  RecordSet Query(std::string_view sql, const std::vector<Value>&) override {
    seen_.emplace_back(sql);
    std::vector<Value> row(4, Value::Text("1"));
    return RecordSet({"a", "b", "c", "d"}, {row});
  }

 private:
  std::vector<std::string>& seen_;
};

// What the doctor, the agent's start and the agent lock ask SQL Server, as they ask it.
std::vector<std::string> CatalogueStatements() {
  testing::FakeDatabase database(Dialect::SqlServer);
  std::vector<std::string> seen;
  auto inner = database.Create();
  inner->Open("fake");
  RecordingConnection connection(std::move(inner), seen);
  ServerProduct(connection);
  ReadTableShapes(connection);
  ReadLockRights(connection);
  ReadTableRights(connection);
  ReadOtherTriggers(connection);
  ReadSqlServerFacts(connection);
  MissingRecommendedIndexes(connection);
  ProbeAgentLock(connection, "account");
  return seen;
}

// Every statement of the SQL Server dialect, with a value for each argument.
std::vector<std::string> DialectStatements() {
  const SqlDialect& sql = SqlDialect::For(Dialect::SqlServer);
  std::vector<std::string> statements = {
      sql.BillSelection(),         sql.BillSelectionTop(3),
      sql.ReturnSelection(),       sql.BillQuery(),
      sql.ReturnQuery(),           sql.BillQueryWithCode(),
      sql.ReturnQueryWithCode(),   sql.BillStates(),
      sql.UpdateBillCode("100"),   sql.UpdateBillAccepted("200", 1),
      sql.UpdateReturnCode("105"), sql.UpdateReturnAccepted("200", 0),
      sql.UpdateMaster(1, 1, 42),  sql.SelectUrlAccount(),
      sql.TakeAgentLock(),         sql.AgentLockFree(),
      sql.AgentLockHolders(),      sql.AgentLockHeld(),
      sql.ServerIdentity(),        sql.TableLockHolders(),
  };
  for (const std::string& statement : sql.SessionLimits(200)) statements.push_back(statement);
  for (const char* table : {"SP", "SR"}) {
    for (std::string statement :
         {sql.PendingRows(table), sql.AmbiguousRows(table), sql.DocumentRows(table),
          sql.StatusCounts(table), sql.RetryCandidates(table, 1, false, false),
          sql.RetryCandidates(table, 3, true, false), sql.RetryCandidates(table, 1, true, true),
          sql.RetryUpdate(table, 2, true, false), sql.RetryUpdate(table, 1, false, true)})
      statements.push_back(std::move(statement));
  }
  for (const char* table : {"SP", "SR", "Master"}) {
    statements.push_back(sql.TriggerExistsQuery(table));
    for (const std::string& statement : sql.CreateTrigger(table)) statements.push_back(statement);
    for (const std::string& statement : sql.DropTrigger(table)) statements.push_back(statement);
  }
  return statements;
}

// The grammar cannot read these; their texts are fixed by the dialect's unit test instead.
bool CheckedByExpectedText(const std::string& statement) {
  // CREATE TRIGGER is not in the grammar at all.
  if (statement.starts_with("Create TRIGGER")) return true;
  // "EXEC @result = procedure ..." (a procedure's return value) is not in the grammar.
  return statement.find("EXEC @result = sp_getapplock") != std::string::npos;
}

// The first word of each statement of a batch, in lower case: "select", "update", "set", ...
std::vector<std::string> LeadingWords(const std::string& batch) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < batch.size()) {
    std::size_t end = batch.find(';', start);
    if (end == std::string::npos) end = batch.size();
    std::size_t i = start;
    while (i < end && std::isspace(static_cast<unsigned char>(batch[i]))) ++i;
    std::string word;
    while (i < end && std::isalpha(static_cast<unsigned char>(batch[i])))
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(batch[i++])));
    if (!word.empty()) words.push_back(word);
    start = end + 1;
  }
  return words;
}

// The parser's answer for each statement: the kinds of statement it read, or its error.
nlohmann::json Parse(const std::vector<std::string>& statements) {
  const auto script = testing::SourceDir() / "tests" / "support" / "services" / "tsql_parse.mjs";
  const testing::CommandResult result =
      testing::RunCommand({"node", script.string()}, nlohmann::json(statements).dump());
  if (result.exit_code != 0) throw Error("node tsql_parse.mjs failed: " + result.errors);
  return nlohmann::json::parse(result.output);
}

TEST(TsqlSyntax, EverySqlServerStatementParsesAsWhatItSays) {
  std::vector<std::string> statements = DialectStatements();
  for (std::string& statement : CatalogueStatements()) statements.push_back(std::move(statement));
  std::set<std::string> unique(statements.begin(), statements.end());
  std::vector<std::string> parsed, by_text;
  for (const std::string& statement : unique)
    (CheckedByExpectedText(statement) ? by_text : parsed).push_back(statement);
  // The trigger's create for each of the three tables, and the agent lock's take.
  EXPECT_EQ(by_text.size(), 4u) << ::testing::PrintToString(by_text);
  ASSERT_GT(parsed.size(), 30u);

  const nlohmann::json answers = Parse(parsed);
  ASSERT_EQ(answers.size(), parsed.size());
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    SCOPED_TRACE(parsed[i]);
    ASSERT_FALSE(answers[i].contains("error")) << answers[i]["error"];
    std::vector<std::string> types = answers[i]["types"];
    EXPECT_EQ(types, LeadingWords(parsed[i]));
  }
}

// The floor holds: the grammar refuses or misreads what is not T-SQL, and the test sees it.
TEST(TsqlSyntax, AMisspeltStatementIsCaught) {
  const std::vector<std::string> broken = {
      "Selct top 1 username from SP Where Invoice_Number=?",             // read as something else
      "Select top 1 username from SP Were Invoice_Number=?",             // refused
      "Update SP set Response_Code=200 Invoice_Number=?",                // refused
      "Select username,, password from SP",                              // refused
      "SELECT name FROM sys.triggers WHERE (parent_id=OBJECT_ID('SP')",  // refused
  };
  const nlohmann::json answers = Parse(broken);
  ASSERT_EQ(answers.size(), broken.size());
  for (std::size_t i = 0; i < broken.size(); ++i) {
    SCOPED_TRACE(broken[i]);
    const bool caught =
        answers[i].contains("error") ||
        answers[i]["types"].get<std::vector<std::string>>() != LeadingWords(broken[i]);
    EXPECT_TRUE(caught) << answers[i];
  }
}

}  // namespace
}  // namespace dravo::db
