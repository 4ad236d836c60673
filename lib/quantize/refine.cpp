// Palette refinement: Lloyd iterations over the cell statistics, between the
// box averages and the palette store. Every step is integer arithmetic with
// a fixed tie rule, so the palette depends on the statistics alone.
#include "quantize/refine.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "common/cells.h"
#include "common/diagnostics.h"
#include "quantize/palette_store.h"

namespace palvex {
namespace {

__extension__ using Int128 = __int128;
__extension__ using Uint128 = unsigned __int128;

constexpr std::size_t kMaxEntries = 256;

// Cell means are held in sixteenths of a channel unit, the precision at
// which a cell's nearest entry is chosen: a squared distance over three
// channels then fits an int32 (3 * 4080^2 < 2^26).
constexpr std::int32_t kScale = 16;
constexpr std::int32_t kMaxMean = 255 * kScale;

// sum / count in sixteenths, rounded half up: 16q + round(16r / count), so
// 16 * sum is never formed. The clamp only matters for sums past 255 per
// pixel, which no image gives; it keeps the distances in an int32 anyway.
std::int32_t fixed_mean(std::uint64_t sum, std::uint64_t count) {
  const std::uint64_t q = sum / count, r = sum % count;
  const std::uint64_t mean = 16 * q + (32 * r + count) / (2 * count);
  return static_cast<std::int32_t>(std::min<std::uint64_t>(mean, kMaxMean));
}

// sum / count rounded to a channel value, half up; r >= count - r is
// 2r >= count without the doubling's overflow.
std::uint8_t rounded_mean(std::uint64_t sum, std::uint64_t count) {
  const std::uint64_t q = sum / count, r = sum % count;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(q + (r >= count - r ? 1 : 0), 255));
}

ColorRecord mean_color(const CellSums& sums) {
  return ColorRecord(rounded_mean(sums.red, sums.count), rounded_mean(sums.green, sums.count),
                     rounded_mean(sums.blue, sums.count));
}

void set_color(ColorRecord& entry, const ColorRecord& color) {
  entry.red = color.red;
  entry.green = color.green;
  entry.blue = color.blue;
}

// An occupied cell: its mean in sixteenths, its number, and the entry it was
// last assigned to with the squared distance to it.
struct Cell {
  std::int32_t red = 0;
  std::int32_t green = 0;
  std::int32_t blue = 0;
  std::int32_t distance = 0;
  std::uint16_t number = 0;
  std::uint16_t nearest = 0;
};

// A cell that an entry without cells may move to: the worst served first,
// of equal error the lowest cell number.
struct Candidate {
  Uint128 error = 0;
  std::uint32_t cell = 0;
};
bool served_better(const Candidate& a, const Candidate& b) {
  return a.error < b.error || (a.error == b.error && a.cell > b.cell);
}

class Refiner {
 public:
  Refiner(const CellSums* cells, std::size_t n) : sums_(cells), n_(n) {
    for (std::size_t i = 0; i < kCells; ++i) occupied_ += cells[i].count != 0 ? 1 : 0;
    cells_.reset(new (std::nothrow) Cell[occupied_ + 1]);
    candidates_.reset(new (std::nothrow) Candidate[occupied_ + 1]);
    if (!cells_ || !candidates_) fatal("Out of memory refining the palette\n", 1);
    std::size_t k = 0;
    for (std::size_t i = 0; i < kCells; ++i) {
      const CellSums& s = cells[i];
      if (s.count == 0) continue;
      Cell& c = cells_[k++];
      c.red = fixed_mean(s.red, s.count);
      c.green = fixed_mean(s.green, s.count);
      c.blue = fixed_mean(s.blue, s.count);
      c.number = static_cast<std::uint16_t>(i);
    }
  }

  // Assigns every occupied cell to the entry of `colors` nearest its mean,
  // ties to the lowest position, and sums each entry's cells. With
  // `previous`, the cells hold an assignment to the palette before, whose
  // entry bounds the search. Returns the palette's total cell error.
  Int128 assign(const ColorRecord* colors, bool previous);

  // The palette after `colors`, from the assignment just made.
  void update(const ColorRecord* colors, ColorRecord* next);

