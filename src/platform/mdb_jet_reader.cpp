// Reads a Jet 4 table with libmdb. libmdb neither checks Jet 4 database passwords nor
// survives every damaged file, so the header is checked here first.
#include <glib.h>
#include <mdbtools.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "base/error.h"
#include "base/text_codec.h"
#include "platform/jet_format.h"
#include "platform/jet_reader.h"

namespace dravo::platform {
namespace {

// Lets a unique_ptr close the handle with mdb_close on every way out of ReadTable, including when
// ReadRows throws.
struct HandleCloser {
  void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
};
struct TableFreer {
  void operator()(MdbTableDef* table) const { mdb_free_tabledef(table); }
};
using MdbPtr = std::unique_ptr<MdbHandle, HandleCloser>;
using TablePtr = std::unique_ptr<MdbTableDef, TableFreer>;

// Checks that `file` is a Jet 4 database that `password` opens. A file without a database
// password opens whatever password is given, as Jet does.
void CheckFileAndPassword(const std::filesystem::path& file, const std::string& password) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    throw Error(file.string() + ": the settings file was not found");
  }
  // ec is checked only at the next throw, together with the stream, so a size failure and an open
  // failure give the same message.
  std::uintmax_t size = std::filesystem::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  jet::Page page0(jet::kPageSize, 0);
  if (ec || !in) throw Error(file.string() + ": the file cannot be read (check its permissions)");
  // A file shorter than a page leaves gcount below kPageSize, and only the bytes actually read are
  // passed to CheckJet4Header, along with the file's size.
  in.read(reinterpret_cast<char*>(page0.data()), static_cast<std::streamsize>(page0.size()));
  jet::CheckJet4Header(std::span(page0).first(static_cast<std::size_t>(in.gcount())), size, file);
  // The page is changed in place only after the header check. DatabasePassword then reads the
  // changed page.
  jet::ToggleHeaderMask(page0);
  auto stored = jet::DatabasePassword(page0);
  // Without a stored password any given one passes. Otherwise the UTF-8 password is converted to
  // UTF-16 and compared with the stored one whole.
  if (stored && *stored != Utf8ToUtf16(password, Malformed::Refuse)) {
    throw Error(file.string() +
                ": the database password is wrong (set DRAVO_SETTINGS_PASSWORD)");
  }
}

template <typename T>
T Raw(const MdbField& field) {
  T v{};
  // Copies sizeof(T) bytes at most, and fewer when libmdb reports a shorter field, the rest
  // staying zero.
  std::memcpy(&v, field.value, std::min<std::size_t>(sizeof v, static_cast<std::size_t>(field.siz)));
  return v;
}

// An OLE automation date: days since 1899-12-30, the fraction is the time of day.
DateTime OleDate(double ole) {
  // Example: 45000.5 gives day 45000 and ms 43200000, so 12:00:00. fabs keeps the time positive
  // for negative dates such as -1.25, which gives 06:00.
  double day = std::trunc(ole);
  auto ms = static_cast<std::int64_t>(std::llround(std::fabs(ole - day) * 86400000.0));
  // A fraction that rounds to a full 86400000 ms carries into the next day, and the modulo below
  // brings ms back to 0.
  auto days = static_cast<std::int64_t>(day) + ms / 86400000;
  ms %= 86400000;
  // Civil date from a day count (Howard Hinnant's algorithm), shifted to 1970-01-01.
  std::int64_t z = days - 25569 + 719468;
  // Division is floored for negative z. Example: ole 25569.0 gives z 719468, era 4, doe 135080,
  // yoe 369, doy 306, mp 10, hence day 1, month 1, year 1970.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  DateTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts from March, so 10 and 11 are January and February, which belong to the following
  // year, hence the +1 below.
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(ms / 3600000);
  t.minute = static_cast<int>(ms / 60000 % 60);
  t.second = static_cast<int>(ms / 1000 % 60);
  // Only milliseconds survive the rounding, so nanosecond is always a multiple of a million.
  t.nanosecond = static_cast<std::uint32_t>(ms % 1000) * 1000000u;
  return t;
}

