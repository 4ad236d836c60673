// The .RAW format: the header, the scanline record and its planes, for
// every program that reads or writes such a file. Header-only and free of
// the rest of the library, so splice can use it alone.
#pragma once
#include <cstddef>
#include <cstdint>

namespace palvex::raw_format {

// A 4-byte header: width, then height, each unsigned 16-bit little-endian.
inline constexpr std::size_t kHeaderBytes = 4;

// A little-endian 16-bit number.
constexpr std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8u);
}
constexpr void put16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value & 0xFFu);
  p[1] = static_cast<std::uint8_t>(value >> 8u);
}

struct Header {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};
// From and into the kHeaderBytes at `bytes`.
constexpr Header decode_header(const std::uint8_t* bytes) {
  return {get16(bytes), get16(bytes + 2)};
}
constexpr void encode_header(const Header& header, std::uint8_t* bytes) {
  put16(bytes, header.width);
  put16(bytes + 2, header.height);
}

// One record per scanline, top row first: the scanline's number, then the
// red bytes of all its pixels, then the green, then the blue.
constexpr std::size_t record_size(std::size_t width) { return 3 * width + 2; }

// The number a record carries; a complete image's record i carries i.
constexpr std::uint16_t record_number(const std::uint8_t* record) { return get16(record); }
constexpr bool carries(const std::uint8_t* record, std::size_t i) {
  return record_number(record) == i;
}

// The planes of a record of `width` pixels.
constexpr const std::uint8_t* red_plane(const std::uint8_t* record, std::size_t) {
  return record + 2;
}
constexpr const std::uint8_t* green_plane(const std::uint8_t* record, std::size_t width) {
  return record + 2 + width;
}
constexpr const std::uint8_t* blue_plane(const std::uint8_t* record, std::size_t width) {
  return record + 2 + 2 * width;
}

}  // namespace palvex::raw_format
