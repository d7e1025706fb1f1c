#pragma once
// The program's command line and console, the same for every system's main().
#include <string>
#include <vector>

namespace dravo::platform {

// The command-line arguments as UTF-8, the program's text encoding. On POSIX these are main's
// own; on Windows main's are in the ANSI code page, which cannot hold every character (a path
// in Devanagari), so they are taken from the wide command line instead.
class CommandLine {
 public:
  CommandLine(int argc, char** argv);
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  int argc() const { return static_cast<int>(arguments_.size()); }
  // Null-terminated like main's; valid as long as this object.
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
};

// On Windows dravo.exe is a GUI program (no console window opens when it starts at log-on),
// so it has no console of its own: its standard output and error go to the console of the
// command prompt that started it, if any, unless they were redirected. A console shows the
// program's text as UTF-8 while the program runs. Nothing on POSIX.
void UseParentConsole();

// For the console view (--headless): when the program still has no console (started from the
// desktop or at log-on), opens one, so that it shows the status and Ctrl+C and closing it end
// the program. Nothing on POSIX, where the process keeps the terminal it was started from.
void EnsureConsole();

// Reads one line of standard input, without its line end (a password). When standard input is
// a console (a terminal), first prints `prompt` to standard error and does not show what is
// typed; from a pipe or a file it reads the line as it is, with no prompt.
std::string ReadSecretLine(const std::string& prompt);

}  // namespace dravo::platform
