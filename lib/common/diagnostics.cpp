// Diagnostics: report, fatal and its handler, and the guard around main.
#include "common/diagnostics.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "common/progress.h"

namespace palvex {
namespace {
// Shared by the whole process; while null, fatal exits.
FatalHandler fatal_handler = nullptr;
}

void report(std::string_view message) {
  // Also closes the open pass, so a later end() adds no second newline.
  pass_progress::break_line();
  std::fflush(stdout);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
}

void fatal(std::string_view message, int status) {
  report(message);
  // Runs after the message is flushed, so a handler that throws or jumps loses no output.
  if (fatal_handler != nullptr) fatal_handler(status);
  std::exit(status & 0xFF);
}

void set_fatal_handler(FatalHandler handler) { fatal_handler = handler; }

int guarded_main(int (*body)(int argc, char** argv), int argc, char** argv) {
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return body(argc, argv);
  } catch (const std::bad_alloc&) {
    // Must precede the std::exception handler, which would otherwise catch bad_alloc as its base
    // class.
    report("Out of memory\n");
    return 2;
  } catch (const std::exception& e) {
    report(std::string("Internal error: ") + e.what() + "\n");
    return 255;
  }
}

}  // namespace palvex
