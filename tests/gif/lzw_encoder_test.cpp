// The LZW code stream, fed exact pixel sequences: golden bytes for the
// moments that fix the output (clear first, width changes, the restart at
// 4096, sub-block cuts, a stored key 0 away from its home slot), plus round
// trips through an independent code reader and through giflib.
#include "gif/lzw_encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/diagnostics.h"
#include "support/gif_check.h"

namespace {

using gifcheck::Bytes;
using gifcheck::Code;

struct PixelList {
  const std::vector<int>* pixels;
  std::size_t next = 0;
};

int supply(void* source) {
  auto* list = static_cast<PixelList*>(source);
  if (list->next == list->pixels->size()) return -1;
  return (*list->pixels)[list->next++];
}

// Everything lzw_encode writes for these pixels.
Bytes encode(int initial_width, const std::vector<int>& pixels) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return {};
  PixelList list{&pixels};
  palvex::lzw_encode(initial_width, f, supply, &list);
  EXPECT_EQ(list.next, pixels.size());
  Bytes out(static_cast<std::size_t>(std::ftell(f)));
  std::rewind(f);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

// Pixels 0..255 in rounds of odd strides 1, 3, 5, ...: no two neighbouring
// pairs are alike, so no string of two pixels is ever found again and every
// pixel goes out as a code of its own.
std::vector<int> distinct_pairs(std::size_t count) {
  std::vector<int> pixels;
  for (int stride = 1; pixels.size() < count; stride += 2)
    for (int k = 0; k < 256 && pixels.size() < count; ++k) pixels.push_back((k * stride) & 0xFF);
  return pixels;
}

// Width of the j-th pixel code (j from 1) after a clear with 256 colours,
// when every pixel is a code of its own: the decoder's table grows by one
// per code after the first.
int width_of_code(std::size_t j) {
  if (j <= 255) return 9;
  if (j <= 767) return 10;
  if (j <= 1791) return 11;
  return 12;
}

void expect_round_trip(int min_code_size, const std::vector<int>& pixels, const Bytes& encoded) {
  const gifcheck::SubBlocks blocks = gifcheck::read_sub_blocks(encoded, 0);
  EXPECT_FALSE(blocks.terminated) << "the encoder writes no block terminator";
  EXPECT_EQ(blocks.end, encoded.size());
  for (std::size_t i = 0; i + 1 < blocks.sizes.size(); ++i)
    ASSERT_EQ(blocks.sizes[i], 254u) << "block " << i << " of " << blocks.sizes.size();
  ASSERT_FALSE(blocks.sizes.empty());
  EXPECT_LE(blocks.sizes.back(), 254u);

  const gifcheck::CodeStream s = gifcheck::decode_codes(min_code_size, blocks.data);
  ASSERT_EQ(s.error, "");
  ASSERT_GE(s.codes.size(), 3u);
  EXPECT_EQ(s.codes.front().value, 1 << min_code_size) << "the stream starts with a clear code";
  EXPECT_EQ(s.codes.back().value, (1 << min_code_size) + 1) << "and ends with the end code";
  for (const Code& c : s.codes) ASSERT_LE(c.width, 12);
  EXPECT_EQ(s.pixels, pixels);

  if (gifcheck::kHaveGiflib && pixels.size() <= 65535) {
    const auto width = static_cast<std::uint16_t>(pixels.size());
    const gifcheck::DecodedGif gif =
        gifcheck::decode_gif(gifcheck::wrap_in_gif(min_code_size, width, 1, encoded));
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.indices.size(), pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i)
      ASSERT_EQ(gif.indices[i], pixels[i]) << "pixel " << i;
  }
}

struct Golden {
  const char* name;
  int initial_width;
  std::vector<int> pixels;
  Bytes bytes;
};

TEST(LzwEncoder, WorkedExamplesGiveExactBytes) {
  const Golden cases[] = {
      // Minimum code size 2: clear 4, end 5, first string code 6; key 0 is
      // stored at its home slot and found there again.
      {"four zeros, 2 colours", 3, {0, 0, 0, 0}, {0x02, 0x84, 0x51}},
      {"one pixel 7, 256 colours", 9, {7}, {0x04, 0x00, 0x0F, 0x04, 0x04}},
      {"one pixel 0, 2 colours", 3, {0}, {0x02, 0x44, 0x01}},
      // No pixel at all: the clear code and the end code, and no code for a
      // string that was never begun.
      {"no pixel, 256 colours", 9, {}, {0x03, 0x00, 0x03, 0x02}},
      {"no pixel, 2 colours", 3, {}, {0x01, 0x2C}},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(c.initial_width, c.pixels), c.bytes);
  }
}

