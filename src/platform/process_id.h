#pragma once
// The running program's process id, as the system's tools show it, and the computer's name.
// One implementation per system (process_id_posix.cpp).
#include <cstdint>
#include <string>

namespace dravo::platform {

std::int64_t CurrentProcessId();
// The computer's name in UTF-8 ("" when the system does not tell).
std::string HostName();

}  // namespace dravo::platform
