// palvex run as built against what it must survive: input files it must refuse, faults of the
// output, files that change between passes, and bounds on its memory, each run judged by the
// rules below. The same faults are met elsewhere too, for what those suites check: cli_test.cpp
// names missing inputs by the naming rules and stops failing runs in their phase, the stages'
// unit tests meet bad records and cut files in process (tests/raw, tests/quantize,
// tests/mapping), and the fuzz target replays its corpus (fuzz/). splice's are in tests/splice.
//
// Every failing run must end with its status (never a signal), write exactly
// one message line after any progress lines, show no sanitizer report, leave
// its inputs as they were and, when it fails before the output is opened,
// leave an existing output file untouched.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/raw.h"
#include "support/sanitizers.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;
using Args = std::vector<std::string>;

const char* const kProgress[] = {"Histogramming...\n", "Quantizing...\n",
                                 "Finding representatives...\n", "Writing GIF file...\n"};
const std::string kBadInput = "Bad input file.\n";
const std::string kInvalidBox = "Fatal error: instantiated invalid ColorBox\n";
const std::string kReadError = "Error reading file.\n";
const std::string kWriteError = "error writing output file\n";

bool sanitizer_report(const std::string& text) {
  return text.find("Sanitizer") != std::string::npos ||
         text.find("runtime error:") != std::string::npos ||
         text.find("LeakSanitizer") != std::string::npos;
}

// palvex's standard error: the progress lines of the phases it reached, then
// the one message line.
::testing::AssertionResult palvex_failed_with(const RunResult& r, int status,
                                              const std::string& message) {
  if (!r.exited() || r.timed_out || sanitizer_report(r.err))
    return ::testing::AssertionFailure() << "not a clean exit: " << describe(r);
  std::string rest = r.err;
  for (const char* line : kProgress)
    if (rest.rfind(line, 0) == 0) rest.erase(0, std::string(line).size());
  if (r.status == status && rest == message) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "expected status " << status << " and the line \"" << message
         << "\" after the progress lines; got " << describe(r);
}

::testing::AssertionResult palvex_succeeded(const RunResult& r) {
  std::string progress;
  for (const char* line : kProgress) progress += line;
  if (r.exited() && r.status == 0 && r.err == progress) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << describe(r);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) append(all, p);
  return all;
}

// An existing output that a failed run must leave alone, old enough that a
// rewrite would show in its time too.
void plant_previous_output(const fs::path& path) {
  write_file(path, std::string_view("an earlier output\n"));
  backdate(path);
}

std::string gif_name(const TempDir& dir) { return (dir / "out.gif").string(); }

// ---------------------------------------------------------------------------
// palvex: bad input. Each case is a file (or a name) and what the run must
// end with; all fail before the output is created.

