#include "platform/system_error_posix.h"

#include <cstring>

namespace dravo::platform {

std::string SystemError(std::string_view call, int number) {
  return std::string(call) + ": " + std::strerror(number) + " (errno " + std::to_string(number) +
         ")";
}

}  // namespace dravo::platform
