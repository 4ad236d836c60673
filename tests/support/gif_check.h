// Reading back what palvex writes: GIF sub-blocks, a straightforward LZW code reader that keeps
// every code with its width, and (with giflib) a real decoder that judges whole files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace gifcheck {

using Bytes = std::vector<std::uint8_t>;

// Whether this build decodes with giflib; without it decode_gif fails every file.
extern const bool kHaveGiflib;

// Decoder-judged tests need giflib; a machine without it skips them and says how to enable them.
// (GoogleTest tests only.)
#define SKIP_WITHOUT_GIFLIB()                                                                    \
  do {                                                                                           \
    if (!::gifcheck::kHaveGiflib)                                                                \
      GTEST_SKIP() << "giflib not found: install libgif-dev to enable the decoder-judged tests"; \
  } while (0)

// The data sub-blocks that start at `offset`, up to and including the zero-length terminator.
struct SubBlocks {
  Bytes data;                      // the data bytes of all blocks, in order
  std::vector<std::size_t> sizes;  // the length byte of every non-empty block
  std::size_t end = 0;             // offset just past the terminator (or of the end of the bytes)
  bool terminated = false;         // a zero-length block was found
};

SubBlocks read_sub_blocks(const Bytes& bytes, std::size_t offset);

// Sub-blocks as the encoder writes them: 254-byte blocks, the rest in a last shorter one.
Bytes to_sub_blocks(const Bytes& data);

struct Code {
  int value = 0;
  int width = 0;
  bool operator==(const Code&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Code& c);

// Codes given with their widths, packed least significant bit first.
Bytes pack_codes(const std::vector<Code>& codes);

struct CodeStream {
  std::vector<Code> codes;  // every code read, the clear and end codes included
  std::vector<int> pixels;  // the decoded pixel values
  std::string error;        // empty when the stream is well formed
};

// Reads LZW image data the way a GIF decoder does: its table lags one entry
// behind the encoder's, and it widens its codes when its next free code
// reaches 2^width (never past 12 bits). Also checks that nothing but zero
// padding follows the end code.
CodeStream decode_codes(int min_code_size, const Bytes& data);

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c);

// What giflib made of a file.
struct DecodedGif {
  bool ok = false;
  std::string error;
  int screen_width = 0, screen_height = 0;
  int color_resolution = 0;
  int table_bits = 0;
  std::vector<Rgb> table;  // the global color table
  int image_count = 0;
  int left = -1, top = -1, width = 0, height = 0;
  bool interlaced = true;
  bool local_table = true;
  std::vector<std::uint8_t> indices;  // one per pixel, row by row
};

DecodedGif decode_gif(const Bytes& bytes);

// A minimal GIF87a around LZW data, for judging the encoder alone: one
// image of width x height with a grey table of 2^bits entries.
Bytes wrap_in_gif(int bits, std::uint16_t width, std::uint16_t height, const Bytes& sub_blocks);

// The -N option. Built by appending: g++ 12 warns falsely (-Wrestrict) about
// "-" + std::to_string(n).
std::string count_arg(int n);

// Standard error of a run that goes all the way.
inline const std::string kProgress =
    "Histogramming...\nQuantizing...\nFinding representatives...\nWriting GIF file...\n";

}  // namespace gifcheck
