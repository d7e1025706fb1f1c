// Reading a Jet 4 file. The map of this file:
//   page and row constants ............ the layout of data, definition and usage-map pages
//   Region ............................ a bounds-checked view of bytes; every read goes through it
//   value decoders .................... text (plain and compressed Unicode), money, numeric, GUID,
//                                        OLE dates, floating point, names without regard to case
//   Column, TableDef, CatalogEntry .... what a table definition and the catalogue say
//   Reader ............................ pages, rows (deleted and moved), definitions spanning
//                                        pages, usage maps, long values, the catalogue; with a
//                                        budget on the bytes one read may decode
//   Decode ............................ pages encoded with the database key
//   JetDatabase, JetFileReader ........ the public face: open with the password, read a table,
//                                        list the user objects
#include "jet/jet_file_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <unordered_set>

#include "base/text_codec.h"
#include "base/error.h"
#include "jet/jet_format.h"

namespace dravo::jet {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Page types (the first byte of a page).
constexpr std::uint8_t kDataPageType = 0x01, kDefinitionPageType = 0x02, kMapPageType = 0x05;
// Column types.
constexpr std::uint8_t kBool = 0x01, kByte = 0x02, kInt = 0x03, kLong = 0x04, kMoney = 0x05,
                       kFloat = 0x06, kDouble = 0x07, kDateTime = 0x08, kBinary = 0x09,
                       kText = 0x0A, kOle = 0x0B, kMemo = 0x0C, kGuid = 0x0F, kNumeric = 0x10;
constexpr std::uint8_t kFixedColumnFlag = 0x01;

// A data page: the owning table's definition page at 4, the row count at 12, then one
// 2-byte row offset per row. Rows fill the page from its end; row i ends where row i-1
// starts. The top bits of an offset flag a deleted row and a row moved elsewhere.
constexpr std::size_t kDataOwner = 4, kDataRowCount = 12, kDataRowOffsets = 14;
constexpr std::uint16_t kRowDeleted = 0x8000, kRowMoved = 0x4000, kRowOffsetMask = 0x1FFF;
constexpr int kMaxMoves = 8;

// A table definition (pages chained from offset 4; each further page adds its bytes from 8).
constexpr std::size_t kDefNext = 4, kDefContinuation = 8, kDefColumnCount = 45,
                      kDefVarColumnCount = 43, kDefRealIndexCount = 51, kDefUsageMap = 55,
                      kDefIndexEntries = 63, kDefIndexEntry = 12, kColumnEntry = 25;

// The catalogue is the table whose definition is on page 2.
constexpr std::uint32_t kCatalogPage = 2;
constexpr std::int64_t kLocalTable = 1, kSystemFlags = 0x80000002;

// What one read may decode, so that rows or memo values pointing many times at the same
// bytes cannot exhaust memory.
constexpr std::size_t kDecodeBudget = 128u << 20;

// A bounded view of part of the file; every read is checked against its end.
class Region {
 public:
  Region(Bytes bytes, std::string what) : bytes_(bytes), what_(std::move(what)) {}

  std::size_t size() const { return bytes_.size(); }
  const std::string& what() const { return what_; }
  Bytes bytes() const { return bytes_; }

