/*
 * Builds the message texts declared in system_error_posix.h from strerror and the errno number;
 * ThrowFileError puts the file's path and what failed before SystemError's text.
 */
#include "platform/system_error_posix.h"

#include <cstring>

#include "base/error.h"

namespace dravo::platform {

std::string SystemError(std::string_view call, int number) {
  return std::string(call) + ": " + std::strerror(number) + " (errno " + std::to_string(number) +
         ")";
}

void ThrowFileError(const std::filesystem::path& file, std::string_view what, std::string_view call,
                    int number) {
  throw Error(file.string() + ": " + std::string(what) + " (" + SystemError(call, number) + ")");
}

}  // namespace dravo::platform
