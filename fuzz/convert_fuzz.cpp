// Fuzz target: the whole palvex conversion, in process.
//
// Input: the bytes of a .RAW file followed by one option byte. Its low four
// bits pick the color count: 1 to 8 stand for 2, 4, ... 256, 0 for 256, 10 to
// 15 for 2 to 64, and 9 for a count that a GIF cannot hold, 0 or (with bit 5)
// 1; bit 4 gives -d, bit 6 -s, both the refused pair. The run goes through palvex_main with a
// command line, as the program would, by the tests' in-process run, whose fatal capture makes the
// failure function throw (tests/support/palvex_here.h, fatal_capture.h).
//
// Checked for every input:
// - the run fails exactly when the file is not a complete image (or the count
//   cannot be written, or -d and -s were both given), with the status and the
//   one message line that belong to the failure, after the progress lines of
//   the phases it reached;
// - the input is never changed, and an existing output is left alone by every
//   run that fails, also after the output was begun, with nothing beside it;
// - a run that succeeds wrote a GIF that giflib decodes to the image's size,
//   whose color table is the palette, and whose every index is the one the
//   tests' plain model of the mapping gives (tests/support/mapping_model.h: a
//   full search over the palette, with -d's or -s's error diffusion after the
//   model's), never beyond the palette;
// - the palette is one truncated average per box, the boxes partition the
//   occupied cells, and there are as many as the count and the cells allow.
// Counts 0 and 1 end the process by design after the output is begun; those
// inputs run the built program instead, whose exit must remove the temporary
// file of the output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "common/color_record.h"
#include "fuzz_support.h"
#include "quantize/box_sums.h"
#include "quantize/color_box.h"
#include "quantize/palette_store.h"
#include "support/gif_check.h"
#include "support/mapping_model.h"
#include "support/palvex_here.h"
#include "support/raw.h"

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

