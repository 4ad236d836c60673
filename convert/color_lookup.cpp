#include "color_lookup.h"

#include <algorithm>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  std::size_t k = 0;
#if defined(__SSE2__)
  // Four entries at a time, without a branch per entry. Each entry gets the
  // key distance << 8 | position, so the smallest key is the nearest entry
  // and, of equally near ones, the first: the answer of the loop below.
  if (m >= 4 && m <= 256) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i target = _mm_setr_epi16(0, color.red, color.green, color.blue, 0, color.red,
                                          color.green, color.blue);
    const __m128i channels = _mm_setr_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i four = _mm_set1_epi32(4);
    __m128i position = _mm_setr_epi32(0, 1, 2, 3);
    __m128i best_keys = _mm_set1_epi32(INT32_MAX);
    while (k + 4 <= m) {
      const __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + k));
      k += 4;
      // Index lanes become 0 on both sides, so they add nothing.
      const __m128i lo =
          _mm_sub_epi16(_mm_and_si128(_mm_unpacklo_epi8(entries, zero), channels), target);
      const __m128i hi =
          _mm_sub_epi16(_mm_and_si128(_mm_unpackhi_epi8(entries, zero), channels), target);
      // dr^2 and dg^2 + db^2 per entry, then their sums: the four distances.
      const __m128 lo_sums = _mm_castsi128_ps(_mm_madd_epi16(lo, lo));
      const __m128 hi_sums = _mm_castsi128_ps(_mm_madd_epi16(hi, hi));
      const __m128i d = _mm_add_epi32(
          _mm_castps_si128(_mm_shuffle_ps(lo_sums, hi_sums, _MM_SHUFFLE(2, 0, 2, 0))),
          _mm_castps_si128(_mm_shuffle_ps(lo_sums, hi_sums, _MM_SHUFFLE(3, 1, 3, 1))));
      const __m128i keys = _mm_or_si128(_mm_slli_epi32(d, 8), position);
      const __m128i less = _mm_cmplt_epi32(keys, best_keys);
      best_keys = _mm_or_si128(_mm_and_si128(less, keys), _mm_andnot_si128(less, best_keys));
      position = _mm_add_epi32(position, four);
      // An exact match ends the search; no later entry can win.
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(d, zero)) != 0) break;
    }
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), best_keys);
    const std::int32_t key = std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
    best = static_cast<std::uint32_t>(key) >> 8;
    result = list + (key & 0xFF);
    if (best == 0) return *result;
  }
