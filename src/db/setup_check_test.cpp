#include "db/setup_check.h"

#include <gtest/gtest.h>

namespace dravo::db {
namespace {

// Which of SP, SR and Master a trigger's text writes, as the doctor reads it from the
// catalogue: the table after INSERT [INTO], UPDATE and DELETE [FROM], however it is quoted.
TEST(TablesWritten, NamesTheTablesAfterTheWritingKeywords) {
  using Tables = std::vector<std::string>;
  const struct {
    const char* text;
    Tables written;
  } cases[] = {
      {"CREATE TRIGGER a ON SP FOR INSERT,UPDATE,DELETE AS BEGIN ROLLBACK TRANSACTION END", {}},
      {"CREATE TRIGGER a ON SP AFTER UPDATE AS IF UPDATE(Response_Code) UPDATE dbo.[Master] SET "
       "Sync_With_IRD=0",
       {"Master"}},
      {"create trigger a on sp after insert as insert into SR (Voucher_No) select 1; delete sp",
       {"SR", "SP"}},
      {"AFTER UPDATE ON sp BEGIN UPDATE \"master\" SET x=1; UPDATE master SET y=2; END",
       {"Master"}},
      {"CREATE TRIGGER a BEFORE INSERT OR UPDATE OR DELETE ON sr FOR EACH ROW EXECUTE FUNCTION "
       "f() BEGIN DELETE FROM accounting.SR WHERE 1=0; INSERT log (x) VALUES (1); END",
       {"SR"}},
      {"UPDATE MasterCopy SET x=1; UPDATE", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(TablesWritten(c.text), c.written) << c.text;
}

TEST(CaseSensitiveCollation, IsTheCsOrBinaryKind) {
  for (const char* collation : {"Latin1_General_100_CS_AS", "SQL_Latin1_General_CP1_CS_AS",
                                "Latin1_General_BIN", "Nepali_100_BIN2"})
    EXPECT_TRUE(IsCaseSensitiveCollation(collation)) << collation;
  for (const char* collation : {"SQL_Latin1_General_CP1_CI_AS", "Latin1_General_CI_AI", ""})
    EXPECT_FALSE(IsCaseSensitiveCollation(collation)) << collation;
}

}  // namespace
}  // namespace dravo::db
