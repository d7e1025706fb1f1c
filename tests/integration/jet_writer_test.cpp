// Files written by the Jet writer read back the same through our reader, mdbtools and the
// independent npm reader mdb-reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/error.h"
#include "jet/jet_file_reader.h"
#include "jet/jet_writer.h"
#include "support/services/jet_cross_check.h"
#include "support/services/test_databases.h"
#include "support/doubles/test_env.h"

namespace dravo::jet {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds 64 rows in all: 4 hand-made edge rows, then 60 generated ones. PasswordProtectsTheFile
// counts on that total.
JetTable SettingsTable() {
  JetTable table = testing::SettingsJetTable({});
  // A full row whose third value is multi-byte UTF-8, so non-ASCII bytes must round-trip through
  // the writer.
  table.rows.push_back({Value::Text("DESKTOP-7\\SQLEXPRESS"), Value::Text("sa"),
                        Value::Text("\xC5\xA1\xE2\x80\xBA\xC5\x93"), Value::Text("TDATA"),
                        Value::Boolean(true), Value::Null()});
  // Null in every column but the boolean. Our reader and mdb-reader must keep these apart from the
  // empty texts of the next row.
  table.rows.push_back({Value::Null(), Value::Null(), Value::Null(), Value::Null(),
                        Value::Boolean(false), Value::Null()});
  // Empty texts in every text column. The row comparison in our reader test and mdb-reader's
  // string-versus-null output must keep them distinct from the Null row above, while mdb-export
  // prints both the same.
  table.rows.push_back({Value::Text(""), Value::Text(""), Value::Text(""), Value::Text(""),
                        Value::Boolean(false), Value::Text("")});
  // Devanagari: "नेपाल" and "बिक्री".
  table.rows.push_back(
      {Value::Text("\xE0\xA4\xA8\xE0\xA5\x87\xE0\xA4\xAA\xE0\xA4\xBE\xE0\xA4\xB2"),
       Value::Text("\xE0\xA4\xAC\xE0\xA4\xBF\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB0\xE0\xA5\x80"),
       Value::Text("say \"hi\", then; go"), Value::Text(std::string(255, 'x')),
       Value::Boolean(false), Value::Text("ODBC Driver 18 for SQL Server")});
  // Enough further rows to need several data pages.
  for (int i = 0; i < 60; ++i) {
    // For i = 0..59 the third value is i copies of 'p', so lengths run from 0 to 59. The boolean
    // is true for even i. The last column is "FreeTDS" when i is a multiple of 3 (0, 3, …, 57: 20
    // rows) and Null otherwise.
    table.rows.push_back({Value::Text("server-" + std::to_string(i)),
                          Value::Text("user" + std::to_string(i)),
                          Value::Text(std::string(static_cast<std::size_t>(i), 'p')),
                          Value::Text("DB" + std::to_string(i)), Value::Boolean(i % 2 == 0),
                          i % 3 ? Value::Null() : Value::Text("FreeTDS")});
  }
  return table;
}

// Each call makes its own temp directory, so tests never share a file. The default password is the
// one the read-back tests pass.
fs::path WriteSettings(const JetTable& table, const std::string& password = "482mq") {
  fs::path file = testing::MakeTempDir("jet-writer") / "Settings.kbx";
  WriteJetDatabase(file, password, table);
  return file;
}

// Column names must come back in order, and the rows must be value-equal, Null versus empty text
// included.
TEST(JetWriter, ReadsBackIdenticallyThroughOurReader) {
  JetTable table = SettingsTable();
  fs::path file = WriteSettings(table);
  RecordSet rs = JetFileReader().ReadTable(file, "482mq", "Settings");
  ASSERT_EQ(rs.FieldCount(), 6);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(rs.FieldName(i), table.columns[static_cast<std::size_t>(i)].name);
  EXPECT_EQ(rs.rows(), table.rows);
}

// The CSV mdb-export should print for the table: Null and empty text both as nothing (it
// prints every zero-length value so), texts quoted with inner quotes doubled, yes/no as 1/0.
std::string ExpectedCsv(const JetTable& table) {
  // The header line is the column names joined by commas, with no quoting.
  std::ostringstream out;
  for (std::size_t i = 0; i < table.columns.size(); ++i)
    out << (i ? "," : "") << table.columns[i].name;
  out << "\n";
  for (const auto& row : table.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out << ",";
      // Booleans are checked first, so they print as 1 or 0 and never go through the text branch.
      if (row[i].kind() == Value::Kind::Boolean) {
        out << (row[i].AsBoolean() ? "1" : "0");
      } else if (!row[i].IsNull() && !row[i].ToText().empty()) {
        std::string text = row[i].ToText(), quoted;
        // Inner quotes are doubled: say "hi", then; go becomes "say ""hi"", then; go". Commas and
        // semicolons stay inside the quotes.
        for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        out << '"' << quoted << '"';
      }
    }
    out << "\n";
  }
  return out.str();
}

