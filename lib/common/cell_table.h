// A 32x32x32 table over the cells of color space, built of rows of 32
// entries: the histogram's counts, the second pass's cell-to-box map and the
// candidate lists' table.
#pragma once
#include <new>

namespace palvex {

// A 32x32x32 table over the cells of color space, held as one table of 32
// plane references, 32 tables of 32 row references and 1024 rows of 32
// entries, so no single allocation is larger than 32 entries. Addressed by
// the red, then green, then blue cell coordinate; no bounds checks.
template <class T>
class CellTable {
 public:
  static constexpr int kSize = 32;

  CellTable() = default;
  CellTable(const CellTable&) = delete;
  CellTable& operator=(const CellTable&) = delete;
  ~CellTable() { release(); }

  // Allocates every table and row, each entry set to `fill`; false when memory
  // runs out (the allocations made so far are kept and released by the destructor).
  bool allocate(const T& fill) {
    planes_ = new (std::nothrow) T** [kSize] {};
    if (planes_ == nullptr) return false;
    for (int r = 0; r < kSize; ++r) {
      planes_[r] = new (std::nothrow) T* [kSize] {};
      if (planes_[r] == nullptr) return false;
    }
    for (int r = 0; r < kSize; ++r) {
      for (int g = 0; g < kSize; ++g) {
        T* row = new (std::nothrow) T[kSize];
        if (row == nullptr) return false;
        for (int b = 0; b < kSize; ++b) row[b] = fill;
        planes_[r][g] = row;
      }
    }
    return true;
  }

  T& at(unsigned r, unsigned g, unsigned b) { return planes_[r][g][b]; }
  const T& at(unsigned r, unsigned g, unsigned b) const { return planes_[r][g][b]; }
  T* row(unsigned r, unsigned g) { return planes_[r][g]; }
  const T* row(unsigned r, unsigned g) const { return planes_[r][g]; }

 private:
  // Rows of each plane in increasing green order, then the plane, then the
  // table of planes.
  void release() {
    if (planes_ == nullptr) return;
    for (int r = 0; r < kSize; ++r) {
      if (planes_[r] == nullptr) continue;
      for (int g = 0; g < kSize; ++g) delete[] planes_[r][g];
      delete[] planes_[r];
    }
    delete[] planes_;
    planes_ = nullptr;
  }

  T*** planes_ = nullptr;
};

}  // namespace palvex