  std::uint8_t U8(std::size_t at) const { return Slice(at, 1)[0]; }
  std::uint16_t U16(std::size_t at) const {
    Bytes b = Slice(at, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  }
  std::uint32_t U32(std::size_t at) const {
    return static_cast<std::uint32_t>(U16(at)) | (static_cast<std::uint32_t>(U16(at + 2)) << 16);
  }
  std::uint64_t U64(std::size_t at) const {
    return static_cast<std::uint64_t>(U32(at)) | (static_cast<std::uint64_t>(U32(at + 4)) << 32);
  }
  Bytes Slice(std::size_t at, std::size_t length) const {
    if (at > bytes_.size() || length > bytes_.size() - at) {
      throw Error(what_ + " runs past its end");
    }
    return bytes_.subspan(at, length);
  }
  Region Sub(std::size_t at, std::size_t length, std::string what) const {
    return Region(Slice(at, length), std::move(what));
  }

 private:
  Bytes bytes_;
  std::string what_;
};

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Text as Jet 4 keeps it: UTF-16LE, or "compressed" when it starts with FF FE: from there
// each byte is a character below U+0100, and a 00 byte switches between that and UTF-16
// pairs.
std::string DecodeText(Bytes bytes, const std::string& what) {
  std::u16string units;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    bool compressed = true;
    for (std::size_t i = 2; i < bytes.size();) {
      if (bytes[i] == 0) {
        compressed = !compressed;
        ++i;
      } else if (compressed) {
        units.push_back(bytes[i++]);
      } else if (i + 1 < bytes.size()) {
        units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        i += 2;
      } else {
        throw Error(what + " ends in the middle of a character");
      }
    }
  } else {
    if (bytes.size() % 2 != 0) throw Error(what + " has an odd number of bytes for UTF-16 text");
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
  }
  return Utf16ToUtf8(units, Malformed::Replace);
}

std::string Hex(Bytes bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Currency is a 64-bit count of ten-thousandths.
std::string MoneyText(std::int64_t units) {
  std::string sign = units < 0 ? "-" : "";
  std::uint64_t magnitude =
      units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  std::string fraction = std::to_string(magnitude % 10000);
  return sign + std::to_string(magnitude / 10000) + "." + std::string(4 - fraction.size(), '0') +
         fraction;
}

// A decimal: a sign byte, then a 128-bit magnitude as four 32-bit little-endian words, the
// most significant first; `scale` digits stand after the point.
std::string NumericText(const Region& field, unsigned scale) {
  if (scale > 38)
    throw Error(field.what() + " has a decimal scale of " + std::to_string(scale) +
                ", more than 38");
  unsigned __int128 magnitude = 0;
  for (std::size_t word = 0; word < 4; ++word)
    magnitude = (magnitude << 32) | field.U32(1 + 4 * word);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  if (scale > 0) digits.insert(digits.size() - scale, ".");
  return ((field.U8(0) & 0x80) ? "-" : "") + digits;
}

std::string GuidText(const Region& field) {
  char text[40];
  Bytes b = field.Slice(8, 8);
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(field.U32(0)), static_cast<unsigned>(field.U16(4)),
                static_cast<unsigned>(field.U16(6)), b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                b[7]);
  return text;
}

// An OLE automation date: days since 1899-12-30; the fraction is the time of day, also for
// days before 1899-12-30. Refused outside the years 100 to 9999 that Jet allows.
DateTime OleDate(double ole, const std::string& what) {
  constexpr double kFirst = -657434.0, kLast = 2958466.0;  // 0100-01-01, 10000-01-01
  if (!std::isfinite(ole) || ole <= kFirst - 1 || ole >= kLast) {
    throw Error(what + " holds a date outside the years 100 to 9999");
  }
  double day = std::trunc(ole);
  auto ms = static_cast<std::int64_t>(std::llround(std::fabs(ole - day) * 86400000.0));
  auto days = static_cast<std::int64_t>(day) + ms / 86400000;
  ms %= 86400000;
  // Civil date from a day count (Howard Hinnant's algorithm), shifted to 1970-01-01.
  std::int64_t z = days - 25569 + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  DateTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(ms / 3600000);
  t.minute = static_cast<int>(ms / 60000 % 60);
  t.second = static_cast<int>(ms / 1000 % 60);
  t.nanosecond = static_cast<std::uint32_t>(ms % 1000) * 1000000u;
  return t;
}

template <typename T>
T BitCast(std::uint64_t bits) {
  T value;
  if constexpr (sizeof(T) == 4) {
    auto narrow = static_cast<std::uint32_t>(bits);
    std::memcpy(&value, &narrow, sizeof value);
  } else {
    std::memcpy(&value, &bits, sizeof value);
  }
  return value;
}

// Unicode letters that differ only in case compare equal, as Jet's names do (ASCII and
// Latin-1 letters; other scripts are compared as they are).
char32_t FoldCase(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  return c;
}

bool SameName(const std::string& a, const std::string& b) {
  std::u32string x = Utf8ToUtf32(a, Malformed::Replace), y = Utf8ToUtf32(b, Malformed::Replace);
  return x.size() == y.size() &&
         std::equal(x.begin(), x.end(), y.begin(),
                    [](char32_t l, char32_t r) { return FoldCase(l) == FoldCase(r); });
}

struct Column {
  std::string name;
  std::uint8_t type = 0;
  std::uint16_t number = 0;     // bit in the null mask
  std::uint16_t var_index = 0;  // entry in the row's variable-offset table
  std::uint16_t fixed_offset = 0;
  std::uint16_t length = 0;
  std::uint8_t scale = 0;
  bool fixed = false;