TEST(JetWriter, ReadsBackIdenticallyThroughMdbtools) {
  JetTable table = SettingsTable();
  fs::path file = WriteSettings(table);
  // The output must be exactly one table name, so the writer adds no other table that mdb-tables
  // lists.
  EXPECT_EQ(testing::MdbTables(file), "Settings\n");
  EXPECT_EQ(testing::MdbExport(file, "Settings"), ExpectedCsv(table));
}

TEST(JetWriter, ReadsBackIdenticallyThroughMdbReader) {
  JetTable table = SettingsTable();
  fs::path file = WriteSettings(table);
  // The dump gives the password mdb-reader recovers, the table names, the column names and the
  // rows as JSON.
  nlohmann::json dump = testing::MdbReaderDump(file, "Settings");
  // mdb-reader must find the same password the writer stored.
  EXPECT_EQ(dump["password"], "482mq");
  EXPECT_EQ(dump["tables"], nlohmann::json::array({"Settings"}));
  nlohmann::json columns = nlohmann::json::array();
  for (const auto& c : table.columns) columns.push_back(c.name);
  EXPECT_EQ(dump["columns"], columns);
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : table.rows) {
    nlohmann::json values = nlohmann::json::array();
    for (const auto& v : row) {
      // This mirrors the dump's typing: Null becomes JSON null, a boolean a JSON boolean, and any
      // other value its text.
      if (v.IsNull())
        values.push_back(nullptr);
      else if (v.kind() == Value::Kind::Boolean)
        values.push_back(v.AsBoolean());
      else
        values.push_back(v.ToText());
    }
    rows.push_back(values);
  }
  EXPECT_EQ(dump["rows"], rows);
}

TEST(JetWriter, PasswordProtectsTheFile) {
  // Lengths of 8, 1 and 20 characters (20 being the most the writer accepts), plus two Devanagari
  // letters that take several bytes each.
  for (std::string password :
       {"password", "x", "twenty-chars-long-12", "\xE0\xA4\xA8\xE0\xA5\x87"}) {
    SCOPED_TRACE(password);
    fs::path file = WriteSettings(SettingsTable(), password);
    // 64 = the 4 fixed rows + 60 loop rows.
    EXPECT_EQ(JetFileReader().ReadTable(file, password, "Settings").RecordCount(), 64);
    // A near-miss password with one extra character must fail, as must the empty one.
    EXPECT_THROW(JetFileReader().ReadTable(file, password + "!", "Settings"), Error);
    EXPECT_THROW(JetFileReader().ReadTable(file, "", "Settings"), Error);
  }
}

// With an empty password the file is unprotected: any password reads it, and mdb-reader reports a
// null password. A table with no rows must still be written and listed.
TEST(JetWriter, EmptyTableAndNoPassword) {
  JetTable table = SettingsTable();
  table.rows.clear();
  fs::path file = WriteSettings(table, "");
  EXPECT_EQ(JetFileReader().ReadTable(file, "anything", "Settings").RecordCount(), 0);
  nlohmann::json dump = testing::MdbReaderDump(file, "Settings");
  EXPECT_EQ(dump["rows"], nlohmann::json::array());
  EXPECT_EQ(dump["password"], nullptr);
}

TEST(JetWriter, RefusesWhatTheFormatCannotHold) {
  fs::path dir = testing::MakeTempDir("jet-writer");
  JetTable long_text = SettingsTable();
  // 256 characters is one more than the 255-character value the fourth row already holds.
  long_text.rows[0][1] = Value::Text(std::string(256, 'u'));
  // 21 characters, one over the limit.
  std::string secret = "twenty-one-characters";
  struct Case {
    JetTable table;
    std::string password, expected;
  } cases[] = {{long_text, "482mq", "longer than 255 characters"},
               {SettingsTable(), secret, "at most 20 characters"}};
  for (const auto& c : cases) {
    try {
      WriteJetDatabase(dir / "Settings.kbx", c.password, c.table);
      // Reached only if the writer accepted the input.
      ADD_FAILURE() << "no error for " << c.expected;
    } catch (const Error& e) {
      // The error must name the file and the reason, and must never echo the password.
      EXPECT_THAT(std::string(e.what()), HasSubstr("Settings.kbx"));
      EXPECT_THAT(std::string(e.what()), HasSubstr(c.expected));
      EXPECT_THAT(std::string(e.what()), Not(HasSubstr(secret)));
    }
  }
}

}  // namespace
}  // namespace dravo::jet