// Currency is a 64-bit count of ten-thousandths.
std::string MoneyText(std::int64_t units) {
  std::string sign = units < 0 ? "-" : "";
  // The negation is done unsigned so that the smallest int64 does not overflow. Example: -12345
  // gives "-1.2345", and 5 gives "0.0005" after padding.
  std::uint64_t magnitude = units < 0 ? 0 - static_cast<std::uint64_t>(units) : units;
  std::string fraction = std::to_string(magnitude % 10000);
  return sign + std::to_string(magnitude / 10000) + "." + std::string(4 - fraction.size(), '0') +
         fraction;
}

// One field of the current row. `bound` is libmdb's text form (UTF-8) of a non-Null value.
Value ToValue(const MdbColumn& column, const MdbField& field, const char* bound) {
  // When is_null is set the result is false, so a Boolean column never yields Null.
  if (column.col_type == MDB_BOOL) return Value::Boolean(!field.is_null);  // kept in the null mask
  if (field.is_null) return Value::Null();
  switch (column.col_type) {
    case MDB_BYTE: return Value::Integer(Raw<std::uint8_t>(field));
    case MDB_INT: return Value::Integer(Raw<std::int16_t>(field));
    case MDB_LONGINT: return Value::Integer(Raw<std::int32_t>(field));
    case MDB_FLOAT: return Value::Real(Raw<float>(field));
    case MDB_DOUBLE: return Value::Real(Raw<double>(field));
    case MDB_DATETIME: return Value::FromDateTime(OleDate(Raw<double>(field)));
    case MDB_MONEY: return Value::Decimal(MoneyText(Raw<std::int64_t>(field)));
    // Numeric takes libmdb's text form rather than the raw bytes.
    case MDB_NUMERIC: return Value::Decimal(bound);
    default: return Value::Text(bound);
  }
}

RecordSet ReadRows(MdbHandle* mdb, MdbTableDef* table) {
  if (!mdb_read_columns(table)) throw Error("the table's columns cannot be read");
  const unsigned count = table->num_cols;
  std::vector<std::string> names;
  // One zeroed buffer per column, bound by pointer, which libmdb fills with each fetched row's
  // text. They must outlive the fetch loop.
  std::vector<std::vector<char>> buffers(count, std::vector<char>(MDB_BIND_SIZE, 0));
  std::vector<const MdbColumn*> columns;
  for (unsigned i = 0; i < count; ++i) {
    auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
    columns.push_back(column);
    names.emplace_back(column->name);
    // libmdb numbers bound columns from 1.
    mdb_bind_column(table, static_cast<int>(i + 1), buffers[i].data(), nullptr);
  }
  std::vector<std::vector<Value>> rows;
  std::array<MdbField, MDB_MAX_COLS> fields{};
  mdb_rewind_table(table);
  // cur_row is already past the fetched row, so the row is found again at cur_row - 1 and cracked
  // for the raw field values that ToValue reads alongside the bound text.
  while (mdb_fetch_row(table)) {
    int start = 0;
    std::size_t length = 0;
    if (mdb_find_row(mdb, static_cast<int>(table->cur_row) - 1, &start, &length) != 0 ||
        mdb_crack_row(table, start, length, fields.data()) <= 0) {
      throw Error("a row of the table is damaged");
    }
    std::vector<Value> row;
    for (unsigned i = 0; i < count; ++i) row.push_back(ToValue(*columns[i], fields[i], buffers[i].data()));
    rows.push_back(std::move(row));
  }
  return RecordSet(std::move(names), std::move(rows));
}

}  // namespace

RecordSet MdbJetReader::ReadTable(const std::filesystem::path& file,
                                      const std::string& password, const std::string& table) {
  CheckFileAndPassword(file, password);
  MdbPtr mdb(mdb_open(file.c_str(), MDB_NOFLAGS));
  if (!mdb) throw Error(file.string() + ": the file cannot be opened as a Jet database");
  if (!mdb_read_catalog(mdb.get(), MDB_TABLE)) {
    throw Error(file.string() + ": the database catalog is damaged and cannot be read");
  }
  // Declared after mdb, so the table definition is freed before the handle is closed.
  TablePtr def(mdb_read_table_by_name(mdb.get(), const_cast<gchar*>(table.c_str()), MDB_TABLE));
  if (!def) throw Error(file.string() + ": the database has no table \"" + table + "\"");
  try {
    return ReadRows(mdb.get(), def.get());
  } catch (const Error& e) {
    throw Error(file.string() + ": table \"" + table + "\": " + e.what());
  }
}

}  // namespace dravo::platform
