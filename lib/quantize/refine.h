// Palette refinement: after the box averages, Lloyd iterations over the cell
// statistics move each entry to the mean of the cells nearest it. Integer
// arithmetic and fixed tie rules give every machine the same palette.
#pragma once
#include <cstddef>

#include "common/color_record.h"
#include "quantize/cell_sums.h"

namespace palvex {

// Refines `palette` (`n` entries, 1 to 256, in search order as the palette
// store holds a computed palette: position p holds index n-1-p) over the
// statistics of every cell (kCells of them, by cell number; each channel sum
// at most 255 times the cell's count, at most 2^55 pixels in all). Another
// `n` leaves the palette as it is and returns 0.
//
// Each iteration assigns every occupied cell to the entry nearest its mean
// (ties to the lowest position) and moves each entry to the rounded mean of
// its cells; an entry left without cells, or doubling an earlier one, moves to
// the mean of the cell worst served. It stops when nothing moves or after
// `max_iterations` (none when it is 0 or less). The palette returned is the
// one of least total cell error seen, the start included, so it is never
// worse than the start. Each position keeps its index; at the end the
// darkest color trades places with index 0's, as the box averages order
// them. Returns the number of iterations run.
int refine_palette(const CellSums* cells, ColorRecord* palette, std::size_t n, int max_iterations);

// The palette store's palette refined so, in place; returns the iterations.
int refine_stored_palette(const CellSums* cells, int max_iterations);

}  // namespace palvex
