#pragma once
// Reads a table of a Jet 4 database file (Settings.kbx) that is protected by a database
// password. The password is checked against the file's header before any table is read.
// The implementation is JetFileReader (jet_file_reader.h).
#include <filesystem>
#include <string>

#include "base/record_set.h"

namespace dravo::jet {

class JetReader {
 public:
  virtual ~JetReader() = default;
  // The whole table, with column names as the file spells them. Throws dravo::Error naming
  // the file and what is wrong (missing or unreadable file, not a Jet 4 file, wrong
  // password, no such table); the password never appears in it.
  virtual RecordSet ReadTable(const std::filesystem::path& file, const std::string& password,
                              const std::string& table) = 0;
};

}  // namespace dravo::jet