#endif
  for (; k < m; ++k) {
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

ColorLookup::ColorLookup(const ColorRecord* palette_entries, std::int16_t size,
                         std::size_t list_budget)
    : counts(new (std::nothrow) std::uint16_t[32768]),
      palette(palette_entries),
      palette_size(size),
      cubes(new (std::nothrow) std::uint8_t[32768 * kCellCubes * kCubeBytes + 1]()),
      searches(new (std::nothrow) std::uint8_t[32768]()),
      list_budget_(list_budget),
      chunk_entries_(std::max<std::size_t>(1, std::min(kChunkEntries, list_budget))),
      chunks_(new (std::nothrow) std::unique_ptr<ColorRecord[]>[list_budget / chunk_entries_ + 1]),
      spare_(new (std::nothrow) ColorRecord[kSpareLists * kMaxList]),
      spare_position_(new (std::nothrow) std::uint8_t[kSpareLists * kMaxList]) {
  if (!counts || !cubes || !searches || !chunks_ || !spare_ || !spare_position_ ||
      !lists.allocate(nullptr))
    fatal("Out of memory\n", 2);
  spare_cell_.fill(kNoCell);
}

ColorLookup::~ColorLookup() = default;

const ColorRecord& ColorLookup::search_cell(ColorRecord color) {
  const std::size_t cell = cell_number(color);
  ColorRecord* const& list = lists.at(color.red >> 3u, color.green >> 3u, color.blue >> 3u);
  if (list == nullptr) build_candidates(color);
  const ColorRecord& found = search_list(list, color, searched_count(counts[cell]));
  if (searches[cell] < kBusySearches && ++searches[cell] == kBusySearches) fill_cubes(color);
  // A spare slot is overwritten when another cell takes it: the answer is
  // then the palette's own entry, which stays.
  if (list == spare_list(cell)) return palette[spare_positions(cell)[&found - list]];
  return found;
}

ColorRecord* ColorLookup::list_space(std::size_t cell, std::size_t padded) {
  // 1. The current chunk, or a new one while the budget allows.
  if (pool_free_ < padded && padded <= chunk_entries_ &&
      pool_entries() + chunk_entries_ <= list_budget_) {
    std::unique_ptr<ColorRecord[]>& chunk = chunks_[chunk_count_++];
    chunk.reset(new (std::nothrow) ColorRecord[chunk_entries_]);
    if (!chunk) fatal("Out of memory\n", 2);
    pool_next_ = chunk.get();
    pool_free_ = chunk_entries_;
  }
  if (pool_free_ >= padded) {
    ColorRecord* space = pool_next_;
    pool_next_ += padded;
    pool_free_ -= padded;
    return space;
  }
  // 2. The pool is spent: the cell's spare slot, taken from the cell that
  // held it, which builds its list again when it is next met.
  const std::size_t slot = cell % kSpareLists;
  if (const std::size_t held = spare_cell_[slot]; held != kNoCell)
    lists.at(static_cast<unsigned>(held >> 10u), static_cast<unsigned>(held >> 5u & 31u),
             static_cast<unsigned>(held & 31u)) = nullptr;
  spare_cell_[slot] = static_cast<std::uint16_t>(cell);
  return spare_list(cell);
}

void ColorLookup::fill_cubes(const ColorRecord& color) {
  const std::size_t cell = cell_number(color);
  const ColorRecord* list = lists.at(color.red >> 3u, color.green >> 3u, color.blue >> 3u);
  const std::size_t m = counts[cell];

  // The palette position of each list entry: the list is a subsequence of
  // the palette, so one forward scan finds them all.
  std::uint8_t position[256];
  for (std::size_t k = 0, p = 0; k < m; ++k, ++p) {
    while (!(palette[p].index == list[k].index && palette[p].matches(list[k]))) ++p;
    position[k] = static_cast<std::uint8_t>(p);
  }

  // Per channel, value within the cell and entry: the squared distance
  // of the entry to that value in that channel. A color's squared
  // distance is the sum of its three channels' terms; over the two values
  // of a cube along a channel, the smaller term is the entry's least
  // distance to the cube in that channel and the larger its greatest.
  const std::size_t lo[3] = {color.red & 0xF8u, color.green & 0xF8u, color.blue & 0xF8u};
  std::uint32_t part[3][8][256];
  for (std::size_t k = 0; k < m; ++k) {
    const int value[3] = {list[k].red, list[k].green, list[k].blue};
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t o = 0; o < 8; ++o) {
        const int d = static_cast<int>(lo[c] + o) - value[c];
        part[c][o][k] = squares[static_cast<std::size_t>(d < 0 ? -d : d)];
      }
  }

  std::uint8_t* out = &cubes[cell * kCellCubes * kCubeBytes];
  std::size_t kept[256];
  for (std::size_t cube = 0; cube < kCellCubes; ++cube, out += kCubeBytes) {
    const std::uint32_t* red[2] = {part[0][(cube >> 4u) * 2], part[0][(cube >> 4u) * 2 + 1]};
    const std::uint32_t* green[2] = {part[1][(cube >> 2u & 3u) * 2],
                                     part[1][(cube >> 2u & 3u) * 2 + 1]};
    const std::uint32_t* blue[2] = {part[2][(cube & 3u) * 2], part[2][(cube & 3u) * 2 + 1]};
    // No color of the cube is farther from the entry nearest it than
    // `radius`; an entry farther than that from the whole cube is never
    // its answer.
    std::uint32_t radius = UINT32_MAX;
    for (std::size_t k = 0; k < m; ++k)
      radius =
          std::min(radius, std::max(red[0][k], red[1][k]) + std::max(green[0][k], green[1][k]) +
                               std::max(blue[0][k], blue[1][k]));
    std::size_t n = 0;
    for (std::size_t k = 0; k < m; ++k)
      if (std::min(red[0][k], red[1][k]) + std::min(green[0][k], green[1][k]) +
              std::min(blue[0][k], blue[1][k]) <=
          radius)
        kept[n++] = k;

    // The answer for each of the eight colors: the first of the nearest
    // among the kept entries, which are in palette order. The cube is
    // recorded only when at most two entries answer.
    std::size_t first = kept[0], second = kept[0];
    unsigned second_colors = 0;
    bool fits = true;
    for (std::size_t member = 0; n > 1 && member < 8 && fits; ++member) {
      const std::uint32_t* r = red[member >> 2];
      const std::uint32_t* g = green[member >> 1 & 1u];
      const std::uint32_t* b = blue[member & 1u];
      std::size_t best = kept[0];
      std::uint32_t best_d = r[best] + g[best] + b[best];
      for (std::size_t j = 1; j < n; ++j) {
        const std::size_t k = kept[j];
        const std::uint32_t d = r[k] + g[k] + b[k];
        if (d < best_d) {
          best_d = d;
          best = k;
        }
      }
      if (member == 0) first = second = best;
      if (best == first) continue;
      if (second == first) second = best;
      if (best == second)
        second_colors |= 1u << member;
      else
        fits = false;
    }
    if (!fits) continue;
    out[0] = static_cast<std::uint8_t>(~second_colors);
    out[1] = position[first];
    out[2] = position[second];
  }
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
        ColorRecord corner =
            ColorRecord::clamped(centre.red + dr, centre.green + dg, centre.blue + db);
        std::uint32_t d = distance2(corner, anchor);
        if (d > radius) radius = d;
      }

  // 2. Every entry within that radius of some corner can be nearest to a
  // color of the cell; keep them in palette order.
  // An entry farther than the radius from the whole cell spanned by the
  // corners is farther from every corner: it is passed over without the
  // corner walk, which most entries of a large palette would need in full.
  const auto gap = [](int value, int lo, int hi) {
    return squares[static_cast<std::size_t>(value < lo ? lo - value : value > hi ? value - hi : 0)];
  };
  const int rl = centre.red - 4, gl = centre.green - 4, bl = centre.blue - 4;
  const int rh = std::min(centre.red + 4, 255), gh = std::min(centre.green + 4, 255),
            bh = std::min(centre.blue + 4, 255);
  ColorRecord working[256];
  std::uint8_t position[256];  // of each working entry in the palette
  std::size_t m = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const ColorRecord& entry = palette[k];
    const std::uint32_t reach =
        std::uint32_t{gap(entry.red, rl, rh)} + gap(entry.green, gl, gh) + gap(entry.blue, bl, bh);
    if (reach <= radius && near_corner(centre, entry, radius)) {
      position[m] = static_cast<std::uint8_t>(k);
      working[m++] = entry;
    }
  }

  // The list is padded to whole groups of four with copies of the last
  // entry: a copy stands after the entry it copies, so it never wins, and
  // the search needs no tail loop.
  const std::size_t padded = searched_count(m);
  const std::size_t cell = cell_number(color);
  ColorRecord* list = list_space(cell, padded);
  for (std::size_t k = 0; k < padded; ++k) list[k] = working[std::min(k, m - 1)];
  if (list == spare_list(cell))
    for (std::size_t k = 0; k < padded; ++k)
      spare_positions(cell)[k] = position[std::min(k, m - 1)];
  lists.at(color.red >> 3u, color.green >> 3u, color.blue >> 3u) = list;
  counts[cell] = static_cast<std::uint16_t>(m);
}

}  // namespace palvex
