#pragma once
// Our own reader of Jet 4 database files (Settings.kbx), written against the file format
// alone: no library beyond the C++ standard library. It reads page 0 and the database
// password, the catalogue (MSysObjects), table definitions, data pages through the table's
// page map, compressed Unicode text and memo values kept inline or on long-value pages.
//
// Everything read from the file is treated as untrusted: every offset, count and length is
// checked against the buffer it points into, every walk over pages and chains is bounded,
// and doubles are checked finite and in range before they are converted. A file it cannot
// read gives a dravo::Error that names the file and what is wrong with it, never a crash.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/record_set.h"
#include "jet/jet_reader.h"

namespace dravo::jet {

// One entry of the catalogue that a user made: a table, a query, a linked table, or an
// Access form, report, macro, module or data access page.
struct JetObject {
  std::string name;
  std::string kind;  // "table", "query", "linked table", "form", "report", "macro", ...
  bool operator==(const JetObject&) const = default;
};

// A Jet 4 database held in memory. Construction checks the header and the database
// password; the queries read the pages on demand. Not thread-safe; it owns its bytes.
class JetDatabase {
 public:
  // The largest file the reader accepts; Settings.kbx is a few pages.
  static constexpr std::size_t kMaxFileBytes = 64u << 20;

  // `bytes` is the whole file; `name` names it in messages (a path). A file without a
  // database password opens with any password, as Jet does. Throws dravo::Error for a file
  // that is not Jet 4, too large, truncated, or protected by another password (the message
  // never holds the password).
  JetDatabase(std::vector<std::uint8_t> bytes, std::string name, const std::string& password);

  // Every row of the table named `table` (looked up without regard to case, as Jet does),
  // columns in their table order. Values: text and memo as Text (UTF-8), yes/no as Boolean
  // (never Null), byte/integer/long as Integer, currency and decimal as exact Decimal text
  // (currency with four decimals, e.g. "3.5000"), single/double as Real, date-time as
  // DateTime, GUIDs as Text "{...}", binary and OLE as Text of hexadecimal digits. Null
  // stays apart from empty text. Deleted rows are skipped, moved rows followed.
  RecordSet ReadTable(const std::string& table) const;

  // The catalogue's user objects in catalogue order: tables that are not system tables,
  // queries, linked tables and Access objects. Containers, the database's own entries and
  // system objects are left out.
  std::vector<JetObject> UserObjects() const;

  const std::string& name() const { return name_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::string name_;
};

// Reads Settings.kbx from disk through JetDatabase.
class JetFileReader : public JetReader {
 public:
  RecordSet ReadTable(const std::filesystem::path& file, const std::string& password,
                      const std::string& table) override;

  // Reads the whole file (refusing a missing, unreadable or oversized one with a clear
  // message) and checks its header and password.
  static JetDatabase Open(const std::filesystem::path& file, const std::string& password);
};

}  // namespace dravo::jet