  std::size_t FixedBytes() const {
    switch (type) {
      case kBool:
        return 0;
      case kByte:
        return 1;
      case kInt:
        return 2;
      case kLong:
      case kFloat:
        return 4;
      case kMoney:
      case kDouble:
      case kDateTime:
        return 8;
      case kGuid:
        return 16;
      case kNumeric:
        return 17;
      default:
        return length;
    }
  }
};

struct TableDef {
  std::string name;
  std::uint32_t page = 0;
  std::uint16_t var_columns = 0;
  std::uint32_t usage_map = 0;
  std::vector<Column> columns;  // in column-number order
};

struct CatalogEntry {
  std::string name;
  std::int64_t id = 0, type = 0, flags = 0;
};

// One read over the file's pages. Holds the decoding budget of that read.
class Reader {
 public:
  explicit Reader(Bytes file) : file_(file), page_count_(file.size() / kPageSize) {}

  TableDef Definition(std::uint32_t page, const std::string& name) const;
  std::vector<std::vector<Value>> Rows(const TableDef& table, const std::vector<bool>& wanted);
  std::vector<CatalogEntry> Catalog();

 private:
  Region Page(std::uint32_t number) const;
  Region DataPage(std::uint32_t number) const;
  // The bytes of row `row` of data page `page` and its raw offset (with the flags).
  std::pair<Region, std::uint16_t> Row(const Region& page, std::uint32_t page_number,
                                       std::size_t row) const;
  Region PointedRow(std::uint32_t pointer, const std::string& what) const;
  std::vector<std::uint32_t> OwnedPages(const TableDef& table) const;
  std::vector<Value> DecodeRow(const TableDef& table, const Region& row,
                               const std::vector<bool>& wanted);
  Value DecodeField(const Column& column, const Region& field);
  std::vector<std::uint8_t> LongValue(const Region& field);
  void Charge(std::size_t bytes);