TEST(LzwEncoder, WidthGrowsRightAfterTheCodeWrittenAt512) {
  // 256 codes at 9 bits (the clear and pixels 0..254), then pixel 255 and
  // the end code at 10 bits.
  std::vector<int> pixels(256);
  std::vector<Code> codes = {{256, 9}};
  for (int p = 0; p < 256; ++p) {
    pixels[static_cast<std::size_t>(p)] = p;
    codes.push_back({p, p < 255 ? 9 : 10});
  }
  codes.push_back({257, 10});
  const Bytes encoded = encode(9, pixels);
  EXPECT_EQ(encoded, gifcheck::to_sub_blocks(gifcheck::pack_codes(codes)));
  expect_round_trip(8, pixels, encoded);
}

TEST(LzwEncoder, FullTableRestartsWithAClearAtTwelveBits) {
  // 3839 pixels fill codes 258..4095; the 3840th pixel finds no room: the
  // pending code goes out at 12 bits, then the clear at 12 bits, and the new
  // table starts at 9 bits with that pixel. A, B, A, B, C then stores AB as
  // 258 and finds it again.
  std::vector<int> pixels = distinct_pairs(3840);
  const int a = pixels.back();
  const int b = 5, c = 9;
  for (int p : {b, a, b, c}) pixels.push_back(p);

  std::vector<Code> codes = {{256, 9}};
  for (std::size_t j = 1; j <= 3839; ++j) codes.push_back({pixels[j - 1], width_of_code(j)});
  codes.push_back({256, 12});
  for (Code code : {Code{a, 9}, Code{b, 9}, Code{258, 9}, Code{c, 9}, Code{257, 9}})
    codes.push_back(code);

  const Bytes encoded = encode(9, pixels);
  EXPECT_EQ(encoded, gifcheck::to_sub_blocks(gifcheck::pack_codes(codes)));
  expect_round_trip(8, pixels, encoded);
}

TEST(LzwEncoder, ImageDataOf254And255Bytes) {
  // n pixels that are all different give n + 2 codes of 9 bits:
  // 223 pixels make 2025 bits (254 bytes), 224 make 2034 bits (255 bytes).
  for (const std::size_t n : {223u, 224u}) {
    SCOPED_TRACE(n);
    std::vector<int> pixels;
    for (std::size_t p = 0; p < n; ++p) pixels.push_back(static_cast<int>(p));
    const Bytes encoded = encode(9, pixels);
    const gifcheck::SubBlocks blocks = gifcheck::read_sub_blocks(encoded, 0);
    if (n == 223) {
      EXPECT_EQ(encoded.size(), 255u);
      EXPECT_EQ(blocks.sizes, (std::vector<std::size_t>{254}));
    } else {
      EXPECT_EQ(encoded.size(), 257u);
      EXPECT_EQ(blocks.sizes, (std::vector<std::size_t>{254, 1}));
    }
    expect_round_trip(8, pixels, encoded);
  }
}

