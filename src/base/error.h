#pragma once
// The one error type of the program. Failures from libraries (ODBC diagnostics, curl codes,
// WinHTTP, the OS) are converted into it at the edge, with a message that says what failed
// and, where it helps, what to do. A message never carries a password.
#include <stdexcept>
#include <string>

namespace dravo {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace dravo
