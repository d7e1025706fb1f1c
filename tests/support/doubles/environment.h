#pragma once
// Setting the process's environment from a test, the same on every system.
#include <string>

namespace dravo::testing {

// Sets `name` to `value`. An empty value removes the variable on Windows (there is no empty
// environment variable there) and sets it empty on POSIX; the program reads both the same.
void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);

}  // namespace dravo::testing
