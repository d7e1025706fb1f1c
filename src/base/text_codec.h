#pragma once
// The program's one text codec: UTF-8 (every text inside the program), UTF-16 (the wide ODBC
// calls, Jet files, Windows) and Windows-1252 (the ANSI code page of the stored-text code).
//
// Malformed input is handled by an explicit policy: Replace turns each bad sequence into
// U+FFFD (a bad byte from a database must not lose a whole row), Refuse throws dravo::Error
// naming the position (a password or a name that would change meaning must not be guessed).
#include <filesystem>
#include <string>
#include <string_view>

namespace dravo {

enum class Malformed { Replace, Refuse };

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// UTF-8 is well-formed as Unicode defines it: no overlong forms, no encoded surrogates, nothing
// above U+10FFFF, and the bytes C0, C1 and F5 to FF never appear.
std::u32string Utf8ToUtf32(std::string_view utf8, Malformed policy);
// A value that is not a Unicode scalar value (a surrogate, above U+10FFFF) is malformed.
std::string Utf32ToUtf8(std::u32string_view text, Malformed policy);
std::u16string Utf8ToUtf16(std::string_view utf8, Malformed policy);
// A surrogate without its partner is malformed.
std::string Utf16ToUtf8(std::u16string_view utf16, Malformed policy);

// The Windows-1252 code (0..255) of a character; '?' (63) for one outside the code page, as the
// Windows conversion does.
int Windows1252CodeOf(char32_t c);
// The character with a Windows-1252 code (0..255). The five unassigned codes map to the C1
// control characters of the same value, as Windows does. Throws dravo::Error outside 0..255.
char32_t Windows1252Char(int code);

// A path from UTF-8 text and back, whatever the system's narrow code page (on Windows a path
// made from a plain std::string would be read in the ANSI code page).
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// Compares ASCII letters without regard to case; every other byte must be equal.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
std::string AsciiUpper(std::string_view text);
std::string AsciiLower(std::string_view text);

}  // namespace dravo