  Bytes file_;
  std::size_t page_count_;
  std::size_t budget_ = kDecodeBudget;
};

void Reader::Charge(std::size_t bytes) {
  if (bytes > budget_) {
    throw Error("the table holds more data than this reader accepts (" +
                std::to_string(kDecodeBudget >> 20) + " MB decoded)");
  }
  budget_ -= bytes;
}

Region Reader::Page(std::uint32_t number) const {
  if (number >= page_count_) {
    throw Error("page " + std::to_string(number) + " is past the end of the file (" +
                std::to_string(page_count_) + " pages)");
  }
  return Region(file_.subspan(std::size_t{number} * kPageSize, kPageSize),
                "page " + std::to_string(number));
}

Region Reader::DataPage(std::uint32_t number) const {
  Region page = Page(number);
  if (number == 0 || page.U8(0) != kDataPageType) throw Error(page.what() + " is not a data page");
  return page;
}

std::pair<Region, std::uint16_t> Reader::Row(const Region& page, std::uint32_t page_number,
                                             std::size_t row) const {
  std::string what = "row " + std::to_string(row) + " on page " + std::to_string(page_number);
  std::size_t count = page.U16(kDataRowCount);
  if (kDataRowOffsets + 2 * count > kPageSize) {
    throw Error(page.what() + " claims " + std::to_string(count) +
                " rows, more than fit on a page");
  }
  if (row >= count)
    throw Error(what + " does not exist (the page holds " + std::to_string(count) + " rows)");
  std::uint16_t raw = page.U16(kDataRowOffsets + 2 * row);
  std::size_t start = raw & kRowOffsetMask;
  std::size_t end =
      row == 0 ? kPageSize : page.U16(kDataRowOffsets + 2 * (row - 1)) & kRowOffsetMask;
  if (start < kDataRowOffsets + 2 * count || start > end || end > kPageSize) {
    if (raw & kRowDeleted) return {Region(Bytes(), what), raw};  // a deleted row is not read
    throw Error(what + " runs past its page");
  }
  return {page.Sub(start, end - start, what), raw};
}

Region Reader::PointedRow(std::uint32_t pointer, const std::string& what) const {
  std::uint32_t page_number = pointer >> 8;
  if (page_number >= page_count_ || page_number == 0) {
    throw Error(what + " points to page " + std::to_string(page_number) +
                ", which is not a data page of this file");
  }
  return Row(DataPage(page_number), page_number, pointer & 0xFF).first;
}

TableDef Reader::Definition(std::uint32_t first, const std::string& name) const {
  // The definition's bytes: the first page whole, then each further page from offset 8.
  std::vector<std::uint8_t> bytes;
  std::unordered_set<std::uint32_t> seen;
  for (std::uint32_t number = first; number != 0;) {
    if (!seen.insert(number).second) {
      throw Error("the definition of table " + Quoted(name) + " runs in a loop at page " +
                  std::to_string(number));
    }
    Region page = Page(number);
    if (page.U8(0) != kDefinitionPageType) {
      throw Error(page.what() + ", which should hold the definition of table " + Quoted(name) +
                  ", is not a table-definition page");
    }
    Bytes part = bytes.empty() ? page.bytes() : page.bytes().subspan(kDefContinuation);
    bytes.insert(bytes.end(), part.begin(), part.end());
    number = page.U32(kDefNext);
  }
  Region def(bytes, "the definition of table " + Quoted(name));
  TableDef table;
  table.name = name;
  table.page = first;
  table.var_columns = def.U16(kDefVarColumnCount);
  table.usage_map = def.U32(kDefUsageMap);
  std::size_t count = def.U16(kDefColumnCount);
  std::size_t at = kDefIndexEntries + std::size_t{def.U32(kDefRealIndexCount)} * kDefIndexEntry;
  if (at > def.size()) throw Error(def.what() + " runs past its end");
  Region entries = def.Sub(at, count * kColumnEntry, def.what());
  std::size_t name_at = at + count * kColumnEntry;
  for (std::size_t i = 0; i < count; ++i) {
    Region entry = entries.Sub(i * kColumnEntry, kColumnEntry, def.what());
    Column c;
    c.type = entry.U8(0);
    c.number = entry.U16(5);
    c.var_index = entry.U16(7);
    c.scale = entry.U8(12);
    c.fixed = (entry.U8(15) & kFixedColumnFlag) != 0;
    c.fixed_offset = entry.U16(21);
    c.length = entry.U16(23);
    std::size_t name_bytes = def.U16(name_at);
    c.name =
        DecodeText(def.Slice(name_at + 2, name_bytes), "a column name of table " + Quoted(name));
    name_at += 2 + name_bytes;
    table.columns.push_back(std::move(c));
  }
  std::stable_sort(table.columns.begin(), table.columns.end(),
                   [](const Column& a, const Column& b) { return a.number < b.number; });
  return table;
}

// The pages the table's page map lists. A map is a row (pointed to from the definition)
// whose first byte is its type: 0, a first page and one bit per page from it; or 1, the
// numbers of map pages, each a bitmap of 4092 * 8 pages from its own place in the file.
std::vector<std::uint32_t> Reader::OwnedPages(const TableDef& table) const {
  Region map = PointedRow(table.usage_map, "the page map of table " + Quoted(table.name));
  std::vector<std::uint32_t> pages;
  auto add_bits = [&](Bytes bitmap, std::uint64_t first) {
    for (std::size_t bit = 0; bit < bitmap.size() * 8; ++bit) {
      if (bitmap[bit / 8] == 0) {
        bit += 7;
        continue;
      }
      if (!(bitmap[bit / 8] & (1u << (bit % 8)))) continue;
      std::uint64_t page = first + bit;
      if (page >= page_count_) {
        throw Error("the page map of table " + Quoted(table.name) + " lists page " +
                    std::to_string(page) + ", past the end of the file (" +
                    std::to_string(page_count_) + " pages)");
      }
      pages.push_back(static_cast<std::uint32_t>(page));
    }
  };
  switch (std::uint8_t type = map.U8(0)) {
    case 0:
      add_bits(map.bytes().subspan(std::min<std::size_t>(5, map.size())), map.U32(1));
      break;
    case 1: {
      constexpr std::uint64_t kPagesPerMapPage = (kPageSize - 4) * 8;
      for (std::size_t i = 0; 1 + 4 * i + 4 <= map.size(); ++i) {
        std::uint32_t number = map.U32(1 + 4 * i);
        if (number == 0) continue;
        Region page = Page(number);
        if (page.U8(0) != kMapPageType) {
          throw Error(page.what() + ", listed in the page map of table " + Quoted(table.name) +
                      ", is not a page-map page");
        }
        add_bits(page.bytes().subspan(4), i * kPagesPerMapPage);
      }
      break;
    }
    default:
      throw Error("the page map of table " + Quoted(table.name) + " has an unknown type " +
                  std::to_string(type));
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

std::vector<std::vector<Value>> Reader::Rows(const TableDef& table,
                                             const std::vector<bool>& wanted) {
  std::vector<std::vector<Value>> rows;
  for (std::uint32_t number : OwnedPages(table)) {
    Region page = Page(number);
    if (page.U8(0) != kDataPageType || page.U32(kDataOwner) != table.page) {
      throw Error(page.what() + ", listed in the page map of table " + Quoted(table.name) +
                  ", is not one of its data pages");
    }
    std::size_t count = page.U16(kDataRowCount);
    for (std::size_t i = 0; i < count; ++i) {
      auto [row, raw] = Row(page, number, i);
      if (raw & kRowDeleted) continue;  // deleted, or the new place of a moved row
      std::string what = row.what();
      for (int moves = 0; raw & kRowMoved; ++moves) {
        if (moves == kMaxMoves)
          throw Error(what + " was moved more than " + std::to_string(kMaxMoves) + " times");
        std::uint32_t pointer = row.U32(0);
        std::uint32_t target = pointer >> 8;
        Region target_page = DataPage(target);
        if (target_page.U32(kDataOwner) != table.page) {
          throw Error(what + " was moved to " + target_page.what() +
                      ", which belongs to another table");
        }
        std::tie(row, raw) = Row(target_page, target, pointer & 0xFF);
      }
      rows.push_back(DecodeRow(table, Region(row.bytes(), what), wanted));
    }
  }
  return rows;
}

// A row: the column count, the fixed-length values, the variable-length values, the
// offsets of the variable values (last first, preceded by the end offset), their count,
// and the null mask (a bit per column number; set = not Null; a yes/no's value).
std::vector<Value> Reader::DecodeRow(const TableDef& table, const Region& row,
                                     const std::vector<bool>& wanted) {
  std::size_t column_count = row.U16(0);
  std::size_t mask_bytes = (column_count + 7) / 8;
  if (row.size() < 2 + mask_bytes) throw Error(row.what() + " is shorter than its null mask");
  std::size_t mask_at = row.size() - mask_bytes;
  std::size_t fixed_end = mask_at;
  std::vector<std::uint16_t> offsets;  // the variable values' offsets, then the end offset
  if (table.var_columns > 0) {
    if (mask_at < 4) throw Error(row.what() + " is shorter than its offset table");
    std::size_t var_count = row.U16(mask_at - 2);
    if (mask_at < 4 + 2 * (var_count + 1))
      throw Error(row.what() + "'s offset table runs past the row's start");
    fixed_end = mask_at - 2 - 2 * (var_count + 1);
    for (std::size_t k = 0; k <= var_count; ++k) offsets.push_back(row.U16(mask_at - 4 - 2 * k));
  }
  auto present = [&](const Column& c) {
    return c.number < column_count &&
           (row.U8(mask_at + c.number / 8) & (1u << (c.number % 8))) != 0;
  };
  std::vector<Value> values;
  values.reserve(table.columns.size());
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const Column& c = table.columns[i];
    Charge(sizeof(Value));
    if (!wanted.empty() && !wanted[i]) {
      values.emplace_back();
      continue;
    }
    std::string what = row.what() + ", column " + Quoted(c.name);
    if (c.type == kBool) {
      values.push_back(Value::Boolean(present(c)));
      continue;
    }
    if (!present(c)) {
      values.emplace_back();
      continue;
    }
    if (c.fixed) {
      std::size_t at = 2 + std::size_t{c.fixed_offset};
      if (at + c.FixedBytes() > fixed_end) throw Error(what + " runs past the row's fixed values");
      values.push_back(DecodeField(c, row.Sub(at, c.FixedBytes(), what)));
    } else if (c.var_index + 1u >= offsets.size()) {
      values.emplace_back();  // added to the table after the row was written
    } else {
      std::size_t start = offsets[c.var_index], end = offsets[c.var_index + 1u];
      if (start < 2 || start > end || end > fixed_end)
        throw Error(what + " runs past the row's values");
      values.push_back(DecodeField(c, row.Sub(start, end - start, what)));
    }
  }
  return values;
}

Value Reader::DecodeField(const Column& c, const Region& field) {
  switch (c.type) {
    case kByte:
      return Value::Integer(field.U8(0));
    case kInt:
      return Value::Integer(static_cast<std::int16_t>(field.U16(0)));
    case kLong:
      return Value::Integer(static_cast<std::int32_t>(field.U32(0)));
    case kMoney:
      return Value::Decimal(MoneyText(static_cast<std::int64_t>(field.U64(0))));
    case kFloat:
      return Value::Real(BitCast<float>(field.U32(0)));
    case kDouble:
      return Value::Real(BitCast<double>(field.U64(0)));
    case kDateTime:
      return Value::FromDateTime(OleDate(BitCast<double>(field.U64(0)), field.what()));
    case kGuid:
      return Value::Text(GuidText(field));
    case kNumeric:
      return Value::Decimal(NumericText(field, c.scale));
    case kBinary:
      Charge(2 * field.size());
      return Value::Text(Hex(field.bytes()));
    case kText:
      Charge(2 * field.size());
      return Value::Text(DecodeText(field.bytes(), field.what()));
    case kMemo:
    case kOle: {
      std::vector<std::uint8_t> bytes = LongValue(field);
      Charge(2 * bytes.size());
      return Value::Text(c.type == kMemo ? DecodeText(bytes, field.what()) : Hex(bytes));
    }
    default:
      throw Error(field.what() + " has a column type (" + std::to_string(c.type) +
                  ") that Jet 4 files do not use");
  }
}

// A memo or OLE value: a 12-byte header (the length in the low 30 bits; the top bits say
// where the bytes are: 0x80 inline after the header, 0x40 in one long-value row, 0 in a
// chain of long-value rows that each begin with the pointer to the next), then, inline,
// the bytes. Pointers are a row number in the low byte and a page number above it.
std::vector<std::uint8_t> Reader::LongValue(const Region& field) {
  std::uint32_t header = field.U32(0);
  std::size_t length = header & 0x3FFFFFFF;
  if (length > file_.size()) {
    throw Error(field.what() + " claims " + std::to_string(length) +
                " bytes, more than the whole file");
  }
  Charge(length);
  switch (header >> 30) {
    case 2: {
      Bytes inline_bytes = field.Slice(12, length);
      return {inline_bytes.begin(), inline_bytes.end()};
    }
    case 1: {
      Region row = PointedRow(field.U32(4), field.what());
      Bytes bytes = row.Slice(0, length);
      return {bytes.begin(), bytes.end()};
    }
    case 0: {
      std::vector<std::uint8_t> out;
      std::unordered_set<std::uint32_t> seen;
      for (std::uint32_t pointer = field.U32(4); out.size() < length;) {
        if (pointer == 0) throw Error(field.what() + "'s long-value chain ends before its length");
        if (!seen.insert(pointer).second)
          throw Error(field.what() + "'s long-value chain runs in a loop");
        Region row = PointedRow(pointer, field.what());
        Bytes chunk = row.bytes().subspan(std::min<std::size_t>(4, row.size()));
        if (row.size() < 4 || chunk.empty())
          throw Error(field.what() + "'s long-value chain holds an empty part");
        chunk = chunk.first(std::min(chunk.size(), length - out.size()));
        out.insert(out.end(), chunk.begin(), chunk.end());
        pointer = row.U32(0);
      }
      return out;
    }
    default:
      throw Error(field.what() + " has an unknown long-value form");
  }
}

std::vector<CatalogEntry> Reader::Catalog() {
  TableDef def = Definition(kCatalogPage, "MSysObjects");
  const char* names[] = {"Id", "Name", "Type", "Flags"};
  std::vector<int> where(4, -1);
  std::vector<bool> wanted(def.columns.size(), false);
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    for (std::size_t k = 0; k < 4; ++k) {
      if (where[k] < 0 && SameName(def.columns[i].name, names[k])) {
        where[k] = static_cast<int>(i);
        wanted[i] = true;
      }
    }
  }
  for (std::size_t k = 0; k < 4; ++k) {
    if (where[k] < 0) throw Error("the catalogue (MSysObjects) has no column " + Quoted(names[k]));
  }
  std::vector<CatalogEntry> entries;
  for (const auto& row : Rows(def, wanted)) {
    const Value &id = row[where[0]], &name = row[where[1]], &type = row[where[2]],
                &flags = row[where[3]];
    auto integer = [](const Value& v) {
      return v.kind() == Value::Kind::Integer ? v.ToInteger() : 0;
    };
    if (name.kind() != Value::Kind::Text || type.kind() != Value::Kind::Integer) continue;
    entries.push_back({name.ToText(), integer(id), integer(type), integer(flags)});
  }
  return entries;
}

std::optional<std::string> UserKind(const CatalogEntry& e) {
  if ((e.flags & kSystemFlags) != 0 || e.name.rfind("MSys", 0) == 0 || e.name.rfind("~", 0) == 0) {
    return std::nullopt;
  }
  switch (e.type) {
    case kLocalTable:
      return "table";
    case 4:
      return "linked ODBC table";
    case 5:
      return "query";
    case 6:
      return "linked table";
    case -32768:
      return "form";
    case -32766:
      return "macro";
    case -32764:
      return "report";
    case -32761:
      return "module";
    case -32756:
      return "data access page";
    default:
      return std::nullopt;  // containers, the database's own entries
  }
}

void Decode(std::vector<std::uint8_t>& bytes, std::uint32_t key) {
  for (std::size_t page = 1; page < bytes.size() / kPageSize; ++page) {
    std::uint32_t page_key = key ^ static_cast<std::uint32_t>(page);
    std::uint8_t key_bytes[4] = {
        static_cast<std::uint8_t>(page_key), static_cast<std::uint8_t>(page_key >> 8),
        static_cast<std::uint8_t>(page_key >> 16), static_cast<std::uint8_t>(page_key >> 24)};
    ApplyRc4(key_bytes, std::span(bytes).subspan(page * kPageSize, kPageSize));
  }
}

}  // namespace

