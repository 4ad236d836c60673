// The median cut: after the histogram pass, splits color space into at most
// N boxes, always the box with the most pixels, into the box list.
#pragma once
#include <cstdint>

namespace palvex {

class ColorBox;
class Histogram;

struct BoxListNode {
  ColorBox* box = nullptr;
  BoxListNode* next = nullptr;
};

// Singly linked list of finished boxes, held by its head.
using BoxList = BoxListNode*;

// Partitions the occupied cells into at most `n` boxes, always splitting the
// box with the most pixels. Boxes are finished at the head of the list, so it
// runs from the box finished last to the box finished first.
BoxList median_cut(Histogram& histogram, std::int32_t n);

// Frees a list and its boxes. A conversion hands its list to set_box_list,
// and reset_representatives frees it when the conversion ends.
void release_box_list(BoxList head);

}  // namespace palvex
