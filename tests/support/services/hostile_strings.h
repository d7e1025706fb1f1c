#pragma once
// Hostile texts for input tests: quotes, SQL fragments, backslashes, every control character
// 0x01-0x1F, Devanagari, 4-byte UTF-8, long and empty texts, and Null.
//
// NUL (0x00) is not in the corpus: PostgreSQL text cannot hold it at all, and ODBC drivers
// that pass text as C strings (sqliteodbc, FreeTDS for some calls) cut the value at it, so an
// accounting system cannot stage it and no driver would hand it to the program intact.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace dravo::testing {

struct HostileString {
  std::string name;                  // for failure messages, printable
  std::optional<std::string> value;  // std::nullopt stands for SQL Null
};

// Every hostile value, each distinct. `max_length` leaves out longer texts (the settings
// store's text columns hold at most 255 characters) and puts a text of exactly that many
// characters in their place.
std::vector<HostileString> HostileStrings(std::size_t max_length = 4000);

// Number of characters (UTF-8 code points) in `text`.
std::size_t Utf8Length(const std::string& text);

}  // namespace dravo::testing
