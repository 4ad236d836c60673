// The queue of boxes to split: its order by pixel count, its growth and its heap rules.
#include "quantize/box_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quantize/color_box.h"
#include "quantize/histogram.h"

namespace {

using palvex::BoxQueue;
using palvex::ColorBox;
using palvex::compare_pixel_counts;

// Boxes whose pixel counts are set by hand: the queue reads nothing else.
class BoxQueueTest : public testing::Test {
 protected:
  BoxQueueTest() { hist.cells.at(0, 0, 0) = 1; }

  ColorBox* box(std::int64_t pixels) {
    boxes.push_back(std::make_unique<ColorBox>(palvex::CellCorner{0, 0, 0},
                                               palvex::CellCorner{1, 1, 1}, &hist));
    boxes.back()->pixel_count = pixels;
    return boxes.back().get();
  }
  // Position of a box in `boxes`: its order of making.
  int id(const ColorBox* b) const {
    for (std::size_t k = 0; k < boxes.size(); ++k)
      if (boxes[k].get() == b) return static_cast<int>(k);
    return -1;
  }

  palvex::Histogram hist;
  std::vector<std::unique_ptr<ColorBox>> boxes;
};

TEST_F(BoxQueueTest, ComparesPixelCountsWithoutOverflow) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t first, second;
    std::int16_t want;
  };
  const std::vector<Case> cases = {
      {5, 9, 1},
      {9, 5, -1},
      {7, 7, 0},
      // A difference cut to 32 bits would read 0 here, and a negative number next.
      {0, std::int64_t{1} << 32, 1},
      {0, std::int64_t{1} << 31, 1},
      {std::int64_t{1} << 31, 0, -1},
      {std::int64_t{1} << 40, 1, -1},
      {0, kMax, 1},
      {kMax, 0, -1},
      {kMax, kMax, 0},
      {4'294'967'296 + 5, 4'294'967'296 + 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " vs " << c.second);
    EXPECT_EQ(compare_pixel_counts(box(c.first), box(c.second)), c.want);
  }
}

TEST_F(BoxQueueTest, EmptyQueueGivesNull) {
  BoxQueue queue(compare_pixel_counts);
  EXPECT_EQ(queue.extract(), nullptr);
  EXPECT_EQ(queue.size(), 0);
  queue.insert(box(3));
  EXPECT_EQ(queue.size(), 1);
  EXPECT_EQ(queue.extract(), boxes[0].get());
  EXPECT_EQ(queue.extract(), nullptr);
  EXPECT_EQ(queue.size(), 0);
}

// Each step inserts a new box of that many pixels, or extracts (kOut); the
// boxes are named by their order of making. Equal counts come out in the
// order the sift rules give: a new box stops below an equal parent, and
// sifting down takes the left child unless the right one has strictly more.
TEST_F(BoxQueueTest, ExtractionOrderFollowsTheSiftRules) {
  constexpr std::int64_t kOut = -1;
  struct Case {
    const char* name;
    std::vector<std::int64_t> steps;
    std::vector<int> out;  // ids in the order they are extracted
  };
  const std::vector<Case> cases = {
      {"5, 9, 7", {5, 9, 7, kOut, kOut, kOut}, {1, 2, 0}},
      {"P, Q, R equal", {4, 4, 4, kOut, kOut, kOut}, {0, 2, 1}},
      {"five equal", {4, 4, 4, 4, 4, kOut, kOut, kOut, kOut, kOut}, {0, 4, 3, 2, 1}},
      {"left child on equal children", {5, 3, 3, 1, kOut, kOut, kOut, kOut}, {0, 1, 2, 3}},
      {"right child when strictly more", {1, 3, 3, 2, kOut, kOut, kOut, kOut}, {1, 2, 3, 0}},
      {"interleaved like the median cut", {4, 4, kOut, 4, 4, kOut, kOut, kOut}, {0, 1, 3, 2}},
      {"rising past smaller parents only",
       {1, 1, 1, 1, 2, 2, kOut, kOut, kOut, kOut, kOut, kOut},
       {4, 5, 1, 3, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    BoxQueue queue(compare_pixel_counts);
    std::vector<int> out;
    for (std::int64_t step : c.steps) {
      if (step == kOut)
        out.push_back(id(queue.extract()));
      else
        queue.insert(box(step));
    }
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(queue.size(), 0);
  }
}

TEST_F(BoxQueueTest, CapacityDoublesWhenTheQueueReachesIt) {
  BoxQueue queue(compare_pixel_counts);
  EXPECT_EQ(queue.capacity, 10);
  for (int k = 1; k <= 45; ++k) {
    queue.insert(box(k % 7));
    const int want = k < 10 ? 10 : k < 20 ? 20 : k < 40 ? 40 : 80;
    ASSERT_EQ(queue.capacity, want) << "after insertion " << k;
    ASSERT_LT(queue.size(), queue.capacity);
  }
  // Growing kept every box.
  std::vector<int> seen(boxes.size(), 0);
  std::int64_t last = std::numeric_limits<std::int64_t>::max();
  while (ColorBox* b = queue.extract()) {
    ++seen[static_cast<std::size_t>(id(b))];
    EXPECT_LE(b->pixel_count, last);
    last = b->pixel_count;
  }
  EXPECT_EQ(seen, std::vector<int>(boxes.size(), 1));
}

// Random inserts and extracts over few distinct counts: the heap order holds
// after every step and the top always has the most pixels.
TEST_F(BoxQueueTest, HeapOrderHoldsThroughRandomUse) {
  std::mt19937 rng(99);
  BoxQueue queue(compare_pixel_counts);
  std::vector<std::int64_t> queued;
  for (int step = 0; step < 3000; ++step) {
    if (rng() % 3 != 0 || queued.empty()) {
      const auto pixels = static_cast<std::int64_t>(rng() % 4);
      queue.insert(box(pixels));
      queued.push_back(pixels);
    } else {
      ColorBox* top = queue.extract();
      ASSERT_NE(top, nullptr);
      const auto most = std::max_element(queued.begin(), queued.end());
      ASSERT_EQ(top->pixel_count, *most);
      queued.erase(most);
    }
    ASSERT_EQ(queue.size(), static_cast<std::int32_t>(queued.size()));
    for (std::int32_t i = 1; i < queue.count; ++i)
      ASSERT_LE(queue.compare(queue.items[static_cast<std::size_t>((i - 1) / 2)],
                              queue.items[static_cast<std::size_t>(i)]),
                0)
          << "slot " << i << " at step " << step;
  }
}

}  // namespace
