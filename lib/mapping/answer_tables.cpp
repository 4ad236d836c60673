// Answer tables: the choice of a cell's candidates and its 512 answers, each
// in its plain and SSE2 twins (mapping/kernels.h), and the store of tables.
#include "mapping/answer_tables.h"

#include <algorithm>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/diagnostics.h"
#include "mapping/candidate_lists.h"
#include "mapping/kernels.h"

namespace palvex {

void fill_terms(std::size_t cell, const ColorRecord* palette, const std::uint8_t* candidates,
                std::size_t m, CellTerms& t) {
  const CellLow low = cell_low_corner(cell);
  const int lo[3] = {low.red, low.green, low.blue};
  for (std::size_t j = 0; j < m; ++j) {
    const ColorRecord& e = palette[candidates[j]];
    const int value[3] = {e.red, e.green, e.blue};
    for (std::size_t c = 0; c < 3; ++c)
      for (int o = 0; o < 8; ++o) {
        const int diff = lo[c] + o - value[c];
        t.d[c][o][j] = squares[static_cast<std::size_t>(diff < 0 ? -diff : diff)];
      }
  }
}

// The answers of all 512 colors of the cell, each the first in palette
// order of the nearest candidates: one color and candidate at a time.
void answer_cell_plain(const CellTerms& t, const ColorRecord* palette,
                       const std::uint8_t* candidates, std::size_t n,
                       [[maybe_unused]] std::uint32_t reach, std::uint8_t* out) {
  for (std::size_t q = 0; q < 512; ++q) {
    std::uint32_t best = UINT32_MAX;
    std::size_t answer = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint32_t d =
          t.d[0][offset_red(q)][j] + t.d[1][offset_green(q)][j] + t.d[2][offset_blue(q)][j];
      if (d < best) {
        best = d;
        answer = j;
      }
    }
    out[q] = palette[candidates[answer]].index;
  }
}