// How a run ended: its status as the system sees it and its standard error.
struct Ending {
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

// The run in process, through the tests' fatal capture (support/fatal_capture.h).
Ending convert_in_process(const std::vector<std::string>& args) {
  analysis = {};
  testsupport::Outcome outcome;
  try {
    outcome = testsupport::convert_here(std::vector<std::string>(args.begin() + 1, args.end()),
                                        take_analysis);
  } catch (const std::bad_alloc&) {
    finding("out of memory in a run of %zu-byte input", args.size());
  }
  return {outcome.status & 0xFF, outcome.err};
}

// The built program, for the runs that end the process by design. It is
// spawned without copying this process (a fork of a sanitized fuzzer would
// copy its whole shadow memory); standard error, sanitizer reports included,
// comes back through a pipe.
Ending convert_with_program(std::vector<std::string>& args) {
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
  Ending outcome;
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
ORACLE Ending predict(const Bytes& raw, int count) {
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
ORACLE void check_messages(const Ending& got, const Ending& want) {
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

// The quantizer's result against the image: boxes partition the occupied
// cells, each palette entry is the truncated average of its box's pixels,
// indices run 0..count-1 with the darkest at 0.
ORACLE void check_palette(const testsupport::Image& image, int count, const std::vector<Box>& boxes,
                          const std::vector<palvex::ColorRecord>& palette) {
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
  for (std::size_t y = 0; y < image.height; ++y) {
    for (std::size_t x = 0; x < image.width; ++x) {
      const testsupport::Pixel& p = image.at(x, y);
      const unsigned cell = unsigned{p.r} >> 3 << 10 | unsigned{p.g} >> 3 << 5 | unsigned{p.b} >> 3;
      if (!occupied[cell]) ++occupied_cells;
      occupied[cell] = true;
      if (owner[cell] < 0) finding("pixel %zu,%zu lies in no box", x, y);
      auto& sum = sums[static_cast<std::size_t>(owner[cell])];
      sum[0] += p.r;
      sum[1] += p.g;
      sum[2] += p.b;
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

// The GIF decoded by giflib (support/gif_check.h): one image of the image's size, the palette
// as its color table, and every pixel the index of the plain model of the mapping
// (support/mapping_model.h).
ORACLE void check_gif(const Bytes& output, const testsupport::Image& image, int count,
                      testsupport::Diffusion diffusion,
                      const std::vector<palvex::ColorRecord>& palette) {
  const int width = image.width, height = image.height;
  if (!gifcheck::kHaveGiflib) {
    // Without a decoder only the frame of the stream is checked.
    if (output.size() < 13 || std::memcmp(output.data(), "GIF87a", 6) != 0 ||
        output.back() != 0x3B || (output[6] | output[7] << 8) != width ||
        (output[8] | output[9] << 8) != height)
      finding("the output is not a GIF87a stream of the image's size");
    return;
  }
  const gifcheck::DecodedGif gif = gifcheck::decode_gif(output);
  if (!gif.ok) finding("giflib cannot decode the output: %s", gif.error.c_str());
  if (gif.screen_width != width || gif.screen_height != height || gif.image_count != 1)
    finding("screen %dx%d with %d images for a %dx%d image", gif.screen_width, gif.screen_height,
            gif.image_count, width, height);
  if (gif.left != 0 || gif.top != 0 || gif.width != width || gif.height != height ||
      gif.interlaced || gif.local_table)
    finding("image descriptor %d,%d %dx%d", gif.left, gif.top, gif.width, gif.height);
  if (gif.table.size() != static_cast<std::size_t>(count))
    finding("color table of %zu entries for %d colors", gif.table.size(), count);
  std::vector<gifcheck::Rgb> expected(static_cast<std::size_t>(count));
  for (const auto& e : palette) expected[e.index] = {e.red, e.green, e.blue};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const gifcheck::Rgb& c = gif.table[i];
    const gifcheck::Rgb& want = expected[i];
    if (!(c == want))
      finding("color table entry %zu is %d,%d,%d, not %d,%d,%d", i, c.r, c.g, c.b, want.r, want.g,
              want.b);
  }
  const std::vector<std::uint8_t> want = testsupport::mapped_indices(image, palette, diffusion);
  for (std::size_t k = 0; k < want.size(); ++k) {
    const std::uint8_t got = gif.indices[k];
    if (got >= palette.size())
      finding("pixel %zu has index %d beyond a palette of %zu", k, got, palette.size());
    if (got != want[k])
      finding("pixel %zu (x %zu, y %zu) has index %d, the model's is %d", k,
              k % static_cast<std::size_t>(width), k / static_cast<std::size_t>(width), got,
              want[k]);
  }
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
  const bool dither = (options & 0x10) != 0, stable = (options & 0x40) != 0;
  const testsupport::Diffusion diffusion = stable   ? testsupport::Diffusion::kStable
                                           : dither ? testsupport::Diffusion::kShifted
                                                    : testsupport::Diffusion::kNone;

  fuzzsupport::write_bytes(in_path, raw.data(), raw.size());
  fuzzsupport::write_bytes(out_path, reinterpret_cast<const std::uint8_t*>(kPrevious),
                           sizeof kPrevious);

  // Appended, not "-" + std::to_string(...): GCC 12 warns falsely (-Wrestrict) there.
  std::string count_option = "-";
  count_option += std::to_string(count);
  std::vector<std::string> args = {"palvex", count_option};
  if (dither) args.push_back("-d");
  if (stable) args.push_back("-s");
  args.push_back("-i" + in_path);
  args.push_back("-o" + out_path);

  // The command line is read before the input: the pair of diffusions is
  // refused whatever the file holds.
  const bool refused = dither && stable;
  const Ending want = refused ? Ending{2, "-d and -s are two error diffusions; give one of them\n"}
                              : predict(raw, count);
  const Ending got = count < 2 ? convert_with_program(args) : convert_in_process(args);
  check_messages(got, want);

  if (fuzzsupport::read_bytes(in_path) != raw) finding("the input file was changed");
  bool exists = false;
  const Bytes output = fuzzsupport::read_bytes(out_path, &exists);
  if (want.status != 0 && (!exists || output != Bytes(kPrevious, kPrevious + sizeof kPrevious)))
    finding("a run that failed changed the existing output");
  for (const auto& entry : std::filesystem::directory_iterator(fuzzsupport::scratch_dir()))
    if (entry.path().extension() == ".tmp")
      finding("%s was left behind", entry.path().filename().c_str());

  if (want.status == 0) {
    const testsupport::Image image = testsupport::read_raw(raw);
    check_palette(image, count, analysis.boxes, analysis.palette);
    check_gif(output, image, count, diffusion, analysis.palette);
  }
  return 0;
}
