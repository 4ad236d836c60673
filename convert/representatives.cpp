#include "representatives.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "color_box.h"
#include "color_lookup.h"
#include "fatal.h"
#include "scanline_cells.h"

namespace palvex {

namespace {

// One conversion per run: the pass's results, set up by build_cell_box_map
// and FindAverages and torn down in one place, reset_representatives.
struct Representatives {
  BoxList box_list_head = nullptr;
  std::unique_ptr<CellBoxMap> cell_box_map;
  // The same map flat for the second pass: each cell's box by number, the
  // number of boxes for a cell of none; and the boxes by number, null last.
  std::unique_ptr<std::uint16_t[]> box_numbers;
  std::unique_ptr<ColorBox*[]> boxes;
  ColorMap color_map;
  std::unique_ptr<ColorRecord[]> palette;
  std::size_t palette_size = 0;
  std::unique_ptr<ColorLookup> lookup_owner;
};
Representatives state;

std::string address_of(const void* p) {
  char text[2 + 2 * sizeof(void*) + 1];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}
}  // namespace

void set_box_list(BoxList head) {
  release_box_list(state.box_list_head);
  state.box_list_head = head;
}
BoxList box_list_head() { return state.box_list_head; }
const ColorMap& color_map() { return state.color_map; }
const ColorRecord* palette() { return state.palette.get(); }
const CellBoxMap* cell_box_map() { return state.cell_box_map.get(); }
std::size_t palette_size() { return state.palette_size; }
// FindAverages puts it last in the palette; a palette from a file may hold
// it anywhere.
ColorRecord darkest_entry() {
  for (std::size_t p = state.palette_size; p-- > 0;)
    if (state.palette[p].index == 0) return state.palette[p];
  return ColorRecord();
}

void build_cell_box_map() {
  std::unique_ptr<CellBoxMap>& cell_box_map = state.cell_box_map;
  cell_box_map.reset(new (std::nothrow) CellBoxMap);
  if (!cell_box_map || !cell_box_map->allocate(nullptr))
    fatal("Out of memory allocating cell map\n", 1);
  std::size_t count = 0;
  for (BoxListNode* node = state.box_list_head; node != nullptr; node = node->next) ++count;
  state.box_numbers.reset(new (std::nothrow) std::uint16_t[32768]);
  state.boxes.reset(new (std::nothrow) ColorBox*[count + 1]);
  if (!state.box_numbers || !state.boxes) fatal("Out of memory allocating cell map\n", 1);
  std::fill(state.box_numbers.get(), state.box_numbers.get() + 32768,
            static_cast<std::uint16_t>(count));
  state.boxes[count] = nullptr;
  std::size_t number = 0;
  for (BoxListNode* node = state.box_list_head; node != nullptr; node = node->next, ++number) {
    ColorBox* box = node->box;
    state.boxes[number] = box;
    if (box->avg_by != 0) report("avg_by already nonzero in " + address_of(box) + "\n");
    for (unsigned r = box->lo.red; r < box->hi.red; ++r)
      for (unsigned g = box->lo.green; g < box->hi.green; ++g) {
        ColorBox** row = cell_box_map->row(r, g);
        for (unsigned b = box->lo.blue; b < box->hi.blue; ++b) {
          row[b] = box;
          state.box_numbers[r << 10u | g << 5u | b] = static_cast<std::uint16_t>(number);
        }
      }
  }
}

void accumulate(std::uint16_t, const std::uint8_t* red, const std::uint8_t* green,
                const std::uint8_t* blue, std::uint16_t width) {
  const std::uint16_t* numbers = state.box_numbers.get();
  ColorBox* const* boxes = state.boxes.get();
  // The cells of a stretch of the scanline, found many pixels at a time.
  constexpr std::size_t kStretch = 1024;
  std::uint16_t cells[kStretch];
  std::size_t start = 0;
  auto add = [&](std::size_t x) {
    ColorBox* box = boxes[numbers[cells[x - start]]];
    // Only a file that changed since the histogram pass has such a pixel.
    if (box == nullptr) fatal("Bad input file.\n", 1);
    box->red_sum += red[x];
    box->green_sum += green[x];
    box->blue_sum += blue[x];
    ++box->avg_by;
  };
  for (; start < width; start += kStretch) {
    const std::size_t n = std::min<std::size_t>(kStretch, width - start);
    cell_numbers(red + start, green + start, blue + start, n, cells);
    // The four quarters of the stretch in step: neighbouring pixels mostly
    // share a box, and each addition to a box would wait for the one
    // before; pixels a quarter of a stretch apart mostly do not. Sums do not
    // depend on the order.
    const std::size_t quarter = n / 4u;
    for (std::size_t x = 0; x < quarter; ++x)
      for (std::size_t k = 0; k < 4; ++k) add(start + x + k * quarter);
    for (std::size_t x = 4 * quarter; x < n; ++x) add(start + x);
  }
}

void accumulate_cell(unsigned red, unsigned green, unsigned blue, std::int64_t count,
                     std::int64_t red_sum, std::int64_t green_sum, std::int64_t blue_sum) {
  ColorBox* box = state.cell_box_map->at(red, green, blue);
  box->red_sum += red_sum;
  box->green_sum += green_sum;
  box->blue_sum += blue_sum;
  box->avg_by += count;
}

ColorLookup* FindAverages() {
  // 1. Averages (truncating), indices in list order, and the darkest box:
  // of equal luminance the first in list order.
  std::int32_t box_count = 0;
  std::uint16_t next_index = 0;
  BoxListNode* darkest = nullptr;
  std::uint32_t lowest = 65535;
  for (BoxListNode* node = state.box_list_head; node != nullptr; node = node->next) {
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
  BoxListNode* head = state.box_list_head;
  head->box->index = darkest->box->index;
  darkest->box->index = 0;
  std::swap(head->box, darkest->box);

  // 3. The ColorMap entries in use; the rest stay zero.
  ColorMap& color_map = state.color_map;
  color_map = ColorMap{};
  for (BoxListNode* node = head; node != nullptr; node = node->next) {
    const ColorBox* box = node->box;
    if (box->red_sum < 0 || box->red_sum > 255 || box->green_sum < 0 || box->green_sum > 255 ||
        box->blue_sum < 0 || box->blue_sum > 255)
      report("Invalid color in FindAverages\n");
    color_map.red[box->index] = static_cast<std::int16_t>(box->red_sum);
    color_map.green[box->index] = static_cast<std::int16_t>(box->green_sum);
    color_map.blue[box->index] = static_cast<std::int16_t>(box->blue_sum);
  }

  // 4. The palette runs from the highest index down to index 0.
  const auto count = static_cast<std::size_t>(box_count);
  std::unique_ptr<ColorRecord[]>& palette = state.palette;
  palette.reset(new (std::nothrow) ColorRecord[count]);
  if (!palette) fatal("Out of memory allocating palette\n", 1);
  state.palette_size = count;
  std::size_t position = count;
  for (BoxListNode* node = head; node != nullptr; node = node->next) {
    const ColorBox* box = node->box;
    palette[--position] =
        ColorRecord(box->index, static_cast<int>(box->red_sum), static_cast<int>(box->green_sum),
                    static_cast<int>(box->blue_sum));
  }

  state.lookup_owner.reset(new ColorLookup(palette.get(), static_cast<std::int16_t>(box_count)));
  return state.lookup_owner.get();
}

ColorLookup* install_palette(const std::vector<ColorRecord>& entries) {
  ColorMap& color_map = state.color_map;
  color_map = ColorMap{};
  for (const ColorRecord& entry : entries) {
    color_map.red[entry.index] = entry.red;
    color_map.green[entry.index] = entry.green;
    color_map.blue[entry.index] = entry.blue;
  }
  state.palette.reset(new (std::nothrow) ColorRecord[entries.size()]);
  if (!state.palette) fatal("Out of memory allocating palette\n", 1);
  std::copy(entries.begin(), entries.end(), state.palette.get());
  state.palette_size = entries.size();
  state.lookup_owner.reset(
      new ColorLookup(state.palette.get(), static_cast<std::int16_t>(entries.size())));
  return state.lookup_owner.get();
}

void reset_representatives() {
  release_box_list(state.box_list_head);
  state = Representatives{};
}

}  // namespace palvex
