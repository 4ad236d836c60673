// The palette from the summed statistics: the cell counts as the
// converter's histogram, the cell sums as its box sums.
#include "cut.h"

#include <memory>
#include <new>

#include "common/cells.h"
#include "common/diagnostics.h"
#include "quantize/box_averages.h"
#include "quantize/box_sums.h"
#include "quantize/histogram.h"
#include "quantize/median_cut.h"
#include "quantize/palette_store.h"
#include "quantize/refine.h"

namespace palcut {

CutPalette cut_palette(const CellStats& stats, std::int16_t color_count, int refine) {
  palvex::reset_representatives();
  std::unique_ptr<palvex::Histogram> histogram(new (std::nothrow) palvex::Histogram);
  if (!histogram) palvex::fatal("Out of memory allocating histogram\n", 1);
  for (unsigned r = 0; r < palvex::kCellsPerAxis; ++r)
    for (unsigned g = 0; g < palvex::kCellsPerAxis; ++g)
      for (unsigned b = 0; b < palvex::kCellsPerAxis; ++b)
        histogram->cells.at(r, g, b) =
            static_cast<std::int64_t>(stats.cell(palvex::cell_at(r, g, b)).count);

  palvex::set_box_list(palvex::median_cut(*histogram, color_count));
  palvex::build_cell_box_map();
  // A box's sums are the sums of its cells', in whatever order they are added.
  palvex::accumulate_cell_table(stats.table());
  histogram.reset();
  palvex::find_box_averages();
  if (refine > 0) palvex::refine_stored_palette(stats.table(), refine);

  return CutPalette{palvex::palette(), palvex::palette_size()};
}

}  // namespace palcut
