#pragma once
// Facts of the Jet 4 file format shared by the reader and the writer: the page size, the
// masked header of page 0 and the database password kept in it.
//
// Page 0 holds the signature "Standard Jet DB" at 0x04 and the format version at 0x14
// (0 = Jet 3, 1 = Jet 4). From 0x18 on, 128 bytes are XOR-masked with the RC4 keystream of
// the fixed key C7 DA 39 6B. Inside that region (offsets from the start of the page):
// 0x3C code page, 0x3E page-encoding key (0: pages are not encoded), 0x42 the database
// password (up to 20 UTF-16LE characters, 40 bytes), 0x6E default sort order, 0x72 the
// creation date (an OLE automation date, a double). The password bytes are further XOR-ed,
// cyclically, with the 4 little-endian bytes of the creation date's whole part (int32).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dravo::jet {

inline constexpr std::size_t kPageSize = 4096;
inline constexpr std::size_t kVersionOffset = 0x14;
inline constexpr std::uint8_t kVersionJet3 = 0;
inline constexpr std::uint8_t kVersionJet4 = 1;
inline constexpr std::size_t kMaskStart = 0x18;
inline constexpr std::size_t kMaskLength = 128;
inline constexpr std::size_t kCodePageOffset = 0x3C;
inline constexpr std::size_t kEncodingKeyOffset = 0x3E;
inline constexpr std::size_t kPasswordOffset = 0x42;
inline constexpr std::size_t kPasswordBytes = 40;  // 20 UTF-16 code units
inline constexpr std::size_t kSortOrderOffset = 0x6E;
inline constexpr std::size_t kCreationDateOffset = 0x72;

using Page = std::vector<std::uint8_t>;

// XORs `data` with the RC4 keystream of `key` (not empty); applying it twice restores it.
// Jet masks page 0 with it, and pages 1 on of an encoded database with a per-page key.
void ApplyRc4(std::span<const std::uint8_t> key, std::span<std::uint8_t> data);

// XORs the header region of page 0 with the fixed keystream; applying it twice restores it.
void ToggleHeaderMask(std::span<std::uint8_t> page0);

// Checks the raw page 0 of `file` (as read from disk, at least kPageSize bytes) and the file
// size: a Jet 4 database with pages of 4096 bytes. Throws dravo::Error naming the file and
// what is wrong (not a Jet database, Jet 3 or a later format, truncated).
void CheckJet4Header(std::span<const std::uint8_t> raw_page0, std::uintmax_t file_size,
                     const std::filesystem::path& file);

// The database password of an unmasked page 0 as UTF-16 code units; nullopt when the file
// has none (all password bytes zero after unmasking). Throws dravo::Error when the header's
// creation date, which masks the password, is not a finite day number.
std::optional<std::u16string> DatabasePassword(std::span<const std::uint8_t> page0);

// Page 0 of a new Jet 4 file, already masked, holding `password` (UTF-8, at most 20 UTF-16
// code units; empty for none) and the creation date `created` (OLE automation date).
// Throws dravo::Error when the password is too long.
Page BuildHeaderPage(const std::string& password, double created);

// Little-endian access to page bytes.
std::uint16_t Get16(std::span<const std::uint8_t> page, std::size_t offset);
std::uint32_t Get32(std::span<const std::uint8_t> page, std::size_t offset);
void Put16(std::span<std::uint8_t> page, std::size_t offset, std::uint16_t value);
void Put32(std::span<std::uint8_t> page, std::size_t offset, std::uint32_t value);

}  // namespace dravo::jet
