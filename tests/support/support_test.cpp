// The test-support library checked on its own, so a fault in it is not taken for a fault in a
// program.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "common/diagnostics.h"
#include "support/fatal_capture.h"
#include "support/files.h"
#include "support/mapping_model.h"
#include "support/process.h"
#include "support/program_dir.h"
#include "support/raw.h"
#include "support/terminal.h"

namespace {

using namespace testsupport;

TEST(SupportRaw, FileLayout) {
  const Image one = solid_image(1, 1, {0x11, 0x22, 0x33});
  EXPECT_EQ(raw_bytes(one), (Bytes{0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33}));

  const Bytes full = raw_bytes(make_image(320, 200));
  EXPECT_EQ(full.size(), 192404u);
  EXPECT_EQ(Bytes(full.begin(), full.begin() + 4), (Bytes{0x40, 0x01, 0xC8, 0x00}));

  // Planes in order red, green, blue.
  Image two = solid_image(2, 1, {});
  two.at(0, 0) = {1, 2, 3};
  two.at(1, 0) = {4, 5, 6};
  EXPECT_EQ(raw_record(two, 0, 0x0102), (Bytes{0x02, 0x01, 1, 4, 2, 5, 3, 6}));
}

TEST(SupportRaw, OptionsShapeTheFile) {
  const Image image = make_image(2, 5);  // records of 8 bytes
  struct Case {
    RawOptions options;
    std::size_t size;
    std::vector<std::uint16_t> numbers;
  };
  const std::vector<Case> cases = {
      {RawOptions(), 44, {0, 1, 2, 3, 4}},
      {RawOptions().run(1, 3), 20, {1, 2}},
      {RawOptions().number(3, 700), 44, {0, 1, 2, 700, 4}},
      {RawOptions().drop(0).drop(4), 28, {1, 2, 3}},
      {RawOptions().run(3, 5).extra_records(2), 36, {3, 4, 5, 6}},
      {RawOptions().cut_last(1), 43, {0, 1, 2, 3}},
      {RawOptions().run(2, 4).cut_last(8), 12, {2}},
      {RawOptions().truncate(3), 3, {}},
  };
  for (const Case& c : cases) {
    const Bytes bytes = raw_bytes(image, c.options);
    EXPECT_EQ(bytes.size(), c.size);
    EXPECT_EQ(raw_record_numbers(bytes), c.numbers);
  }
  const Bytes lying = raw_bytes(image, RawOptions().header(7, 300));
  EXPECT_EQ(Bytes(lying.begin(), lying.begin() + 4), (Bytes{7, 0, 0x2C, 0x01}));
  const Bytes honest = raw_bytes(image);
  EXPECT_EQ(Bytes(lying.begin() + 4, lying.end()), Bytes(honest.begin() + 4, honest.end()));
}

TEST(SupportRaw, ImagesAreReproducibleAndDifferBySeed) {
  EXPECT_EQ(make_image(7, 3, 5).pixels, make_image(7, 3, 5).pixels);
  EXPECT_NE(make_image(7, 3, 5).pixels, make_image(7, 3, 6).pixels);
  const Image image = make_image(16, 16);
  EXPECT_NE(raw_record(image, 0, 0), raw_record(image, 1, 0));  // no two rows alike
}

TEST(SupportRaw, ReadRawGivesTheImageBack) {
  const Image image = make_image(5, 3, 4);
  const Image back = read_raw(raw_bytes(image, RawOptions().number(1, 9).extra_records(2)));
  EXPECT_EQ(back.width, 5);
  EXPECT_EQ(back.height, 3);
  EXPECT_EQ(back.pixels, image.pixels);
  EXPECT_TRUE(read_raw(raw_bytes(Image{0, 2, {}})).pixels.empty());
  EXPECT_THROW(read_raw(raw_bytes(image, RawOptions().cut_last(1))), std::invalid_argument);
  EXPECT_THROW(read_raw(Bytes{1, 0, 1}), std::invalid_argument);
}

RunResult sh(const std::string& script, const RunOptions& options = {}) {
  return run({"/bin/sh", "-c", script}, options);
}

TEST(SupportRun, StreamsStatusAndWriteOrder) {
  RunOptions options;
  options.capture = Capture::both;
  const RunResult r = sh("printf a; printf b >&2; printf c; exit 3", options);
  EXPECT_EQ(r.out, "ac");
  EXPECT_EQ(r.err, "b");
  EXPECT_EQ(r.merged, "abc");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.signal, 0);

