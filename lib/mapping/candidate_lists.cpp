// Candidate lists: the search's twins, the lists' building, and the pool
// and spare slots that hold them.
#include "mapping/candidate_lists.h"

#include <algorithm>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/diagnostics.h"

namespace palvex {

const std::array<std::uint16_t, 256> squares = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) table[i] = static_cast<std::uint16_t>(i * i);
  return table;
}();

namespace {

// The scalar search from entry k on, the nearest so far being `result` at
// `best`: the whole of the plain twin and the tail of the SSE2 one.
inline const ColorRecord& search_from(const ColorRecord* list, const ColorRecord& color,
                                      std::size_t k, std::size_t m, std::uint32_t best,
                                      const ColorRecord* result) {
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

}  // namespace

const ColorRecord& search_list_plain(const ColorRecord* list, const ColorRecord& color,
                                     std::size_t m) {
  return search_from(list, color, 0, m, UINT32_MAX, list);
}

#if defined(__SSE2__)
const ColorRecord& search_list_sse2(const ColorRecord* list, const ColorRecord& color,
                                    std::size_t m) {
  std::uint32_t best = UINT32_MAX;
  const ColorRecord* result = list;
  std::size_t k = 0;
  // Four entries at a time, without a branch per entry. Each entry gets the
  // key distance << 8 | position, so the smallest key is the nearest entry
  // and, of equally near ones, the first: the answer of the plain twin.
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
  // The entries after the last whole group, as the plain twin takes them.
  return search_from(list, color, k, m, best, result);
}
#endif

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

std::size_t build_candidates(const ColorRecord* palette, std::size_t n, std::size_t cell,
                             std::uint8_t (&positions)[256]) {
  const ColorRecord centre = cell_color(cell, offset_of(4, 4, 4));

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
  std::size_t m = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const ColorRecord& entry = palette[k];
    const std::uint32_t reach =
        std::uint32_t{gap(entry.red, rl, rh)} + gap(entry.green, gl, gh) + gap(entry.blue, bl, bh);
    if (reach <= radius && near_corner(centre, entry, radius))
      positions[m++] = static_cast<std::uint8_t>(k);
  }
  return m;
}

CandidateLists::CandidateLists(const ColorRecord* palette, std::size_t n, std::size_t budget)
    : palette_(palette),
      size_(n),
      counts_(new (std::nothrow) std::uint16_t[kCells]),
      budget_(budget),
      chunk_entries_(std::max<std::size_t>(1, std::min(kChunkEntries, budget))),
      chunks_(new (std::nothrow) std::unique_ptr<ColorRecord[]>[budget / chunk_entries_ + 1]),
      spare_(new (std::nothrow) ColorRecord[kSpareLists * kMaxList]),
      spare_position_(new (std::nothrow) std::uint8_t[kSpareLists * kMaxList]) {
  if (!counts_ || !chunks_ || !spare_ || !spare_position_ || !lists_.allocate(nullptr))
    fatal("Out of memory\n", 2);
  spare_cell_.fill(kNoCell);
}

CandidateLists::~CandidateLists() = default;

const ColorRecord& CandidateLists::nearest(const ColorRecord& color) {
  const std::size_t cell = cell_number(color);
  if (list_of(cell) == nullptr) build(cell);
  const ColorRecord* list = list_of(cell);
  const ColorRecord& found = search_list(list, color, searched_count(counts_[cell]));
  // A spare slot is overwritten when another cell takes it: the answer is
  // then the palette's own entry, which stays.
  if (list == spare_list(cell)) return palette_[spare_positions(cell)[&found - list]];
  return found;
}

ColorRecord* CandidateLists::list_space(std::size_t cell, std::size_t padded) {
  // 1. The current chunk, or a new one while the budget allows.
  if (pool_free_ < padded && padded <= chunk_entries_ &&
      pool_entries() + chunk_entries_ <= budget_) {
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
  if (const std::size_t held = spare_cell_[slot]; held != kNoCell) list_of(held) = nullptr;
  spare_cell_[slot] = static_cast<std::uint16_t>(cell);
  return spare_list(cell);
}

void CandidateLists::build(std::size_t cell) {
  std::uint8_t position[256];
  const std::size_t m = build_candidates(palette_, size_, cell, position);
  // The list is padded to whole groups of four with copies of the last
  // entry: a copy stands after the entry it copies, so it never wins, and
  // the search needs no tail loop.
  const std::size_t padded = searched_count(m);
  ColorRecord* list = list_space(cell, padded);
  for (std::size_t k = 0; k < padded; ++k) list[k] = palette_[position[std::min(k, m - 1)]];
  if (list == spare_list(cell))
    for (std::size_t k = 0; k < padded; ++k)
      spare_positions(cell)[k] = position[std::min(k, m - 1)];
  list_of(cell) = list;
  counts_[cell] = static_cast<std::uint16_t>(m);
}

}  // namespace palvex
