#pragma once
// File paths as the program's text (UTF-8) and back, the same on every system. On Windows a
// path is UTF-16; the narrow forms of std::filesystem::path there follow the ANSI code page (or
// the library's own choice), so a folder named in Devanagari would be garbled or refused.
// Messages and options go through these instead.
#include <filesystem>
#include <string>
#include <string_view>

namespace dravo {

std::string PathToUtf8(const std::filesystem::path& path);
std::filesystem::path Utf8ToPath(std::string_view utf8);

}  // namespace dravo
