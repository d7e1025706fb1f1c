#pragma once
// POSIX: one text for a failed system call, for messages.
#include <cerrno>
#include <string>
#include <string_view>

namespace dravo::platform {

// "<call>: <the system's text> (errno <number>)", e.g. "open: Permission denied (errno 13)".
std::string SystemError(std::string_view call, int number = errno);

}  // namespace dravo::platform
