// Where the palette meets the lookup: the run's palette, from the box
// averages or from a palette file, and the nearest-color lookup made over it,
// with its table store sized once for the image the pixel pass will read.
#pragma once
#include <cstddef>
#include <vector>

#include "common/color_record.h"
#include "mapping/color_lookup.h"
#include "quantize/cell_sums.h"
#include "raw/raw_image.h"

namespace palvex {

// Sizes the lookups made next for `image`: their tables get what the pixel
// pass's buffers leave of the memory for answers.
void plan_lookup(const RawImage& image);

// The box averages into the palette store, then a new lookup over the
// stored palette; it lives until release_lookup or the end of the process.
ColorLookup* FindAverages();

// FindAverages with the palette refined over the cells' statistics (kCells
// of them, by cell number) for at most `max_iterations` before the lookup is
// made.
ColorLookup* FindRefinedAverages(const CellSums* cells, int max_iterations);

// In place of the median cut and FindAverages: a palette read from a file,
// in search order, each index its place in the GIF color table (every place
// below its size once, as read_palette_file returns them), stored as the
// run's palette, and a new lookup over it.
ColorLookup* install_palette(const std::vector<ColorRecord>& entries);

// Releases the lookup and forgets the plan.
void release_lookup();

// For tests: the memory of the pixel pass's buffers and the lookup's tables
// together, by default ColorLookup::kTableBudget; lowered, whole conversions
// answer from candidate lists.
void set_answer_memory(std::size_t bytes);

}  // namespace palvex
