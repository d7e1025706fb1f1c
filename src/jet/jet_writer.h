#pragma once
// Writes a new Jet 4 database file with a database password and one user table, readable by
// libmdb (mdbtools), by our JetReader and by other Jet 4 readers. The file holds the header
// page, a page of usage maps, the catalog table MSysObjects (page 2), the user table's
// definition, the long-value pages of its memo values and its data pages; it has no
// indexes, relations or Access forms, which readers do not need.
#include <filesystem>
#include <string>
#include <vector>

#include "base/value.h"

namespace dravo::jet {

enum class JetColumnType {
  Text,   // up to 255 characters, stored as UTF-16; Null allowed
  YesNo,  // a Jet yes/no: true or false, never Null (a Null value is written as false)
  Memo,   // long text; kept in the row when short (up to 64 bytes), else on long-value
          // pages: in one long-value row up to 4000 bytes, in a chain of them beyond
};

struct JetColumn {
  std::string name;
  JetColumnType type;
  // Text and memo: store the values in Jet's compressed Unicode form where it is shorter
  // (Access's "Unicode compression" column property).
  bool compressed = false;
};

struct JetTable {
  std::string name;
  std::vector<JetColumn> columns;
  // One vector per row, a value per column: Null, Text, or Boolean for a YesNo column.
  // Other kinds are written as their text.
  std::vector<std::vector<Value>> rows;
};

// The bytes of such a file holding `table`, protected by `password` (as below). Throws
// dravo::Error when the table does not fit the format; the message never holds the password.
std::string BuildJetDatabase(const std::string& password, const JetTable& table);

// Writes `table` into a new file at `file`, replacing any file there, protected by
// `password` (UTF-8, at most 20 characters; empty for none). Throws dravo::Error when the
// table does not fit the format (a text over 255 characters, more than 255 columns) or the
// file cannot be written; the message names the file, never the password.
void WriteJetDatabase(const std::filesystem::path& file, const std::string& password,
                      const JetTable& table);

}  // namespace dravo::jet