#if defined(__SSE2__)
// The same answers eight or four colors at a time; every answer lies within
// `reach`.
void answer_cell_sse2(const CellTerms& t, const ColorRecord* palette,
                      const std::uint8_t* candidates, std::size_t n, std::uint32_t reach,
                      std::uint8_t* out) {
  if (reach < 0x7FFF) {
    // Distances as 16-bit values, eight colors (the blue values) at a time.
    // Every answer is nearer than 0x7FFF, so a distance that saturates there
    // never wins; candidates come in palette order and only a strictly
    // smaller distance replaces, so ties go to the first.
    __m128i best[64], index[64];
    for (std::size_t q = 0; q < 64; ++q) {
      best[q] = _mm_set1_epi16(0x7FFF);
      index[q] = _mm_setzero_si128();
    }
    // Per candidate: for each green value its green term plus its blue
    // terms, which every red value shares, and its least and greatest green
    // and blue terms. Each term is at most 0x7FFF and the sums saturate
    // there, so a distance below 0x7FFF is exact and any other stays
    // 0x7FFF, as when the sum is limited once.
    __m128i green_blue[256][8], entry[256];
    std::uint32_t lo_gb[256], hi_gb[256];
    for (std::size_t j = 0; j < n; ++j) {
      alignas(16) std::int16_t b[8];
      std::uint32_t g_lo = t.d[1][0][j], b_lo = t.d[2][0][j];
      for (std::size_t o = 0; o < 8; ++o) {
        b[o] = static_cast<std::int16_t>(std::min<std::uint32_t>(t.d[2][o][j], 0x7FFF));
        g_lo = std::min(g_lo, t.d[1][o][j]);
        b_lo = std::min(b_lo, t.d[2][o][j]);
      }
      const __m128i blue = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
      for (std::size_t green = 0; green < 8; ++green)
        green_blue[j][green] = _mm_adds_epi16(
            _mm_set1_epi16(static_cast<short>(std::min<std::uint32_t>(t.d[1][green][j], 0x7FFF))),
            blue);
      entry[j] = _mm_set1_epi16(static_cast<short>(palette[candidates[j]].index));
      lo_gb[j] = g_lo + b_lo;
      hi_gb[j] = std::max(t.d[1][0][j], t.d[1][7][j]) + std::max(t.d[2][0][j], t.d[2][7][j]);
    }
    // One red value at a time (64 colors): only the candidates within that
    // slab's own reach can answer there.
    for (std::size_t red = 0; red < 8; ++red) {
      std::uint32_t slab_reach = UINT32_MAX;
      for (std::size_t j = 0; j < n; ++j)
        slab_reach = std::min(slab_reach, t.d[0][red][j] + hi_gb[j]);
      for (std::size_t j = 0; j < n; ++j) {
        if (t.d[0][red][j] + lo_gb[j] > slab_reach) continue;
        const __m128i r =
            _mm_set1_epi16(static_cast<short>(std::min<std::uint32_t>(t.d[0][red][j], 0x7FFF)));
        for (std::size_t green = 0; green < 8; ++green) {
          const std::size_t q = red * 8 + green;
          const __m128i d = _mm_adds_epi16(green_blue[j][green], r);
          const __m128i nearer = _mm_cmpgt_epi16(best[q], d);
          best[q] = _mm_min_epi16(best[q], d);
          index[q] =
              _mm_or_si128(_mm_and_si128(nearer, entry[j]), _mm_andnot_si128(nearer, index[q]));
        }
      }
    }
    for (std::size_t q = 0; q < 64; q += 2)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + q * 8),
                       _mm_packus_epi16(index[q], index[q + 1]));
    return;
  }
  // Keys distance << 8 | rank, four colors at a time: the smallest is the
  // nearest candidate and, of equally near ones, the first.
  __m128i keys[128];
  for (__m128i& k : keys) k = _mm_set1_epi32(0x7FFFFFFF);
  for (std::size_t j = 0; j < n; ++j) {
    alignas(16) std::int32_t blue[8];
    for (std::size_t o = 0; o < 8; ++o) blue[o] = static_cast<std::int32_t>(t.d[2][o][j] << 8u | j);
    const __m128i b0 = _mm_load_si128(reinterpret_cast<const __m128i*>(blue));
    const __m128i b1 = _mm_load_si128(reinterpret_cast<const __m128i*>(blue + 4));
    for (std::size_t q = 0; q < 64; ++q) {
      const __m128i rg =
          _mm_set1_epi32(static_cast<std::int32_t>((t.d[0][q / 8][j] + t.d[1][q % 8][j]) << 8u));
      const __m128i k0 = _mm_add_epi32(rg, b0), k1 = _mm_add_epi32(rg, b1);
      const __m128i l0 = _mm_cmplt_epi32(k0, keys[2 * q]),
                    l1 = _mm_cmplt_epi32(k1, keys[2 * q + 1]);
      keys[2 * q] = _mm_or_si128(_mm_and_si128(l0, k0), _mm_andnot_si128(l0, keys[2 * q]));
      keys[2 * q + 1] = _mm_or_si128(_mm_and_si128(l1, k1), _mm_andnot_si128(l1, keys[2 * q + 1]));
    }
  }
  alignas(16) std::int32_t flat[512];
  for (std::size_t q = 0; q < 128; ++q)
    _mm_store_si128(reinterpret_cast<__m128i*>(flat + 4 * q), keys[q]);
  for (std::size_t q = 0; q < 512; ++q)
    out[q] = palette[candidates[static_cast<std::size_t>(flat[q] & 0xFF)]].index;
}
#endif

AnswerTables::AnswerTables(const ColorRecord* palette, std::size_t n, std::size_t budget)
    : palette_(palette),
      size_(n),
      capacity_(std::min(budget / kTableBytes, std::size_t{kSingle})),
      slots_(new (std::nothrow) std::uint16_t[kCells]) {
  if (!slots_) fatal("Out of memory\n", 2);
  std::fill(slots_.get(), slots_.get() + kCells, kUnmet);
  // An entry of the same color as an earlier one never answers, as the
  // earlier is as near: it stands far outside the color cube with the
  // padding, so no cell chooses it, once per palette instead of once per
  // cell. The earlier is as far from every cell, so the reach stays. The
  // colors seen so far are kept as 1 + their value in a table of twice the
  // largest palette, probed from a hash of the color.
  std::uint32_t seen[512] = {};
  for (std::size_t k = 0; k < 256; ++k) {
    bool in = k < n;
    if (in) {
      const std::uint32_t key = 1u + (std::uint32_t{palette[k].red} << 16u |
                                      std::uint32_t{palette[k].green} << 8u | palette[k].blue);
      std::size_t at = key * 2654435761u >> 23u;
      while (seen[at] != 0 && seen[at] != key) at = (at + 1) % 512;
      in = seen[at] == 0;
      seen[at] = key;
    }
    red_[k] = in ? palette[k].red : 8191;
    green_[k] = in ? palette[k].green : 8191;
    blue_[k] = in ? palette[k].blue : 8191;
  }
}