struct BadInput {
  std::string name;
  Bytes file;         // written to the input unless `input` names something else
  std::string input;  // the input name, if not the written file
  int status;
  std::string message;  // with "%s" for the input name
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

std::vector<BadInput> palvex_bad_inputs() {
  std::vector<BadInput> cases;
  const Image img = make_image(3, 2, 7);
  const Bytes whole = raw_bytes(img);  // 4 + 2 * 11 bytes
  // Every truncation: inside the header, at it, inside each record and at
  // each record boundary.
  for (std::size_t cut = 0; cut < whole.size(); ++cut)
    cases.push_back({"cut_at_" + std::to_string(cut),
                     Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), "", 1,
                     kBadInput});
  const Image three = make_image(3, 3, 8);
  cases.push_back({"misnumbered_0_2_1", raw_bytes(three, RawOptions().number(1, 2).number(2, 1)),
                   "", 1, kBadInput});
  cases.push_back(
      {"first_numbered_1", raw_bytes(three, RawOptions().number(0, 1)), "", 1, kBadInput});
  cases.push_back(
      {"repeated_record", raw_bytes(three, RawOptions().number(2, 1)), "", 1, kBadInput});
  cases.push_back({"first_missing", raw_bytes(three, RawOptions().drop(0)), "", 1, kBadInput});
  cases.push_back({"middle_missing", raw_bytes(three, RawOptions().drop(1)), "", 1, kBadInput});
  cases.push_back({"last_missing", raw_bytes(three, RawOptions().drop(2)), "", 1, kBadInput});
  cases.push_back({"last_cut_by_1", raw_bytes(three, RawOptions().cut_last(1)), "", 1, kBadInput});
  cases.push_back(
      {"more_announced_than_held", raw_bytes(three, RawOptions().header(3, 40)), "", 1, kBadInput});
  cases.push_back(
      {"wider_announced", raw_bytes(three, RawOptions().header(4, 3)), "", 1, kBadInput});
  // An image of many reads (a pass reads up to 256 KiB of whole records at a time, 87 of these
  // records): faults in a later read, and at the boundary of two reads.
  const Image wide = make_image(1000, 300, 9);
  const std::size_t wide_record = 3 * 1000 + 2;
  const Bytes wide_whole = raw_bytes(wide);
  for (const std::size_t cut : {4 + 174 * wide_record, 4 + 174 * wide_record + 1,
                                4 + 200 * wide_record + 1500, wide_whole.size() - 1})
    cases.push_back({"wide_cut_at_" + std::to_string(cut),
                     Bytes(wide_whole.begin(), wide_whole.begin() + static_cast<long>(cut)), "", 1,
                     kBadInput});
  cases.push_back({"wide_misnumbered_in_a_later_read",
                   raw_bytes(wide, RawOptions().number(250, 251)), "", 1, kBadInput});
  cases.push_back({"wide_missing_at_a_read_boundary", raw_bytes(wide, RawOptions().drop(87)), "", 1,
                   kBadInput});
  // Zero and 65535 sizes in every combination, with all the records the
  // header announces where that is small enough, else with fewer.
  Bytes w0_h65535 = raw_header(0, 65535);
  for (std::uint32_t y = 0; y < 65535; ++y)
    append(w0_h65535, {static_cast<std::uint8_t>(y & 0xFF), static_cast<std::uint8_t>(y >> 8)});
  cases.push_back({"w0_h0", raw_header(0, 0), "", 255, kInvalidBox});
  cases.push_back({"w0_h65535", w0_h65535, "", 255, kInvalidBox});
  cases.push_back({"w0_h65535_header_only", raw_header(0, 65535), "", 1, kBadInput});
  cases.push_back({"w65535_h0", raw_header(65535, 0), "", 255, kInvalidBox});
  cases.push_back({"w65535_h0_with_a_record",
                   concat({raw_header(65535, 0), raw_record(make_image(65535, 1), 0)}), "", 255,
                   kInvalidBox});
  cases.push_back({"w65535_h65535_one_record",
                   concat({raw_header(65535, 65535), raw_record(make_image(65535, 1), 0)}), "", 1,
                   kBadInput});
  cases.push_back({"w65535_h65535_header_only", raw_header(65535, 65535), "", 1, kBadInput});
  // Names that are not image files.
  cases.push_back({"missing_file", {}, "@/nothing.raw", 1, "Could not open %s\n"});
  cases.push_back({"missing_directory", {}, "@/no/such.raw", 1, "Could not open %s\n"});
  cases.push_back({"directory", {}, "@/frames.raw", 1, "Could not open %s\n"});
  cases.push_back({"dev_null", {}, "/dev/./null", 1, kBadInput});
  return cases;
}

class PalvexBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(PalvexBadInput, FailsCleanlyAndTouchesNothing) {
  const BadInput& c = GetParam();
  TempDir dir;
  std::string input = (dir / "in.raw").string();
  if (c.input.empty())
    write_file(input, c.file);
  else if (c.input[0] == '@')
    input = (dir.path() / c.input.substr(2)).string();
  else
    input = c.input;
  if (c.name == "directory") fs::create_directory(input);
  const std::string output = gif_name(dir);
  plant_previous_output(output);
  const FileSnapshot input_before = snapshot(input);
  const FileSnapshot output_before = snapshot(output);

  const RunResult r = run({PALVEX_BIN, "-i" + input, "-o" + output});

