#include "platform/command_line.h"

namespace dravo::platform {

CommandLine::CommandLine(int argc, char** argv) : arguments_(argv, argv + argc) {
  for (std::string& argument : arguments_) pointers_.push_back(argument.data());
  pointers_.push_back(nullptr);
}

void UseParentConsole() {}
void EnsureConsole() {}

}  // namespace dravo::platform
