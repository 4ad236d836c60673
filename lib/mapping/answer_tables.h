// Answer tables: for each cell met, the palette index that answers each of
// its 512 colors, built the first time the cell is met, in a store whose
// size has a bound; a cell with one candidate needs no table, and a cell met
// once the store is spent is left to its candidate list. Part of the
// nearest-color lookup.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/cells.h"
#include "common/color_record.h"

namespace palvex {

class AnswerTables {
 public:
  static constexpr std::size_t kTableBytes = kOffsetsPerCell;
  // A cell's slot: the number of its table (below kSingle), kSingle plus the
  // index of its one candidate, kListed, or kUnmet.
  static constexpr std::uint16_t kSingle = 0x8000;
  static constexpr std::uint16_t kListed = 0xFFFE;
  static constexpr std::uint16_t kUnmet = 0xFFFF;

  // Tables for the n-entry palette, whose order decides ties, in a store of
  // at most `budget` bytes. The palette must outlive the tables.
  AnswerTables(const ColorRecord* palette, std::size_t n, std::size_t budget);
  ~AnswerTables();
  AnswerTables(const AnswerTables&) = delete;
  AnswerTables& operator=(const AnswerTables&) = delete;

  std::uint16_t slot(std::size_t cell) const { return slots_[cell]; }
  // Entry `offset` of table `slot` (a slot below kSingle).
  std::uint8_t table_answer(std::uint16_t slot, std::size_t offset) const {
    return tables_[std::size_t{slot} * kTableBytes + offset];
  }

  // The first meeting of `cell`: records its answers. A cell that needs a
  // table when the store is spent becomes kListed.
  void meet(std::size_t cell);

  // The store's bound, in bytes.
  std::size_t budget() const { return capacity_ * kTableBytes; }

 private:
  const ColorRecord* palette_;
  std::size_t size_;
  // The palette's channels, one array each, padded to whole groups of four
  // with entries far outside the color cube; an entry of an earlier one's
  // color stands there too.
  alignas(16) std::int32_t red_[256];
  alignas(16) std::int32_t green_[256];
  alignas(16) std::int32_t blue_[256];
  // The positions of the entries that can answer a color of `cell`, in
  // palette order; `reach` bounds the distance of every answer.
  std::size_t select(std::size_t cell, std::uint8_t (&kept)[256], std::uint32_t& reach) const;

  std::size_t capacity_;  // tables the store may hold
  std::size_t used_ = 0;
  std::unique_ptr<std::uint16_t[]> slots_;
  // Allocated whole at the first table and written only as tables are
  // built, so only the pages of built tables are ever resident.
  std::unique_ptr<std::uint8_t[]> tables_;
};

}  // namespace palvex
