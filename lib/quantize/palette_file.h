// The palette file: a GIMP palette written by palcut and read by palvex -p,
// in place of the median cut and the box averages.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "common/color_record.h"

namespace palvex {

// Palette files are GIMP palettes, which GIMP, Inkscape and Krita read too:
//
//   GIMP Palette
//   Name: NAME
//   Columns: 16
//   # comment lines
//   R G B<tab>index K        one line per entry
//
// The entry lines stand in search order: of two entries equally near a
// color, the one on the earlier line wins. "index K" gives the entry's place
// K in the GIF color table. A palette whose lines do not all carry a name
// that is exactly "index K" (a hand-written one, or one whose lines carry
// other names, "index finger" among them) is taken in file order: line k of
// the entries is table entry k.

// A palette name without a '.' gets ".gpl".
std::string palette_file_name(const std::string& name);

// Writes `palette`, `count` entries (1 to 256) in search order, each index
// its place in the GIF color table, every place below `count` once: the
// palette array and its size as FindAverages leaves them. `name` goes on
// the Name: line (line breaks in it become spaces). Flushes `out` and
// returns false when a write failed; the caller closes it.
bool write_palette_file(std::FILE* out, const std::string& name, const ColorRecord* palette,
                        std::size_t count);

// Reads a palette for a conversion with at most `max_entries` colors and
// returns its entries in search order, each index its place in the GIF
// color table: 1 to min(max_entries, 256) entries whose indices are
// 0 .. size - 1, each once.
//
// The reader is strict. The first line is "GIMP Palette"; before the first
// entry may come any number of lines that begin with "Name:" and with
// "Columns:" (a number 0 to 256); lines that are blank or whose first
// character after blanks is '#' are skipped anywhere. A line holds at most
// 4096 characters besides its LF or CR LF, and no NUL. An entry line holds
// three decimal numbers 0 to 255, then optionally blanks and a name; when
// every entry's name is "index K" (K decimal digits, blanks around them),
// each K stands once and is below the number of entries. Any other line is
// malformed. Every fault ends the run through fatal(), naming the file and,
// for what is in it, the line:
//   "Could not open palette file NAME\n"                  status 1
//     (also for a directory)
//   "Error reading palette file NAME, line L\n"           status 2
//   "Bad palette file NAME, line L: REASON\n"             status 1
std::vector<ColorRecord> read_palette_file(const std::string& path, int max_entries);

}  // namespace palvex
