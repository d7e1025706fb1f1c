// The Jet reader on real Access files: password check, refusals, and value kinds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/error.h"
#include "jet/jet_file_reader.h"
#include "support/doubles/test_env.h"

namespace dravo::jet {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

fs::path Fixture(const std::string& name) { return testing::JetFixturesDir() / name; }

// Returns the message of the Error that ReadTable throws, or an empty string when the read
// succeeds. An empty string then fails every HasSubstr check below. Exceptions of any other type
// are not caught and end the test.
std::string ErrorOf(const fs::path& file, const std::string& password, const std::string& table) {
  try {
    JetFileReader().ReadTable(file, password, table);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// Each fixture has a Table1 with ID 1 to 3 and Data One, Two, Three. The ASSERTs stop the check
// before rows or fields that are not there get indexed.
void ExpectTable1(const RecordSet& rs) {
  ASSERT_EQ(rs.RecordCount(), 3);
  ASSERT_TRUE(rs.HasField("ID"));
  const char* expected[] = {"One", "Two", "Three"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rs.rows()[i][0], Value::Integer(i + 1));
    EXPECT_EQ(rs.rows()[i][1], Value::Text(expected[i]));
  }
  EXPECT_EQ(rs.FieldName(0), "ID");
  EXPECT_EQ(rs.FieldName(1), "Data");
}

TEST(JetReader, RightPasswordOpensAccess2000And2003Files) {
  for (const char* name : {"access2000-password.mdb", "access2003-password.mdb"}) {
    SCOPED_TRACE(name);
    ExpectTable1(JetFileReader().ReadTable(Fixture(name), "password", "Table1"));
  }
}

TEST(JetReader, WrongPasswordIsRefusedWithoutShowingIt) {
  // The wrong guesses differ only in case, are another store's password, are empty, or are too
  // long.
  for (const char* wrong : {"Password", "482mq", "", "password-but-longer-than-twenty"}) {
    SCOPED_TRACE(wrong);
    std::string message = ErrorOf(Fixture("access2000-password.mdb"), wrong, "Table1");
    EXPECT_THAT(message, HasSubstr("access2000-password.mdb"));
    EXPECT_THAT(message, HasSubstr("password is wrong"));
    EXPECT_THAT(message, HasSubstr("DRAVO_SETTINGS_PASSWORD"));
    // Every message contains the empty string, so the check that the guess is not shown runs only
    // for non-empty guesses.
    if (*wrong) {
      EXPECT_THAT(message, Not(HasSubstr(wrong)));
    }
  }
}

// A file without a database password opens whatever password is given, as Jet does.
TEST(JetReader, FileWithoutPasswordOpensWithAnyPassword) {
  for (const char* password : {"", "482mq", "password"}) {
    SCOPED_TRACE(password);
    ExpectTable1(
        JetFileReader().ReadTable(Fixture("access2000-no-password.mdb"), password, "Table1"));
  }
}

TEST(JetReader, RefusesBadFilesClearly) {
  fs::path dir = testing::MakeTempDir("jet-reader");
  // Writes the first `bytes` bytes of the fixture to a new file. With 4096-byte pages, the sizes
  // below give one page and a part, two whole pages, and less than one page.
  auto copy_prefix = [&](const std::string& name, std::uintmax_t bytes) {
    fs::path out = dir / name;
    std::ifstream in(Fixture("access2000-password.mdb"), std::ios::binary);
    std::string data(bytes, '\0');
    in.read(data.data(), static_cast<std::streamsize>(bytes));
    std::ofstream(out, std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
    return out;
  };
  fs::path text = dir / "notes.kbx";
  std::ofstream(text) << "this is not a database\n";
  struct Case {
    fs::path file;
    std::string expected;
  } cases[] = {
      {dir / "absent.kbx", "not found"},
      {Fixture("access97-jet3.mdb"), "Jet 3"},
      {text, "not a Jet database"},
      {dir / "empty.kbx", "not a Jet database"},
      {copy_prefix("half-page.kbx", 4096 + 1000), "truncated"},
      {copy_prefix("two-pages.kbx", 2 * 4096), "truncated"},
      {copy_prefix("header-only.kbx", 100), "not a Jet database"},
  };
  // The empty file is only created here, but it exists before the loop reads it. Without it, that
  // case would report "not found" instead of "not a Jet database".
  std::ofstream(dir / "empty.kbx").close();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    // All cases use the fixture's right password and table, so only the damage to the file decides
    // the message.
    std::string message = ErrorOf(c.file, "password", "Table1");
    EXPECT_THAT(message, AllOf(HasSubstr(c.file.filename().string()), HasSubstr(c.expected)));
  }
}

// A copy cut at a page boundary in the middle of the data: refused or read, never a crash.
TEST(JetReader, CopyCutAtPageBoundaryDoesNotCrash) {
  fs::path dir = testing::MakeTempDir("jet-reader");
  fs::path out = dir / "cut.kbx";
  fs::copy_file(Fixture("access2000-password.mdb"), out);
  // The same copy is shrunk step by step, from 40 pages down to 3. A read may succeed; the test
  // only requires that a thrown error names the file.
  for (std::uintmax_t pages : {40u, 20u, 8u, 4u, 3u}) {
    SCOPED_TRACE(pages);
    fs::resize_file(out, pages * 4096);
    try {
      JetFileReader().ReadTable(out, "password", "Table1");
    } catch (const Error& e) {
      EXPECT_THAT(std::string(e.what()), HasSubstr("cut.kbx"));
    }
  }
}

TEST(JetReader, MissingTableIsNamed) {
  // This fixture has no Settings table, and the message must name it in quotes.
  std::string message = ErrorOf(Fixture("access2000-password.mdb"), "password", "Settings");
  EXPECT_THAT(message, AllOf(HasSubstr("access2000-password.mdb"), HasSubstr("\"Settings\"")));
}

TEST(JetReader, ValuesKeepTheirKinds) {
  auto rs = JetFileReader().ReadTable(Fixture("access2000-types.mdb"), "", "Table1");
  ASSERT_GT(rs.RecordCount(), 0);
  using K = Value::Kind;
  struct Column {
    const char* name;
    K kind;
  } columns[] = {{"A", K::Text},     {"B", K::Text},    {"C", K::Integer},
                 {"D", K::Integer},  {"E", K::Integer}, {"F", K::Real},
                 {"G", K::DateTime}, {"H", K::Decimal}, {"I", K::Boolean}};
  for (const auto& c : columns) {
    SCOPED_TRACE(c.name);
    bool seen = false;
    for (const auto& row : rs.rows()) {
      // The pointer difference gives the entry's position in `columns`, so that array must list
      // the columns in table order.
      const Value& v = row[static_cast<std::size_t>(&c - columns)];
      // Nulls are skipped, and `seen` then requires at least one non-null value in each column.
      if (v.IsNull()) continue;
      EXPECT_EQ(v.kind(), c.kind);
      seen = true;
    }
    EXPECT_TRUE(seen) << "no value in the column";
  }
  const auto& first = rs.rows()[0];
  EXPECT_EQ(first[0], Value::Text("abcdefg"));
  EXPECT_EQ(first[4], Value::Integer(333333333));
  EXPECT_EQ(first[5], Value::Real(444.555));
  EXPECT_EQ(first[6], Value::FromDateTime({1974, 9, 21}));
  EXPECT_EQ(first[7], Value::Decimal("3.5000"));
  EXPECT_EQ(first[8], Value::Boolean(true));
  // The second row holds the other yes/no state, so both true and false are checked.
  EXPECT_EQ(rs.rows()[1][8], Value::Boolean(false));
}

}  // namespace
}  // namespace dravo::jet
