// The progress of a pass over the input: the percentage after the phase line.
#include "common/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <utility>

namespace palvex::pass_progress {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// One pass at a time. `due` is the byte count at which the next whole
// percent is reached; the clock is read only then, at most 100 times a pass.
struct Pass {
  bool open = false;
  std::string line;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::uint64_t due = kNever;
  std::uint64_t percent = 0;      // last one shown
  std::size_t suffix = 0;         // characters shown after the line
  Clock::time_point last_update;  // when the line last changed
};
Pass pass;
Clock::duration interval = std::chrono::milliseconds(100);

void write(const std::string& text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Whether the line with its widest figure, " 100%", fits the terminal with a
// column to spare: a line that reaches the last column wraps on some
// terminals, and every update would then leave a row behind. The terminal is
// asked each time, as it may be resized; a width it does not know counts as
// wide enough.
bool figure_fits(const std::string& line) {
  winsize size{};
  if (::ioctl(::fileno(stderr), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return true;
  return line.size() + 5 < size.ws_col;
}

// Bytes at which `percent` whole percent of the pass have been read.
std::uint64_t bytes_at(std::uint64_t percent) { return (percent * pass.total + 99) / 100; }

void update() {
  const std::uint64_t percent = pass.done >= pass.total ? 100 : pass.done * 100 / pass.total;
  const Clock::time_point now = Clock::now();
  if (percent > pass.percent && now - pass.last_update >= interval && figure_fits(pass.line)) {
    // The carriage return rewrites the line in place; the figure only
    // grows, so nothing of the one before can show behind it.
    std::string text = "\r";
    text.append(pass.line).append(" ").append(std::to_string(percent)).append("%");
    write(text);
    pass.suffix = text.size() - 1 - pass.line.size();
    pass.percent = percent;
    pass.last_update = now;
  }
  pass.due = percent >= 100 ? kNever : bytes_at(percent + 1);
}

}  // namespace

// The stream written to decides, not descriptor 2: a caller may have put a
// stream of its own in place of stderr.
bool on_terminal() {
  const int fd = ::fileno(stderr);
  return fd >= 0 && ::isatty(fd) == 1;
}

void begin(std::string line, std::uint64_t total) {
  pass = Pass{};
  pass.open = true;
  pass.line = std::move(line);
  pass.total = total;
  pass.due = total == 0 ? kNever : bytes_at(1);
  pass.last_update = Clock::now();
}

void advance(std::uint64_t bytes) {
  pass.done += bytes;
  if (pass.done >= pass.due) update();
}

void end() {
  if (!pass.open) return;
  // Blanks over the figure rather than an erase sequence, which not every
  // terminal knows.
  std::string text;
  if (pass.suffix != 0) text.append("\r").append(pass.line).append(pass.suffix, ' ');
  write(text.append("\n"));
  pass = Pass{};
}

void break_line() {
  if (!pass.open) return;
  write("\n");
  pass = Pass{};
}

void set_interval(std::chrono::milliseconds new_interval) { interval = new_interval; }

}  // namespace palvex::pass_progress
