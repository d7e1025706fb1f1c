// The operator's statements (dravo status, dravo retry). PostgreSQL and SQLite run them in the
// integration tests; SQL Server's texts are pinned here.
#include <gtest/gtest.h>

#include "base/error.h"
#include "db/sql_dialect.h"

namespace dravo::db {
namespace {

TEST(SqlDialectOperator, SqlServerStatementsFilterOnTheAccountWithBoundValues) {
  const SqlDialect& sql = SqlDialect::For(Dialect::SqlServer);
  EXPECT_EQ(sql.StatusCounts("SR"),
            "Select Response_Code,count(*) as Documents,min(DateTimeClient) as OldestClientTime,"
            "max(DateTimeClient) as NewestClientTime,"
            "sum(case when DateTimeClient>=? and DateTimeClient<? then 1 else 0 end) as MadeToday,"
            "sum(case when DateTimeClient>=? and DateTimeClient<? and IsRealTime=1 then 1 else 0 "
            "end) as RealTimeToday from SR Where UserName=? and [Password]=? group by "
            "Response_Code");
  EXPECT_EQ(sql.RetryCandidates("SP", 2, false, false),
            "Select Invoice_Number,Voucher_No,Response_Code from SP Where UserName=? and "
            "[Password]=? and Response_Code in (?,?) and Invoice_Number is not null and "
            "Voucher_No is not null order by Voucher_No");
  EXPECT_EQ(sql.RetryUpdate("SR", 1, true, false),
            "Update SR set Response_Code=0 Where UserName=? and [Password]=? and Response_Code "
            "in (?) and Ref_Invoice_Number is not null and Voucher_No is not null and "
            "Ref_Invoice_Number=?");
}

TEST(SqlDialectOperator, OnlyTheDocumentTablesAndAtLeastOneCode) {
  for (Dialect dialect : {Dialect::SqlServer, Dialect::PostgreSql, Dialect::Sqlite}) {
    const SqlDialect& sql = SqlDialect::For(dialect);
    EXPECT_THROW(sql.StatusCounts("Master"), Error);
    EXPECT_THROW(sql.RetryUpdate("URLAccount", 1, false, false), Error);
    EXPECT_THROW(sql.RetryCandidates("SP; DROP TABLE SP", 1, false, false), Error);
    EXPECT_THROW(sql.RetryUpdate("SP", 0, false, false), Error);
  }
}

}  // namespace
}  // namespace dravo::db