  options.capture = Capture::merged;
  const RunResult m = sh("printf 1 >&2; printf 2; exit 255", options);
  EXPECT_EQ(m.merged, "12");
  EXPECT_EQ(m.status, 255);
}

TEST(SupportRun, DeathBySignalAndTimeout) {
  const RunResult killed = sh("kill -SEGV $$");
  EXPECT_FALSE(killed.exited());
  EXPECT_EQ(killed.signal, SIGSEGV);

  RunOptions quick;
  quick.timeout = std::chrono::milliseconds(200);
  const RunResult slow = sh("sleep 20", quick);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_EQ(slow.signal, SIGKILL);
}

TEST(SupportRun, EnvironmentDirectoryStdinAndLimits) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  options.env = {{"SUPPORT_TEST_VAR", "x y"}};
  EXPECT_EQ(sh("printf '%s|' \"$SUPPORT_TEST_VAR\"; pwd -P", options).out,
            "x y|" + std::filesystem::canonical(dir.path()).string() + "\n");

  options.inherit_env = false;
  EXPECT_EQ(run({"/usr/bin/env"}, options).out, "SUPPORT_TEST_VAR=x y\n");

  const RunResult cat = run({"/bin/cat"});  // stdin is /dev/null: ends at once
  EXPECT_EQ(cat.status, 0);
  EXPECT_EQ(cat.out, "");

  RunOptions limited;
  limited.cwd = dir.path();
  limited.limits = {{RLIMIT_FSIZE, 10}};
  EXPECT_EQ(sh("exec head -c 100 /dev/zero > big", limited).signal, SIGXFSZ);
  EXPECT_EQ(read_file(dir / "big").size(), 10u);

  EXPECT_THROW(run({"/nonexistent/program"}), std::runtime_error);
}

TEST(SupportRun, ProgramDirRunsInItsOwnDirectory) {
  std::filesystem::path kept;
  {
    const ProgramDir shell("/bin/sh");
    kept = shell.path();
    write_file(shell / "f", std::string_view("x|"));
    EXPECT_EQ(shell.argv({"-c", "exit"}), (std::vector<std::string>{"/bin/sh", "-c", "exit"}));
    const RunResult here = shell.run({"-c", "cat f; pwd -P; exit 3"});
    EXPECT_EQ(here.out, "x|" + std::filesystem::canonical(kept).string() + "\n");
    EXPECT_EQ(here.status, 3);
    RunOptions elsewhere;
    elsewhere.cwd = "/";
    EXPECT_EQ(shell.run({"-c", "pwd -P"}, elsewhere).out, "/\n");
  }
  EXPECT_FALSE(file_exists(kept));
}

TEST(SupportFiles, TempDirAndSnapshots) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    std::filesystem::create_directories(dir / "a/b");
    write_file(dir / "a/b/f", std::string("content"));
    EXPECT_TRUE(file_exists(dir / "a/b/f"));
    EXPECT_FALSE(file_exists(dir / "g"));

    backdate(dir / "a/b/f");
    const FileSnapshot before = snapshot(dir / "a/b/f");
    EXPECT_TRUE(before.exists);
    EXPECT_EQ(before.bytes, (Bytes{'c', 'o', 'n', 't', 'e', 'n', 't'}));
    EXPECT_EQ(snapshot(dir / "a/b/f"), before);
    write_file(dir / "a/b/f", std::string("content"));  // same bytes, written again
    EXPECT_NE(snapshot(dir / "a/b/f"), before);
    EXPECT_FALSE(snapshot(dir / "g").exists);
  }
  EXPECT_FALSE(file_exists(kept));
}

TEST(SupportFiles, FifoActsWhenItsReaderComes) {
  TempDir dir;
  Fifo fifo(dir / "f");
  EXPECT_FALSE(fifo.wait_for_reader(std::chrono::milliseconds(50))) << "no reader yet";

  for (const std::string sent : {"abc", ""}) {
    RunResult r;
    std::thread reader([&] { r = run({"/bin/cat", (dir / "f").string()}); });
    const bool came = fifo.wait_for_reader();
    if (came) {
      if (sent.empty())
        fifo.close_writer();
      else
        EXPECT_TRUE(fifo.send_and_close(Bytes(sent.begin(), sent.end())));
    }
    reader.join();
    ASSERT_TRUE(came);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, sent);
  }
}

