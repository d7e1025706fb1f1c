// Our Jet reader against two independent readers: mdbtools' mdb-export and the npm package
// mdb-reader. Every Jet 4 file written by Access among the fixtures, and files our writer
// makes (also after the edits Access makes to files), must read the same through all three.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>

#include "jet/jet_file_reader.h"
#include "jet/jet_writer.h"
#include "support/services/jet_cross_check.h"
#include "support/doubles/jet_file_edit.h"
#include "support/doubles/test_env.h"

namespace dravo::jet {
namespace {

namespace fs = std::filesystem;

std::string DateText(const DateTime& t, const char* format) {
  char text[40];
  std::snprintf(text, sizeof text, format, t.year, t.month, t.day, t.hour, t.minute, t.second,
                static_cast<int>(t.nanosecond / 1000000));
  return text;
}

// A value as mdb-reader gives it in JSON.
nlohmann::json AsMdbReader(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Boolean:
      return v.AsBoolean();
    case Value::Kind::Integer:
      return v.ToInteger();
    case Value::Kind::Real:
      return std::stod(v.ToText());
    case Value::Kind::DateTime:
      return DateText(v.AsDateTime(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ");
    case Value::Kind::Decimal:
      return v.AsDecimalText();  // currency keeps its four places
    default:
      return v.ToText();
  }
}

// A value as `mdb-export -0 NULL -T '%Y-%m-%d %H:%M:%S'` prints it: Null as NULL, yes/no as
// 1/0, texts and dates quoted with inner quotes doubled. It prints every zero-length value
// as Null, so an empty text reads NULL there (mdb-reader tells the two apart).
std::string AsMdbExport(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "NULL";
    case Value::Kind::Boolean:
      return v.AsBoolean() ? "1" : "0";
    case Value::Kind::Integer:
    case Value::Kind::Real:
      return v.ToText();
    case Value::Kind::Decimal:
      return v.AsDecimalText();
    case Value::Kind::DateTime:
      return "\"" + DateText(v.AsDateTime(), "%04d-%02d-%02d %02d:%02d:%02d") + "\"";
    default: {
      std::string text = v.ToText(), quoted = "\"";
      if (text.empty()) return "NULL";
      for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      return quoted + "\"";
    }
  }
}

// Reads `table` of `file` through all three readers and compares.
void ExpectAllReadersAgree(const fs::path& file, const std::string& password,
                           const std::string& table) {
  SCOPED_TRACE(file.filename().string() + " " + table);
  RecordSet ours = JetFileReader().ReadTable(file, password, table);

  nlohmann::json dump = testing::MdbReaderDump(file, table);
  nlohmann::json columns = nlohmann::json::array(), rows = nlohmann::json::array();
  for (int i = 0; i < ours.FieldCount(); ++i) columns.push_back(ours.FieldName(i));
  for (const auto& row : ours.rows()) {
    nlohmann::json values = nlohmann::json::array();
    for (const Value& v : row) values.push_back(AsMdbReader(v));
    rows.push_back(values);
  }
  EXPECT_EQ(dump["columns"], columns);
  EXPECT_EQ(dump["rows"], rows);

  std::ostringstream csv;
  for (int i = 0; i < ours.FieldCount(); ++i) csv << (i ? "," : "") << ours.FieldName(i);
  csv << "\n";
  for (const auto& row : ours.rows()) {
    for (std::size_t i = 0; i < row.size(); ++i) csv << (i ? "," : "") << AsMdbExport(row[i]);
    csv << "\n";
  }
  EXPECT_EQ(testing::MdbExport(file, table, {"-0", "NULL", "-T", "%Y-%m-%d %H:%M:%S"}), csv.str());
}

TEST(JetOracle, AccessWrittenFixturesReadTheSame) {
  struct Fixture {
    const char* name;
    const char* password;
  } fixtures[] = {{"access2000-password.mdb", "password"},
                  {"access2003-password.mdb", "password"},
                  {"access2000-no-password.mdb", ""},
                  {"access2000-types.mdb", ""}};
  for (const auto& f : fixtures) {
    fs::path file = testing::JetFixturesDir() / f.name;
    std::istringstream tables(testing::MdbTables(file));
    std::vector<JetObject> expected;
    for (std::string table; std::getline(tables, table);) {
      ExpectAllReadersAgree(file, f.password, table);
      expected.push_back({table, "table"});
    }
    EXPECT_EQ(JetFileReader::Open(file, f.password).UserObjects(), expected) << f.name;
  }
}

TEST(JetOracle, WriterMadeFilesReadTheSame) {
  JetTable sample = testing::JetSampleTable();
  JetTable wide{"Settings", {}, {{}, {}}};
  for (int i = 0; i < 120; ++i) {
    wide.columns.push_back(
        {"column with a long name " + std::to_string(i), JetColumnType::Text, i % 2 == 0});
    wide.rows[0].push_back(Value::Text("value " + std::to_string(i)));
    wide.rows[1].push_back(i % 3 ? Value::Null() : Value::Text(""));
  }
  fs::path dir = testing::MakeTempDir("jet-oracle");
  struct Case {
    const char* name;
    const JetTable& table;
    std::function<void(testing::JetBytes&)> edit;
  } cases[] = {
      {"sample", sample, nullptr},
      {"definition over two pages", wide, nullptr},
      {"deleted rows", sample,
       [](testing::JetBytes& b) {
         auto pages = testing::JetDataPages(b, testing::kWriterUserTable);
         testing::JetDeleteRow(b, pages[0], 0);
         testing::JetDeleteRow(b, pages[1], 3);
       }},
      {"reference page map", sample,
       [](testing::JetBytes& b) { testing::JetUseReferenceMap(b, testing::kWriterUserTable); }},
      {"encoded pages", sample,
       [](testing::JetBytes& b) { testing::JetEncodePages(b, 0x1234ABCD); }},
  };
  for (const auto& c : cases) {
    fs::path file = dir / (std::string(c.name) + ".kbx");
    WriteJetDatabase(file, "482mq", c.table);
    if (c.edit) {
      testing::JetBytes bytes = testing::ReadFileBytes(file);
      c.edit(bytes);
      testing::WriteFileBytes(file, bytes);
    }
    ExpectAllReadersAgree(file, "482mq", "Settings");
  }
}

}  // namespace
}  // namespace dravo::jet
