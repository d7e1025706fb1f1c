#pragma once
// Edits of a Jet file's bytes that the writer never makes but Access does (deleted rows, rows
// moved to another page, reference page maps, encoded pages), so the reader can be tested on
// them. They work on files our writer made: one user table, its definition on page 4, its
// page map a type-0 row on page 1.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "jet/jet_writer.h"

namespace dravo::testing {

// A settings table that exercises the format: text and compressed text (with runs of
// Devanagari between Latin letters), yes/no, memo values inline, on one long-value row and
// in chains, Null apart from empty text, quotes, 255-character texts, and enough rows (86)
// for several data pages.
jet::JetTable JetSampleTable();

using JetBytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kWriterUserTable = 4;  // the user table's definition page

JetBytes ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const JetBytes& bytes);

// The data pages the table's (type-0) page map lists.
std::vector<std::uint32_t> JetDataPages(const JetBytes& file, std::uint32_t table_page);

// Flags row `row` of data page `page` deleted, as Access does (both flag bits).
void JetDeleteRow(JetBytes& file, std::uint32_t page, std::size_t row);

// Moves row `row` of data page `page` to a new page appended to the file (listed in the
// table's page map, the moved row flagged as Access flags it) and leaves a pointer to it
// in its old place.
void JetMoveRow(JetBytes& file, std::uint32_t table_page, std::uint32_t page, std::size_t row);

// Replaces the table's type-0 page map by a type-1 map: a pointer to a new map page
// (appended) that holds the same bits.
void JetUseReferenceMap(JetBytes& file, std::uint32_t table_page);

// Adds an entry to the catalogue (a row on page 3, as the writer lays it out), e.g. type 5
// for a query or 1 for a table whose definition is on page `id`.
void JetAddCatalogEntry(JetBytes& file, const std::string& name, std::int16_t type,
                        std::int32_t id = 0);

// A damaged copy of `file` of kind `kind % 4`: bit flips anywhere past the header, random
// bytes in the table pages (page 4 on), a run of random bytes in the page maps or the
// catalogue (pages 1 to 3), or a truncation (at or between page boundaries).
JetBytes JetMutate(const JetBytes& file, std::mt19937& random, int kind);

// Encodes pages 1 on with the database key `key` (kept in the header), as an encrypted
// Access database has them.
void JetEncodePages(JetBytes& file, std::uint32_t key);

}  // namespace dravo::testing
