// The median cut: the box list of at most N boxes from the histogram.
#include "quantize/median_cut.h"

#include "quantize/box_queue.h"
#include "quantize/color_box.h"

namespace palvex {
namespace {

void finish(BoxList& head, ColorBox* box) { head = new BoxListNode{box, head}; }

}  // namespace

BoxList median_cut(Histogram& histogram, std::int32_t n) {
  BoxQueue queue(compare_pixel_counts);
  BoxList head = nullptr;
  std::int32_t finished = 0;

  // 1. One box over the whole cell space, shrunk to the occupied cells.
  queue.insert(new ColorBox(CellCorner{0, 0, 0}, CellCorner{32, 32, 32}, &histogram));

  // 2. Split the fullest box until there are n boxes or none can be split.
  while (queue.size() != 0 && queue.size() + finished < n) {
    ColorBox* box = queue.extract();
    ColorBox* first = nullptr;
    ColorBox* second = nullptr;
    if (box->split(&first, &second) < 0) {
      finish(head, box);
      ++finished;
    } else {
      delete box;
      queue.insert(first);
      queue.insert(second);
    }
  }

  // 3. What is still queued is finished in queue order, the most pixels first.
  while (ColorBox* box = queue.extract()) finish(head, box);
  return head;
}

void release_box_list(BoxList head) {
  while (head != nullptr) {
    BoxListNode* next = head->next;
    delete head->box;
    delete head;
    head = next;
  }
}

}  // namespace palvex
