// The palette file: the GIMP palette's writer and its strict reader.
#include "quantize/palette_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>

#include "common/diagnostics.h"

namespace palvex {
namespace {

// Far beyond any line GIMP or a person writes; a file without line breaks
// is not read into memory whole.
constexpr std::size_t kMaxLine = 4096;
constexpr int kMaxEntries = 256;

bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_blanks(const std::string& text, std::size_t at) {
  while (at < text.size() && blank(text[at])) ++at;
  return at;
}

// The text without blanks at either end.
std::string trimmed(const std::string& text) {
  const std::size_t from = skip_blanks(text, 0);
  std::size_t to = text.size();
  while (to > from && blank(text[to - 1])) --to;
  return text.substr(from, to - from);
}

// A run of digits at `at`, as typed and as a value (values past 999 are
// kept at 1000: every limit here is lower).
struct Number {
  std::string typed;
  int value = 0;
};
bool take_number(const std::string& text, std::size_t& at, Number& number) {
  const std::size_t from = at;
  number.value = 0;
  while (at < text.size() && digit(text[at])) {
    if (number.value < 1000) number.value = number.value * 10 + (text[at] - '0');
    ++at;
  }
  if (number.value > 1000) number.value = 1000;
  number.typed = text.substr(from, at - from);
  return at > from;
}

class PaletteReader {
 public:
  PaletteReader(const std::string& file_name, int most)
      : path(file_name), max_entries(most < 0 ? 0 : std::min(most, kMaxEntries)) {}

  std::vector<ColorRecord> read() {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    // A directory opens on some systems but cannot be read: it is refused
    // as a file that cannot be opened, as the input is.
    struct stat st {};
    if (!file || (::fstat(::fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)))
      fatal("Could not open palette file " + path + "\n", 1);
    std::string text;
    if (!next_line(file.get(), text) || text != "GIMP Palette") {
      line = 1;
      bad("the first line is not \"GIMP Palette\"");
    }
    while (next_line(file.get(), text)) {
      const std::size_t start = skip_blanks(text, 0);
      if (start == text.size() || text[start] == '#') continue;
      if (entries.empty() && text.starts_with("Name:")) continue;
      if (entries.empty() && text.starts_with("Columns:")) {
        std::size_t at = skip_blanks(text, 8);
        Number columns;
        if (!take_number(text, at, columns) || skip_blanks(text, at) != text.size() ||
            columns.value > kMaxEntries)
          bad("Columns: needs a number from 0 to 256");
        continue;
      }
      entry(text);
    }
    if (entries.empty()) bad("no colors");
    place_entries();
    return entries;
  }

 private:
  [[noreturn]] void bad(const std::string& reason) const {
    fatal("Bad palette file " + path + ", line " + std::to_string(line) + ": " + reason + "\n", 1);
  }

  // The next line without its line break (and a CR before it); false at the
  // end of the file.
  bool next_line(std::FILE* file, std::string& text) {
    text.clear();
    int c = std::getc(file);
    if (c == EOF) {
      if (std::ferror(file))
        fatal("Error reading palette file " + path + ", line " + std::to_string(line + 1) + "\n",
              2);
      return false;
    }
    ++line;
    // The limit is on the line without its line break: a CR after the
    // longest line is held until the next character shows whether it ends
    // the line.
    for (; c != EOF && c != '\n'; c = std::getc(file)) {
      if (c == '\0') bad("not a text line");
      if (text.size() > kMaxLine || (text.size() == kMaxLine && c != '\r'))
        bad("longer than 4096 characters");
      text.push_back(static_cast<char>(c));
    }
    if (std::ferror(file))
      fatal("Error reading palette file " + path + ", line " + std::to_string(line) + "\n", 2);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return true;
  }

  // "R G B", then optionally blanks and a name.
  void entry(const std::string& text) {
    std::array<int, 3> rgb{};
    std::size_t at = skip_blanks(text, 0);
    for (std::size_t c = 0; c < 3; ++c) {
      if (c > 0) {
        const std::size_t from = at;
        at = skip_blanks(text, at);
        if (at == from) bad("three numbers from 0 to 255 expected");
      }
      Number value;
      if (!take_number(text, at, value)) bad("three numbers from 0 to 255 expected");
      if (value.value > 255) bad("value " + value.typed + " over 255");
      rgb[c] = value.value;
    }
    if (at < text.size() && !blank(text[at])) bad("three numbers from 0 to 255 expected");
    if (static_cast<int>(entries.size()) == max_entries)
      bad("more than " + std::to_string(max_entries) + " colors");

    // Only a name that is exactly "index K" gives a place; any other is
    // free text, "index" and all.
    const std::string name = trimmed(text.substr(at));
    Number index;
    bool indexed = false;
    if (name.starts_with("index") && name.size() > 5 && blank(name[5])) {
      std::size_t k = skip_blanks(name, 5);
      indexed = take_number(name, k, index) && k == name.size();
    }
    all_indexed = all_indexed && indexed;
    entries.emplace_back(0, rgb[0], rgb[1], rgb[2]);
    places.push_back({line, index.typed, index.value});
  }

  // With every entry named "index K", each K its place: every K once and
  // below the number of entries, checked in file order. Otherwise each
  // entry's place is its line's among the entries.
  void place_entries() {
    const int count = static_cast<int>(entries.size());
    if (!all_indexed) {
      for (int p = 0; p < count; ++p)
        entries[static_cast<std::size_t>(p)].index = static_cast<std::uint8_t>(p);
      return;
    }
    std::array<long, kMaxEntries> line_of{};
    for (std::size_t p = 0; p < places.size(); ++p) {
      const Place& place = places[p];
      line = place.line;
      if (place.index >= count)
        bad("index " + place.typed + " is not below the number of colors, " +
            std::to_string(count));
      long& seen = line_of[static_cast<std::size_t>(place.index)];
      if (seen != 0) bad("index " + place.typed + " repeats line " + std::to_string(seen));
      seen = place.line;
      entries[p].index = static_cast<std::uint8_t>(place.index);
    }
  }

  struct Place {
    long line;
    std::string typed;
    int index;
  };

  const std::string& path;
  const int max_entries;
  long line = 0;            // the line last read, from 1
  bool all_indexed = true;  // every entry so far is named "index K"
  std::vector<ColorRecord> entries;
  std::vector<Place> places;
};

}  // namespace

std::string palette_file_name(const std::string& name) {
  return name.find('.') == std::string::npos ? name + ".gpl" : name;
}

bool write_palette_file(std::FILE* out, const std::string& name, const ColorRecord* palette,
                        std::size_t count) {
  std::string one_line = name;
  for (char& c : one_line)
    if (c == '\n' || c == '\r') c = ' ';
  bool ok =
      std::fprintf(out,
                   "GIMP Palette\n"
                   "Name: %s\n"
                   "Columns: 16\n"
                   "# %zu colors. Of two colors equally near a pixel the one on the earlier\n"
                   "# line is taken; \"index K\" is the color's place in the GIF color table.\n",
                   one_line.c_str(), count) >= 0;
  for (std::size_t p = 0; p < count; ++p)
    ok = std::fprintf(out, "%3u %3u %3u\tindex %u\n", unsigned{palette[p].red},
                      unsigned{palette[p].green}, unsigned{palette[p].blue},
                      unsigned{palette[p].index}) >= 0 &&
         ok;
  return ok && std::fflush(out) == 0 && std::ferror(out) == 0;
}

std::vector<ColorRecord> read_palette_file(const std::string& path, int max_entries) {
  return PaletteReader(path, max_entries).read();
}

}  // namespace palvex
