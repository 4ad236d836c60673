// The -N option of palvex and palcut: the number of palette colors asked for.
#include "common/color_count.h"

#include "common/diagnostics.h"

namespace palvex {

std::int16_t parse_color_count(const std::string& arg) {
  int count = 0;
  for (std::size_t k = 1; k < arg.size() && arg[k] >= '0' && arg[k] <= '9'; ++k) {
    count = count * 10 + (arg[k] - '0');
    if (count > 256) break;  // out of range whatever follows
  }
  if (count > 256) fatal("Color count out of range: " + arg.substr(1) + "\n", 2);
  if (count != 0 && (count & (count - 1)) != 0)
    fatal("Color count must be power of 2 for GIF format.\n", 3);
  return static_cast<std::int16_t>(count);
}

}  // namespace palvex
