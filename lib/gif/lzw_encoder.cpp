// The LZW encoder: its instance, the table's reset and the sub-block writes.
#include "gif/lzw_encoder.h"

#include "common/diagnostics.h"

namespace palvex {
namespace {

[[noreturn]] void report_write_error() { fatal("error writing output file\n", 1); }

}  // namespace

constinit LzwEncoder LzwEncoder::encoder;

void LzwEncoder::begin(int width, std::FILE* stream) {
  // 1. Code state for this image.
  initial_width = width;
  out = stream;
  clear_pending = false;
  code_width = initial_width;
  width_limit = (1 << code_width) - 1;
  clear_code = 1 << (initial_width - 1);
  end_code = clear_code + 1;
  next_code = clear_code + 2;
  sub_block_length = 0;
  bit_buffer = 0;
  bit_count = 0;

  // 2. An empty table, announced by a clear code.
  clear_keys();
  emit_code(clear_code);
}

void LzwEncoder::finish_stream() {
  while (bit_count > 0) {
    put_sub_block_byte(bit_buffer & 0xFF);
    bit_buffer >>= 8;
    bit_count -= 8;
  }
  bit_buffer = 0;
  bit_count = 0;
  flush_sub_block();
  std::FILE* stream = out;
  out = nullptr;
  if (std::fflush(stream) != 0 || std::ferror(stream)) report_write_error();
}

void LzwEncoder::restart_table() {
  clear_keys();
  next_code = clear_code + 2;
  clear_pending = true;
  emit_code(clear_code);
}

void LzwEncoder::write_staged(int end) {
  // pack_code and update_width for each code, on locals: for the compiler
  // the sub-block's byte stores could change any member. No code here is a
  // clear or end code, and no clear is pending.
  std::uint32_t buffer = bit_buffer;
  int count = bit_count;
  int length = sub_block_length;
  int width = code_width;
  int limit = width_limit;
  for (int next = clear_code + 2; next < end; ++next) {
    const std::uint32_t bits = buffer | std::uint32_t{staged[next]} << count;
    count += width;
    const int bytes = count >> 3;
    std::uint8_t* at = sub_block + length;
    at[0] = static_cast<std::uint8_t>(bits);
    at[1] = static_cast<std::uint8_t>(bits >> 8);
    at[2] = static_cast<std::uint8_t>(bits >> 16);
    buffer = bits >> (8 * bytes);
    count &= 7;
    length += bytes;
    if (length >= kSubBlockLimit) {
      sub_block_length = length;
      flush_full_sub_block();
      length = sub_block_length;
    }
    if (next > limit) {
      ++width;
      limit = width == kMaxCodeWidth ? kCodeLimit : (1 << width) - 1;
    }
  }
  bit_buffer = buffer;
  bit_count = count;
  sub_block_length = length;
  code_width = width;
  width_limit = limit;
  next_code = end;
}

void LzwEncoder::clear_keys() {
  for (auto& key : string_keys) key = -1;
}

void LzwEncoder::flush_full_sub_block() {
  std::fputc(kSubBlockLimit, out);
  std::fwrite(sub_block, 1, kSubBlockLimit, out);
  sub_block_length -= kSubBlockLimit;
  for (int k = 0; k < sub_block_length; ++k) sub_block[k] = sub_block[kSubBlockLimit + k];
}

void LzwEncoder::flush_sub_block() {
  if (sub_block_length == 0) return;
  std::fputc(sub_block_length, out);
  std::fwrite(sub_block, 1, static_cast<std::size_t>(sub_block_length), out);
  sub_block_length = 0;
}

void lzw_encode(int initial_width, std::FILE* out, PixelSupplier supplier, void* source) {
  lzw_encode_pixels(initial_width, out, [supplier, source] { return supplier(source); });
}

}  // namespace palvex
