// palvex's program: the command line and the run sequence, where the stages
// meet: histogram, median cut, averages, lookup, pixel pass and GIF writer.
#pragma once
#include <cstdint>
#include <string>

namespace palvex {

// Reads palvex [-N] [-d | -s] [-r[K]] [-ifilename] [-ofilename]
// [-pfilename] rootname. Returns only when the input and output names are
// set; `dither` is kNoDiffusion, kDiffusion (-d) or kStableDiffusion (-s);
// `palette_name` stays empty without -p, `refine` is 0 without -r and else
// the most iterations of the refinement. Every error ends the run inside it.
void parse_options(int argc, char** argv, std::string& input_name, std::string& output_name,
                   std::string& palette_name, std::int16_t& dither, std::int16_t& color_count,
                   int& refine);

// The whole conversion, from the command line to the GIF file put in place;
// or, for --help or --version anywhere on the command line, that text alone.
int palvex_main(int argc, char** argv);

// For tests: a hook called with each progress line's phase name right after
// the line is written, so that a test can change the input between passes.
using PhaseHook = void (*)(const char* phase);
void set_phase_hook(PhaseHook hook);

}  // namespace palvex
