#pragma once
// The running program's process id, as the system's tools show it. One implementation per
// system (process_id_posix.cpp).
#include <cstdint>

namespace dravo::platform {

std::int64_t CurrentProcessId();

}  // namespace dravo::platform
