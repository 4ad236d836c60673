// Diagnostics for every stage and program: a line on standard error, the one
// fatal end of a run with its status, and the guard around a program's main.
#pragma once
#include <string_view>

namespace palvex {

// Writes one line to standard error, on a line of its own even in the middle
// of a pass. Standard output is flushed first and standard error after, so a
// shared terminal or pipe shows lines in the order they were written.
void report(std::string_view message);

// Every failure of a run ends here: the message, then the process ends with
// `status` (-1 is seen by the system as 255), unless a handler takes over.
[[noreturn]] void fatal(std::string_view message, int status);

// For tests and fuzzers: a handler that fatal calls with the status after
// the message, instead of exiting; it must not return (it throws or jumps).
using FatalHandler = void (*)(int status);
void set_fatal_handler(FatalHandler handler);

// A program's main: runs `body`, with a file-size limit showing as a failed
// write rather than a signal, and turns an exception that escapes it into a
// message and a status, so that none leaves main.
int guarded_main(int (*body)(int argc, char** argv), int argc, char** argv);

}  // namespace palvex
