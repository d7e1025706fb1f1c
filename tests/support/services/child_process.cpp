/*
 * Starts and controls test child processes. ChildProcess forks a long-running program whose output
 * is appended to a file, then signals it, polls for its end with a time bound, and reaps it. It
 * caches the exit code in exit_code_, and Signal, WaitFor, Stop and the destructor all consult
 * that cache. RunCommand and Capture run short commands and collect their output, one through
 * pipes without a shell and one through popen. NetworkArgs decides whether the agent needs
 * "--assume-online".
 */
#include "support/services/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "platform/connectivity.h"

namespace dravo::testing {
namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

int ExitCodeOf(int status) {
  // A signal death maps to 128 plus the signal number, as shells report it. For example, SIGKILL
  // (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::filesystem::path output,
                           std::vector<std::pair<std::string, std::string>> set_env,
                           std::vector<std::string> unset_env)
    : output_(std::move(output)) {
  // The char* array points into the strings of `argv`, which this constructor owns by value. The
  // pointers stay valid in the child until execv replaces the process image.
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const std::string output_path = output_.string();
  // The parent's pid is taken before fork. The child can then tell whether the parent died before
  // prctl took effect.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw Error("fork failed while starting " + argv.at(0));
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent has already gone, PR_SET_PDEATHSIG would never fire, so the child exits at
    // once instead of running unattended.
    if (getppid() != parent) _exit(127);
    // The file is opened for appending, so earlier text in it is kept and both standard streams
    // share one file offset.
    int fd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(127);
    // These environment changes happen after fork, so only the child's environment changes.
    for (auto& [name, value] : set_env) setenv(name.c_str(), value.c_str(), 1);
    for (auto& name : unset_env) unsetenv(name.c_str());
    // execv does no PATH lookup, so argv[0] must be a path. On failure the child exits with 127.
    execv(args[0], args.data());
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  // A child that has already been reaped is left alone. Otherwise the child is killed and waited
  // for, so no zombie remains.
  if (pid_ > 0 && !exit_code_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::Signal(int signal_number) {
  // Once the exit code is known, the pid may already belong to another process, so no signal is
  // sent.
  if (!exit_code_) kill(pid_, signal_number);
}

// Polls with WNOHANG every 10 ms until the child ends or `limit` passes. With a limit of 0 it
// checks exactly once. After the first successful reap, every later call returns the cached code
// at once.
std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!exit_code_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_code_ = ExitCodeOf(status);
    } else if (std::chrono::steady_clock::now() >= end) {
      return std::nullopt;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return exit_code_;
}

int ChildProcess::Stop(std::chrono::milliseconds grace) {
  Signal(SIGTERM);
  if (auto code = WaitFor(grace)) return *code;
  Signal(SIGKILL);
  // After SIGKILL, waits up to an hour, and dereferences the result as an ended child.
  return *WaitFor(std::chrono::hours(1));
}

std::string ChildProcess::Output() const {
  std::ifstream in(output_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Works like the pipe-based runner that reads Jet files, except that a failed pipe or fork throws
// dravo::Error.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw Error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw Error("fork failed while running " + argv.at(0));
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Short inputs fit the pipe buffer, so writing before reading cannot block; a child that
  // has already ended must not kill us with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    [[maybe_unused]] ssize_t written = write(in[1], input.data(), input.size());
  }
  close(in[1]);
  CommandResult result;
  result.output = ReadAll(out[0]);
  result.errors = ReadAll(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Runs `command` through the shell with popen. The number in the error is pclose's raw wait
// status, so an exit code of 1 shows as 256 on Linux.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw Error("cannot run: " + command);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  if (status != 0) throw Error("command failed (" + std::to_string(status) + "): " + command);
  return out;
}

// Returns nothing when the system reports a connection. On a loopback-only machine it returns
// "--assume-online", and the static flag makes the note print only once per test process.
std::vector<std::string> NetworkArgs() {
  if (platform::SystemConnectivity().IsConnected()) return {};
  static bool said = false;
  if (!said) {
    std::fprintf(stderr, "note: no network interface besides loopback; using --assume-online\n");
  }
  said = true;
  return {"--assume-online"};
}

}  // namespace dravo::testing
