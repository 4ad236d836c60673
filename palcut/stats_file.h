// The statistics file: the summed statistics of some inputs as palcut -s
// writes them and as a later run takes them back as an input. The layout is
// the one man/palcut.1 gives under FILES; every number is little-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "cell_stats.h"

namespace palcut {

// A statistics file begins with these eight bytes; no .RAW image can, as the
// record number after its header would not be 0.
inline constexpr char kStatsMagic[8] = {'P', 'A', 'L', 'C', 'U', 'T', 'S', 'T'};
// Then the version and the number of cells (4 bytes each), the occupied
// cells in increasing order, and the CRC-32 of every byte before it.
inline constexpr std::uint32_t kStatsVersion = 1;
// Bytes of one cell: index, count and three sums.
inline constexpr std::size_t kStatsCellSize = 4 + 4 * 8;

// Whether an input's first bytes, as many as kStatsMagic or all it has, are
// those of a statistics file.
bool starts_stats_file(std::span<const std::uint8_t> first);

// Adds the statistics file `name` to `stats`. `fd` is open on it and stands
// past `first`, the bytes read to tell its kind; the caller closes it. The
// file is checked whole before any fault of its cells is told, and every
// fault ends the run with a message that names it.
void add_stats_file(const std::string& name, int fd, std::span<const std::uint8_t> first,
                    CellStats& stats);

// Writes `stats` as a statistics file; false when a write failed.
bool write_stats_file(std::FILE* out, const CellStats& stats);

}  // namespace palcut
