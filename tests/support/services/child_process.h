#pragma once
// Child processes for tests: a long-running program (the agent, the sandbox) whose output
// goes to a file and which can be signalled and waited for with a bound, and short commands
// whose output is collected. A child gets SIGTERM from the kernel should the test process die
// first, so a crashed test leaves nothing running.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravo::testing {

class ChildProcess {
 public:
  // Starts argv[0] (a path; no shell) with standard output and error appended to `output`.
  // `set_env` / `unset_env` change the child's environment only. Throws dravo::Error when it
  // cannot start.
  ChildProcess(std::vector<std::string> argv, std::filesystem::path output,
               std::vector<std::pair<std::string, std::string>> set_env = {},
               std::vector<std::string> unset_env = {});
  // Kills a child that is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Signal(int signal_number);
  // The exit code (128 + signal when killed by one), or nothing when still running after
  // `limit`.
  std::optional<int> WaitFor(std::chrono::milliseconds limit);
  // SIGTERM, then SIGKILL when it has not ended after `grace`; returns the exit code.
  int Stop(std::chrono::milliseconds grace);
  // Everything the child wrote so far.
  std::string Output() const;

 private:
  std::filesystem::path output_;
  int pid_ = -1;
  std::optional<int> exit_code_;
};

struct CommandResult {
  int exit_code = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs argv (no shell; argv[0] looked up in PATH) with `input` on its standard input and
// collects its output. Meant for commands with short output.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = "");

// Runs a command line through the shell and returns its standard output; throws dravo::Error
// when it fails.
std::string Capture(const std::string& command);

// What dravo's command line needs here to post at all: nothing on a machine with a network
// connection; "--assume-online" (said once on standard error) on one with loopback alone, where
// the agent would otherwise wait for a network that never comes.
std::vector<std::string> NetworkArgs();

}  // namespace dravo::testing