 private:
  const CellSums* sums_;
  std::size_t n_;
  std::size_t occupied_ = 0;
  std::unique_ptr<Cell[]> cells_;
  std::unique_ptr<Candidate[]> candidates_;
  CellSums totals_[kMaxEntries];
  // The entries by red, then position, scaled like the means: the search
  // walks out from a cell's red and stops where red alone is too far.
  std::int32_t red_[kMaxEntries] = {};
  std::int32_t green_[kMaxEntries] = {};
  std::int32_t blue_[kMaxEntries] = {};
  std::uint16_t position_[kMaxEntries] = {};
  // For each red mean, the first entry in red order at least that red.
  std::uint16_t first_[kMaxMean + 1] = {};
};

Int128 Refiner::assign(const ColorRecord* colors, bool previous) {
  std::uint16_t order[kMaxEntries];
  for (std::size_t p = 0; p < n_; ++p) order[p] = static_cast<std::uint16_t>(p);
  std::sort(order, order + n_, [colors](std::uint16_t a, std::uint16_t b) {
    return colors[a].red < colors[b].red || (colors[a].red == colors[b].red && a < b);
  });
  for (std::size_t k = 0; k < n_; ++k) {
    const ColorRecord& e = colors[order[k]];
    red_[k] = kScale * e.red;
    green_[k] = kScale * e.green;
    blue_[k] = kScale * e.blue;
    position_[k] = order[k];
  }
  std::size_t k = 0;
  for (std::int32_t v = 0; v <= kMaxMean; ++v) {
    while (k < n_ && red_[k] < v) ++k;
    first_[v] = static_cast<std::uint16_t>(k);
  }
  std::fill(totals_, totals_ + n_, CellSums{});

  const auto n = static_cast<std::uint16_t>(n_);
  for (std::size_t i = 0; i < occupied_; ++i) {
    Cell& c = cells_[i];
    std::int32_t best = std::numeric_limits<std::int32_t>::max();
    std::uint16_t nearest = n;  // no entry yet: any entry wins a tie with it
    if (previous) {
      const ColorRecord& e = colors[c.nearest];
      const std::int32_t dr = kScale * e.red - c.red, dg = kScale * e.green - c.green,
                         db = kScale * e.blue - c.blue;
      best = dr * dr + dg * dg + db * db;
      nearest = c.nearest;
    }
    const auto consider = [&](std::size_t j, std::int32_t red_term) {
      const std::int32_t dg = green_[j] - c.green, db = blue_[j] - c.blue;
      const std::int32_t d = red_term + dg * dg + db * db;
      if (d < best || (d == best && position_[j] < nearest)) {
        best = d;
        nearest = position_[j];
      }
    };
    // Red order: past the first entry whose red term alone is above the
    // best, every further one is farther still. An equal red term may yet
    // tie, so only a greater one stops the walk.
    const std::size_t start = first_[c.red];
    for (std::size_t j = start; j < n_; ++j) {
      const std::int32_t dr = red_[j] - c.red;
      if (dr * dr > best) break;
      consider(j, dr * dr);
    }
    for (std::size_t j = start; j-- > 0;) {
      const std::int32_t dr = c.red - red_[j];
      if (dr * dr > best) break;
      consider(j, dr * dr);
    }
    c.nearest = nearest;
    c.distance = best;
    const CellSums& s = sums_[c.number];
    CellSums& t = totals_[nearest];
    t.count += s.count;
    t.red += s.red;
    t.green += s.green;
    t.blue += s.blue;
  }

  // Per entry, the sum over its cells of count * |e|^2 - 2 (e . S): the
  // cells' own sum of |p|^2 is the same for every palette and left out.
  Int128 error = 0;
  for (std::size_t p = 0; p < n_; ++p) {
    const CellSums& t = totals_[p];
    const std::int64_t r = colors[p].red, g = colors[p].green, b = colors[p].blue;
    error += static_cast<Int128>(t.count) * (r * r + g * g + b * b) -
             2 * (static_cast<Int128>(t.red) * r + static_cast<Int128>(t.green) * g +
                  static_cast<Int128>(t.blue) * b);
  }
  return error;
}

void Refiner::update(const ColorRecord* colors, ColorRecord* next) {
  // Each entry with cells moves to their mean; one without cells, or one
  // landing on the color of an earlier entry with cells, is empty.
  bool empty[kMaxEntries];
  std::size_t placed = 0;
  ColorRecord placed_colors[kMaxEntries];
  bool any_empty = false;
  for (std::size_t p = 0; p < n_; ++p) {
    next[p] = colors[p];
    empty[p] = totals_[p].count == 0;
    if (!empty[p]) {
      const ColorRecord mean = mean_color(totals_[p]);
      empty[p] = std::any_of(placed_colors, placed_colors + placed,
                             [&mean](const ColorRecord& c) { return c.matches(mean); });
      if (!empty[p]) {
        set_color(next[p], mean);
        placed_colors[placed++] = mean;
      }
    }
    any_empty = any_empty || empty[p];
  }
  if (!any_empty) return;

  // In position order, each empty entry takes the cell of largest weighted
  // error under this assignment, passing over cells already taken and cells
  // whose mean is the color of an entry already placed; with none left, it
  // keeps its color. The candidates only shrink, so one heap serves all.
  for (std::size_t i = 0; i < occupied_; ++i) {
    const Cell& c = cells_[i];
    candidates_[i] = {
        static_cast<Uint128>(sums_[c.number].count) * static_cast<std::uint32_t>(c.distance),
        c.number};
  }
  Candidate* const begin = candidates_.get();
  Candidate* end = begin + occupied_;
  std::make_heap(begin, end, served_better);
  for (std::size_t p = 0; p < n_; ++p) {
    if (!empty[p]) continue;
    while (begin != end) {
      std::pop_heap(begin, end, served_better);
      --end;
      const ColorRecord mean = mean_color(sums_[end->cell]);
      if (std::none_of(placed_colors, placed_colors + placed,
                       [&mean](const ColorRecord& c) { return c.matches(mean); })) {
        set_color(next[p], mean);
        placed_colors[placed++] = mean;
        break;
      }
    }
  }
}

bool same_colors(const ColorRecord* a, const ColorRecord* b, std::size_t n) {
  for (std::size_t p = 0; p < n; ++p)
    if (!a[p].matches(b[p])) return false;
  return true;
}

// The darkest entry's color goes to index 0 and index 0's to its place, as
// the box averages order them: lowest luminance, ties to the lowest index.
void darkest_to_index_zero(ColorRecord* palette, std::size_t n) {
  std::size_t darkest = 0, zero = n;
  for (std::size_t p = 0; p < n; ++p) {
    const ColorRecord& e = palette[p];
    const auto luminance = static_cast<std::uint16_t>(77 * e.red + 151 * e.green + 28 * e.blue);
    const ColorRecord& d = palette[darkest];
    const auto lowest = static_cast<std::uint16_t>(77 * d.red + 151 * d.green + 28 * d.blue);
    if (luminance < lowest || (luminance == lowest && e.index < d.index)) darkest = p;
    if (e.index == 0) zero = p;
  }
  if (zero == n || zero == darkest) return;
  const ColorRecord dark = palette[darkest];
  set_color(palette[darkest], palette[zero]);
  set_color(palette[zero], dark);
}

}  // namespace

