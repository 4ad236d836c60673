// Fuzz target: the whole palvex conversion, in process.
//
// Input: the bytes of a .RAW file followed by one option byte. Its low four
// bits pick the color count: 1 to 8 stand for 2, 4, ... 256, 0 for 256, 10 to
// 15 for 2 to 64, and 9 for a count that a GIF cannot hold, 0 or (with bit 5)
// 1; bit 4 turns on error diffusion. The run goes through palvex_main with a command line, as
// the program would, with the failure function made to throw.
//
// Checked for every input:
// - the run fails exactly when the file is not a complete image (or the count
//   cannot be written), with the status and the one message line that belong
//   to the failure, after the progress lines of the phases it reached;
// - the input is never changed, and an existing output is left alone by a run
//   that fails before the output is created;
// - a run that succeeds wrote a GIF that giflib decodes to the image's size,
//   whose color table is the palette, and whose every index is the one a full
//   search over the palette gives (with error diffusion, the one a plain
//   model of the diffusion gives), never beyond the palette;
// - the palette is one truncated average per box, the boxes partition the
//   occupied cells, and there are as many as the count and the cells allow.
// Counts 0 and 1 end the process by design after the output is created, which
// leaves the output stream open; those inputs run the built program instead.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/color_record.h"
#include "common/diagnostics.h"
#include "fuzz_support.h"
#include "palette_lookup.h"
#include "palvex.h"
#include "quantize/box_averages.h"
#include "quantize/box_sums.h"
#include "quantize/color_box.h"
#include "quantize/median_cut.h"
#include "quantize/palette_store.h"

#ifdef HAVE_GIFLIB
#include <gif_lib.h>
#endif

extern char** environ;

// The checks are not what is being fuzzed: no coverage feedback from them,
// which would also cost more than the conversion itself.
#if defined(__clang__)
#define ORACLE __attribute__((no_sanitize("coverage")))
#else
#define ORACLE
#endif

namespace {

using fuzzsupport::finding;
using fuzzsupport::printable;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kPhases[4] = {"Histogramming...\n", "Quantizing...\n",
                                    "Finding representatives...\n", "Writing GIF file...\n"};
constexpr char kPrevious[] = "an earlier output, which a failed run must leave alone";

struct FatalExit {
  int status;
};
[[noreturn]] void throw_fatal(int status) { throw FatalExit{status}; }

struct Outcome {
  int status = 0;
  std::string err;
};

std::size_t le16(const std::uint8_t* p) { return std::size_t{p[0]} | std::size_t{p[1]} << 8; }

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

struct Box {
  palvex::CellCorner lo, hi;
  int index;
};

// The boxes and the palette as the pixel pass gets them: a run releases them
// when it ends, so they are taken when its last phase begins.
struct Analysis {
  std::vector<Box> boxes;
  std::vector<palvex::ColorRecord> palette;
};
Analysis analysis;

void take_analysis(const char* phase) {
  if (std::strcmp(phase, "Writing GIF file") != 0) return;
  analysis = {};
  for (palvex::BoxListNode* node = palvex::box_list_head(); node != nullptr; node = node->next)
    analysis.boxes.push_back({node->box->lo, node->box->hi, node->box->index});
  analysis.palette.assign(palvex::palette(), palvex::palette() + analysis.boxes.size());
}

Outcome convert_in_process(std::vector<std::string>& args) {
  std::vector<char*> argv = argv_of(args);
  palvex::set_fatal_handler(throw_fatal);
  palvex::set_phase_hook(take_analysis);
  analysis = {};
  Outcome outcome;
  fuzzsupport::StreamCapture capture;
  try {
    outcome.status = palvex::palvex_main(static_cast<int>(args.size()), argv.data());
  } catch (const FatalExit& e) {
    outcome.status = e.status & 0xFF;
  } catch (const std::bad_alloc&) {
    outcome.err = capture.text();
    finding("out of memory in a run of %zu-byte input", args.size());
  }
  outcome.err = capture.text();
  return outcome;
}

// The built program, for the runs that end the process by design. It is
// spawned without copying this process (a fork of a sanitized fuzzer would
// copy its whole shadow memory); standard error, sanitizer reports included,
// comes back through a pipe.
Outcome convert_with_program(std::vector<std::string>& args) {
  args[0] = PALVEX_BIN;
  std::vector<char*> argv = argv_of(args);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) finding("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  pid_t pid = 0;
  // The in-process runs check the same phases for leaks; the exit-time scan
  // of a spawned sanitized program would cost more than the run itself.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env_strings.emplace_back(*e);
  const char* asan = std::getenv("ASAN_OPTIONS");
  env_strings.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                        (asan != nullptr && *asan != '\0' ? ":" : "") + "detect_leaks=0");
  std::vector<char*> envp = argv_of(env_strings);
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) finding("cannot start %s: %s", argv[0], std::strerror(spawned));
  Outcome outcome;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    outcome.err.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(wstatus))
    finding("palvex was killed by signal %d; stderr:\n%s", WTERMSIG(wstatus), outcome.err.c_str());
  outcome.status = WEXITSTATUS(wstatus);
  return outcome;
}

