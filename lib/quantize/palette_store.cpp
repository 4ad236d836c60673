// The palette store: the run's palette, its color map and its darkest entry,
// written in one place, by the box averages or from a palette file.
#include "quantize/palette_store.h"

#include <algorithm>
#include <memory>
#include <new>

#include "common/diagnostics.h"

namespace palvex {
namespace {

// One palette per run.
struct PaletteStore {
  ColorMap color_map;
  std::unique_ptr<ColorRecord[]> palette;
  std::size_t palette_size = 0;
};
PaletteStore store;

}  // namespace

void store_palette(const ColorRecord* entries, std::size_t count) {
  store.color_map = ColorMap{};
  for (std::size_t p = 0; p < count; ++p) {
    const ColorRecord& entry = entries[p];
    store.color_map.red[entry.index] = entry.red;
    store.color_map.green[entry.index] = entry.green;
    store.color_map.blue[entry.index] = entry.blue;
  }
  store.palette.reset(new (std::nothrow) ColorRecord[count]);
  if (!store.palette) fatal("Out of memory allocating palette\n", 1);
  std::copy(entries, entries + count, store.palette.get());
  store.palette_size = count;
}

const ColorMap& color_map() { return store.color_map; }
const ColorRecord* palette() { return store.palette.get(); }
std::size_t palette_size() { return store.palette_size; }

// The box averages put it last in the palette; a palette from a file may
// hold it anywhere.
ColorRecord darkest_entry() {
  for (std::size_t p = store.palette_size; p-- > 0;)
    if (store.palette[p].index == 0) return store.palette[p];
  return ColorRecord();
}

void reset_palette_store() { store = PaletteStore{}; }

}  // namespace palvex
