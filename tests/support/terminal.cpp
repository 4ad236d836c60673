// Running code on a pseudo-terminal, and the screen model that reads what it wrote.
#include "support/terminal.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace testsupport {

TerminalRun run_on_terminal(const std::function<int()>& body, std::chrono::milliseconds timeout) {
  // Unwritten output of this process would otherwise be flushed by the child onto its terminal.
  std::fflush(nullptr);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (pid == 0) {
    const int status = body();
    std::fflush(nullptr);
    // _exit skips the exit handlers and static destructors this child copied from the parent,
    // hence the explicit flush before it.
    _exit(status);
  }

  TerminalRun run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    struct pollfd fd = {master, POLLIN, 0};
    // The wait is measured from one fixed deadline, so a child that keeps printing cannot extend
    // it. A negative timeout would make poll wait forever, so a passed deadline counts as 0.
    const int ready = poll(&fd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      kill(pid, SIGKILL);
      run.timed_out = true;
      break;
    }
    char chunk[4096];
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n > 0) {
      run.bytes.append(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed its side: everything has been read
    }
  }
  // Reaping waits until the reading is over: a child with more output than the terminal buffers
  // would block in its write and not exit.
  close(master);

  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
  // One of the two holds for an ended child; the other field keeps its default, so a killed child
  // has status -1.
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
  return run;
}

TerminalRun run_program_on_terminal(const std::vector<std::string>& argv, const std::string& cwd) {
  if (argv.empty()) throw std::invalid_argument("run_program_on_terminal: empty argv");
  // Built before the fork: the child makes no allocation.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  // These point into args, which must stay unchanged until execv; the null entry ends the list.
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return run_on_terminal([&]() {
    if (chdir(cwd.c_str()) != 0) return 126;
    execv(pointers[0], pointers.data());
    return 127;
  });
}

std::vector<std::string> screen_lines(std::string_view bytes) {
  // There is at least one line throughout, so back() is valid even for empty input.
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (const char ch : bytes) {
    std::string& line = lines.back();
    if (ch == '\r') {
      column = 0;
    } else if (ch == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) {
      // column never exceeds the line's length, so push_back writes exactly at the cursor. After
      // "abc\r", X replaces the a: "Xbc".
      if (column < line.size())
        line[column] = ch;
      else
        line.push_back(ch);
      ++column;
    } else {
      throw std::runtime_error("screen_lines: control character " +
                               std::to_string(static_cast<unsigned char>(ch)) + " in output");
    }
  }
  // For an all-blank line npos + 1 wraps to 0 and everything is erased.
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  // Drops one line at most: "ab\n\n" gives "ab" and "".
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace testsupport