// What the run must end with, from the bytes alone: every record of the
// image whole and numbered in order, at least one pixel, a count that a GIF
// can hold.
ORACLE Outcome predict(const Bytes& raw, int count) {
  if (raw.size() < 4) return {1, "Bad input file.\n"};
  const std::size_t width = le16(&raw[0]);
  const std::size_t height = le16(&raw[2]);
  const std::size_t record = 3 * width + 2;
  for (std::size_t y = 0; y < height; ++y) {
    const std::size_t at = 4 + y * record;
    if (raw.size() < at + record || le16(&raw[at]) != y) return {1, "Bad input file.\n"};
  }
  if (width == 0 || height == 0) return {255, "Fatal error: instantiated invalid ColorBox\n"};
  if (count < 2) return {2, "Number of colors must be a power of 2.\n"};
  return {0, ""};
}

// The progress lines of the phases reached, then (on failure) exactly one
// message line, the expected one.
ORACLE void check_messages(const Outcome& got, const Outcome& want) {
  if (got.status != want.status)
    finding("status %d, expected %d; stderr: %s", got.status, want.status,
            printable(got.err).c_str());
  const std::vector<std::string> lines = fuzzsupport::lines_of(got.err);
  std::size_t progress = 0;
  while (progress < lines.size() && progress < 4 && lines[progress] == kPhases[progress])
    ++progress;
  const std::size_t expected_lines = progress + (want.status != 0 ? 1 : 0);
  if (lines.size() != expected_lines || (want.status == 0 && progress != 4) ||
      (want.status != 0 && lines.back() != want.err))
    finding("unexpected messages for status %d: %s", got.status, printable(got.err).c_str());
}

ORACLE std::uint32_t distance2(const palvex::ColorRecord& a, int r, int g, int b) {
  const int dr = a.red - r, dg = a.green - g, db = a.blue - b;
  return static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
}

// A full search over the palette: the nearest entry, of equally near ones
// the first in palette order.
ORACLE const palvex::ColorRecord& full_search(const std::vector<palvex::ColorRecord>& palette,
                                              int r, int g, int b) {
  std::size_t best = 0;
  std::uint32_t best_d = UINT32_MAX;
  for (std::size_t k = 0; k < palette.size(); ++k) {
    const std::uint32_t d = distance2(palette[k], r, g, b);
    if (d < best_d) {
      best_d = d;
      best = k;
    }
  }
  return palette[best];
}

// The indices the image must get: each pixel's nearest palette entry, with
// diffusion after its color has taken 1/8 of the errors carried to it (an
// arithmetic shift) and handed on 3/8 right, 3/8 down, 2/8 down-right.
[[maybe_unused]] ORACLE std::vector<std::uint8_t> model_indices(
    const Bytes& raw, const std::vector<palvex::ColorRecord>& palette, bool dither) {
  const std::size_t width = le16(&raw[0]);
  const std::size_t height = le16(&raw[2]);
  const std::size_t record = 3 * width + 2;
  std::vector<std::uint8_t> indices;
  indices.reserve(width * height);
  std::vector<std::array<int, 3>> cur(width + 1), next(width + 1);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* rec = raw.data() + 4 + y * record + 2;
    for (std::size_t x = 0; x < width; ++x) {
      int c[3] = {rec[x], rec[width + x], rec[2 * width + x]};
      if (dither)
        for (int k = 0; k < 3; ++k) {
          const int s = cur[x][static_cast<std::size_t>(k)] >> 3;
          c[k] = std::min(255, std::max(0, c[k] + s));
        }
      const palvex::ColorRecord& m = full_search(palette, c[0], c[1], c[2]);
      indices.push_back(m.index);
      if (!dither) continue;
      const int mc[3] = {m.red, m.green, m.blue};
      for (std::size_t k = 0; k < 3; ++k) {
        const int d = c[k] - mc[k];
        if (x + 1 < width) cur[x + 1][k] += 3 * d;
        next[x][k] += 3 * d;
        if (x + 1 < width) next[x + 1][k] += 2 * d;
      }
    }
    cur.swap(next);
    for (auto& e : next) e = {0, 0, 0};
  }
  return indices;
}