TEST(LzwEncoder, KeyZeroIsAStoredKeyLikeAnyOther) {
  // Key 0 is pixel 0 after code 0; its home slot 0 is also the home of
  // pixel 1 after code 16 and of pixel 2 after code 32.
  struct Case {
    const char* name;
    std::vector<int> pixels;
    std::vector<int> codes;  // all 9 bits wide
  };
  const Case cases[] = {
      // 16, 1 takes slot 0, so 0, 0 is stored further along the probe; the
      // probe for 32, 2 passes over it, and 0, 0 is found there again (260).
      {"away from home",
       {16, 1, 0, 0, 0, 0, 32, 2, 0, 0, 5},
       {256, 16, 1, 0, 260, 0, 32, 2, 260, 5, 257}},
      // 0, 0 takes slot 0 itself; 16, 1 probes past it, and 0, 0 is found
      // at home again (258).
      {"at home", {0, 0, 16, 1, 0, 0, 5}, {256, 0, 0, 16, 1, 258, 5, 257}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Code> codes;
    for (int code : c.codes) codes.push_back({code, 9});
    const Bytes encoded = encode(9, c.pixels);
    EXPECT_EQ(encoded, gifcheck::to_sub_blocks(gifcheck::pack_codes(codes)));
    expect_round_trip(8, c.pixels, encoded);
  }
}

TEST(LzwEncoder, RoundTripsAtEveryCodeSize) {
  // Random and repetitive images at every minimum code size, long enough to
  // restart the table several times; the width never passes 12 bits.
  std::mt19937 rng(7);
  for (int min_code_size = 2; min_code_size <= 8; ++min_code_size) {
    const int colours = min_code_size == 2 ? 4 : 1 << min_code_size;
    for (const int run : {1, 3, 40}) {
      SCOPED_TRACE("min code size " + std::to_string(min_code_size) + ", runs of up to " +
                   std::to_string(run));
      std::vector<int> pixels;
      while (pixels.size() < 30000) {
        const int p = static_cast<int>(rng() % static_cast<unsigned>(colours));
        const auto len = 1 + rng() % static_cast<unsigned>(run);
        for (unsigned k = 0; k < len; ++k) pixels.push_back(p);
      }
      const Bytes encoded = encode(min_code_size + 1, pixels);
      expect_round_trip(min_code_size, pixels, encoded);
    }
  }
}

// The codes an LZW encoder must write for these pixels, found with a map of
// strings instead of the hash table: the clear, a code per string, a clear
// whenever all 4096 codes are in use, the end code.
std::vector<int> codes_of_strings(int min_code_size, const std::vector<int>& pixels) {
  const int clear = 1 << min_code_size;
  std::map<std::pair<int, int>, int> strings;
  int next = clear + 2;
  std::vector<int> codes = {clear};
  int prefix = pixels.front();
  for (std::size_t k = 1; k < pixels.size(); ++k) {
    const int p = pixels[k];
    const auto found = strings.find({prefix, p});
    if (found != strings.end()) {
      prefix = found->second;
      continue;
    }
    codes.push_back(prefix);
    if (next < 4096) {
      strings[{prefix, p}] = next++;
    } else {
      codes.push_back(clear);
      strings.clear();
      next = clear + 2;
    }
    prefix = p;
  }
  codes.push_back(prefix);
  codes.push_back(clear + 1);
  return codes;
}

TEST(LzwEncoder, FindsEveryStringInACrowdedTable) {
  // A decoder reads any stream whose codes it knows, even one that stores a
  // string twice or loses one that was stored: the round trips above pass
  // such a table. Here every code must be the one a correct table gives, on
  // streams that fill the table to the last code many times over, where
  // home slots collide, probe chains run long and reach home slot 0.
  std::mt19937 rng(11);
  for (const int min_code_size : {2, 8}) {
    for (const unsigned run : {1u, 6u}) {
      SCOPED_TRACE("min code size " + std::to_string(min_code_size) + ", runs of up to " +
                   std::to_string(run));
      const unsigned colours = min_code_size == 2 ? 4 : 256;
      std::vector<int> pixels;
      while (pixels.size() < 200000) {
        const int p = static_cast<int>(rng() % colours);
        for (auto len = 1 + rng() % run; len > 0; --len) pixels.push_back(p);
      }
      const gifcheck::SubBlocks blocks =
          gifcheck::read_sub_blocks(encode(min_code_size + 1, pixels), 0);
      const gifcheck::CodeStream s = gifcheck::decode_codes(min_code_size, blocks.data);
      ASSERT_EQ(s.error, "");
      std::vector<int> values;
      for (const Code& c : s.codes) values.push_back(c.value);
      const std::vector<int> expected = codes_of_strings(min_code_size, pixels);
      ASSERT_EQ(values.size(), expected.size());
      for (std::size_t k = 0; k < values.size(); ++k) ASSERT_EQ(values[k], expected[k]) << k;
    }
  }
}

TEST(LzwEncoder, AFailedWriteIsReportedOnceAtTheEndOfTheData) {
  struct Exit {
    int status;
  };
  static int calls;
  calls = 0;
  palvex::set_fatal_handler([](int status) {
    ++calls;
    throw Exit{status};
  });
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);  // every block write fails at once

  const std::vector<int> pixels = distinct_pairs(5000);
  PixelList list{&pixels};
  int status = -1;
  testing::internal::CaptureStderr();
  try {
    palvex::lzw_encode(9, full, supply, &list);
  } catch (const Exit& e) {
    status = e.status;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  palvex::set_fatal_handler(nullptr);
  std::fclose(full);

  EXPECT_EQ(status, 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(err, "error writing output file\n");
  EXPECT_EQ(list.next, pixels.size()) << "the failure shows only after the last pixel";
}

}  // namespace
