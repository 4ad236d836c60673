#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "cell_table.h"
#include "color_record.h"
#include "median_cut.h"

namespace palvex {

class ColorBox;
class ColorLookup;

// The box that owns each cell.
using CellBoxMap = CellTable<ColorBox*>;

// Palette colors by index, zero past the last index in use; the GIF color
// table is written from their low bytes.
struct ColorMap {
  std::array<std::int16_t, 256> red{};
  std::array<std::int16_t, 256> green{};
  std::array<std::int16_t, 256> blue{};
};

// The median cut's list, handed over by the run sequence; the list held
// before is released. After FindAverages the box at list position i has
// palette index i and the head holds the darkest color.
void set_box_list(BoxList head);
BoxList box_list_head();

// What the pass builds, for the GIF writer and for tests; each lives until
// reset_representatives or the end of the process.
const ColorMap& color_map();
// One entry per box, from the highest palette index down to index 0; its
// order decides ties in the nearest-color search. Null before FindAverages.
const ColorRecord* palette();
// Its number of entries; 0 before FindAverages.
std::size_t palette_size();
// Null before build_cell_box_map.
const CellBoxMap* cell_box_map();
// The palette entry at index 0, the darkest color of a computed palette;
// only after FindAverages or install_palette.
ColorRecord darkest_entry();

void build_cell_box_map();
// The second pass: adds each pixel's channels to the sums of its cell's box.
void accumulate(std::uint16_t row, const std::uint8_t* red, const std::uint8_t* green,
                const std::uint8_t* blue, std::uint16_t width);
// The same for a whole cell's pixels at once, from their count and channel
// sums, for statistics summed elsewhere; the cell lies in a box.
void accumulate_cell(unsigned red, unsigned green, unsigned blue, std::int64_t count,
                     std::int64_t red_sum, std::int64_t green_sum, std::int64_t blue_sum);
// Averages, indices (darkest at 0 and at the head), ColorMap and palette;
// returns a new lookup over the palette.
ColorLookup* FindAverages();

// In place of the median cut and FindAverages: a palette read from a file,
// in search order, each index its place in the GIF color table (every place
// below its size once, as read_palette_file returns them). Fills the
// ColorMap and the palette and returns a new lookup over the palette.
ColorLookup* install_palette(const std::vector<ColorRecord>& entries);

// Releases everything above and zeroes the ColorMap, so that a later
// conversion in the same process starts from nothing.
void reset_representatives();

}  // namespace palvex