  std::string message = c.message;
  if (const auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, input);
  EXPECT_TRUE(palvex_failed_with(r, c.status, message));
  EXPECT_EQ(snapshot(input), input_before) << "the input changed";
  EXPECT_EQ(snapshot(output), output_before) << "the existing output changed";
  if (c.name.rfind("missing_", 0) == 0) {
    EXPECT_FALSE(file_exists(input)) << "a missing input was created";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PalvexBadInput, ::testing::ValuesIn(palvex_bad_inputs()),
                         [](const auto& test) { return test.param.name; });

// A directory that nobody may enter, holding an input of mode 000 and an
// existing output.
struct UnreadableSetup {
  TempDir dir;
  fs::path input, output;
  UnreadableSetup() {
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    input = dir / "locked.raw";
    output = dir / "out.gif";
    write_raw(input, make_image(4, 4, 3));
    fs::permissions(input, fs::perms::none);
  }
  ~UnreadableSetup() { fs::permissions(input, fs::perms::owner_all); }
};

TEST(PalvexBadInputExtra, UnreadableFileIsCouldNotOpen) {
  if (!can_run_unprivileged(PALVEX_BIN))
    GTEST_SKIP() << "as root, with no way to run palvex as another user, no file is unreadable";
  UnreadableSetup s;
  plant_previous_output(s.output);
  const FileSnapshot output_before = snapshot(s.output);
  const RunResult r =
      run(unprivileged({PALVEX_BIN, "-i" + s.input.string(), "-o" + s.output.string()}));
  EXPECT_TRUE(palvex_failed_with(r, 1, "Could not open " + s.input.string() + "\n"));
  EXPECT_EQ(snapshot(s.output), output_before);
}

// Records after the last scanline are tested in cli_test.cpp
// (CliRawFile.RecordsAfterTheLastScanlineAreNeverRead).

// ---------------------------------------------------------------------------
// Faults of the output: a full device, a directory that does not exist, a
// file-size limit. None may end with status 0 or by a signal. The LZW
// encoder's own failed write is in tests/gif.

TEST(PalvexFaults, FullDevice) {
  TempDir dir;
  write_raw(dir / "in.raw", make_image(16, 16, 1));
  // The naming rule appends ".GIF" to a name without a '.'.
  const RunResult r = run({PALVEX_BIN, "-i" + (dir / "in.raw").string(), "-o/dev/./full"});
  EXPECT_TRUE(palvex_failed_with(r, 1, kWriteError));
}

TEST(PalvexFaults, OutputDirectoryMissing) {
  TempDir dir;
  write_raw(dir / "in.raw", make_image(16, 16, 1));
  const std::string output = (dir / "no" / "such" / "out.gif").string();
  const RunResult r = run({PALVEX_BIN, "-i" + (dir / "in.raw").string(), "-o" + output});
  EXPECT_TRUE(palvex_failed_with(r, 1, "Could not create output file " + output + "\n"));
  EXPECT_FALSE(file_exists(dir / "no"));
}

// A limit at the GIF's size lets the run succeed with the same bytes; any lower one, cutting the
// stream in the header, in the image data, at the block terminator or at the trailer, is a
// write error, as on a full disk, and leaves the earlier GIF whole and nothing beside it.
TEST(PalvexFaults, FileSizeLimitIsAWriteError) {
  TempDir dir;
  write_raw(dir / "in.raw", make_image(64, 64, 1));  // GIFs of 2.5 to 6.5 kilobytes
  struct Case {
    const char* mode;
    std::vector<rlim_t> limits;  // besides half the size and two and one byte short of it
  };
  for (const Case& c : {Case{"-16", {0, 5, 100, 900}}, Case{"-256", {0, 5, 100, 900, 4000}},
                        Case{"-d", {0, 5, 100, 900, 4000}}}) {
    SCOPED_TRACE(c.mode);
    const Args args = {PALVEX_BIN, c.mode, "-i" + (dir / "in.raw").string(), "-o" + gif_name(dir)};
    ASSERT_TRUE(palvex_succeeded(run(args)));
    const Bytes whole = read_file(gif_name(dir));
    const auto size = static_cast<rlim_t>(whole.size());
    RunOptions exact;
    exact.limits = {{RLIMIT_FSIZE, size}};
    EXPECT_TRUE(palvex_succeeded(run(args, exact)));
    EXPECT_EQ(read_file(gif_name(dir)), whole);

    std::vector<rlim_t> limits = c.limits;
    limits.insert(limits.end(), {size / 2, size - 2, size - 1});
    for (const rlim_t limit : limits) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      RunOptions options;
      options.limits = {{RLIMIT_FSIZE, limit}};
      EXPECT_TRUE(palvex_failed_with(run(args, options), 1, kWriteError));
      EXPECT_EQ(read_file(gif_name(dir)), whole);
      EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"in.raw", "out.gif"}));
    }
  }
}

// ---------------------------------------------------------------------------
// palvex: the files change between passes. palvex reads its input once per pass; a helper
// program runs it with a phase hook that changes the input (or makes the output name a link to
// it) the moment a phase begins, right after its progress line. The run must stop with the
// progress lines so far and its message, and leave an existing output alone, also when it had
// begun writing its own, and no temporary file beside it.

enum class Change { truncate, remove, replace_with_white, hard_link_output, symlink_output };

struct BetweenPasses {
  std::string name;
  const char* phase;  // the phase at whose start the change is made
  Change change;
  std::size_t keep;  // for truncate: the bytes kept
  int status;
  std::string message;  // "%o" stands for the output's name
  bool output_created;  // whether the run got as far as beginning the output
};
void PrintTo(const BetweenPasses& c, std::ostream* os) { *os << c.name; }