JetDatabase::JetDatabase(std::vector<std::uint8_t> bytes, std::string name,
                         const std::string& password)
    : bytes_(std::move(bytes)), name_(std::move(name)) {
  if (bytes_.size() > kMaxFileBytes) {
    throw Error(name_ + ": the file is " + std::to_string(bytes_.size() >> 20) +
                " MB, larger than the " + std::to_string(kMaxFileBytes >> 20) +
                " MB a settings store can be; check that this is the right file");
  }
  CheckJet4Header(std::span(bytes_).first(std::min(bytes_.size(), kPageSize)), bytes_.size(),
                  name_);
  Page page0(bytes_.begin(), bytes_.begin() + kPageSize);
  ToggleHeaderMask(page0);
  std::optional<std::u16string> stored;
  try {
    stored = DatabasePassword(page0);
  } catch (const Error& e) {
    throw Error(name_ + ": " + e.what());
  }
  if (stored && *stored != Utf8ToUtf16(password, Malformed::Refuse)) {
    throw Error(name_ + ": the database password is wrong (set DRAVO_SETTINGS_PASSWORD)");
  }
  if (std::uint32_t key = Get32(page0, kEncodingKeyOffset); key != 0) Decode(bytes_, key);
}

RecordSet JetDatabase::ReadTable(const std::string& table) const {
  std::optional<CatalogEntry> found, other;
  try {
    for (const CatalogEntry& e : Reader(bytes_).Catalog()) {
      if (!SameName(e.name, table)) continue;
      if (e.type == kLocalTable) {
        found = e;
        break;
      }
      other = e;
    }
  } catch (const Error& e) {
    throw Error(name_ + ": the catalogue is damaged: " + e.what());
  }
  if (!found) {
    std::optional<std::string> kind = other ? UserKind(*other) : std::nullopt;
    throw Error(name_ + ": the database has no table " + Quoted(table) +
                (kind ? " (it is a " + *kind + ")" : ""));
  }
  try {
    Reader reader(bytes_);
    TableDef def = reader.Definition(static_cast<std::uint32_t>(found->id & 0xFFFFFF), found->name);
    std::vector<std::string> names;
    for (const Column& c : def.columns) names.push_back(c.name);
    return RecordSet(std::move(names), reader.Rows(def, {}));
  } catch (const Error& e) {
    throw Error(name_ + ": table " + Quoted(found->name) + ": " + e.what());
  }
}

