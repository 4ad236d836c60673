#include "lzw_encoder.h"

#include <cstdint>

#include "fatal.h"

namespace palvex {
namespace {

constexpr int kMaxCodeWidth = 12;
constexpr int kCodeLimit = 4096;
constexpr int kTableSize = 5003;  // a prime, so every probe reaches every slot
constexpr int kBlockLimit = 254;

constexpr std::uint32_t masks[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                                     0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                                     0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// One encoding at a time: the string table, the code state, the bit
// accumulator and the sub-block being filled.
std::int32_t string_keys[kTableSize];
std::uint16_t string_codes[kTableSize];

int initial_width;
int clear_code;
int end_code;
int code_width;
int width_limit;
int next_code;
bool clear_pending;
int hash_shift;

std::uint32_t bit_buffer;
int bit_count;

std::uint8_t block[kBlockLimit];
int block_length;
std::FILE* out;

void clear_keys() {
  for (auto& key : string_keys) key = -1;
}

[[noreturn]] void report_write_error() { fatal("error writing output file\n", 1); }

void flush_block() {
  if (block_length == 0) return;
  std::fputc(block_length, out);
  std::fwrite(block, 1, static_cast<std::size_t>(block_length), out);
  block_length = 0;
}

void put_block_byte(std::uint32_t byte) {
  block[block_length++] = static_cast<std::uint8_t>(byte);
  if (block_length == kBlockLimit) flush_block();
}

void emit_code(int code) {
  // 1. Pack the code above the pending bits; whole bytes go to the block.
  bit_buffer &= masks[bit_count];
  bit_buffer |= static_cast<std::uint32_t>(code) << bit_count;
  bit_count += code_width;
  while (bit_count >= 8) {
    put_block_byte(bit_buffer & 0xFF);
    bit_buffer >>= 8;
    bit_count -= 8;
  }

  // 2. Widen after the code that was written while next_code was 2^w, or
  // fall back to the initial width after a clear.
  if (next_code > width_limit || clear_pending) {
    if (clear_pending) {
      code_width = initial_width;
      width_limit = (1 << initial_width) - 1;
      clear_pending = false;
    } else {
      ++code_width;
      width_limit = code_width == kMaxCodeWidth ? kCodeLimit : (1 << code_width) - 1;
    }
  }

  // 3. After the end code: the last partial byte, the last block, and the
  // single test of the stream.
  if (code == end_code) {
    while (bit_count > 0) {
      put_block_byte(bit_buffer & 0xFF);
      bit_buffer >>= 8;
      bit_count -= 8;
    }
    bit_count = 0;
    flush_block();
    if (std::fflush(out) != 0 || std::ferror(out)) report_write_error();
  }
}

void restart_table() {
  clear_keys();
  next_code = clear_code + 2;
  clear_pending = true;
  emit_code(clear_code);
}

}  // namespace

void lzw_encode(int width, std::FILE* stream, PixelSupplier supplier, void* source) {
  // 1. Code state for this image.
  initial_width = width;
  out = stream;
  clear_pending = false;
  code_width = initial_width;
  width_limit = (1 << code_width) - 1;
  clear_code = 1 << (initial_width - 1);
  end_code = clear_code + 1;
  next_code = clear_code + 2;
  block_length = 0;
  bit_buffer = 0;
  bit_count = 0;

  int prefix = supplier(source);

  // 2. The hash shift follows from the table size: four doublings reach 65536.
  hash_shift = 0;
  for (long size = kTableSize; size < 65536; size *= 2) ++hash_shift;
  hash_shift = 8 - hash_shift;

  clear_keys();
  emit_code(clear_code);

  // 3. Extend the current string while it is in the table; emit its code
  // and start a new one when it is not.
  for (int p = supplier(source); p >= 0; p = supplier(source)) {
    const std::int32_t key = (p << kMaxCodeWidth) + prefix;
    int i = ((p << hash_shift) ^ prefix) & 0xFFFF;
    if (string_keys[i] == key) {
      prefix = string_codes[i];
      continue;
    }
    if (string_keys[i] >= 0) {
      const int step = i == 0 ? 1 : kTableSize - i;
      bool found = false;
      for (;;) {
        i -= step;
        if (i < 0) i += kTableSize;
        if (string_keys[i] == key) {
          found = true;
          break;
        }
        if (string_keys[i] < 0) break;
      }
      if (found) {
        prefix = string_codes[i];
        continue;
      }
    }
    // A new string: i is the free slot where the search ended.
    emit_code(prefix);
    prefix = p;
    if (next_code < kCodeLimit) {
      string_codes[i] = static_cast<std::uint16_t>(next_code++);
      string_keys[i] = key;
    } else {
      restart_table();
    }
  }

  // 4. The last string and the end code.
  emit_code(prefix);
  emit_code(end_code);
}

}  // namespace palvex