// The quantizer's result against the image: boxes partition the occupied
// cells, each palette entry is the truncated average of its box's pixels,
// indices run 0..count-1 with the darkest at 0.
ORACLE void check_palette(const Bytes& raw, int count, const std::vector<Box>& boxes,
                          const std::vector<palvex::ColorRecord>& palette) {
  const std::size_t width = le16(&raw[0]);
  const std::size_t height = le16(&raw[2]);
  const std::size_t record = 3 * width + 2;
  // Every cell in at most one box; every pixel's cell in exactly one.
  std::vector<int> owner(32768, -1);
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    const Box& box = boxes[k];
    for (unsigned r = box.lo.red; r < box.hi.red; ++r)
      for (unsigned g = box.lo.green; g < box.hi.green; ++g)
        for (unsigned b = box.lo.blue; b < box.hi.blue; ++b) {
          int& cell = owner[r << 10 | g << 5 | b];
          if (cell >= 0) finding("boxes %d and %zu overlap in cell %u,%u,%u", cell, k, r, g, b);
          cell = static_cast<int>(k);
        }
  }
  std::vector<bool> occupied(32768, false);
  std::size_t occupied_cells = 0;
  std::vector<std::array<std::uint64_t, 4>> sums(boxes.size());
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* rec = raw.data() + 4 + y * record + 2;
    for (std::size_t x = 0; x < width; ++x) {
      const unsigned r = rec[x], g = rec[width + x], b = rec[2 * width + x];
      const unsigned cell = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
      if (!occupied[cell]) ++occupied_cells;
      occupied[cell] = true;
      if (owner[cell] < 0) finding("pixel %zu,%zu lies in no box", x, y);
      auto& sum = sums[static_cast<std::size_t>(owner[cell])];
      sum[0] += r;
      sum[1] += g;
      sum[2] += b;
      sum[3] += 1;
    }
  }
  const std::size_t want = std::max<std::size_t>(
      1, std::min<std::size_t>(static_cast<std::size_t>(count), occupied_cells));
  if (boxes.size() != want || palette.size() != want)
    finding("%zu boxes and %zu palette entries for %zu occupied cells and count %d", boxes.size(),
            palette.size(), occupied_cells, count);
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    const Box& box = boxes[k];
    if (box.index != static_cast<int>(k))
      finding("box at list position %zu has index %d", k, box.index);
    if (sums[k][3] == 0) finding("box %zu holds no pixel", k);
    const std::size_t p = want - 1 - k;  // the palette runs from the last index down to 0
    const palvex::ColorRecord& e = palette[p];
    if (e.index != k || e.red != sums[k][0] / sums[k][3] || e.green != sums[k][1] / sums[k][3] ||
        e.blue != sums[k][2] / sums[k][3])
      finding("palette entry %zu (index %d: %d,%d,%d) is not the average of box %zu", p, e.index,
              e.red, e.green, e.blue, k);
  }
  const auto luminance = [](const palvex::ColorRecord& e) {
    return 77 * e.red + 151 * e.green + 28 * e.blue;
  };
  for (const auto& e : palette)
    if (luminance(e) < luminance(palette.back()))
      finding("index %d is darker than index 0", e.index);
}

