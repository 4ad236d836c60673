// The second pass: adds each pixel's channels to the sums of its cell's box.
#include "quantize/box_sums.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "common/cell_rows.h"
#include "common/cells.h"
#include "common/diagnostics.h"
#include "quantize/color_box.h"

namespace palvex {

namespace {

// One conversion per run: the pass's state, set up by set_box_list and
// build_cell_box_map and torn down by reset_box_sums.
struct BoxSums {
  BoxList box_list_head = nullptr;
  std::unique_ptr<CellBoxMap> cell_box_map;
  // The same map flat for the pass: each cell's box by number, the number
  // of boxes for a cell of none; and the boxes by number, null last.
  std::unique_ptr<std::uint16_t[]> box_numbers;
  std::unique_ptr<ColorBox*[]> boxes;
  // The pass by cell: the table and the adder that fills it.
  std::unique_ptr<CellSums[]> cell_sums;
  std::unique_ptr<CellSumsAdder> adder;
};
BoxSums state;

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
const CellBoxMap* cell_box_map() { return state.cell_box_map.get(); }

void build_cell_box_map() {
  std::unique_ptr<CellBoxMap>& cell_box_map = state.cell_box_map;
  cell_box_map.reset(new (std::nothrow) CellBoxMap);
  if (!cell_box_map || !cell_box_map->allocate(nullptr))
    fatal("Out of memory allocating cell map\n", 1);
  std::size_t count = 0;
  for (BoxListNode* node = state.box_list_head; node != nullptr; node = node->next) ++count;
  state.box_numbers.reset(new (std::nothrow) std::uint16_t[kCells]);
  state.boxes.reset(new (std::nothrow) ColorBox*[count + 1]);
  if (!state.box_numbers || !state.boxes) fatal("Out of memory allocating cell map\n", 1);
  std::fill(state.box_numbers.get(), state.box_numbers.get() + kCells,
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
          state.box_numbers[cell_at(r, g, b)] = static_cast<std::uint16_t>(number);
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

void start_cell_sums() {
  state.cell_sums.reset(new (std::nothrow) CellSums[kCells]());
  if (!state.cell_sums) fatal("Out of memory allocating the cell table\n", 1);
  state.adder = std::make_unique<CellSumsAdder>();
}

void accumulate_by_cell(std::uint16_t, const std::uint8_t* red, const std::uint8_t* green,
                        const std::uint8_t* blue, std::uint16_t width) {
  state.adder->add_scanline(red, green, blue, width, state.cell_sums.get());
}

const CellSums* cell_sums() { return state.cell_sums.get(); }

void add_cell_sums_to_boxes() {
  state.adder->move_into(state.cell_sums.get());
  state.adder.reset();
  accumulate_cell_table(state.cell_sums.get());
}

void release_cell_sums() {
  state.adder.reset();
  state.cell_sums.reset();
}

void accumulate_cell_table(const CellSums* table) {
  for (std::size_t cell = 0; cell < kCells; ++cell) {
    const CellSums& sums = table[cell];
    if (sums.count == 0) continue;
    const unsigned r = cell_red(cell), g = cell_green(cell), b = cell_blue(cell);
    if (state.cell_box_map->at(r, g, b) == nullptr) fatal("Bad input file.\n", 1);
    accumulate_cell(r, g, b, static_cast<std::int64_t>(sums.count),
                    static_cast<std::int64_t>(sums.red), static_cast<std::int64_t>(sums.green),
                    static_cast<std::int64_t>(sums.blue));
  }
}

void reset_box_sums() {
  release_box_list(state.box_list_head);
  state = BoxSums{};
}

}  // namespace palvex
