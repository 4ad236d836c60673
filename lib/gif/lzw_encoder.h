// The LZW encoder: inside the GIF writer, turns the pixel indices into the
// variable-width code stream of the image data sub-blocks.
#pragma once
#include <cstdint>
#include <cstdio>

namespace palvex {

// Returns the next pixel (0..255, below the clear code) or -1 at the end.
using PixelSupplier = int (*)(void* source);

// For tests: the encoding with a supplier called through a pointer; the GIF
// writer uses lzw_encode_pixels below. Writes the image's LZW data
// sub-blocks: variable-width codes of up to 12 bits, packed least
// significant bit first, in sub-blocks of up to 254 bytes. The stream
// starts with a clear code and restarts with one as soon as all 4096 codes
// are in use. Ends the run if any write to `out` failed. The writer adds
// the block terminator, the empty sub-block after them. A supplier that
// gives no pixel at all gets the clear code and the end code alone.
void lzw_encode(int initial_width, std::FILE* out, PixelSupplier supplier, void* source);

// The same encoding, pulling pixels from any callable that returns the next
// pixel or -1. The loop is inline so that the supplier and the string
// search compile into one loop: a call per pixel costs as much as the
// search itself. The codes are packed when the table is emptied and at the
// end, so bytes reach `out` in bursts of up to 4096 codes.
template <class Supplier>
void lzw_encode_pixels(int initial_width, std::FILE* out, Supplier&& supplier);

// The encoder's state: the string table, the codes waiting to be packed,
// the code state, the bit accumulator and the sub-block being filled. There is one instance, since
// one image is encoded per run; only the encoder itself touches it.
class LzwEncoder {
 public:
  static constexpr int kMaxCodeWidth = 12;
  static constexpr int kCodeLimit = 4096;
  static constexpr int kTableSize = 5003;  // a prime, so every probe reaches every slot
  static constexpr int kSubBlockLimit = 254;

  LzwEncoder(const LzwEncoder&) = delete;
  LzwEncoder& operator=(const LzwEncoder&) = delete;

 private:
  constexpr LzwEncoder() = default;

  template <class Supplier>
  friend void lzw_encode_pixels(int initial_width, std::FILE* out, Supplier&& supplier);

  // The whole encoding of one image; `first` is the supplier's first pixel.
  template <class Supplier>
  void encode(int first, Supplier& supplier);

  // Code state for a new image, an empty table and the first clear code.
  void begin(int width, std::FILE* stream);
  // The last partial byte, the last sub-block and the single test of the
  // stream, after the end code; the encoder then lets go of the stream.
  void finish_stream();
  // The table is full: empty it and write a clear code.
  void restart_table();
  void clear_keys();
  // Writes the sub-block and empties it; nothing when it is empty.
  void flush_sub_block();
  // Writes the first kSubBlockLimit bytes as a sub-block and keeps the byte
  // that may have come after them.
  void flush_full_sub_block();

  // Packs the staged codes below `end`, each at the width that its
  // next_code gives; next_code is then `end`.
  void write_staged(int end);

  // The probe from `slot` on, down by `step` and wrapping, to the slot that
  // holds `key` or the first free one.
  std::uint32_t walk(std::uint32_t slot, std::uint32_t step, std::int32_t key) const {
    for (;;) {
      slot -= step;
      slot += kTableSize & -(slot >> 31);
      if ((string_keys[slot] ^ key) <= 0) return slot;
    }
  }

  void put_sub_block_byte(std::uint32_t byte) {
    sub_block[sub_block_length++] = static_cast<std::uint8_t>(byte);
    if (sub_block_length == kSubBlockLimit) flush_sub_block();
  }

  void emit_code(int code) {
    pack_code(code);
    update_width();
    if (code == end_code) finish_stream();
  }

  // The code above the pending bits; whole bytes go to the sub-block. The
  // buffer never holds bits above bit_count, and at most 7 + 12 bits are
  // pending, so its low three bytes are stored every time and the sub-block
  // grows by the whole bytes among them: no loop and no branch per byte.
  void pack_code(int code) {
    // Read everything before the sub-block's bytes are stored: for the
    // compiler those stores could change any member.
    const std::uint32_t bits = bit_buffer | static_cast<std::uint32_t>(code) << bit_count;
    const int count = bit_count + code_width;
    const int length = sub_block_length;
    const int bytes = count >> 3;
    std::uint8_t* at = sub_block + length;
    at[0] = static_cast<std::uint8_t>(bits);
    at[1] = static_cast<std::uint8_t>(bits >> 8);
    at[2] = static_cast<std::uint8_t>(bits >> 16);
    bit_buffer = bits >> (8 * bytes);
    bit_count = count & 7;
    sub_block_length = length + bytes;
    if (sub_block_length >= kSubBlockLimit) flush_full_sub_block();
  }

  // Widens after the code that was written while next_code was 2^w, or falls
  // back to the initial width after a clear.
  void update_width() {
    if (next_code <= width_limit && !clear_pending) return;
    if (clear_pending) {
      code_width = initial_width;
      width_limit = (1 << initial_width) - 1;
      clear_pending = false;
    } else {
      ++code_width;
      width_limit = code_width == kMaxCodeWidth ? kCodeLimit : (1 << code_width) - 1;
    }
  }

