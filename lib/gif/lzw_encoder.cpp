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
  for (int code = clear_code + 2; code < end; ++code) {
    next_code = code;
    emit_code(staged[code]);
  }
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