// 16x6 with every color component below 128, so that white lies outside every box.
constexpr std::size_t kRecord = 3 * 16 + 2;
Image between_passes_image() {
  Image img = make_image(16, 6, 4);
  for (Pixel& p : img.pixels)
    p = {static_cast<std::uint8_t>(p.r & 0x7F), static_cast<std::uint8_t>(p.g & 0x7F),
         static_cast<std::uint8_t>(p.b & 0x7F)};
  return img;
}

std::vector<BetweenPasses> between_passes() {
  const char* const hist = "Histogramming";
  const char* const reps = "Finding representatives";
  const char* const pixels = "Writing GIF file";
  const std::string same = "Input and output are the same file: %o\n";
  return {
      {"truncated_before_histogram", hist, Change::truncate, 4, 1, kBadInput, false},
      {"removed_before_histogram", hist, Change::remove, 0, 2, kReadError, false},
      {"header_cut_before_representatives", reps, Change::truncate, 3, 2, kReadError, false},
      {"truncated_before_representatives", reps, Change::truncate, 4 + kRecord, 2, kReadError,
       false},
      {"record_cut_before_representatives", reps, Change::truncate, 4 + 2 * kRecord + kRecord / 2,
       2, kReadError, false},
      {"records_missing_before_representatives", reps, Change::truncate, 4 + 3 * kRecord, 2,
       kReadError, false},
      {"removed_before_representatives", reps, Change::remove, 0, 2, kReadError, false},
      {"replaced_before_representatives", reps, Change::replace_with_white, 0, 1, kBadInput, false},
      {"removed_before_pixels", pixels, Change::remove, 0, 2, kReadError, false},
      {"truncated_to_header_before_pixels", pixels, Change::truncate, 4, 2, kReadError, false},
      {"first_record_cut_before_pixels", pixels, Change::truncate, 4 + kRecord / 2, 2, kReadError,
       false},
      // The first record still reads and the output is begun; a later read fails while the
      // GIF is being written.
      {"truncated_during_pixels", pixels, Change::truncate, 4 + kRecord, 2, kReadError, true},
      {"second_record_cut_during_pixels", pixels, Change::truncate, 4 + kRecord + kRecord / 2, 2,
       kReadError, true},
      {"last_record_missing_during_pixels", pixels, Change::truncate, 4 + 5 * kRecord, 2,
       kReadError, true},
      // An output name that became the input after the analysis is still refused.
      {"output_made_a_hard_link_before_pixels", pixels, Change::hard_link_output, 0, 2, same,
       false},
      {"output_made_a_symbolic_link_before_pixels", pixels, Change::symlink_output, 0, 2, same,
       false},
  };
}

class PalvexBetweenPasses : public ::testing::TestWithParam<BetweenPasses> {};

TEST_P(PalvexBetweenPasses, StopsWithItsMessage) {
  const BetweenPasses& c = GetParam();
  TempDir dir;
  const fs::path input = dir / "in.raw";
  write_raw(input, between_passes_image());
  backdate(input);
  const std::string output = gif_name(dir);
  const bool links = c.change == Change::hard_link_output || c.change == Change::symlink_output;
  if (!links) plant_previous_output(output);  // a link needs the name free
  const FileSnapshot input_before = snapshot(input);
  const FileSnapshot output_before = snapshot(output);

  std::string action, arg = "-";
  switch (c.change) {
    case Change::truncate:
      action = "truncate";
      arg = std::to_string(c.keep);
      break;
    case Change::remove:
      action = "remove";
      break;
    case Change::replace_with_white:
      // A new file under the old name, of the same size, whose colors lie outside every box.
      action = "replace";
      arg = (dir / "white.raw").string();
      write_raw(arg, solid_image(16, 6, {255, 255, 255}));
      break;
    case Change::hard_link_output:
      action = "hard_link";
      arg = output;
      break;
    case Change::symlink_output:
      action = "symlink";
      arg = output;
      break;
  }
  const RunResult r = run({CHANGE_AT_PHASE_BIN, c.phase, action, input.string(), arg, "palvex",
                           "-i" + input.string(), "-o" + output});

  std::string expected;
  for (const char* line : kProgress) {
    expected += line;
    if (std::string_view(line).substr(0, std::string_view(c.phase).size()) == c.phase) break;
  }
  expected += c.message;
  if (const auto at = expected.find("%o"); at != std::string::npos) expected.replace(at, 2, output);
  EXPECT_TRUE(r.exited() && r.status == c.status && r.err == expected)
      << "expected status " << c.status << " and \"" << expected << "\"; got " << describe(r);
  if (links) {
    EXPECT_EQ(snapshot(input), input_before) << "the input was written";
  } else {
    EXPECT_EQ(snapshot(output), output_before)
        << "the existing output changed" << (c.output_created ? " after it was begun" : "");
  }
  for (const std::string& name : folder_names(dir.path()))
    EXPECT_FALSE(name.ends_with(".tmp")) << name << " left behind";
}

