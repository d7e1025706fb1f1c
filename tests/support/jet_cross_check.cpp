/*
 * Lets tests read Jet database files with tools other than the program's own reader: mdbtools'
 * mdb-export and mdb-tables, and a Node script kept in the source tree. Each tool runs through
 * RunCommand, which forks and connects the child's standard input, output and error to pipes, then
 * waits for it to end. Checked turns a nonzero exit into std::runtime_error carrying the tool's
 * standard error, so callers get either the output text or an exception.
 */
#include "support/jet_cross_check.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/test_env.h"

namespace dravo::testing {
namespace {

// Reads until end of file or a read error, then closes `fd`, so the caller hands the descriptor
// over for good.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // The child closes all six original pipe ends after duplicating them onto 0, 1 and 2. Without
    // this, the parent's reads would never see end of file while the child still held a write end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; 127 is then the exit code the parent reports.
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
  // Closing the write end gives the child end of file on standard input, even when `input` is
  // empty.
  close(in[1]);
  CommandResult result;
  // Standard output is read to its end before standard error is read at all.
  result.output = ReadAll(out[0]);
  result.errors = ReadAll(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports -1 rather than a code.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

namespace {

// Returns standard output only when the exit code is 0; otherwise the message names argv[0], the
// code and the tool's standard error.
std::string Checked(const std::vector<std::string>& argv) {
  CommandResult r = RunCommand(argv);
  if (r.exit_code != 0) {
    throw std::runtime_error(argv[0] + " failed with exit code " + std::to_string(r.exit_code) + ": " + r.errors);
  }
  return r.output;
}

}  // namespace

std::string MdbExport(const std::filesystem::path& file, const std::string& table,
                      const std::vector<std::string>& options) {
  // Options go between the tool name and the positional arguments. For example, options {"-H"}
  // give "mdb-export -H FILE TABLE".
  std::vector<std::string> argv = {"mdb-export"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file.string());
  argv.push_back(table);
  return Checked(argv);
}

std::string MdbTables(const std::filesystem::path& file) {
  return Checked({"mdb-tables", "-1", file.string()});
}

nlohmann::json MdbReaderDump(const std::filesystem::path& file, const std::string& table) {
  auto script = SourceDir() / "tests" / "support" / "jet_dump.mjs";
  // The script's standard output must be one JSON document; nlohmann::json::parse throws on
  // anything else.
  return nlohmann::json::parse(Checked({"node", script.string(), file.string(), table}));
}

}  // namespace dravo::testing
