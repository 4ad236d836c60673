// The box queue: a binary heap of the median cut's boxes by pixel count.
#include "quantize/box_queue.h"

#include <algorithm>
#include <utility>

#include "quantize/color_box.h"

namespace palvex {

std::int16_t compare_pixel_counts(const ColorBox* first, const ColorBox* second) {
  // Compared, not subtracted, so that no count can overflow the result.
  if (second->pixel_count < first->pixel_count) return -1;
  if (second->pixel_count > first->pixel_count) return 1;
  return 0;
}

BoxQueue::BoxQueue(Compare comparison) : items(new ColorBox*[10]), compare(comparison) {}

void BoxQueue::insert(ColorBox* box) {
  ++count;
  // Grow when the queue reaches its capacity, before the box is stored, so a
  // slot is always free after an insertion.
  if (count >= capacity) {
    std::unique_ptr<ColorBox*[]> grown(new ColorBox*[static_cast<std::size_t>(capacity) * 2]);
    std::copy(items.get(), items.get() + count - 1, grown.get());
    items = std::move(grown);
    capacity *= 2;
  }
  items[static_cast<std::size_t>(count - 1)] = box;
  sift_up();
}

void BoxQueue::sift_up() {
  std::size_t i = static_cast<std::size_t>(count - 1);
  while (i != 0) {
    std::size_t p = (i - 1) / 2;
    if (compare(items[p], items[i]) <= 0) return;
    std::swap(items[p], items[i]);
    i = p;
  }
}

ColorBox* BoxQueue::extract() {
  if (count == 0) return nullptr;
  ColorBox* top = items[0];
  --count;
  items[0] = items[static_cast<std::size_t>(count)];
  sift_down();
  return top;
}

void BoxQueue::sift_down() {
  const auto n = static_cast<std::size_t>(count);
  std::size_t i = 0;
  for (;;) {
    std::size_t k = 2 * i + 1;
    if (k >= n) return;
    // The right child only when strictly ahead of the left one.
    if (k + 1 < n && compare(items[k + 1], items[k]) < 0) ++k;
    if (compare(items[i], items[k]) <= 0) return;
    std::swap(items[i], items[k]);
    i = k;
  }
}

}  // namespace palvex
