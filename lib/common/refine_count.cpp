// The -r option of palvex and palcut: the most iterations of the refinement.
#include "common/refine_count.h"

#include "common/diagnostics.h"

namespace palvex {

int parse_refine_count(const std::string& arg) {
  if (arg.size() == 2) return kDefaultRefineIterations;
  int count = 0;
  for (std::size_t k = 2; k < arg.size(); ++k) {
    if (arg[k] < '0' || arg[k] > '9') fatal("Bad command-line option " + arg.substr(1) + "\n", 2);
    if (count <= kMaxRefineIterations) count = count * 10 + (arg[k] - '0');
  }
  if (count < 1 || count > kMaxRefineIterations)
    fatal("Refinement iterations out of range: " + arg.substr(2) + "\n", 2);
  return count;
}

}  // namespace palvex
