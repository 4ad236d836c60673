// The box averages: each box's average color becomes a palette entry, the
// darkest at index 0, written to the palette store.
#include "quantize/box_averages.h"

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "common/color_record.h"
#include "common/diagnostics.h"
#include "quantize/box_sums.h"
#include "quantize/color_box.h"
#include "quantize/palette_store.h"

namespace palvex {

void find_box_averages() {
  // 1. Averages (truncating), indices in list order, and the darkest box:
  // of equal luminance the first in list order.
  std::int32_t box_count = 0;
  std::uint16_t next_index = 0;
  BoxListNode* darkest = nullptr;
  std::uint32_t lowest = 65535;
  for (BoxListNode* node = box_list_head(); node != nullptr; node = node->next) {
    ++box_count;
    ColorBox* box = node->box;
    if (box->avg_by != 0) {
      box->red_sum /= box->avg_by;
      box->green_sum /= box->avg_by;
      box->blue_sum /= box->avg_by;
    } else {
      // Only a file that changed since the histogram pass leaves a box
      // without pixels; it takes the centre color of its cells so that no
      // palette entry is left unset.
      report("avg_by is 0 in FindAverages\n");
      box->red_sum = std::int64_t{4} * (box->lo.red + box->hi.red);
      box->green_sum = std::int64_t{4} * (box->lo.green + box->hi.green);
      box->blue_sum = std::int64_t{4} * (box->lo.blue + box->hi.blue);
    }
    box->index = next_index++;
    const auto luminance =
        static_cast<std::uint16_t>(77 * box->red_sum + 151 * box->green_sum + 28 * box->blue_sum);
    if (luminance < lowest) {
      darkest = node;
      lowest = luminance;
    }
  }

  // 2. The darkest box moves to the head, the head box to its place. The
  // median cut always yields at least one box (an image without pixels
  // ends the run when its first box is made), so the list is never empty.
  BoxListNode* head = box_list_head();
  head->box->index = darkest->box->index;
  darkest->box->index = 0;
  std::swap(head->box, darkest->box);

  // 3. The palette runs from the highest index down to index 0; the store
  // fills the ColorMap entries in use from it, the rest stay zero.
  const auto count = static_cast<std::size_t>(box_count);
  std::unique_ptr<ColorRecord[]> entries(new (std::nothrow) ColorRecord[count]);
  if (!entries) fatal("Out of memory allocating palette\n", 1);
  std::size_t position = count;
  for (BoxListNode* node = head; node != nullptr; node = node->next) {
    const ColorBox* box = node->box;
    if (box->red_sum < 0 || box->red_sum > 255 || box->green_sum < 0 || box->green_sum > 255 ||
        box->blue_sum < 0 || box->blue_sum > 255)
      report("Invalid color in FindAverages\n");
    entries[--position] =
        ColorRecord(box->index, static_cast<int>(box->red_sum), static_cast<int>(box->green_sum),
                    static_cast<int>(box->blue_sum));
  }
  store_palette(entries.get(), count);
}

void reset_representatives() {
  reset_box_sums();
  reset_palette_store();
}

}  // namespace palvex