ORACLE void check_gif(const std::string& path, const Bytes& raw, int count, bool dither,
                      const std::vector<palvex::ColorRecord>& palette) {
  const int width = raw[0] | raw[1] << 8;
  const int height = raw[2] | raw[3] << 8;
#ifdef HAVE_GIFLIB
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) finding("giflib cannot open the output: %s", GifErrorString(error));
  if (DGifSlurp(gif) != GIF_OK)
    finding("giflib cannot decode the output: %s", GifErrorString(gif->Error));
  if (gif->SWidth != width || gif->SHeight != height || gif->ImageCount != 1)
    finding("screen %dx%d with %d images for a %dx%d image", gif->SWidth, gif->SHeight,
            gif->ImageCount, width, height);
  const SavedImage& image = gif->SavedImages[0];
  const GifImageDesc& desc = image.ImageDesc;
  if (desc.Left != 0 || desc.Top != 0 || desc.Width != width || desc.Height != height ||
      desc.Interlace || desc.ColorMap != nullptr)
    finding("image descriptor %d,%d %dx%d", desc.Left, desc.Top, desc.Width, desc.Height);
  const ColorMapObject* table = gif->SColorMap;
  if (table == nullptr || table->ColorCount != count)
    finding("color table of %d entries for %d colors", table != nullptr ? table->ColorCount : 0,
            count);
  std::vector<std::array<int, 3>> expected(static_cast<std::size_t>(count), {0, 0, 0});
  for (const auto& e : palette) expected[e.index] = {e.red, e.green, e.blue};
  for (int i = 0; i < count; ++i) {
    const GifColorType& c = table->Colors[i];
    const auto& want = expected[static_cast<std::size_t>(i)];
    if (c.Red != want[0] || c.Green != want[1] || c.Blue != want[2])
      finding("color table entry %d is %d,%d,%d, not %d,%d,%d", i, c.Red, c.Green, c.Blue, want[0],
              want[1], want[2]);
  }
  const std::vector<std::uint8_t> want = model_indices(raw, palette, dither);
  for (std::size_t k = 0; k < want.size(); ++k) {
    const std::uint8_t got = image.RasterBits[k];
    if (got >= palette.size())
      finding("pixel %zu has index %d beyond a palette of %zu", k, got, palette.size());
    if (got != want[k])
      finding("pixel %zu (x %zu, y %zu) has index %d, the nearest entry is %d", k,
              k % static_cast<std::size_t>(width), k / static_cast<std::size_t>(width), got,
              want[k]);
  }
  DGifCloseFile(gif, &error);
#else
  // Without a decoder only the frame of the stream is checked.
  (void)count, (void)dither, (void)palette;
  bool exists = false;
  const Bytes gif = fuzzsupport::read_bytes(path, &exists);
  if (gif.size() < 13 || std::memcmp(gif.data(), "GIF87a", 6) != 0 || gif.back() != 0x3B ||
      (gif[6] | gif[7] << 8) != width || (gif[8] | gif[9] << 8) != height)
    finding("the output is not a GIF87a stream of the image's size");
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::string in_path = fuzzsupport::scratch_dir() + "/in.raw";
  static const std::string out_path = fuzzsupport::scratch_dir() + "/out.gif";

  const Bytes raw(data, data + size - 1);
  const std::uint8_t options = data[size - 1];
  const int nibble = options & 0x0F;
  const int count =
      nibble == 9 ? (options >> 5) & 1 : 1 << (nibble == 0 ? 8 : (nibble - 1) % 8 + 1);
  const bool dither = (options & 0x10) != 0;

  fuzzsupport::write_bytes(in_path, raw.data(), raw.size());
  fuzzsupport::write_bytes(out_path, reinterpret_cast<const std::uint8_t*>(kPrevious),
                           sizeof kPrevious);

  // Appended, not "-" + std::to_string(...): GCC 12 warns falsely (-Wrestrict) there.
  std::string count_option = "-";
  count_option += std::to_string(count);
  std::vector<std::string> args = {"palvex", count_option};
  if (dither) args.push_back("-d");
  args.push_back("-i" + in_path);
  args.push_back("-o" + out_path);

  const Outcome want = predict(raw, count);
  const Outcome got = count < 2 ? convert_with_program(args) : convert_in_process(args);
  check_messages(got, want);

  if (fuzzsupport::read_bytes(in_path) != raw) finding("the input file was changed");
  bool exists = false;
  const Bytes output = fuzzsupport::read_bytes(out_path, &exists);
  const bool output_created = want.status == 0 || want.status == 2;
  if (!output_created && (!exists || output != Bytes(kPrevious, kPrevious + sizeof kPrevious)))
    finding("a run that failed before creating its output changed the existing one");
  if (want.status == 2 && (!exists || !output.empty()))
    finding("a count the GIF cannot hold must leave an empty output, not %zu bytes", output.size());

  if (want.status == 0) {
    check_palette(raw, count, analysis.boxes, analysis.palette);
    check_gif(out_path, raw, count, dither, analysis.palette);
  }
  return 0;
}
