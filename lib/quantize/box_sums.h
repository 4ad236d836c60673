// The second pass: adds each pixel's channels to the sums of its cell's box,
// after the median cut and before the box averages. Holds the run's box list
// and the map from cells to boxes.
#pragma once
#include <cstdint>

#include "common/cell_table.h"
#include "quantize/cell_sums.h"
#include "quantize/median_cut.h"

namespace palvex {

class ColorBox;

// The box that owns each cell.
using CellBoxMap = CellTable<ColorBox*>;

// The median cut's list, handed over by the run sequence; the list held
// before is released. After the box averages the box at list position i
// has palette index i and the head holds the darkest color.
void set_box_list(BoxList head);
BoxList box_list_head();

// Maps every cell of every box in the list to its box.
void build_cell_box_map();
// For tests: the map, null before build_cell_box_map.
const CellBoxMap* cell_box_map();

// The pass's callback: adds each pixel's channels to the sums of its cell's
// box.
void accumulate(std::uint16_t row, const std::uint8_t* red, const std::uint8_t* green,
                const std::uint8_t* blue, std::uint16_t width);
// The same for a whole cell's pixels at once, from their count and channel
// sums, for statistics summed elsewhere; the cell lies in a box.
void accumulate_cell(unsigned red, unsigned green, unsigned blue, std::int64_t count,
                     std::int64_t red_sum, std::int64_t green_sum, std::int64_t blue_sum);

// The pass for a palette that is refined next: its callback adds each
// pixel's channels to its cell's count and sums instead, and
// add_cell_sums_to_boxes then gives every box the sums of its cells, the
// very sums accumulate would have given. start_cell_sums makes the table,
// which lives until reset_box_sums.
void start_cell_sums();
void accumulate_by_cell(std::uint16_t row, const std::uint8_t* red, const std::uint8_t* green,
                        const std::uint8_t* blue, std::uint16_t width);
// The cells' statistics summed by the pass, by cell number, after
// add_cell_sums_to_boxes.
const CellSums* cell_sums();
void add_cell_sums_to_boxes();
// Releases the cells' table before reset_box_sums.
void release_cell_sums();

// Every occupied cell of `table` (kCells of them, by cell number) added to
// its box with accumulate_cell. A cell in no box (only an input changed
// since the histogram was taken has one) ends the run ("Bad input file.",
// status 1).
void accumulate_cell_table(const CellSums* table);

// Releases the list, its boxes, the maps and the cell sums.
void reset_box_sums();

}  // namespace palvex
