/*
 * Prints messages to stderr and ends the run, giving an installed handler the first chance to
 * leave by throwing.
 */
#include "fatal.h"

#include <cstdio>
#include <cstdlib>

#include "progress.h"

namespace palvex {
namespace {
FatalHandler fatal_handler = nullptr;
}

void report(std::string_view message) {
  pass_progress::break_line();
  std::fflush(stdout);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
}

void fatal(std::string_view message, int status) {
  report(message);
  if (fatal_handler != nullptr) fatal_handler(status);
  // A status of -1 exits with 255.
  std::exit(status & 0xFF);
}

void set_fatal_handler(FatalHandler handler) { fatal_handler = handler; }

}  // namespace palvex