AnswerTables::~AnswerTables() = default;

std::uint32_t select_reach_plain(const std::int32_t* red, const std::int32_t* green,
                                 const std::int32_t* blue, std::size_t padded, CellLow low,
                                 std::int32_t* least) {
  const std::int32_t lo[3] = {low.red, low.green, low.blue};
  std::int32_t smallest = 0x7FFFFFFF;
  const std::int32_t* channels[3] = {red, green, blue};
  for (std::size_t k = 0; k < padded; ++k) {
    std::int32_t lo_sum = 0, hi_sum = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      const std::int32_t v = channels[c][k], l = lo[c], h = lo[c] + 7;
      const std::int32_t gap = v < l ? l - v : v > h ? v - h : 0;
      const std::int32_t span = std::max(v - l, h - v);
      lo_sum += gap * gap;
      hi_sum += span * span;
    }
    least[k] = lo_sum;
    smallest = std::min(smallest, hi_sum);
  }
  return static_cast<std::uint32_t>(smallest);
}

#if defined(__SSE2__)
std::uint32_t select_reach_sse2(const std::int32_t* red, const std::int32_t* green,
                                const std::int32_t* blue, std::size_t padded, CellLow low,
                                std::int32_t* least) {
  const __m128i zero = _mm_setzero_si128();
  __m128i smallest = _mm_set1_epi32(0x7FFFFFFF);
  const auto channel = [&](const std::int32_t* values, int corner, __m128i& lo_sum,
                           __m128i& hi_sum) {
    const __m128i l = _mm_set1_epi32(corner), h = _mm_set1_epi32(corner + 7);
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(values));
    const __m128i below = _mm_sub_epi32(l, v), above = _mm_sub_epi32(v, h);
    const __m128i gap = _mm_or_si128(_mm_and_si128(below, _mm_cmpgt_epi32(below, zero)),
                                     _mm_and_si128(above, _mm_cmpgt_epi32(above, zero)));
    const __m128i to_low = _mm_sub_epi32(v, l), to_high = _mm_sub_epi32(h, v);
    const __m128i far = _mm_cmpgt_epi32(to_low, to_high);
    const __m128i span = _mm_or_si128(_mm_and_si128(far, to_low), _mm_andnot_si128(far, to_high));
    // Both fit 16 bits, so one multiply-add squares each.
    lo_sum = _mm_add_epi32(lo_sum, _mm_madd_epi16(gap, gap));
    hi_sum = _mm_add_epi32(hi_sum, _mm_madd_epi16(span, span));
  };
  const auto keep_smallest = [&](__m128i hi_sum) {
    const __m128i less = _mm_cmplt_epi32(hi_sum, smallest);
    smallest = _mm_or_si128(_mm_and_si128(less, hi_sum), _mm_andnot_si128(less, smallest));
  };
  // Eight entries at a time in 16-bit lanes, where a signed max finds the
  // gap and the span in fewer steps: every value and difference fits.
  // Red's and green's lanes interleaved make one multiply-add the sum of
  // their squares, entry by entry; blue's go with zeros.
  std::size_t k = 0;
  for (; k + 8 <= padded; k += 8) {
    __m128i gap[3], span[3];
    const std::int32_t* values[3] = {red + k, green + k, blue + k};
    const int corner[3] = {low.red, low.green, low.blue};
    for (std::size_t c = 0; c < 3; ++c) {
      const __m128i l = _mm_set1_epi16(static_cast<short>(corner[c]));
      const __m128i h = _mm_set1_epi16(static_cast<short>(corner[c] + 7));
      const __m128i v =
          _mm_packs_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(values[c])),
                          _mm_load_si128(reinterpret_cast<const __m128i*>(values[c] + 4)));
      gap[c] = _mm_max_epi16(_mm_max_epi16(_mm_sub_epi16(l, v), _mm_sub_epi16(v, h)), zero);
      span[c] = _mm_max_epi16(_mm_sub_epi16(v, l), _mm_sub_epi16(h, v));
    }
    const auto sums = [&](const __m128i(&d)[3], __m128i& first, __m128i& second) {
      const __m128i rg_lo = _mm_unpacklo_epi16(d[0], d[1]), rg_hi = _mm_unpackhi_epi16(d[0], d[1]);
      const __m128i b_lo = _mm_unpacklo_epi16(d[2], zero), b_hi = _mm_unpackhi_epi16(d[2], zero);
      first = _mm_add_epi32(_mm_madd_epi16(rg_lo, rg_lo), _mm_madd_epi16(b_lo, b_lo));
      second = _mm_add_epi32(_mm_madd_epi16(rg_hi, rg_hi), _mm_madd_epi16(b_hi, b_hi));
    };
    __m128i lo0, lo1, hi0, hi1;
    sums(gap, lo0, lo1);
    sums(span, hi0, hi1);
    _mm_store_si128(reinterpret_cast<__m128i*>(least + k), lo0);
    _mm_store_si128(reinterpret_cast<__m128i*>(least + k + 4), lo1);
    keep_smallest(hi0);
    keep_smallest(hi1);
  }
  // A last group of four.
  for (; k < padded; k += 4) {
    __m128i lo_sum = zero, hi_sum = zero;
    channel(red + k, low.red, lo_sum, hi_sum);
    channel(green + k, low.green, lo_sum, hi_sum);
    channel(blue + k, low.blue, lo_sum, hi_sum);
    _mm_store_si128(reinterpret_cast<__m128i*>(least + k), lo_sum);
    keep_smallest(hi_sum);
  }
  alignas(16) std::int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), smallest);
  return static_cast<std::uint32_t>(
      std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3])));
}
#endif

