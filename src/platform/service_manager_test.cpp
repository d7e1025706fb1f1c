#include "platform/service_manager.h"

#include <gtest/gtest.h>

namespace dravo::platform {
namespace {

// A program started from a console (as this test is; on POSIX always) is no service: the
// answer comes at once and the service's body never runs. On Windows this is the dispatcher's
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063).
TEST(RunAsService, FromAConsoleTheProgramIsNoService) {
  bool ran = false;
  const std::optional<int> exit_code = RunAsService("DravoTest", [&](ServiceManager&) {
    ran = true;
    return 0;
  });
  EXPECT_FALSE(exit_code.has_value());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace dravo::platform
