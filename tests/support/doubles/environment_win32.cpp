/*
 * Sets and clears process environment variables for tests through the C runtime's _putenv_s.
 */
#include "support/doubles/environment.h"

#include <cstdlib>

namespace dravo::testing {

void SetEnvironment(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

void UnsetEnvironment(const std::string& name) { _putenv_s(name.c_str(), ""); }

}  // namespace dravo::testing
