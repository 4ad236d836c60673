// Reading back what palvex writes: sub-blocks, LZW codes and (with giflib) whole files.
#include "support/gif_check.h"

#include <algorithm>
#include <string>
#include <utility>

#if HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace gifcheck {

#if HAVE_GIFLIB
const bool kHaveGiflib = true;
#else
const bool kHaveGiflib = false;
#endif

SubBlocks read_sub_blocks(const Bytes& bytes, std::size_t offset) {
  SubBlocks result;
  std::size_t at = offset;
  while (at < bytes.size()) {
    const std::size_t n = bytes[at++];
    if (n == 0) {
      result.terminated = true;
      break;
    }
    // A block cut short by the end of the bytes keeps its stated length in sizes but adds only
    // what is there: a length byte of 5 with 3 bytes left records 5, copies 3, and the loop ends
    // with terminated still false.
    const std::size_t take = std::min(n, bytes.size() - at);
    result.sizes.push_back(n);
    result.data.insert(result.data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + take));
    at += take;
  }
  result.end = at;
  return result;
}

Bytes to_sub_blocks(const Bytes& data) {
  Bytes out;
  // 600 bytes become blocks of 254, 254 and 92. The zero-length terminator is not added here;
  // wrap_in_gif writes it.
  for (std::size_t at = 0; at < data.size(); at += 254) {
    const std::size_t n = std::min<std::size_t>(254, data.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Code& c) {
  return os << c.value << "@" << c.width;
}

Bytes pack_codes(const std::vector<Code>& codes) {
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const Code& c : codes) {
    // Fewer than 8 bits are left over from earlier codes, so a 12-bit code needs at most 19 bits
    // of acc. Codes 4@3 and 5@3 give 4 | 5 << 3 = 44, the single byte 0x2C.
    acc |= static_cast<std::uint32_t>(c.value) << bits;
    bits += c.width;
    while (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  }
  // The last partial byte goes out with zeros in its high bits, the padding decode_codes asks for.
  if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
  return out;
}

CodeStream decode_codes(int min_code_size, const Bytes& data) {
  CodeStream s;
  // With min_code_size 2, codes 0 to 3 are pixels, 4 is clear, 5 is end, the first free code is 6
  // and codes start 3 bits wide.
  const int clear = 1 << min_code_size;
  const int end = clear + 1;
  int width = min_code_size + 1;
  int next = clear + 2;
  int prev = -1;
  std::vector<std::vector<int>> table(4096);
  for (int i = 0; i < clear; ++i) table[static_cast<std::size_t>(i)] = {i};
  const std::size_t total_bits = data.size() * 8;
  std::size_t pos = 0;
  for (;;) {
    // Checked before any bit is read, so the indexing of data below stays within bounds.
    if (pos + static_cast<std::size_t>(width) > total_bits) {
      s.error = "the data ends before the end code";
      return s;
    }
    int code = 0;
    for (int k = 0; k < width; ++k) {
      const std::size_t bit = pos + static_cast<std::size_t>(k);
      code |= ((data[bit / 8] >> (bit % 8)) & 1) << k;
    }
    pos += static_cast<std::size_t>(width);
    s.codes.push_back({code, width});
    if (code == clear) {
      width = min_code_size + 1;
      next = clear + 2;
      // No previous code: the first code after a clear stands for one pixel and adds no table
      // entry.
      prev = -1;
      continue;
    }
    if (code == end) break;
    std::vector<int> entry;
    if (prev < 0) {
      // The clear and end codes were handled above, so a code that passes this test is below clear
      // and has a one-pixel entry.
      if (code > clear) {
        s.error = "first code after a clear is not a pixel: " + std::to_string(code);
        return s;
      }
      entry = table[static_cast<std::size_t>(code)];
    } else {
      const auto& before = table[static_cast<std::size_t>(prev)];
      if (code < next) {
        entry = table[static_cast<std::size_t>(code)];
      } else if (code == next) {
        // The code names the entry that is about to be added, which must be the previous string
        // plus its own first pixel. With min_code_size 2, the codes 4, 1, 6 reach this at 6 and
        // give {1, 1}, three pixels of value 1 in all.
        entry = before;
        entry.push_back(before.front());
      } else {
        s.error =
            "code " + std::to_string(code) + " beyond the next free code " + std::to_string(next);
        return s;
      }
      // Once all 4096 entries are in use nothing more is added, and codes stay 12 bits wide until
      // a clear.
      if (next < 4096) {
        auto added = before;
        added.push_back(entry.front());
        table[static_cast<std::size_t>(next++)] = std::move(added);
        // With min_code_size 2, the second and third codes after a clear fill entries 6 and 7;
        // next is then 8 = 2^3, so the fourth code is read with 4 bits.
        if (next == (1 << width) && width < 12) ++width;
      }
    }
    s.pixels.insert(s.pixels.end(), entry.begin(), entry.end());
    prev = code;
  }
  // The bits used, rounded up to whole bytes, must be the whole input: 9 bits need exactly 2
  // bytes.
  if ((pos + 7) / 8 != data.size()) {
    s.error = "bytes after the end code";
  } else {
    for (std::size_t bit = pos; bit < total_bits; ++bit)
      if ((data[bit / 8] >> (bit % 8)) & 1) s.error = "padding after the end code is not zero";
  }
  return s;
}

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << int{c.r} << "," << int{c.g} << "," << int{c.b} << ")";
}

#if HAVE_GIFLIB
namespace {
struct Reader {
  const Bytes* bytes;
  std::size_t at;
};
int read_memory(GifFileType* gif, GifByteType* buf, int n) {
  auto* r = static_cast<Reader*>(gif->UserData);
  const std::size_t want = static_cast<std::size_t>(n);
  // Near the end giflib gets fewer bytes than it asked for, and then 0, which it takes as a failed
  // read.
  const std::size_t take = std::min(want, r->bytes->size() - r->at);
  std::copy_n(r->bytes->data() + r->at, take, buf);
  r->at += take;
  return static_cast<int>(take);
}
}  // namespace
#endif

DecodedGif decode_gif(const Bytes& bytes) {
  DecodedGif d;
#if HAVE_GIFLIB
  Reader reader{&bytes, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&reader, read_memory, &err);
  if (gif == nullptr) {
    d.error = std::string("DGifOpen: ") + GifErrorString(err);
    return d;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    // The error is read before the close, which frees gif.
    d.error = std::string("DGifSlurp: ") + GifErrorString(gif->Error);
    DGifCloseFile(gif, &err);
    return d;
  }
  d.screen_width = gif->SWidth;
  d.screen_height = gif->SHeight;
  d.color_resolution = gif->SColorResolution;
  if (gif->SColorMap != nullptr) {
    d.table_bits = gif->SColorMap->BitsPerPixel;
    for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
      const GifColorType& c = gif->SColorMap->Colors[i];
      d.table.push_back({c.Red, c.Green, c.Blue});
    }
  }
  d.image_count = gif->ImageCount;
  // Only the first image is described; image_count shows whether there were more. Without an image
  // the defaults stay, such as left and top at -1.
  if (gif->ImageCount >= 1) {
    const SavedImage& image = gif->SavedImages[0];
    d.left = image.ImageDesc.Left;
    d.top = image.ImageDesc.Top;
    d.width = image.ImageDesc.Width;
    d.height = image.ImageDesc.Height;
    d.interlaced = image.ImageDesc.Interlace;
    d.local_table = image.ImageDesc.ColorMap != nullptr;
    const std::size_t n = static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height);
    d.indices.assign(image.RasterBits, image.RasterBits + n);
  }
  d.ok = true;
  DGifCloseFile(gif, &err);
