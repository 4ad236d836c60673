// The CRC-32 of a statistics file, eight bytes a step.
#include "crc32.h"

#include <array>

namespace palcut {
namespace {

// Eight tables: table k gives the CRC of a byte followed by k zero bytes,
// so eight bytes are taken in one step.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr CrcTables make_crc_tables() {
  CrcTables tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1u) : c >> 1u;
    tables[0][n] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t n = 0; n < 256; ++n)
      tables[k][n] = (tables[k - 1][n] >> 8u) ^ tables[0][tables[k - 1][n] & 0xFFu];
  return tables;
}
constexpr CrcTables kCrc = make_crc_tables();

std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8u | std::uint32_t{p[2]} << 16u |
         std::uint32_t{p[3]} << 24u;
}

}  // namespace

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size) {
  crc = ~crc;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint32_t low = crc ^ get32(bytes + i);
    const std::uint32_t high = get32(bytes + i + 4);
    crc = kCrc[7][low & 0xFFu] ^ kCrc[6][(low >> 8u) & 0xFFu] ^ kCrc[5][(low >> 16u) & 0xFFu] ^
          kCrc[4][low >> 24u] ^ kCrc[3][high & 0xFFu] ^ kCrc[2][(high >> 8u) & 0xFFu] ^
          kCrc[1][(high >> 16u) & 0xFFu] ^ kCrc[0][high >> 24u];
  }
  for (; i < size; ++i) crc = kCrc[0][(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8u);
  return ~crc;
}

}  // namespace palcut