int refine_palette(const CellSums* cells, ColorRecord* palette, std::size_t n, int max_iterations) {
  if (n == 0 || n > kMaxEntries) return 0;
  ColorRecord current[kMaxEntries], next[kMaxEntries], best[kMaxEntries];
  std::copy(palette, palette + n, current);
  std::copy(palette, palette + n, best);
  int iterations = 0;
  if (max_iterations > 0) {
    Refiner refiner(cells, n);
    Int128 least = 0;
    for (bool previous = false; iterations < max_iterations; previous = true) {
      const Int128 error = refiner.assign(current, previous);
      // Lloyd steps on rounded means, and the moves of empty entries, can
      // raise the error: the palette kept is the least seen, the start
      // unless another is strictly better.
      if (iterations == 0 || error < least) {
        least = error;
        std::copy(current, current + n, best);
      }
      ++iterations;
      refiner.update(current, next);
      if (same_colors(current, next, n)) break;
      std::copy(next, next + n, current);
      if (iterations == max_iterations && refiner.assign(current, true) < least)
        std::copy(current, current + n, best);
    }
  }
  darkest_to_index_zero(best, n);
  std::copy(best, best + n, palette);
  return iterations;
}

int refine_stored_palette(const CellSums* cells, int max_iterations) {
  const std::size_t n = palette_size();
  std::vector<ColorRecord> entries(palette(), palette() + n);
  const int iterations = refine_palette(cells, entries.data(), n, max_iterations);
  store_palette(entries.data(), n);
  return iterations;
}

}  // namespace palvex
