// The CRC-32 that guards a statistics file: the check value its writer
// appends and its reader compares.
#pragma once
#include <cstddef>
#include <cstdint>

namespace palcut {

// The CRC-32 of zlib, PNG and gzip (reflected polynomial 0xEDB88320, initial
// value and final xor 0xFFFFFFFF), carried on over more bytes: start with 0.
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size);

}  // namespace palcut