#else
  (void)bytes;
  d.error = "built without giflib";
#endif
  return d;
}

Bytes wrap_in_gif(int bits, std::uint16_t width, std::uint16_t height, const Bytes& sub_blocks) {
  Bytes g = {'G', 'I', 'F', '8', '7', 'a'};
  auto le16 = [&](std::uint16_t v) {
    g.push_back(static_cast<std::uint8_t>(v & 0xFF));
    g.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  le16(width);
  le16(height);
  // The top bit announces a global color table; the color resolution and the table size are each
  // stored as bits - 1 in three bits, so bits must be 1 to 8. For 3 bits the byte is 0xA2.
  g.push_back(static_cast<std::uint8_t>(0x80 | ((bits - 1) << 4) | (bits - 1)));
  g.push_back(0);
  g.push_back(0);
  for (int i = 0; i < 1 << bits; ++i)
    for (int k = 0; k < 3; ++k) g.push_back(static_cast<std::uint8_t>(i));
  g.push_back(0x2C);
  le16(0);
  le16(0);
  le16(width);
  le16(height);
  g.push_back(0);
  // GIF allows no minimum code size below 2, so one-bit images also use 2, and sub_blocks must
  // have been encoded with that size.
  g.push_back(static_cast<std::uint8_t>(std::max(bits, 2)));
  g.insert(g.end(), sub_blocks.begin(), sub_blocks.end());
  // Ends the image data, so sub_blocks must come without a terminator of its own.
  g.push_back(0x00);
  g.push_back(0x3B);
  return g;
}

std::string count_arg(int n) {
  std::string arg = "-";
  arg += std::to_string(n);
  return arg;
}

}  // namespace gifcheck
