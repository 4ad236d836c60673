#include "color_lookup.h"

#include <new>

#include "fatal.h"

namespace palvex {

const std::array<std::uint16_t, 256> squares = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) table[i] = static_cast<std::uint16_t>(i * i);
  return table;
}();

const ColorRecord& search_list(const ColorRecord* list, const ColorRecord& color, std::size_t m) {
  std::uint32_t best = UINT32_MAX;
  const ColorRecord* result = list;
  for (std::size_t k = 0; k < m; ++k) {
    std::uint32_t d = distance2(list[k], color);
    if (d < best) {
      best = d;
      result = &list[k];
      if (d == 0) break;
    }
  }
  return *result;
}

namespace {

int corner_lo(std::uint8_t centre) { return centre - 4; }
int corner_hi(std::uint8_t centre) { return centre + 4 > 255 ? 255 : centre + 4; }

std::uint32_t sq(int a, int b) { return squares[static_cast<std::size_t>(a > b ? a - b : b - a)]; }

}  // namespace

bool near_corner(const ColorRecord& centre, const ColorRecord& entry, std::uint32_t radius) {
  const int rl = corner_lo(centre.red), rh = corner_hi(centre.red);
  const int gl = corner_lo(centre.green), gh = corner_hi(centre.green);
  const int bl = corner_lo(centre.blue), bh = corner_hi(centre.blue);
  const int er = entry.red, eg = entry.green, eb = entry.blue;

  // Walk the corners so that each step changes one channel: (lo,lo,lo),
  // (lo,lo,hi), (lo,hi,hi), (lo,hi,lo), (hi,hi,lo), (hi,hi,hi), (hi,lo,hi), (hi,lo,lo).
  std::uint32_t d = sq(er, rl) + sq(eg, gl) + sq(eb, bl);
  if (d <= radius) return true;
  d = d - sq(eb, bl) + sq(eb, bh);
  if (d <= radius) return true;
  d = d - sq(eg, gl) + sq(eg, gh);
  if (d <= radius) return true;
  d = d - sq(eb, bh) + sq(eb, bl);
  if (d <= radius) return true;
  d = d - sq(er, rl) + sq(er, rh);
  if (d <= radius) return true;
  d = d - sq(eb, bl) + sq(eb, bh);
  if (d <= radius) return true;
  d = d - sq(eg, gh) + sq(eg, gl);
  if (d <= radius) return true;
  d = d - sq(eb, bh) + sq(eb, bl);
  return d <= radius;
}

ColorLookup::ColorLookup(const ColorRecord* palette_entries, std::int16_t size)
    : counts(new (std::nothrow) std::uint16_t[32768]), palette(palette_entries), palette_size(size) {
  if (!counts || !lists.allocate(nullptr)) fatal("Out of memory\n", 2);
}

ColorLookup::~ColorLookup() {
  for (unsigned r = 0; r < 32; ++r)
    for (unsigned g = 0; g < 32; ++g)
      if (ColorRecord** row = lists.row(r, g))
        for (unsigned b = 0; b < 32; ++b) delete[] row[b];
}

void ColorLookup::build_candidates(const ColorRecord& color) {
  const auto centre_of = [](std::uint8_t c) { return static_cast<std::uint8_t>((c & 0xF8) + 4); };
  const ColorRecord centre(centre_of(color.red), centre_of(color.green), centre_of(color.blue));
  const auto n = static_cast<std::size_t>(palette_size);

  // 1. The entry nearest the centre, and the largest squared distance from
  // the cell's corners to it.
  const ColorRecord& anchor = search_list(palette, centre, n);
  std::uint32_t radius = 0;
  for (int dr : {-4, 4})
    for (int dg : {-4, 4})
      for (int db : {-4, 4}) {
        ColorRecord corner = ColorRecord::clamped(centre.red + dr, centre.green + dg, centre.blue + db);
        std::uint32_t d = distance2(corner, anchor);
        if (d > radius) radius = d;
      }

  // 2. Every entry within that radius of some corner can be nearest to a
  // color of the cell; keep them in palette order.
  ColorRecord working[256];
  std::size_t m = 0;
  for (std::size_t k = 0; k < n; ++k)
    if (near_corner(centre, palette[k], radius)) working[m++] = palette[k];

  auto* list = new (std::nothrow) ColorRecord[m];
  if (list == nullptr) fatal("Out of memory\n", 2);
  for (std::size_t k = 0; k < m; ++k) list[k] = working[k];
  const unsigned r = color.red >> 3u, g = color.green >> 3u, b = color.blue >> 3u;
  lists.at(r, g, b) = list;
  counts[(r * 32 + g) * 32 + b] = static_cast<std::uint16_t>(m);
}

}  // namespace palvex
