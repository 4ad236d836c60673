// The last step of palcut: the palette cut from the summed statistics, as
// the converter's median cut and box averages make it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cell_stats.h"
#include "common/color_record.h"

namespace palcut {

// The palette of at most `color_count` entries that the converter computes
// for an image with these statistics: median cut on the counts, each box's
// average from its cells' sums, the darkest entry at index 0; with `refine`
// above 0, then refined over the cells for at most that many iterations, as
// palvex -r refines it. `entries` is in search order, as the converter's
// representatives pass leaves it, and lives until the next call. The
// statistics must hold at least one pixel.
struct CutPalette {
  const palvex::ColorRecord* entries = nullptr;
  std::size_t count = 0;
};
CutPalette cut_palette(const CellStats& stats, std::int16_t color_count, int refine = 0);

}  // namespace palcut
