// palcut: one palette for many .RAW images, from per-cell statistics that
// add up across images; its command line and its run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace palcut {

// What the command line asks for.
struct Options {
  std::int16_t color_count = 256;
  bool stats_only = false;  // -s: write the summed statistics, not a palette
  int refine = 0;           // -r[K]: the most iterations of the refinement, 0 for none
  std::string output_name;
  std::vector<std::string> inputs;
};

// Reads palcut [-N] [-r[K]] [-s] -oNAME input...; every error ends the run inside it.
Options parse_options(int argc, char** argv);

// The whole run: every input read and summed, then the output written
// through a temporary file beside it, renamed into place only when whole.
int palcut_main(int argc, char** argv);

}  // namespace palcut