  // The instance of the run.
  static constinit LzwEncoder encoder;

  // String table: a slot's key is (pixel << 12) + prefix, negative when the
  // slot is free; its code counts only where its key matched. One slot more
  // than the table: the stores of a hit go there, and no search reads it.
  static constexpr std::uint32_t kSpareSlot = kTableSize;
  std::int32_t string_keys[kTableSize + 1]{};
  std::uint16_t string_codes[kTableSize + 1]{};
  // The codes of the strings written since the table was emptied, each at
  // the next_code it was written at: the miss at code n stores the string n
  // and stages its prefix's code at n, up to the miss at 4096 that empties
  // the table.
  std::uint16_t staged[kCodeLimit + 1]{};

  int initial_width = 0;
  int clear_code = 0;
  int end_code = 0;
  int code_width = 0;
  int width_limit = 0;
  int next_code = 0;
  bool clear_pending = false;
  // The home slot puts the pixel this many bits up: 8 less the doublings
  // that take the table size to 65536 or more (four).
  static constexpr int hash_shift = [] {
    int doublings = 0;
    for (long size = kTableSize; size < 65536; size *= 2) ++doublings;
    return 8 - doublings;
  }();

  std::uint32_t bit_buffer = 0;
  int bit_count = 0;

  // Room for the bytes that pack_code stores past the last whole one.
  std::uint8_t sub_block[kSubBlockLimit + 2]{};
  int sub_block_length = 0;
  std::FILE* out = nullptr;
};

template <class Supplier>
void lzw_encode_pixels(int initial_width, std::FILE* out, Supplier&& supplier) {
  const int first = supplier();
  LzwEncoder& e = LzwEncoder::encoder;
  e.begin(initial_width, out);
  e.encode(first, supplier);
}

template <class Supplier>
void LzwEncoder::encode(int first, Supplier& supplier) {
  if (first < 0) {
    // No pixel: no string to write, only the end of the stream.
    emit_code(end_code);
    return;
  }

  // Extend the current string while it is in the table; emit its code and
  // start a new one when it is not. Whether a pixel hits or misses is up to
  // the data, and a branch on it would be mispredicted at a large share of
  // the pixels, so the loop has none: most searches end at the home slot or
  // at the first slot of its probe, so both are read at once and the
  // outcome picked without a branch. A miss stages its prefix's code and
  // stores the new string at the slot where the search ended; a hit does
  // the same stores, into the spare slot and over the staged code that the
  // next miss writes again. Only a search that neither slot ends walks the
  // probe on, and only the miss at code 4096 leaves the loop.
  int prefix = first;
  int next = next_code;
  for (int p = supplier(); p >= 0; p = supplier()) {
    const std::int32_t key = (p << kMaxCodeWidth) + prefix;
    // Below 4096 for any pixel and prefix, so always inside the table.
    const auto home = static_cast<std::uint32_t>((p << hash_shift) ^ prefix);
    // One step down from the home slot, wrapped; home slot 0 gives itself,
    // which ends nothing, so its search walks on by ones.
    const std::uint32_t probe = home > kTableSize / 2 ? 2 * home - kTableSize : 2 * home;
    const std::int32_t home_key = string_keys[home];
    const std::int32_t probe_key = string_keys[probe];
    const int home_code = string_codes[home];
    const int probe_code = string_codes[probe];
    // Keys are below 2^20 and a free slot's is -1, so a slot's key ^ key is
    // 0 where the string is, negative where the slot is free and positive
    // where it holds another string. The string is never at the probe slot
    // while the home slot is free: that slot was free when it was stored.
    // Masks where the compiler would make a condition a branch.
    const std::int32_t at_home = home_key ^ key;
    const std::int32_t at_probe = probe_key ^ key;
    // The next prefix: the string's code on a hit, else the pixel.
    const int home_or_pixel = p ^ ((p ^ home_code) & -static_cast<int>(at_home == 0));
    int code = at_probe == 0 ? probe_code : home_or_pixel;
    int hit = -static_cast<int>((at_probe == 0) | (at_home == 0));  // all ones on a hit
    // A miss stores at the home slot when it is free, else at the probe.
    std::uint32_t slot = probe ^ ((probe ^ home) & static_cast<std::uint32_t>(at_home >> 31));
    // Both slots hold other strings: one test, not one per slot.
    if (((at_home - 1) | (at_probe - 1)) >= 0) [[unlikely]] {
      slot = walk(probe, home == 0 ? 1 : kTableSize - home, key);
      hit = -static_cast<int>(string_keys[slot] == key);
      code = p ^ ((p ^ string_codes[slot]) & hit);
    }

    staged[next] = static_cast<std::uint16_t>(prefix);
    const std::uint32_t stored = slot ^ ((slot ^ kSpareSlot) & static_cast<std::uint32_t>(hit));
    string_codes[stored] = static_cast<std::uint16_t>(next);
    string_keys[stored] = key;
    next += 1 + hit;
    prefix = code;
    if (next > kCodeLimit) [[unlikely]] {
      // The miss at code 4096: its code is the last of this table.
      write_staged(next);
      restart_table();
      next = next_code;
    }
  }

  // The last string and the end code.
  write_staged(next);
  emit_code(prefix);
  emit_code(end_code);
}

}  // namespace palvex
