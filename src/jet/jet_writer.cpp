// Writing a Jet 4 file with one user table. The map of this file:
//   constants, ColumnSpec, TableSpec ... column types and the offsets of the pages written
//   byte helpers, TextBytes ............ little-endian numbers; text plain or compressed
//   LongValues ......................... memo values too long for their row, in long-value pages
//   EncodeValue, EncodeRow ............. one row: fixed area, variable data, offsets, null mask
//   DataPage(s), UsageMap .............. rows packed into pages, and the map of those pages
//   TableDefinitionPages ............... a table's definition over as many pages as it needs
//   Catalog, BuildFile ................. the catalogue and the user table, page 0 with the
//                                         password; WriteJetDatabase writes the whole file
#include "jet/jet_writer.h"

#include <chrono>
#include <cstring>
#include <fstream>

#include "base/error.h"
#include "base/text_codec.h"
#include "jet/jet_format.h"

namespace dravo::jet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Column types as the file stores them.
constexpr std::uint8_t kBool = 0x01, kInt = 0x03, kLong = 0x04, kText = 0x0A, kOle = 0x0B,
                       kMemo = 0x0C;
constexpr std::uint8_t kFlagFixed = 0x01, kFlagNullable = 0x02, kFlagCompressedUnicode = 0x01;
constexpr std::uint16_t kTextBytes = 510;  // 255 UTF-16 characters
constexpr std::uint16_t kGeneralSortOrder = 0x0409;
constexpr std::uint8_t kUserTable = 0x4E, kSystemTable = 0x53;
constexpr std::uint32_t kCatalogPage = 2;
constexpr std::uint32_t kMapPage = 1;
constexpr std::int64_t kSystemObjectFlags = static_cast<std::int32_t>(0x80000002u);

// Offsets inside a table-definition page.
constexpr std::size_t kTdefNext = 4, kTdefContinuation = 8, kMaxColumns = 255;
constexpr std::size_t kTdefLength = 8, kTdefRows = 16, kTdefAutonumberFlag = 24, kTdefType = 40,
                      kTdefMaxCols = 41, kTdefVarCols = 43, kTdefCols = 45, kTdefUsageMap = 55,
                      kTdefFreeMap = 59, kTdefColumns = 63, kColumnEntry = 25;
// Offsets inside a data page.
constexpr std::size_t kDataTdef = 4, kDataRowCount = 12, kDataHeader = 14;
// Long-value pages are data pages whose owner field reads "LVAL". A memo of up to
// kInlineMemo bytes stays in its row; up to kLongValueRow bytes it fills one long-value
// row; a longer one is a chain of rows, each starting with the pointer to the next.
constexpr std::uint32_t kLongValueOwner = 0x4C41564C;
constexpr std::size_t kInlineMemo = 64, kLongValueRow = 4000, kMaxRowsPerPage = 255;
constexpr std::uint32_t kMemoInline = 0x80000000u, kMemoOneRow = 0x40000000u;

struct ColumnSpec {
  std::string name;
  std::uint8_t type;
  bool compressed = false;
  bool fixed() const { return type != kText && type != kOle && type != kMemo; }
  std::uint16_t FixedBytes() const { return type == kInt ? 2 : type == kLong ? 4 : 0; }
  std::uint16_t DeclaredSize() const {
    switch (type) {
      case kBool:
        return 1;
      case kInt:
        return 2;
      case kLong:
        return 4;
      case kText:
        return kTextBytes;
      default:
        return 0;
    }
  }
};

struct TableSpec {
  std::string name;
  bool system = false;
  std::vector<ColumnSpec> columns;
  std::vector<std::vector<Value>> rows;
};

void Append16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Append32(Bytes& out, std::uint32_t v) {
  Append16(out, static_cast<std::uint16_t>(v));
  Append16(out, static_cast<std::uint16_t>(v >> 16));
}

