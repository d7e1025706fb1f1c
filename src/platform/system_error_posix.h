#pragma once
// POSIX: one text for a failed system call, for messages: the call's name, the system's text
// and the number.
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

namespace dravo::platform {

// "<call>: <the system's text> (errno <number>)", e.g. "open: Permission denied (errno 13)".
std::string SystemError(std::string_view call, int number = errno);

// Throws dravo::Error "<file>: <what> (<SystemError(call, number)>)".
[[noreturn]] void ThrowFileError(const std::filesystem::path& file, std::string_view what,
                                 std::string_view call, int number = errno);

}  // namespace dravo::platform