namespace {

// The twins this build calls.
#if defined(__SSE2__)
constexpr auto& select_reach = select_reach_sse2;
constexpr auto& answer_cell = answer_cell_sse2;
#else
constexpr auto& select_reach = select_reach_plain;
constexpr auto& answer_cell = answer_cell_plain;
#endif

}  // namespace

std::size_t AnswerTables::select(std::size_t cell, std::uint8_t (&kept)[256],
                                 std::uint32_t& reach) const {
  // Per entry, its least and its greatest squared distance to the cell;
  // `reach` is the smallest greatest one. Only the entries whose least
  // distance is at most `reach` can answer: the entry of the smallest
  // greatest distance is that near to every color of the cell.
  alignas(16) std::int32_t least[256];
  const std::size_t padded = (size_ + 3) & ~std::size_t{3};
  reach = select_reach(red_, green_, blue_, padded, cell_low_corner(cell), least);
  // An entry of the same color as an earlier one stands outside the cube
  // (see the constructor). Without a branch per entry: each is written, and
  // kept when near enough.
  // Most groups of four hold no such entry and are passed at once; the
  // padding is never near enough.
  std::size_t m = 0;
  for (std::size_t k = 0; k < padded; k += 4) {
    const auto d = [&](std::size_t i) { return static_cast<std::uint32_t>(least[k + i]); };
    if (std::min(std::min(d(0), d(1)), std::min(d(2), d(3))) > reach) continue;
    for (std::size_t i = 0; i < 4; ++i) {
      kept[m] = static_cast<std::uint8_t>(k + i);
      m += std::size_t{d(i) <= reach};
    }
  }
  return m;
}

void AnswerTables::meet(std::size_t cell) {
  std::uint8_t kept[256];
  std::uint32_t reach = 0;
  const std::size_t m = select(cell, kept, reach);
  if (m == 1) {
    slots_[cell] = static_cast<std::uint16_t>(kSingle | palette_[kept[0]].index);
    return;
  }
  if (used_ == capacity_) {
    slots_[cell] = kListed;
    return;
  }
  if (!tables_) {
    tables_.reset(new (std::nothrow) std::uint8_t[capacity_ * kTableBytes]);
    if (!tables_) fatal("Out of memory\n", 2);
  }
  CellTerms t;
  fill_terms(cell, palette_, kept, m, t);
  answer_cell(t, palette_, kept, m, reach, &tables_[used_ * kTableBytes]);
  slots_[cell] = static_cast<std::uint16_t>(used_++);
}

}  // namespace palvex
