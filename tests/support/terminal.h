// Running code with a pseudo-terminal as its standard input, output and error, and reading what
// a terminal would show of its output.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct TerminalRun {
  std::string bytes;  // everything written to the terminal, as the terminal received it
  int status = -1;    // exit status 0..255; -1 when the child did not exit
  int signal = 0;     // the signal that killed it, 0 if none
  bool timed_out = false;
};

// Runs `body` in a child process whose controlling terminal is a new pseudo-terminal, with
// standard input, output and error on it; the child exits with what body returns (or sooner, if
// body exits by itself). Killed with SIGKILL after `timeout`. Throws when no terminal can be had.
TerminalRun run_on_terminal(const std::function<int()>& body,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(60'000));

// The built program argv[0] (a path) run on a terminal in the directory cwd.
TerminalRun run_program_on_terminal(const std::vector<std::string>& argv, const std::string& cwd);

// The lines a terminal shows after receiving these bytes: printable characters overwrite the
// line from the cursor on, a carriage return takes the cursor to the start of the line and a
// newline to the next line. Trailing blanks are dropped, as a screen shows blanks and empty cells
// alike; a last line without a newline counts when it holds anything. Any other control
// character or escape sequence throws std::runtime_error, so output this model cannot judge
// fails the test.
std::vector<std::string> screen_lines(std::string_view bytes);

}  // namespace testsupport