std::vector<JetObject> JetDatabase::UserObjects() const {
  std::vector<JetObject> objects;
  try {
    for (const CatalogEntry& e : Reader(bytes_).Catalog()) {
      if (auto kind = UserKind(e)) objects.push_back({e.name, *kind});
    }
  } catch (const Error& e) {
    throw Error(name_ + ": the catalogue is damaged: " + e.what());
  }
  return objects;
}

JetDatabase JetFileReader::Open(const std::filesystem::path& file, const std::string& password) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    throw Error(Utf8FromPath(file) + ": the settings file was not found");
  }
  std::uintmax_t size = std::filesystem::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  if (ec || !in)
    throw Error(Utf8FromPath(file) + ": the file cannot be read (check its permissions)");
  if (size > JetDatabase::kMaxFileBytes) {
    throw Error(Utf8FromPath(file) + ": the file is " + std::to_string(size >> 20) +
                " MB, larger than the " + std::to_string(JetDatabase::kMaxFileBytes >> 20) +
                " MB a settings store can be; check that this is the right file");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<std::uintmax_t>(in.gcount()) != size) {
    throw Error(Utf8FromPath(file) +
                ": the file cannot be read completely (is another program writing it?)");
  }
  return JetDatabase(std::move(bytes), Utf8FromPath(file), password);
}

RecordSet JetFileReader::ReadTable(const std::filesystem::path& file, const std::string& password,
                                   const std::string& table) {
  return Open(file, password).ReadTable(table);
}

}  // namespace dravo::jet