Bytes Utf16Bytes(const std::string& utf8) {
  Bytes out;
  for (char16_t unit : Utf8ToUtf16(utf8, Malformed::Refuse)) Append16(out, unit);
  return out;
}

// Text as a column stores it: UTF-16LE, or for a compressed column, where it is shorter,
// FF FE and then runs of one byte per character below U+0100 and of UTF-16 pairs, a 00
// byte switching between them. A character with a 00 byte cannot stand in that form.
Bytes TextBytes(const ColumnSpec& column, const std::string& utf8) {
  Bytes plain = Utf16Bytes(utf8);
  if (!column.compressed) return plain;
  Bytes packed = {0xFF, 0xFE};
  bool one_byte = true;
  for (std::size_t i = 0; i < plain.size(); i += 2) {
    bool small = plain[i] != 0 && plain[i + 1] == 0;
    if (!small && (plain[i] == 0 || plain[i + 1] == 0)) return plain;
    if (small != one_byte) {
      packed.push_back(0);
      one_byte = small;
    }
    packed.push_back(plain[i]);
    if (!small) packed.push_back(plain[i + 1]);
  }
  return packed.size() < plain.size() ? packed : plain;
}

// Long-value rows, packed into pages numbered from `first_page` on.
class LongValues {
 public:
  explicit LongValues(std::uint32_t first_page) : first_page_(first_page) {}

  // The 12-byte memo field for `bytes` (followed by the bytes when they stay inline).
  Bytes Field(const Bytes& bytes) {
    Bytes field;
    auto length = static_cast<std::uint32_t>(bytes.size());
    if (bytes.size() <= kInlineMemo) {
      Append32(field, length | kMemoInline);
      Append32(field, 0);
      Append32(field, 0);
      field.insert(field.end(), bytes.begin(), bytes.end());
    } else if (bytes.size() <= kLongValueRow) {
      Append32(field, length | kMemoOneRow);
      Append32(field, Add(bytes));
      Append32(field, 0);
    } else {
      // A chain, written from its end so that each part knows where the next one is.
      constexpr std::size_t kPart = kLongValueRow - 4;
      std::uint32_t next = 0;
      for (std::size_t end = bytes.size(); end > 0;) {
        std::size_t start = (end - 1) / kPart * kPart;
        Bytes row;
        Append32(row, next);
        row.insert(row.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start),
                   bytes.begin() + static_cast<std::ptrdiff_t>(end));
        next = Add(row);
        end = start;
      }
      Append32(field, length);
      Append32(field, next);
      Append32(field, 0);
    }
    return field;
  }

  std::vector<std::vector<Bytes>> pages() const { return pages_; }

 private:
  // Stores a row; returns its pointer: the page number above the row number.
  std::uint32_t Add(Bytes row) {
    if (pages_.empty() || used_ + row.size() + 2 > kPageSize ||
        pages_.back().size() == kMaxRowsPerPage) {
      pages_.emplace_back();
      used_ = kDataHeader;
    }
    used_ += row.size() + 2;
    pages_.back().push_back(std::move(row));
    auto page = first_page_ + static_cast<std::uint32_t>(pages_.size() - 1);
    return (page << 8) | static_cast<std::uint32_t>(pages_.back().size() - 1);
  }

  std::uint32_t first_page_;
  std::vector<std::vector<Bytes>> pages_;
  std::size_t used_ = 0;
};

// The bytes of a non-Null value of a fixed or variable column (a yes/no has none).
Bytes EncodeValue(const ColumnSpec& column, const Value& value, LongValues& long_values) {
  Bytes out;
  switch (column.type) {
    case kInt:
      Append16(out, static_cast<std::uint16_t>(value.ToInteger()));
      break;
    case kLong:
      Append32(out, static_cast<std::uint32_t>(value.ToInteger()));
      break;
    case kText:
      if (Utf16Bytes(value.ToText()).size() > kTextBytes) {
        throw Error("a text in column \"" + column.name + "\" is longer than 255 characters");
      }
      out = TextBytes(column, value.ToText());
      break;
    case kMemo:
      out = long_values.Field(TextBytes(column, value.ToText()));
      break;
    default:
      break;
  }
  return out;
}

