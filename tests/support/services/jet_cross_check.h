#pragma once
// Reads Jet files with tools independent of our reader, to cross-check what we write.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dravo::testing {

// `mdb-export [OPTIONS] FILE TABLE` (mdbtools): CSV with a header line, texts in double
// quotes, Null as nothing (unless an option says otherwise), yes/no as 1/0.
std::string MdbExport(const std::filesystem::path& file, const std::string& table,
                      const std::vector<std::string>& options = {});
// `mdb-tables -1 FILE`: the user tables, one a line.
std::string MdbTables(const std::filesystem::path& file);
// The file as the npm reader mdb-reader sees it: {"password", "tables", "columns", "rows"}.
nlohmann::json MdbReaderDump(const std::filesystem::path& file, const std::string& table);

}  // namespace dravo::testing
