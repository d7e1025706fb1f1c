/*
 * Edits a Jet file held as bytes in place, through spans over its fixed-size pages. A row's place
 * comes from its page's row-offset table, whose low bits give the start and whose top bits carry
 * the deleted and moved flags. A row ends where the previous row starts, or at the page end for
 * row 0. The table's page map is reached through a pointer on the table definition page: the
 * pointer's upper bits name a page and its low byte a row on that page. Moving a row, switching to
 * a reference map and adding catalogue entries append pages or rows and patch the offsets and map
 * bits that lead to them.
 */
#include "support/doubles/jet_file_edit.h"

#include <fstream>
#include <span>
#include <stdexcept>

#include "base/text_codec.h"
#include "jet/jet_format.h"

namespace dravo::testing {
namespace {

// Non-ASCII text that the sample table mixes with Latin letters, so compressed text switches into
// UTF-16 runs.
const std::string kNepal = "\xE0\xA4\xA8\xE0\xA5\x87\xE0\xA4\xAA\xE0\xA4\xBE\xE0\xA4\xB2";  // नेपाल
using jet::kPageSize;

// Byte offsets within a page: the row count, the start of the two-byte row-offset table, and the
// page-map pointer on a table definition page.
constexpr std::size_t kRowCount = 12, kRowOffsets = 14, kUsageMap = 55;
// In a row-offset entry the low 13 bits are the row's start, and the top two bits are the flags.
constexpr std::uint16_t kOffsetMask = 0x1FFF, kDeleted = 0x8000, kMoved = 0x4000;

std::span<std::uint8_t> PageOf(JetBytes& file, std::uint32_t page) {
  // Throws unless the whole page lies inside the file. For example, page 3 of a file three and a
  // half pages long throws, so no edit runs past a truncated end.
  if ((std::size_t{page} + 1) * kPageSize > file.size()) throw std::runtime_error("no such page");
  return std::span(file).subspan(std::size_t{page} * kPageSize, kPageSize);
}

struct RowPlace {
  std::size_t start, end;
};

// Rows are packed downward from the page end. The previous entry's flag bits are masked off, so a
// row after a deleted or moved one still gets its true end.
RowPlace RowOn(std::span<const std::uint8_t> page, std::size_t row) {
  std::size_t start = jet::Get16(page, kRowOffsets + 2 * row) & kOffsetMask;
  std::size_t end =
      row == 0 ? kPageSize : jet::Get16(page, kRowOffsets + 2 * (row - 1)) & kOffsetMask;
  return {start, end};
}

// The bytes of the table's page-map row.
std::span<std::uint8_t> MapRow(JetBytes& file, std::uint32_t table_page) {
  // For example, a pointer of 0x103 names row 3 of page 1.
  std::uint32_t pointer = jet::Get32(PageOf(file, table_page), kUsageMap);
  auto page = PageOf(file, pointer >> 8);
  RowPlace place = RowOn(page, pointer & 0xFF);
  return page.subspan(place.start, place.end - place.start);
}

// The new page's number is the old page count; for example, a file of 6 pages gets page 6. The
// page is zeroed, and its first byte is set to `type` and its second to 1.
std::uint32_t AppendPage(JetBytes& file, std::uint8_t type) {
  auto number = static_cast<std::uint32_t>(file.size() / kPageSize);
  file.resize(file.size() + kPageSize, 0);
  file[std::size_t{number} * kPageSize] = type;
  file[std::size_t{number} * kPageSize + 1] = 0x01;
  return number;
}

std::string Repeat(const std::string& part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

}  // namespace

jet::JetTable JetSampleTable() {
  jet::JetTable table{"Settings",
                      {{"ServerName", jet::JetColumnType::Text},
                       {"Packed", jet::JetColumnType::Text, true},
                       {"Using", jet::JetColumnType::YesNo},
                       {"Notes", jet::JetColumnType::Memo},
                       {"PackedNotes", jet::JetColumnType::Memo, true}},
                      {}};
  auto row = [&](Value a, Value b, bool c, Value d, Value e) {
    table.rows.push_back(
        {std::move(a), std::move(b), Value::Boolean(c), std::move(d), std::move(e)});
  };
  row(Value::Text("HOST\\SQLEXPRESS"), Value::Text("plain ascii"), true, Value::Text("short memo"),
      Value::Text("short packed memo"));
  row(Value::Null(), Value::Null(), false, Value::Null(), Value::Null());
  // Empty texts, kept distinct from the all-Null row above.
  row(Value::Text(""), Value::Text(""), false, Value::Text(""), Value::Text(""));
  // Compressed runs switch between one-byte and UTF-16 characters several times.
  row(Value::Text(kNepal), Value::Text("ab " + kNepal + " cd " + kNepal), true,
      Value::Text(Repeat("memo on one long-value row; ", 60)),
      Value::Text(Repeat(kNepal + " mixed, ", 150)));
  row(Value::Text(std::string(255, 'x')), Value::Text(std::string(255, 'y')), false,
      Value::Text(Repeat("a chain of long-value rows. ", 900)),
      Value::Text(Repeat("packed chain ", 2000)));
  row(Value::Text("say \"hi\", then; go"), Value::Text("caf\xC3\xA9 \xC3\xBC"), true,
      Value::Text(Repeat(kNepal, 400)), Value::Text("x"));
  // Eighty generated rows bring the table to 86. Only rows whose index divides by 3 get a memo,
  // and PackedNotes is Null in every one.
  for (int i = 0; i < 80; ++i) {
    row(Value::Text("server-" + std::to_string(i)), Value::Text("p" + std::to_string(i)),
        i % 2 == 0, i % 3 ? Value::Null() : Value::Text("memo " + std::to_string(i)),
        Value::Null());
  }
  return table;
}

JetBytes ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened yields no bytes rather than an error.
  return JetBytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::filesystem::path& file, const JetBytes& bytes) {
  // Truncates and writes every byte; failures to open or write are not reported.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint32_t> JetDataPages(const JetBytes& file, std::uint32_t table_page) {
  // MapRow needs a mutable file; nothing is written here.
  auto map = MapRow(const_cast<JetBytes&>(file), table_page);
  if (map[0] != 0) throw std::runtime_error("not a type-0 page map");
  std::vector<std::uint32_t> pages;
  // A type-0 map row holds its type byte, a 32-bit first page at byte 1, and a bitmap from byte 5
  // in which bit n lists page first+n. For example, first page 2 with byte 5 equal to 0x05 lists
  // pages 2 and 4.
  for (std::size_t bit = 0; bit < (map.size() - 5) * 8; ++bit) {
    if (map[5 + bit / 8] & (1u << (bit % 8)))
      pages.push_back(jet::Get32(map, 1) + static_cast<std::uint32_t>(bit));
  }
  return pages;
}

void JetDeleteRow(JetBytes& file, std::uint32_t page, std::size_t row) {
  auto bytes = PageOf(file, page);
  // Only the two flag bits are added. The start bits stay, so the row's bytes and its neighbours'
  // bounds are unchanged.
  jet::Put16(bytes, kRowOffsets + 2 * row,
             jet::Get16(bytes, kRowOffsets + 2 * row) | kDeleted | kMoved);
}

void JetMoveRow(JetBytes& file, std::uint32_t table_page, std::uint32_t page, std::size_t row) {
  RowPlace place = RowOn(PageOf(file, page), row);
  // Copied out before AppendPage, because resizing the vector invalidates every span and iterator
  // into it.
  JetBytes moved(file.begin() + static_cast<std::ptrdiff_t>(page * kPageSize + place.start),
                 file.begin() + static_cast<std::ptrdiff_t>(page * kPageSize + place.end));
  std::uint32_t target = AppendPage(file, 0x01);
  auto out = PageOf(file, target);
  // The new page names table_page as its owner and holds one row at its very end.
  jet::Put32(out, 4, table_page);
  jet::Put16(out, kRowCount, 1);
  std::size_t start = kPageSize - moved.size();
  std::copy(moved.begin(), moved.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
  // The moved row's new place is flagged deleted, so a walk over the page skips it.
  jet::Put16(out, kRowOffsets, static_cast<std::uint16_t>(start | kDeleted));
  // Bytes 2 and 3 get the free space between the one-entry offset table and the row. For example,
  // a 100-byte row leaves kPageSize − 100 − 16 bytes.
  jet::Put16(out, 2, static_cast<std::uint16_t>(start - kRowOffsets - 2));

  // Looked up again for the same reason. The first four bytes of the old row become the new page
  // number shifted left 8, which points to row 0 of that page.
  auto old = PageOf(file, page);
  jet::Put32(old, place.start, target << 8);
  jet::Put16(old, kRowOffsets + 2 * row, static_cast<std::uint16_t>(place.start | kMoved));

  auto map = MapRow(file, table_page);
  // The bit is counted from the map's first page. A map that is not type 0, or a page beyond the
  // bitmap's bytes, throws.
  std::size_t bit = target - jet::Get32(map, 1);
  if (map[0] != 0 || 5 + bit / 8 >= map.size())
    throw std::runtime_error("the page map cannot list the new page");
  map[5 + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
}

// The pages are read before the append. The new page's bitmap starts at byte 4, with bit p set for
// each listed page p. The map row keeps its length but is zeroed, marked type 1 and pointed at the
// new page.
void JetUseReferenceMap(JetBytes& file, std::uint32_t table_page) {
  std::vector<std::uint32_t> pages = JetDataPages(file, table_page);
  std::uint32_t map_page = AppendPage(file, 0x05);
  auto bitmap = PageOf(file, map_page).subspan(4);
  for (std::uint32_t p : pages) bitmap[p / 8] |= static_cast<std::uint8_t>(1u << (p % 8));
  // Found again because the append moved the file's bytes.
  auto map = MapRow(file, table_page);
  std::fill(map.begin(), map.end(), 0);
  map[0] = 0x01;
  jet::Put32(map, 1, map_page);
}

void JetAddCatalogEntry(JetBytes& file, const std::string& name, std::int16_t type,
                        std::int32_t id) {
  // The writer's catalogue row: 6 columns; fixed Id, ParentId, Type, Flags; variable Name,
  // LvProp (Null); the variable offsets (end first); their count; the null mask.
  std::u16string units = Utf8ToUtf16(name, Malformed::Refuse);
  // The row has 16 fixed bytes, two per UTF-16 unit of the name, and 9 trailing bytes. For
  // example, a two-unit name gives 29 bytes with end 20: offsets 20, 20 and 16, then the count 2,
  // then the mask at byte 28.
  JetBytes row(16 + 2 * units.size() + 9, 0);
  jet::Put16(row, 0, 6);
  jet::Put32(row, 2, static_cast<std::uint32_t>(id));
  jet::Put16(row, 10, static_cast<std::uint16_t>(type));
  for (std::size_t i = 0; i < units.size(); ++i) jet::Put16(row, 16 + 2 * i, units[i]);
  auto end = static_cast<std::uint16_t>(16 + 2 * units.size());
  // The Null LvProp starts and ends where the name ends; the name itself starts at 16.
  jet::Put16(row, end, end);
  jet::Put16(row, end + 2, end);
  jet::Put16(row, end + 4, 16);
  jet::Put16(row, end + 6, 2);
  row[end + 8] = 0x1F;
  auto page = PageOf(file, 3);
  std::size_t count = jet::Get16(page, kRowCount);
  // The new row goes just below the lowest existing row on page 3, and its offset is appended to
  // the page's offset table.
  std::size_t start = RowOn(page, count - 1).start - row.size();
  std::copy(row.begin(), row.end(), page.begin() + static_cast<std::ptrdiff_t>(start));
  jet::Put16(page, kRowOffsets + 2 * count, static_cast<std::uint16_t>(start));
  jet::Put16(page, kRowCount, static_cast<std::uint16_t>(count + 1));
}

// Works on a copy, so `file` is left as it was.
JetBytes JetMutate(const JetBytes& file, std::mt19937& random, int kind) {
  auto below = [&](std::size_t n) {
    // Draws uniformly from 0 to n − 1; n must be at least 1.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  JetBytes bytes = file;
  switch (kind % 4) {
    case 0:
      // Flips 1 to 8 random bits anywhere past page 0.
      for (std::size_t k = 0, n = 1 + below(8); k < n; ++k) {
        bytes[kPageSize + below(bytes.size() - kPageSize)] ^=
            static_cast<std::uint8_t>(1u << below(8));
      }
      break;
    case 1:
      // Sets 1 to 16 random bytes, each at a random place from page 4 on.
      for (std::size_t k = 0, n = 1 + below(16); k < n; ++k) {
        bytes[4 * kPageSize + below(bytes.size() - 4 * kPageSize)] =
            static_cast<std::uint8_t>(below(256));
      }
      break;
    case 2:
      // The start is at most 4·kPageSize − 17, so the last of up to 16 bytes lands no later than
      // 4·kPageSize − 2, still inside page 3.
      for (std::size_t at = kPageSize + below(3 * kPageSize - 16), k = 0, n = 1 + below(16); k < n;
           ++k) {
        bytes[at + k] = static_cast<std::uint8_t>(below(256));
      }
      break;
    default:
      // When kind % 8 is 3 the file is cut at a page boundary, possibly to nothing; for example, a
      // 10-page file keeps 0 to 9 pages. When it is 7 the file is cut to any length below its
      // size.
      bytes.resize(kind % 8 == 3 ? below(bytes.size() / kPageSize) * kPageSize
                                 : below(bytes.size()));
      break;
  }
  return bytes;
}

void JetEncodePages(JetBytes& file, std::uint32_t key) {
  auto page0 = PageOf(file, 0);
  // The key is written between two calls to ToggleHeaderMask, and the second call returns the
  // header to its masked form.
  jet::ToggleHeaderMask(page0);
  jet::Put32(page0, jet::kEncodingKeyOffset, key);
  jet::ToggleHeaderMask(page0);
  for (std::uint32_t page = 1; page < file.size() / kPageSize; ++page) {
    // Each page from 1 on gets its own four-byte key: `key` XOR the page number, low byte first.
    // For example, key 0x10 on page 3 gives 13 00 00 00.
    std::uint32_t k = key ^ page;
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8),
                             static_cast<std::uint8_t>(k >> 16),
                             static_cast<std::uint8_t>(k >> 24)};
    jet::ApplyRc4(bytes, PageOf(file, page));
  }
}

}  // namespace dravo::testing
