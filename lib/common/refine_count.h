// The -r option of palvex and palcut: palette refinement, and the most
// iterations it may take.
#pragma once
#include <string>

namespace palvex {

// Iterations of -r without a number: enough for nearly all of the gain on
// every image measured (bench/RESULTS.md), a few milliseconds on real images.
inline constexpr int kDefaultRefineIterations = 20;
inline constexpr int kMaxRefineIterations = 1000;

// The bound of a -r option `arg`: -r alone gives kDefaultRefineIterations,
// -rK gives K. Ends the run on K outside 1 to kMaxRefineIterations
// ("Refinement iterations out of range: K", status 2) and on anything but
// digits after the r ("Bad command-line option ARG", status 2).
int parse_refine_count(const std::string& arg);

}  // namespace palvex
