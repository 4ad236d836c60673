// The progress of a pass over the input, shown after its phase line while
// standard error is a terminal.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace palvex {

// How far a pass over the input has come, shown after its phase line while
// standard error is a terminal: "Histogramming... 42%". Nothing of it is
// written anywhere else, so output to a pipe or file stays line by line, nor
// on a terminal too narrow for the line and its figure, where each update
// would wrap.
namespace pass_progress {

// True when standard error is a terminal, so a pass may keep its line open.
bool on_terminal();

// Starts counting a pass that reads `total` bytes of the file. Its phase
// line `line`, without the newline, has just been written.
void begin(std::string line, std::uint64_t total);

// Counts bytes read from the file; cheap unless a percentage falls due.
void advance(std::uint64_t bytes);

// Ends the pass: the line reads `line` alone again, then the newline.
void end();

// Ends an open line where it stands, so text written next starts on a line
// of its own.
void break_line();

// For tests: the least time between two updates of the line (100 ms).
void set_interval(std::chrono::milliseconds interval);

}  // namespace pass_progress
}  // namespace palvex
