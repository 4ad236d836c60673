// The palette store: the run's palette, its color map and its darkest entry,
// written in one place, by the box averages or from a palette file, and read
// by the lookup's maker and the GIF writer.
#pragma once
#include <cstddef>

#include "common/color_map.h"
#include "common/color_record.h"

namespace palvex {

// Makes `entries` (`count` of them, 1 to 256, in search order, each index
// its place in the GIF color table, every place below `count` once) the
// run's palette, and fills the ColorMap from them; the rest of the map is
// zero.
void store_palette(const ColorRecord* entries, std::size_t count);

// What the store holds; each lives until reset_palette_store or the end of
// the process.
const ColorMap& color_map();
// One entry per palette color, in search order: its order decides ties in
// the nearest-color search. Null before store_palette.
const ColorRecord* palette();
// Its number of entries; 0 before store_palette.
std::size_t palette_size();
// The palette entry at index 0, the darkest color of a computed palette;
// the default record before store_palette.
ColorRecord darkest_entry();

// Releases the palette and zeroes the ColorMap.
void reset_palette_store();

}  // namespace palvex