INSTANTIATE_TEST_SUITE_P(Table, PalvexBetweenPasses, ::testing::ValuesIn(between_passes()),
                         [](const auto& test) { return test.param.name; });

// ---------------------------------------------------------------------------
// Resource bounds.

// Peak resident size of one run of the program in KiB, measured by a small
// helper process; -1 when the run did not end with status 0.
long peak_rss_kib(Args args) {
  args.insert(args.begin(), RSS_PROBE_BIN);
  const RunResult r = run(args);
  int status = -1;
  long kib = -1;
  if (r.status != 0 || std::sscanf(r.out.c_str(), "%d %ld", &status, &kib) != 2 || status != 0)
    return -1;
  return kib;
}

// An image whose rows repeat every 256 lines, so a taller image holds no
// color that the shorter one lacks and the lookup meets the same cells and
// builds the same answer tables and lists for them.
void write_striped_raw(const fs::path& path, std::uint16_t width, std::uint16_t height) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const Bytes header = raw_header(width, height);
  std::fwrite(header.data(), 1, header.size(), f);
  Bytes record(3 * std::size_t{width} + 2);
  for (std::uint32_t y = 0; y < height; ++y) {
    record[0] = static_cast<std::uint8_t>(y & 0xFF);
    record[1] = static_cast<std::uint8_t>(y >> 8);
    const std::uint32_t row = y % 256;
    for (std::uint32_t x = 0; x < width; ++x) {
      record[2 + x] = static_cast<std::uint8_t>(x * 255 / (width - 1u));
      record[2 + width + x] = static_cast<std::uint8_t>(row);
      record[2 + 2 * std::size_t{width} + x] = static_cast<std::uint8_t>((x * 7 + row * 3) & 0xFF);
    }
    std::fwrite(record.data(), 1, record.size(), f);
  }
  ASSERT_EQ(std::fclose(f), 0);
}

TEST(PalvexResources, PeakMemoryDoesNotGrowWithHeight) {
#ifdef UNDER_ASAN
  GTEST_SKIP() << "resident size under a sanitizer measures the sanitizer";
#endif
  TempDir dir;
  write_striped_raw(dir / "short.raw", 1024, 256);
  write_striped_raw(dir / "tall.raw", 1024, 16384);
  for (const bool dither : {false, true}) {
    Args args = {PALVEX_BIN};
    if (dither) args.push_back("-d");
    Args short_run = args, tall_run = args;
    short_run.push_back("-i" + (dir / "short.raw").string());
    short_run.push_back("-o" + gif_name(dir));
    tall_run.push_back("-i" + (dir / "tall.raw").string());
    tall_run.push_back("-o" + gif_name(dir));
    const long short_kib = peak_rss_kib(short_run);
    const long tall_kib = peak_rss_kib(tall_run);
    ASSERT_GT(short_kib, 0);
    ASSERT_GT(tall_kib, 0);
    std::printf("peak RSS %s: 1024x256 %ld KiB, 1024x16384 %ld KiB\n",
                dither ? "with -d" : "without -d", short_kib, tall_kib);
    EXPECT_LE(std::labs(tall_kib - short_kib), 1024) << (dither ? "with -d" : "without -d");
  }
}

// Noise at the widest width meets every cell and needs the longest rows:
// the most memory any content and size can take, within 16 MiB.
TEST(PalvexResources, PeakMemoryAtTheWidestNoiseStaysWithin16MiB) {
#ifdef UNDER_ASAN
  GTEST_SKIP() << "resident size under a sanitizer measures the sanitizer";
#endif
  TempDir dir;
  write_raw(dir / "noise.raw", make_image(65535, 64, 5));
  for (const char* mode : {"-256", "-d"}) {
    const long kib =
        peak_rss_kib({PALVEX_BIN, mode, "-i" + (dir / "noise.raw").string(), "-o" + gif_name(dir)});
    ASSERT_GT(kib, 0) << mode;
    std::printf("peak RSS %s, 65535x64 noise: %ld KiB\n", mode, kib);
    EXPECT_LE(kib, 16 * 1024) << mode;
  }
}

// The extreme shapes 65535x1 and 1x65535 are converted and decoded in
// cli_test.cpp (CliRawFile.EverySizeUpTo65535WithAndWithoutDiffusion).

}  // namespace
