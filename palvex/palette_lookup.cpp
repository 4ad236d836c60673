// Where the palette meets the lookup: the run's palette and the nearest-color
// lookup made over it, its table store sized once for the pixel pass.
#include "palette_lookup.h"

#include <memory>

#include "mapping/pixel_pass.h"
#include "quantize/box_averages.h"
#include "quantize/palette_store.h"
#include "quantize/refine.h"

namespace palvex {
namespace {

std::size_t answer_memory = ColorLookup::kTableBudget;
std::size_t table_budget = ColorLookup::kTableBudget;
std::unique_ptr<ColorLookup> lookup_owner;

ColorLookup* make_lookup() {
  lookup_owner = std::make_unique<ColorLookup>(palette(), static_cast<std::int16_t>(palette_size()),
                                               table_budget);
  return lookup_owner.get();
}

}  // namespace

void plan_lookup(const RawImage& image) {
  const std::size_t buffers = pixel_pass_bytes(image);
  table_budget = answer_memory > buffers ? answer_memory - buffers : 0;
}

ColorLookup* FindAverages() {
  find_box_averages();
  return make_lookup();
}

ColorLookup* FindRefinedAverages(const CellSums* cells, int max_iterations) {
  find_box_averages();
  refine_stored_palette(cells, max_iterations);
  return make_lookup();
}

ColorLookup* install_palette(const std::vector<ColorRecord>& entries) {
  store_palette(entries.data(), entries.size());
  return make_lookup();
}

void release_lookup() {
  lookup_owner.reset();
  table_budget = answer_memory;
}

void set_answer_memory(std::size_t bytes) { answer_memory = table_budget = bytes; }

}  // namespace palvex
