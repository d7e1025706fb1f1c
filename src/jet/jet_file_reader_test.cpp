// The Jet reader on files held in memory: what the writer writes, the page forms Access
// makes (deleted and moved rows, reference page maps, encoded pages, long definitions),
// damaged files that must be refused with a message that names the damage, and thousands
// of mutated files that must give an error or a result, never a crash or a hang.
#include "jet/jet_file_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "base/error.h"
#include "jet/jet_format.h"
#include "jet/jet_writer.h"
#include "support/doubles/jet_file_edit.h"
#include "support/doubles/test_env.h"

namespace dravo::jet {
namespace {

using ::testing::HasSubstr;
using testing::JetBytes;
using ::testing::StartsWith;

constexpr const char* kPassword = "482mq";

JetBytes Written(const JetTable& table, const std::string& password = kPassword) {
  auto file = testing::MakeTempDir("jet-file-reader") / "Settings.kbx";
  WriteJetDatabase(file, password, table);
  return testing::ReadFileBytes(file);
}

RecordSet Read(JetBytes bytes, const std::string& table = "Settings") {
  return JetDatabase(std::move(bytes), "Settings.kbx", kPassword).ReadTable(table);
}

std::string ErrorOf(JetBytes bytes, const std::string& table = "Settings") {
  try {
    Read(std::move(bytes), table);
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(JetFileReader, ReadsBackWhatTheWriterWrote) {
  JetTable table = testing::JetSampleTable();
  JetBytes bytes = Written(table);
  ASSERT_GT(bytes.size(), 12 * kPageSize) << "expected long-value and several data pages";
  RecordSet rs = Read(bytes);
  ASSERT_EQ(rs.FieldCount(), 5);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(rs.FieldName(i), table.columns[static_cast<std::size_t>(i)].name);
  ASSERT_EQ(rs.RecordCount(), static_cast<long>(table.rows.size()));
  for (std::size_t i = 0; i < table.rows.size(); ++i)
    EXPECT_EQ(rs.rows()[i], table.rows[i]) << "row " << i;
}

TEST(JetFileReader, TableNamesAreFoundWithoutRegardToCase) {
  JetBytes bytes = Written(testing::JetSampleTable());
  for (const char* name : {"settings", "SETTINGS", "SeTtInGs"}) {
    EXPECT_EQ(Read(bytes, name).RecordCount(), 86) << name;
  }
  EXPECT_EQ(Read(bytes, "msysobjects").RecordCount(), 2);
  EXPECT_THAT(ErrorOf(bytes, "Setting"), HasSubstr("has no table \"Setting\""));
}

TEST(JetFileReader, ListsTheCatalogueUserObjects) {
  JetBytes bytes = Written(testing::JetSampleTable());
  JetDatabase plain(bytes, "Settings.kbx", kPassword);
  EXPECT_EQ(plain.UserObjects(), (std::vector<JetObject>{{"Settings", "table"}}));
  testing::JetAddCatalogEntry(bytes, "Totals", 5);
  testing::JetAddCatalogEntry(bytes, "Ledger", 1, 4);
  testing::JetAddCatalogEntry(bytes, "MSysHidden", 1, 4);
  JetDatabase more(bytes, "Settings.kbx", kPassword);
  EXPECT_EQ(
      more.UserObjects(),
      (std::vector<JetObject>{{"Settings", "table"}, {"Totals", "query"}, {"Ledger", "table"}}));
  EXPECT_THAT(ErrorOf(bytes, "Totals"), HasSubstr("has no table \"Totals\" (it is a query)"));
}

// What Access leaves in files that the writer does not make: each edit must read back the
// same rows (less the deleted ones).
TEST(JetFileReader, ReadsThePageFormsAccessMakes) {
  JetTable table = testing::JetSampleTable();
  JetBytes base = Written(table);
  std::vector<std::uint32_t> pages = testing::JetDataPages(base, testing::kWriterUserTable);
  ASSERT_GE(pages.size(), 2u);
  struct Case {
    const char* name;
    std::function<void(JetBytes&)> edit;
    std::vector<std::size_t> deleted;  // rows of `table` that the edit deletes
  } cases[] = {
      {"deleted rows",
       [&](JetBytes& b) {
         testing::JetDeleteRow(b, pages[0], 1);
         testing::JetDeleteRow(b, pages[0], 4);
       },
       {1, 4}},
      {"a moved row",
       [&](JetBytes& b) { testing::JetMoveRow(b, testing::kWriterUserTable, pages[0], 3); },
       {}},
      {"a reference page map",
       [&](JetBytes& b) { testing::JetUseReferenceMap(b, testing::kWriterUserTable); },
       {}},
      {"encoded pages", [&](JetBytes& b) { testing::JetEncodePages(b, 0x5A3C96E1); }, {}},
      {"all of them",
       [&](JetBytes& b) {
         testing::JetDeleteRow(b, pages[0], 0);
         testing::JetMoveRow(b, testing::kWriterUserTable, pages[1], 2);
         testing::JetUseReferenceMap(b, testing::kWriterUserTable);
         testing::JetEncodePages(b, 7);
       },
       {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JetBytes bytes = base;
    c.edit(bytes);
    std::vector<std::vector<Value>> expected;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
      if (std::find(c.deleted.begin(), c.deleted.end(), i) == c.deleted.end())
        expected.push_back(table.rows[i]);
    }
    EXPECT_EQ(Read(bytes).rows(), expected);
  }
}

TEST(JetFileReader, ReadsADefinitionThatSpansPages) {
  JetTable wide{"Settings", {}, {{}}};
  for (int i = 0; i < 200; ++i) {
    wide.columns.push_back({"a rather long column name " + std::to_string(i), JetColumnType::Text});
    wide.rows[0].push_back(i % 7 ? Value::Text(std::to_string(i)) : Value::Null());
  }
  JetBytes bytes = Written(wide);
  ASSERT_NE(Get32(std::span(bytes).subspan(4 * kPageSize, kPageSize), 4), 0u)
      << "the definition should continue on a second page";
  RecordSet rs = Read(bytes);
  ASSERT_EQ(rs.FieldCount(), 200);
  EXPECT_EQ(rs.FieldName(199), "a rather long column name 199");
  EXPECT_EQ(rs.rows()[0], wide.rows[0]);
}

// Bytes poked into a file, and the message that must name the damage.
TEST(JetFileReader, DamagedFilesAreRefusedWithWhatIsWrong) {
  JetBytes base = Written(testing::JetSampleTable());
  const std::uint32_t first = testing::JetDataPages(base, testing::kWriterUserTable).front();
  auto page = [](JetBytes& b, std::uint32_t n) {
    return std::span(b).subspan(n * kPageSize, kPageSize);
  };
  // The first row's place on the first data page, and the offset of its memo field.
  auto first_row = [&](JetBytes& b) { return page(b, first).subspan(Get16(page(b, first), 14)); };
  struct Case {
    const char* name;
    std::function<void(JetBytes&)> edit;
    std::string expected;
  } cases[] = {
      {"definition page is another kind", [&](JetBytes& b) { page(b, 4)[0] = 0x01; },
       "is not a table-definition page"},
      {"definition chain loops", [&](JetBytes& b) { Put32(page(b, 4), 4, 4); },
       "runs in a loop at page 4"},
      {"definition points past the file", [&](JetBytes& b) { Put32(page(b, 4), 4, 999); },
       "page 999 is past the end of the file"},
      {"column count too large", [&](JetBytes& b) { Put16(page(b, 4), 45, 4000); },
       "definition of table \"Settings\" runs past its end"},
      {"index count too large", [&](JetBytes& b) { Put32(page(b, 4), 51, 0xFFFFFFFF); },
       "runs past its end"},
      {"page map lists a page past the end",
       [&](JetBytes& b) {
         auto map = page(b, 1).subspan(Get16(page(b, 1), 14 + 2 * 2));
         Put32(map, 1, 70000);
       },
       "lists page 70000, past the end of the file"},
      {"page map of an unknown type",
       [&](JetBytes& b) { page(b, 1)[Get16(page(b, 1), 14 + 2 * 2)] = 7; }, "unknown type 7"},
      {"listed page is not a data page", [&](JetBytes& b) { page(b, first)[0] = 0x04; },
       "is not one of its data pages"},
      {"listed page belongs to another table", [&](JetBytes& b) { Put32(page(b, first), 4, 2); },
       "is not one of its data pages"},
      {"too many rows on a page", [&](JetBytes& b) { Put16(page(b, first), 12, 3000); },
       "more than fit on a page"},
      {"row offset past the page", [&](JetBytes& b) { Put16(page(b, first), 14 + 2, 0x1FFF); },
       "runs past its page"},
      {"row offset inside the offset table", [&](JetBytes& b) { Put16(page(b, first), 14, 2); },
       "row 0 on page"},
      {"null mask larger than the row", [&](JetBytes& b) { Put16(first_row(b), 0, 0xFFFF); },
       "shorter than its null mask"},
      {"memo pointer to the header page",
       [&](JetBytes& b) {
         // Row 3 keeps its memo on one long-value row (flag 0x40 in the header's fourth
         // byte, pointing to the first long-value page, 5); aim it at page 0.
         auto row = page(b, first).subspan(Get16(page(b, first), 14 + 2 * 3) & 0x1FFF);
         for (std::size_t i = 0; i + 8 <= row.size(); ++i) {
           if (row[i + 3] == 0x40 && Get32(row, i + 4) >> 8 == 5) {
             Put32(row, i + 4, 0);
             return;
           }
         }
         FAIL() << "no memo header found";
       },
       "points to page 0, which is not a data page"},
      {"creation date not a number",
       [&](JetBytes& b) {
         auto p0 = page(b, 0);
         ToggleHeaderMask(p0);
         double nan = std::nan("");
         std::memcpy(p0.data() + kCreationDateOffset, &nan, sizeof nan);
         ToggleHeaderMask(p0);
       },
       "creation date in the file's header is damaged"},
      {"truncated to a partial page", [&](JetBytes& b) { b.resize(b.size() - 100); }, "truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JetBytes bytes = base;
    c.edit(bytes);
    std::string message = ErrorOf(bytes);
    EXPECT_THAT(message, StartsWith("Settings.kbx: "));
    EXPECT_THAT(message, HasSubstr(c.expected));
  }
}

TEST(JetFileReader, LoopsInMovedRowsAndMemoChainsEnd) {
  JetTable table = testing::JetSampleTable();
  JetBytes base = Written(table);
  const std::uint32_t first = testing::JetDataPages(base, testing::kWriterUserTable).front();
  auto page = [](JetBytes& b, std::uint32_t n) {
    return std::span(b).subspan(n * kPageSize, kPageSize);
  };

  // A row moved to itself: the pointer row points at its own page and row.
  JetBytes moved = base;
  auto p = page(moved, first);
  std::size_t start = Get16(p, 14 + 2 * 2) & 0x1FFF;
  Put32(p, start, first << 8 | 2);
  Put16(p, 14 + 2 * 2, static_cast<std::uint16_t>(start | 0x4000));
  EXPECT_THAT(ErrorOf(moved),
              HasSubstr("row 2 on page " + std::to_string(first) + " was moved more than 8 times"));

  // A long-value chain whose second part points back to the first.
  JetBytes chain = base;
  bool looped = false;
  for (std::uint32_t n = 5; n < first && !looped; ++n) {
    auto lval = page(chain, n);
    for (std::size_t r = 0; r < Get16(lval, 12) && !looped; ++r) {
      std::size_t at = Get16(lval, 14 + 2 * r) & 0x1FFF;
      std::uint32_t next = Get32(lval, at);
      if (next != 0 && (next >> 8) >= 5 && (next >> 8) < first) {
        Put32(lval, at, n << 8 | static_cast<std::uint32_t>(r));
        looped = true;
      }
    }
  }
  ASSERT_TRUE(looped) << "no long-value chain found";
  EXPECT_THAT(ErrorOf(chain), HasSubstr("long-value chain runs in a loop"));
}

TEST(JetFileReader, DatesOutsideJetsRangeAreRefused) {
  // A date-time column is not among the writer's types: turn the definition's yes/no column
  // of a one-column table into a date-time column over an 8-byte fixed field.
  JetTable table{"Settings", {{"When", JetColumnType::Text}}, {{Value::Text("abcd")}}};
  JetBytes base = Written(table);
  auto def = std::span(base).subspan(4 * kPageSize, kPageSize);
  def[63] = 0x08;     // date-time
  def[63 + 15] |= 1;  // fixed
  Put16(def, 63 + 21, 0);
  struct Case {
    double value;
    std::string expected;
  } cases[] = {
      {std::nan(""), "outside the years 100 to 9999"}, {HUGE_VAL, "outside the years 100 to 9999"},
      {3e6, "outside the years 100 to 9999"},          {-700000.0, "outside the years 100 to 9999"},
      {-1.0e300, "outside the years 100 to 9999"},     {27293.5, ""}};
  auto data =
      std::span(base).subspan(testing::JetDataPages(base, 4).front() * kPageSize, kPageSize);
  std::size_t row = Get16(data, 14);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    JetBytes bytes = base;
    auto d =
        std::span(bytes).subspan(static_cast<std::size_t>(data.data() - base.data()), kPageSize);
    // The row: column count, then the 8 bytes the text "abcd" occupies as the fixed field.
    std::memcpy(d.data() + row + 2, &c.value, sizeof c.value);
    d[kPageSize - 1] = 0x01;     // not Null
    Put16(d, kPageSize - 3, 0);  // no variable values
    if (c.expected.empty()) {
      EXPECT_EQ(Read(bytes).rows()[0][0], Value::FromDateTime({1974, 9, 21, 12, 0, 0}));
    } else {
      EXPECT_THAT(ErrorOf(bytes),
                  HasSubstr("row 0 on page 5, column \"When\" holds a date " + c.expected));
    }
  }
}

TEST(JetFileReader, RefusesFilesLargerThanASettingsStoreCanBe) {
  JetBytes bytes = Written(testing::JetSampleTable());
  bytes.resize(JetDatabase::kMaxFileBytes + kPageSize, 0);
  EXPECT_THAT(ErrorOf(bytes), HasSubstr("larger than the 64 MB a settings store can be"));
}

// Thousands of damaged copies of a writer-made file, made with a fixed seed: each gives an
// error naming the file or a result. Run in the sanitizer build, this also proves that no
// mutation makes the reader read outside its buffers.
TEST(JetFileReader, MutatedFilesGiveAnErrorOrAResult) {
  JetTable table = testing::JetSampleTable();
  table.rows.resize(12);
  JetBytes base = Written(table);
  std::mt19937 random(20240611);
  int errors = 0, results = 0;
  for (int i = 0; i < 4000; ++i) {
    JetBytes bytes = testing::JetMutate(base, random, i);
    try {
      JetDatabase database(std::move(bytes), "Settings.kbx", kPassword);
      database.ReadTable("Settings");
      database.UserObjects();
      ++results;
    } catch (const Error& e) {
      EXPECT_THAT(std::string(e.what()), StartsWith("Settings.kbx: "));
      ++errors;
    }
  }
  // Both outcomes occur: the mutations are neither all harmless nor all fatal.
  EXPECT_GT(errors, 100);
  EXPECT_GT(results, 100);
}

}  // namespace
}  // namespace dravo::jet
