// The box queue: the median cut's boxes ordered by pixel count, so that the
// box with the most pixels is split next.
#pragma once
#include <cstdint>
#include <memory>

namespace palvex {

class ColorBox;

// Orders the boxes by pixel count, the most on top: -1 when `first` holds
// more pixels than `second`, 1 when fewer, 0 when equal.
std::int16_t compare_pixel_counts(const ColorBox* first, const ColorBox* second);

// A binary heap of boxes in a growable array. Its exact sift rules decide
// which of several equal boxes comes out first, and so the palette.
class BoxQueue {
 public:
  using Compare = std::int16_t (*)(const ColorBox*, const ColorBox*);

  explicit BoxQueue(Compare comparison);
  // Releases the array only; queued boxes belong to whoever extracts them.
  ~BoxQueue() = default;
  BoxQueue(const BoxQueue&) = delete;
  BoxQueue& operator=(const BoxQueue&) = delete;

  void insert(ColorBox* box);
  // The top box, removed from the queue; null when the queue is empty.
  ColorBox* extract();
  std::int32_t size() const { return count; }

  std::unique_ptr<ColorBox*[]> items;
  std::int32_t count = 0;
  std::int32_t capacity = 10;
  Compare compare;

 private:
  void sift_up();
  void sift_down();
};

}  // namespace palvex
