#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cell_stats.h"

namespace palcut {

// A statistics file begins with these eight bytes; no .RAW image can, as the
// record number after its header would not be 0.
inline constexpr char kStatsMagic[8] = {'P', 'A', 'L', 'C', 'U', 'T', 'S', 'T'};
inline constexpr std::uint32_t kStatsVersion = 1;
// Bytes of one cell in a statistics file: index, count and three sums.
inline constexpr std::size_t kStatsCellSize = 4 + 4 * 8;

// Adds one input, a .RAW image or a statistics file told apart by its first
// bytes, to the summed statistics. Every fault of the input ends the run
// with a message that names it.
void add_input(const std::string& name, CellStats& stats);

// Writes `stats` as a statistics file; false when a write failed.
bool write_stats(std::FILE* out, const CellStats& stats);

// The CRC-32 of zlib, PNG and gzip (reflected polynomial 0xEDB88320, initial
// value and final xor 0xFFFFFFFF), carried on over more bytes: start with 0.
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size);

}  // namespace palcut