bool MaskBit(const ColumnSpec& column, const Value& value) {
  if (column.type == kBool) return value.kind() == Value::Kind::Boolean && value.AsBoolean();
  return !value.IsNull();
}

// One row: column count, fixed area, variable data, variable offsets (last column first,
// preceded by the end offset), variable column count, null mask (bit set = not Null).
Bytes EncodeRow(const TableSpec& table, const std::vector<Value>& values, LongValues& long_values) {
  const auto& columns = table.columns;
  if (values.size() != columns.size()) throw Error("a row has the wrong number of values");
  Bytes row;
  Append16(row, static_cast<std::uint16_t>(columns.size()));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].fixed() && columns[i].FixedBytes() > 0) {
      Bytes bytes = values[i].IsNull() ? Bytes(columns[i].FixedBytes(), 0)
                                       : EncodeValue(columns[i], values[i], long_values);
      row.insert(row.end(), bytes.begin(), bytes.end());
    }
  }
  std::vector<std::uint16_t> offsets;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].fixed()) continue;
    offsets.push_back(static_cast<std::uint16_t>(row.size()));
    if (!values[i].IsNull()) {
      Bytes bytes = EncodeValue(columns[i], values[i], long_values);
      row.insert(row.end(), bytes.begin(), bytes.end());
    }
  }
  offsets.push_back(static_cast<std::uint16_t>(row.size()));
  for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) Append16(row, *it);
  Append16(row, static_cast<std::uint16_t>(offsets.size() - 1));
  Bytes mask((columns.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (MaskBit(columns[i], values[i])) mask[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  row.insert(row.end(), mask.begin(), mask.end());
  return row;
}

// A data page holding `rows`; row 0 ends at the end of the page, each next row before it.
Page DataPage(std::uint32_t owner, const std::vector<Bytes>& rows) {
  Page page(kPageSize, 0);
  page[0] = 0x01;
  page[1] = 0x01;
  Put32(page, kDataTdef, owner);
  Put16(page, kDataRowCount, static_cast<std::uint16_t>(rows.size()));
  std::size_t end = kPageSize;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    end -= rows[i].size();
    std::memcpy(page.data() + end, rows[i].data(), rows[i].size());
    Put16(page, kDataHeader + 2 * i, static_cast<std::uint16_t>(end));
  }
  Put16(page, 2, static_cast<std::uint16_t>(end - kDataHeader - 2 * rows.size()));
  return page;
}

// Rows packed into as few data pages as they fit in.
std::vector<Page> DataPages(std::uint32_t owner, const std::vector<Bytes>& rows) {
  std::vector<Page> pages;
  std::vector<Bytes> current;
  std::size_t used = kDataHeader;
  for (const Bytes& row : rows) {
    if (kDataHeader + 2 + row.size() > kPageSize) throw Error("a row is too large for one page");
    if (used + row.size() + 2 > kPageSize && !current.empty()) {
      pages.push_back(DataPage(owner, current));
      current.clear();
      used = kDataHeader;
    }
    current.push_back(row);
    used += row.size() + 2;
  }
  if (!current.empty() || pages.empty()) pages.push_back(DataPage(owner, current));
  return pages;
}

// A usage map of type 0: the first page, then one bit per page from it.
Bytes UsageMap(std::uint32_t first, std::size_t count) {
  Bytes map{0x00};
  Append32(map, first);
  map.resize(5 + (count + 7) / 8 + 1, 0);
  for (std::size_t i = 0; i < count; ++i)
    map[5 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  return map;
}

// The table's definition on as many pages as it needs, numbered from `first_page`: the
// first page holds its first 4096 bytes, each further page 4088 more after an 8-byte
// header; each page's offset 4 points to the next.
std::vector<Page> TableDefinitionPages(const TableSpec& table, std::size_t map_row,
                                       std::uint32_t first_page) {
  if (table.columns.size() > kMaxColumns) {
    throw Error("table \"" + table.name + "\" has more than " + std::to_string(kMaxColumns) +
                " columns");
  }
  Bytes page(kTdefColumns, 0);
  std::uint16_t var_count = 0;
  for (const auto& c : table.columns) var_count += c.fixed() ? 0 : 1;
  Put32(page, kTdefRows, static_cast<std::uint32_t>(table.rows.size()));
  page[kTdefAutonumberFlag] = 0x01;
  page[kTdefType] = table.system ? kSystemTable : kUserTable;
  auto column_count = static_cast<std::uint16_t>(table.columns.size());
  Put16(page, kTdefMaxCols, column_count);
  Put16(page, kTdefVarCols, var_count);
  Put16(page, kTdefCols, column_count);
  Put32(page, kTdefUsageMap, (kMapPage << 8) | static_cast<std::uint32_t>(map_row));
  Put32(page, kTdefFreeMap, (kMapPage << 8) | static_cast<std::uint32_t>(map_row + 1));

  Bytes body;
  std::uint16_t var_index = 0, fixed_offset = 0;
  for (std::uint16_t i = 0; i < column_count; ++i) {
    const ColumnSpec& c = table.columns[i];
    Bytes entry(kColumnEntry, 0);
    entry[0] = c.type;
    Put16(entry, 5, i);
    Put16(entry, 7, c.fixed() ? 0 : var_index);
    Put16(entry, 9, i);
    Put16(entry, 11, c.type == kText ? kGeneralSortOrder : 0);
    entry[15] = c.fixed() ? (kFlagFixed | kFlagNullable) : kFlagNullable;
    entry[16] = c.compressed ? kFlagCompressedUnicode : 0;
    Put16(entry, 21, c.fixed() ? fixed_offset : 0);
    Put16(entry, 23, c.DeclaredSize());
    if (c.fixed())
      fixed_offset = static_cast<std::uint16_t>(fixed_offset + c.FixedBytes());
    else
      ++var_index;
    body.insert(body.end(), entry.begin(), entry.end());
  }
  for (const ColumnSpec& c : table.columns) {
    Bytes name = Utf16Bytes(c.name);
    Append16(body, static_cast<std::uint16_t>(name.size()));
    body.insert(body.end(), name.begin(), name.end());
  }
  page.insert(page.end(), body.begin(), body.end());
  Put32(page, kTdefLength, static_cast<std::uint32_t>(page.size() - 8));

  std::vector<Page> pages;
  for (std::size_t at = 0; at < page.size();) {
    Page out(kPageSize, 0);
    std::size_t header = pages.empty() ? 0 : kTdefContinuation;
    std::size_t part = std::min(page.size() - at, kPageSize - header);
    std::memcpy(out.data() + header, page.data() + at, part);
    out[0] = 0x02;
    out[1] = 0x01;
    Put16(out, 2, static_cast<std::uint16_t>(kPageSize - header - part));
    if (!pages.empty())
      Put32(pages.back(), kTdefNext, first_page + static_cast<std::uint32_t>(pages.size()));
    pages.push_back(std::move(out));
    at += part;
  }
  return pages;
}

std::uint8_t TypeOf(JetColumnType type) {
  switch (type) {
    case JetColumnType::YesNo:
      return kBool;
    case JetColumnType::Memo:
      return kMemo;
    default:
      return kText;
  }
}

TableSpec UserTable(const JetTable& table) {
  TableSpec layout{table.name, false, {}, table.rows};
  for (const auto& c : table.columns)
    layout.columns.push_back({c.name, TypeOf(c.type), c.compressed});
  return layout;
}

// The catalog: the columns libmdb and other readers look tables up by, and one row for
// itself and one for the user table.
TableSpec Catalog(const std::string& user_table, std::uint32_t user_tdef) {
  TableSpec layout{"MSysObjects",
                   true,
                   {{"Id", kLong},
                    {"ParentId", kLong},
                    {"Name", kText},
                    {"Type", kInt},
                    {"Flags", kLong},
                    {"LvProp", kOle}},
                   {}};
  layout.rows.push_back({Value::Integer(kCatalogPage), Value::Integer(0),
                         Value::Text("MSysObjects"), Value::Integer(1),
                         Value::Integer(kSystemObjectFlags), Value::Null()});
  layout.rows.push_back({Value::Integer(user_tdef), Value::Integer(0), Value::Text(user_table),
                         Value::Integer(1), Value::Integer(0), Value::Null()});
  return layout;
}

// Days since 1899-12-30, the way Jet keeps dates.
double OleNow() {
  using namespace std::chrono;
  double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
  return 25569.0 + seconds / 86400.0;
}

std::vector<Bytes> EncodeRows(const TableSpec& table, LongValues& long_values) {
  std::vector<Bytes> rows;
  for (const auto& values : table.rows) rows.push_back(EncodeRow(table, values, long_values));
  return rows;
}

std::vector<Page> BuildFile(const std::string& password, const JetTable& table) {
  // Pages: 0 header, 1 usage maps, 2 catalog definition, 3 catalog data, 4 on the user
  // table's definition, its long-value pages (if any), then its data.
  constexpr std::uint32_t kCatalogData = 3, kUserTdef = 4;
  TableSpec user = UserTable(table);
  TableSpec catalog = Catalog(table.name, kUserTdef);
  std::vector<Page> user_definition = TableDefinitionPages(user, 2, kUserTdef);
  LongValues long_values(kUserTdef + static_cast<std::uint32_t>(user_definition.size()));
  std::vector<Bytes> user_rows = EncodeRows(user, long_values);
  std::vector<Page> user_pages = DataPages(kUserTdef, user_rows);
  std::vector<Page> long_value_pages;
  for (const auto& rows : long_values.pages())
    long_value_pages.push_back(DataPage(kLongValueOwner, rows));
  auto user_data =
      kUserTdef + static_cast<std::uint32_t>(user_definition.size() + long_value_pages.size());

  std::vector<Bytes> maps = {UsageMap(kCatalogData, 1), UsageMap(kCatalogData, 0),
                             UsageMap(user_data, user_pages.size()), UsageMap(user_data, 0)};
  std::vector<Page> pages;
  pages.push_back(BuildHeaderPage(password, OleNow()));
  pages.push_back(DataPage(0, maps));
  pages.push_back(TableDefinitionPages(catalog, 0, kCatalogPage).front());
  pages.push_back(DataPages(kCatalogPage, EncodeRows(catalog, long_values)).front());
  pages.insert(pages.end(), user_definition.begin(), user_definition.end());
  pages.insert(pages.end(), long_value_pages.begin(), long_value_pages.end());
  pages.insert(pages.end(), user_pages.begin(), user_pages.end());
  return pages;
}

}  // namespace

std::string BuildJetDatabase(const std::string& password, const JetTable& table) {
  std::string bytes;
  for (const Page& page : BuildFile(password, table))
    bytes.append(reinterpret_cast<const char*>(page.data()), page.size());
  return bytes;
}

void WriteJetDatabase(const std::filesystem::path& file, const std::string& password,
                      const JetTable& table) {
  std::string bytes;
  try {
    bytes = BuildJetDatabase(password, table);
  } catch (const Error& e) {
    throw Error(Utf8FromPath(file) + ": " + e.what());
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out)
    throw Error(Utf8FromPath(file) +
                ": the file cannot be written (check the folder and its permissions)");
}

}  // namespace dravo::jet
