// The -N option of palvex and palcut: the number of palette colors asked for.
#pragma once
#include <cstdint>
#include <string>

namespace palvex {

// The count of a -N option `arg`: the digits after the '-', up to the first
// character that is not one. Ends the run on a count over 256 ("Color count
// out of range: N", status 2) or one that is not 0 or a power of 2 ("Color
// count must be power of 2 for GIF format.", status 3); 0 and 1 are
// returned for the caller to judge.
std::int16_t parse_color_count(const std::string& arg);

}  // namespace palvex
