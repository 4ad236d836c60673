// The plain model of the mapping of pixels to palette entries.
#include "support/mapping_model.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace testsupport {
namespace {

using palvex::ColorRecord;

// Written as a division, not as the shift the pixel pass uses.
int floor_div8(int e) { return e >= 0 ? e / 8 : -((-e + 7) / 8); }

// `eighths`/8 of d, its magnitude rounded down: truncated towards zero, written without the
// division of a negative number that the pixel pass's plain path uses.
int truncated_share(int eighths, int d) { return d >= 0 ? eighths * d / 8 : -(eighths * -d / 8); }

}  // namespace

const ColorRecord& nearest_entry(const std::vector<ColorRecord>& palette, int red, int green,
                                 int blue) {
  if (palette.empty()) throw std::invalid_argument("an empty palette");
  const ColorRecord* best = &palette.front();
  long best_distance = -1;
  for (const ColorRecord& e : palette) {
    const long dr = red - e.red, dg = green - e.green, db = blue - e.blue;
    const long distance = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || distance < best_distance) {
      best = &e;
      best_distance = distance;
    }
  }
  return *best;
}

std::vector<std::uint8_t> mapped_indices(const Image& image,
                                         const std::vector<ColorRecord>& palette, bool diffuse) {
  return mapped_indices(image, palette, diffuse ? Diffusion::kShifted : Diffusion::kNone);
}

std::vector<std::uint8_t> mapped_indices(const Image& image,
                                         const std::vector<ColorRecord>& palette,
                                         Diffusion diffusion) {
  const auto first = std::find_if(palette.begin(), palette.end(),
                                  [](const ColorRecord& e) { return e.index == 0; });
  if (first == palette.end()) throw std::invalid_argument("no palette entry of index 0");
  const std::size_t w = image.width;
  std::vector<std::uint8_t> indices;
  indices.reserve(image.pixels.size());
  bool leading = true;  // still in the run of entry 0's color at the start of the image
  // The errors carried into this row and into the next, per column and channel: in eighths
  // (-d) or as the sum of the shares (-s).
  std::vector<std::array<int, 3>> here(w), below(w);
  for (std::size_t y = 0; y < image.height; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const Pixel& p = image.at(x, y);
      std::array<int, 3> c = {p.r, p.g, p.b};
      if (diffusion == Diffusion::kNone) {
        leading = leading && c[0] == first->red && c[1] == first->green && c[2] == first->blue;
        indices.push_back(leading ? first->index : nearest_entry(palette, c[0], c[1], c[2]).index);
        continue;
      }
      const bool stable = diffusion == Diffusion::kStable;
      for (std::size_t k = 0; k < 3; ++k)
        c[k] = std::clamp(c[k] + (stable ? here[x][k] : floor_div8(here[x][k])), 0, 255);
      const ColorRecord& m = nearest_entry(palette, c[0], c[1], c[2]);
      indices.push_back(m.index);
      const std::array<int, 3> d = {c[0] - m.red, c[1] - m.green, c[2] - m.blue};
      // A share of 3 or 2 eighths of the error.
      const auto share = [&](int eighths, int e) {
        return stable ? truncated_share(eighths, e) : eighths * e;
      };
      for (std::size_t k = 0; k < 3; ++k) {
        below[x][k] += share(3, d[k]);
        if (x + 1 < w) {
          here[x + 1][k] += share(3, d[k]);
          below[x + 1][k] += share(2, d[k]);
        }
      }
    }
    here.swap(below);
    std::fill(below.begin(), below.end(), std::array<int, 3>{});
  }
  return indices;
}

}  // namespace testsupport