TEST(SupportTerminal, ScreenModel) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"ab\ncd", {"ab", "cd"}},
      {"ab\r\n\r\ncd\r\n", {"ab", "", "cd"}},
      {"abc\rX\n", {"Xbc"}},                        // overwrites, keeps the rest
      {"step 9%\rstep 10%\rstep    \n", {"step"}},  // blanks over the figure
      {"a  \n", {"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(screen_lines(c.bytes), c.lines) << c.bytes;
  for (const char* unknown : {"\x1b[K", "a\bb", "\t"})
    EXPECT_THROW(screen_lines(unknown), std::runtime_error) << unknown;
}

TEST(SupportTerminal, ChildRunsOnATerminal) {
  const TerminalRun run = run_on_terminal([]() {
    const bool all = isatty(0) == 1 && isatty(1) == 1 && isatty(2) == 1;
    std::fputs(all ? "tty\n" : "no\n", stderr);
    return 3;
  });
  EXPECT_EQ(run.bytes, "tty\r\n");  // the terminal turns newlines into CR LF
  EXPECT_EQ(run.status, 3);

  const TerminalRun program = run_program_on_terminal({"/bin/sh", "-c", "pwd -P; exit 4"}, "/");
  EXPECT_EQ(program.bytes, "/\r\n");
  EXPECT_EQ(program.status, 4);

  const TerminalRun slow =
      run_on_terminal([]() { return sleep(20) == 0 ? 0 : 1; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(slow.timed_out);
  EXPECT_EQ(slow.signal, SIGKILL);
}

// --- The fatal capture -------------------------------------------------------

TEST(SupportFatalCapture, StatusAndMessageAreCaughtAndTheDefaultsPutBack) {
  const Outcome fatal = run_fatal([] { palvex::fatal("Bad input file.\n", 1); });
  EXPECT_TRUE(fatal.fatal);
  EXPECT_EQ(fatal.status, 1);
  EXPECT_EQ(fatal.err, "Bad input file.\n");

  const Outcome fine = run_fatal([] { std::fputs("a line\n", stderr); });
  EXPECT_FALSE(fine.fatal);
  EXPECT_EQ(fine.err, "a line\n");

  // Another exception passes through, with the streams back.
  std::FILE* const err = stderr;
  EXPECT_THROW(run_fatal([] { throw std::runtime_error("other"); }), std::runtime_error);
  EXPECT_EQ(stderr, err);
  {
    StreamCapture capture;
    std::fputs("kept", stderr);
    EXPECT_EQ(capture.text(), "kept");
    EXPECT_EQ(stderr, err) << "text() ends the capture";
  }
  // The default handler again: the process ends with the status.
  EXPECT_EXIT(palvex::fatal("m\n", 3), testing::ExitedWithCode(3), "^m\n$");
}

// --- The model of the mapping ------------------------------------------------

using palvex::ColorRecord;

TEST(SupportMappingModel, NearestEntryIsTheFirstOfTheNearestInSearchOrder) {
  const std::vector<ColorRecord> palette = {
      {3, 10, 0, 0}, {2, 0, 0, 0}, {1, 0, 0, 0}, {0, 5, 5, 5}};
  struct Case {
    int r, g, b;
    int index;
  };
  for (const Case c : {Case{5, 0, 0, 3}, Case{0, 0, 0, 2}, Case{4, 4, 4, 0}, Case{255, 0, 0, 3},
                       Case{3, 1, 1, 2}}) {
    EXPECT_EQ(nearest_entry(palette, c.r, c.g, c.b).index, c.index)
        << c.r << "," << c.g << "," << c.b;
  }
  EXPECT_THROW(nearest_entry({}, 0, 0, 0), std::invalid_argument);
}

// Without diffusion only the run of entry 0's color at the start of the image keeps entry 0;
// after it, that color goes to the earlier entry of the same color, as any other color to its
// nearest.
TEST(SupportMappingModel, WithoutDiffusionOnlyTheLeadingRunKeepsEntryZero) {
  const std::vector<ColorRecord> palette = {{2, 255, 255, 255}, {1, 0, 0, 0}, {0, 0, 0, 0}};
  Image image = solid_image(3, 2, {});
  image.at(1, 1) = {250, 250, 250};
  EXPECT_EQ(mapped_indices(image, palette, false), (std::vector<std::uint8_t>{0, 0, 0, 0, 2, 1}));
  EXPECT_EQ(mapped_indices(image, palette, true), (std::vector<std::uint8_t>{1, 1, 1, 1, 2, 1}))
      << "diffusion has no such run";
  image.at(0, 0) = {10, 0, 0};
  EXPECT_EQ(mapped_indices(image, palette, false), (std::vector<std::uint8_t>{1, 1, 1, 1, 2, 1}));
  EXPECT_THROW(mapped_indices(image, {{1, 0, 0, 0}}, false), std::invalid_argument);
}

// Greys worked by hand. The palette holds black (entry 0) and every grey from 128 up (entry
// g - 127): a pixel below 64 goes to black with its value as its error, one from 64 to 127 to
// grey 128 with a negative error, and one from 128 up to its own grey without error, so the
// index of such a pixel shows the value it took with the errors carried to it.
TEST(SupportMappingModel, DiffusionSharesRoundingAndClamping) {
  std::vector<ColorRecord> palette;
  for (int g = 255; g >= 128; --g) palette.emplace_back(g - 127, g, g, g);
  palette.emplace_back(0, 0, 0, 0);
  constexpr auto kD = testsupport::Diffusion::kShifted, kS = testsupport::Diffusion::kStable;
  struct Case {
    const char* what;
    testsupport::Diffusion diffusion;
    std::uint16_t width;
    std::vector<int> greys;  // the image, row by row
    std::vector<int> taken;  // the grey of each pixel's entry
  };
  const std::vector<Case> cases = {
      {"3/8 to the right", kD, 2, {40, 200}, {0, 215}},
      {"3/8 below", kD, 1, {40, 200}, {0, 215}},
      {"2/8 below on the right", kD, 2, {40, 200, 200, 200}, {0, 215, 215, 210}},
      {"rounded towards minus infinity", kD, 2, {127, 200}, {128, 199}},
      // -2 from above on the left and -6 from the left: -1, where each share rounded alone
      // would give -2.
      {"the shares summed, then divided", kD, 2, {127, 200, 127, 200}, {128, 199, 128, 199}},
      {"clamped at 255, the error taken after", kD, 3, {40, 250, 200}, {0, 255, 200}},
      {"clamped at 0, the error taken after", kD, 3, {127, 0, 200}, {128, 0, 200}},
      {"nothing beyond the right edge", kD, 2, {200, 40, 200, 200}, {200, 0, 200, 215}},
      // -s: the same shares, each truncated towards zero on its own.
      {"-s: 3/8 to the right", kS, 2, {40, 200}, {0, 215}},
      {"-s: 3/8 below", kS, 1, {40, 200}, {0, 215}},
      {"-s: 2/8 below on the right", kS, 2, {40, 200, 200, 200}, {0, 215, 215, 210}},
      // An error of -1: every share is 0, where -d passes -3/8 to the right, shifted to -1.
      {"-s: a share of 3/8 of -1 is 0", kS, 2, {127, 200}, {128, 200}},
      // -3: 3/8 of it is -9/8, truncated to -1 (-d shifts -9 to -2).
      {"-s: truncated towards zero", kS, 2, {125, 200}, {128, 199}},
      {"-s: no share of -1 anywhere", kS, 2, {127, 200, 127, 200}, {128, 200, 128, 200}},
      // 60: 3/8 is 22, 2/8 is 15; the bottom right pixel gets 15 and 3/8 of -46 (its left
      // neighbour's, at 82), -17: -2 where -d gives (120 - 138) >> 3 = -3.
      {"-s: the shares summed, none divided", kS, 2, {60, 200, 60, 200}, {0, 222, 128, 198}},
      {"-s: clamped at 255, the error taken after", kS, 3, {40, 250, 200}, {0, 255, 200}},
      {"-s: nothing beyond the right edge", kS, 2, {200, 40, 200, 200}, {200, 0, 200, 215}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image image = solid_image(c.width, static_cast<std::uint16_t>(c.greys.size() / c.width), {});
    std::vector<std::uint8_t> want;
    for (std::size_t k = 0; k < c.greys.size(); ++k) {
      const auto g = static_cast<std::uint8_t>(c.greys[k]);
      image.pixels[k] = {g, g, g};
      want.push_back(static_cast<std::uint8_t>(c.taken[k] == 0 ? 0 : c.taken[k] - 127));
    }
    EXPECT_EQ(mapped_indices(image, palette, c.diffusion), want);
  }
}

}  // namespace
