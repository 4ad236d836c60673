// The palvex front end as a user meets it: the built program run in a
// temporary directory, judged by its exact text on each stream, its exit
// status and the files that exist afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/gif_check.h"
#include "support/man_page.h"
#include "support/palvex_here.h"
#include "support/process.h"
#include "support/program_dir.h"
#include "support/raw.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::convert_here;
using testsupport::describe;
using testsupport::Outcome;
using testsupport::RunResult;

const std::string kBannerFirstLine = "Palvex-Zorim: Convert .RAW files to GIF format\n";
const std::string kUsage =
    "Usage: palvex [-N] [-d] [-ifilename] [-ofilename] rootname\n"
    "\t-N specifies quantize to N colors (must be power of 2)\n"
    "\t-d specifies Floyd-Steinberg dithering\n"
    "\t-i[filename] specifies input filename (default extension .RAW)\n"
    "\t-o[filename] specifies output filename (default extension .GIF)\n"
    "\trootname specifies root name of .RAW input and .GIF output files.\n\n";
const std::string kProgress =
    "Histogramming...\nQuantizing...\nFinding representatives...\nWriting GIF file...\n";

std::string joined(const std::vector<std::string>& args) {
  std::string text = "palvex";
  for (const std::string& a : args) text += " '" + a + "'";
  return text;
}

// The banner: its first line exactly, then two attribution lines of text and
// one empty line, and nothing else.
testing::AssertionResult IsBanner(const std::string& out) {
  if (out.compare(0, kBannerFirstLine.size(), kBannerFirstLine) != 0)
    return testing::AssertionFailure() << "first line differs: \"" << out << "\"";
  std::vector<std::string> lines;
  std::size_t at = kBannerFirstLine.size();
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    if (end == std::string::npos)
      return testing::AssertionFailure() << "unterminated line in \"" << out << "\"";
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() != 3 || lines[0].empty() || lines[1].empty() || !lines[2].empty())
    return testing::AssertionFailure()
           << "expected two attribution lines and an empty line after the first: \"" << out << "\"";
  return testing::AssertionSuccess();
}

// What a GIF's header says, enough to tell which input it was made from.
struct GifFacts {
  bool gif87a = false;
  bool trailer = false;  // ends with the trailer byte
  unsigned width = 0;
  unsigned height = 0;
  unsigned colors = 0;  // entries of the global color table
};

GifFacts gif_facts(const fs::path& path) {
  const Bytes b = testsupport::read_file(path);
  GifFacts f;
  if (b.size() < 13) return f;
  f.gif87a = std::string(b.begin(), b.begin() + 6) == "GIF87a";
  f.trailer = b.back() == 0x3B;
  f.width = b[6] + 256u * b[7];
  f.height = b[8] + 256u * b[9];
  f.colors = 2u << (b[10] & 7u);
  return f;
}

// Every entry under root: a file by its identity and content, a symbolic link
// by its target, a directory by its name. Equal states mean nothing was
// created, removed, rewritten or replaced.
std::map<std::string, std::string> dir_state(const fs::path& root) {
  std::map<std::string, std::string> state;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().lexically_relative(root).generic_string();
    if (e.is_symlink()) {
      state[name] = "link to " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      state[name] = "directory";
    } else {
      const testsupport::FileSnapshot s = testsupport::snapshot(e.path());
      state[name] = "inode " + std::to_string(s.inode) + " mtime " + std::to_string(s.mtime_ns) +
                    " bytes " + std::string(s.bytes.begin(), s.bytes.end());
    }
  }
  return state;
}

std::vector<std::string> names_in(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& [name, what] : dir_state(root)) names.push_back(name);
  return names;
}

// Inputs for the naming rules, each of its own width so the GIF tells which
// one was read. On a case-sensitive file system pic.raw and pic.RAW are two
// files.
struct Input {
  std::string name;
  std::uint16_t width;
};
const std::vector<Input> kInputs = {
    {"pic.raw", 1}, {"pic.RAW", 2}, {"a.raw", 3}, {"a.RAW", 4},     {"b.raw", 5},
    {"b.RAW", 6},   {".RAW", 7},    {"pic", 8},   {"sub.d/pic", 9},
};

unsigned width_of(const std::string& input) {
  for (const Input& i : kInputs)
    if (i.name == input) return i.width;
  ADD_FAILURE() << "no input " << input;
  return 0;
}

void write_inputs(const fs::path& dir) {
  fs::create_directory(dir / "sub.d");
  for (const Input& i : kInputs) {
    testsupport::write_raw(dir / i.name, testsupport::make_image(i.width, 2, i.width));
    testsupport::backdate(dir / i.name);
  }
}

// A run that fails before it touches any file: its status, exactly this
// standard error, the banner, and every entry of the directory as it was.
testing::AssertionResult FailsTouchingNothing(const testsupport::ProgramDir& dir,
                                              const std::vector<std::string>& args, int status,
                                              const std::string& err) {
  const auto before = dir_state(dir.path());
  const RunResult r = dir.run(args);
  if (r.status != status || r.err != err)
    return testing::AssertionFailure()
           << "expected status " << status << " and stderr \"" << err << "\"; got " << describe(r);
  if (!IsBanner(r.out)) return testing::AssertionFailure() << "no banner: " << describe(r);
  auto after = dir_state(dir.path());
  if (after == before) return testing::AssertionSuccess();
  std::string changed;
  for (const auto& [name, what] : before)
    if (after.count(name) == 0 || after[name] != what) changed += " " + name;
  for (const auto& [name, what] : after)
    if (before.count(name) == 0) changed += " " + name + " (new)";
  return testing::AssertionFailure() << "changed:" << changed;
}

// --- Command line -----------------------------------------------------------

TEST(CliCommandLine, NamesCountsAndWarnings) {
  struct Case {
    std::vector<std::string> args;
    std::string warnings;  // stderr before the progress lines
    std::string input;     // the file that was read
    std::string output;    // the one file created
    unsigned colors;
  };
  const std::vector<Case> cases = {
      // Names formed from the rootname take lower-case extensions, -i and -o upper-case.
      {{"pic"}, "", "pic.raw", "pic.gif", 256},
      {{"-ipic", "-opic"}, "", "pic.RAW", "pic.GIF", 256},
      {{"-ipic", "out"}, "", "pic.RAW", "out.gif", 256},
      {{"-oout", "pic"}, "", "pic.raw", "out.GIF", 256},
      {{"pic", "-oout"}, "", "pic.raw", "out.GIF", 256},
      {{"-i", "-o"}, "", ".RAW", ".GIF", 256},
      // A '.' anywhere in a name, directory parts included, keeps it unchanged.
      {{"-ipic.raw", "-oout.gif"}, "", "pic.raw", "out.gif", 256},
      {{"-isub.d/pic", "out"}, "", "sub.d/pic", "out.gif", 256},
      {{"-oout", "./pic"}, "", "pic", "out.GIF", 256},
      {{"-ipic", "./out"}, "", "pic.RAW", "out", 256},
      // A later name replaces an earlier one with a warning.
      {{"-ia", "-ib", "x"},
       "Warning: input file b subsumes prior input file a.RAW.\n",
       "b.RAW",
       "x.gif",
       256},
      {{"-ia", "-ib.raw", "x"},
       "Warning: input file b.raw subsumes prior input file a.RAW.\n",
       "b.raw",
       "x.gif",
       256},
      {{"-oa", "-ob", "pic"},
       "Warning: output file b subsumes prior output file a.GIF.\n",
       "pic.raw",
       "b.GIF",
       256},
      {{"a", "b"}, "Warning: filename b subsumes prior filename a.\n", "b.raw", "b.gif", 256},
      {{"a", "b", "pic"},
       "Warning: filename b subsumes prior filename a.\n"
       "Warning: filename pic subsumes prior filename b.\n",
       "pic.raw",
       "pic.gif",
       256},
      {{"-ia", "pic", "-ib", "b"},
       "Warning: input file b subsumes prior input file a.RAW.\n"
       "Warning: filename b subsumes prior filename pic.\n",
       "b.RAW",
       "b.gif",
       256},
      // Counts: the digits up to the first other character; repeats are silent.
      {{"-16", "pic"}, "", "pic.raw", "pic.gif", 16},
      {{"-8x", "pic"}, "", "pic.raw", "pic.gif", 8},
      {{"-0016", "pic"}, "", "pic.raw", "pic.gif", 16},
      {{"-2", "pic"}, "", "pic.raw", "pic.gif", 2},
      {{"-256", "pic"}, "", "pic.raw", "pic.gif", 256},
      {{"-4", "-16", "pic"}, "", "pic.raw", "pic.gif", 16},
      {{"-d", "-D", "-d", "pic", "-32"}, "", "pic.raw", "pic.gif", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    testsupport::ProgramDir dir(PALVEX_BIN);
    write_inputs(dir.path());
    const auto before = dir_state(dir.path());
    const RunResult r = dir.run(c.args);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(IsBanner(r.out));
    EXPECT_EQ(r.err, c.warnings + kProgress);

    auto after = dir_state(dir.path());
    ASSERT_EQ(after.count(c.output), 1u) << "no output " << c.output;
    after.erase(c.output);
    EXPECT_EQ(after, before) << "only the output is new, and the inputs are untouched";
    const GifFacts gif = gif_facts(dir / c.output);
    EXPECT_TRUE(gif.gif87a && gif.trailer);
    EXPECT_EQ(gif.width, width_of(c.input)) << "read the wrong input";
    EXPECT_EQ(gif.colors, c.colors);
  }
}

TEST(CliCommandLine, DAndUpperDBothTurnOnErrorDiffusion) {
  testsupport::ProgramDir dir(PALVEX_BIN);
  testsupport::write_raw(dir / "pic.raw", testsupport::make_image(24, 16, 7));
  std::map<std::string, Bytes> gifs;
  for (const std::string flag : {"", "-d", "-D", "-s"}) {
    std::vector<std::string> args = {"-2", "-o" + flag + ".gif", "pic"};
    if (!flag.empty()) args.push_back(flag);
    const RunResult r = dir.run(args);
    ASSERT_EQ(r.status, 0) << joined(args) << ": " << describe(r);
    gifs[flag] = testsupport::read_file(dir / (flag + ".gif"));
  }
  EXPECT_EQ(gifs["-d"], gifs["-D"]);
  EXPECT_NE(gifs["-d"], gifs[""]) << "two colours over random pixels: diffusion must show";
  EXPECT_NE(gifs["-s"], gifs[""]) << "-s diffuses too";
  EXPECT_NE(gifs["-s"], gifs["-d"]) << "-s is a diffusion of its own";
}

TEST(CliCommandLine, ErrorsEndTheRunBeforeAnyFileIsTouched) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  };
  const std::string no_input = "Did not specify input file\n";
  const std::string no_output = "Did not specify output file\n";
  const std::string not_power = "Color count must be power of 2 for GIF format.\n";
  const std::string two_diffusions = "-d and -s are two error diffusions; give one of them\n";
  const std::vector<Case> cases = {
      {{}, kUsage + no_input, 2},
      // Counts: the range check first, then the power of two.
      {{"-300", "pic"}, "Color count out of range: 300\n", 2},
      {{"-257", "pic"}, "Color count out of range: 257\n", 2},
      {{"-300x", "pic"}, "Color count out of range: 300x\n", 2},
      {{"-99999999999999999999", "pic"}, "Color count out of range: 99999999999999999999\n", 2},
      // 2^32 + 16: a count kept in 32 bits would wrap to 16.
      {{"-4294967312", "pic"}, "Color count out of range: 4294967312\n", 2},
      {{"-12", "pic"}, not_power, 3},
      {{"-255", "pic"}, not_power, 3},
      {{"-6x", "pic"}, not_power, 3},
      {{"-12", "-300"}, not_power, 3},
      {{"-300", "-12"}, "Color count out of range: 300\n", 2},
      // Unknown options; only d is taken in either case, and only alone.
      {{"-I", "pic"}, "Bad command-line option I\n", 2},
      {{"-Opic", "pic"}, "Bad command-line option Opic\n", 2},
      {{"-x", "pic"}, "Bad command-line option x\n", 2},
      {{"-", "pic"}, "Bad command-line option \n", 2},
      {{"-dx", "pic"}, "Bad command-line option dx\n", 2},
      {{"-Dpic", "pic"}, "Bad command-line option Dpic\n", 2},
      {{"-d1", "pic"}, "Bad command-line option d1\n", 2},
      {{"-dd", "pic"}, "Bad command-line option dd\n", 2},
      // -s is lower case only and alone, and one diffusion at a time, in either order.
      {{"-S", "pic"}, "Bad command-line option S\n", 2},
      {{"-sd", "pic"}, "Bad command-line option sd\n", 2},
      {{"-d", "-s", "pic"}, two_diffusions, 2},
      {{"-s", "-D", "-16", "pic"}, two_diffusions, 2},
      {{"-s", "-d", "-x", "pic"}, "Bad command-line option x\n", 2},
      // Refinement: -r alone or with a bound from 1 to 1000, never with a palette file.
      {{"-r0", "pic"}, "Refinement iterations out of range: 0\n", 2},
      {{"-r1001", "pic"}, "Refinement iterations out of range: 1001\n", 2},
      {{"-rx", "pic"}, "Bad command-line option rx\n", 2},
      {{"-r", "-ppal", "pic"},
       "-r refines a computed palette; it does not go with -p, whose palette is used as it is\n",
       2},
      // Missing names: the input is checked first; usage only for no arguments at all.
      {{"-ipic"}, no_output, 2},
      {{"-opic"}, no_input, 2},
      {{"-d"}, no_input, 2},
      {{"-16", "-d", "-opic"}, no_input, 2},
      {{"-ia", "-ib"}, "Warning: input file b subsumes prior input file a.RAW.\n" + no_output, 2},
      // Warnings written before the error stay; the command line is read before any file.
      {{"a", "b", "-x"},
       "Warning: filename b subsumes prior filename a.\nBad command-line option x\n",
       2},
      {{"nosuch", "-x"}, "Bad command-line option x\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    testsupport::ProgramDir dir(PALVEX_BIN);
    write_inputs(dir.path());
    for (const char* kept : {"pic.gif", "pic.GIF", "b.GIF", "x.gif"}) {
      testsupport::write_file(dir / kept, std::string_view("kept"));
      testsupport::backdate(dir / kept);
    }
    EXPECT_TRUE(FailsTouchingNothing(dir, c.args, c.status, c.err));
  }
}

// --help and --version, wherever they stand and whatever the other arguments are: the text alone
// on standard output, with no banner, nothing on standard error, status 0 and no file touched.
// The usage names every option the manual page lists, whose version is the program's.
TEST(CliCommandLine, HelpAndVersion) {
  const std::vector<std::string> options = testsupport::man_page_options(MAN_PAGE);
  ASSERT_GE(options.size(), 9u) << "the page's options were not found";
  EXPECT_EQ(testsupport::man_page_version(MAN_PAGE), PALVEX_VERSION);
  const std::string version = std::string("palvex ") + PALVEX_VERSION + "\n";
  const struct {
    std::vector<std::string> args;
    bool help;  // else the version
  } cases[] = {
      {{"--help"}, true},
      {{"--version"}, false},
      {{"-x", "nosuch", "--help"}, true},
      {{"pic", "--version"}, false},
      {{"-16", "--version", "--help"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    testsupport::ProgramDir dir(PALVEX_BIN);
    write_inputs(dir.path());
    const auto before = dir_state(dir.path());
    const RunResult r = dir.run(c.args);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir_state(dir.path()), before);
    if (c.help)
      EXPECT_EQ(testsupport::help_faults(r.out, "palvex", options), "");
    else
      EXPECT_EQ(r.out, version);
  }
}

// One pipe for both streams shows the banner first, then the lines of
// standard error in the order they were written; the banner alone is on
// standard output.
TEST(CliStreams, BannerFirstThenStandardErrorInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, kUsage + "Did not specify input file\n", 2},
      {{"a", "b", "-ia", "-ib", "-oa", "-ob", "pic"},
       "Warning: filename b subsumes prior filename a.\n"
       "Warning: input file b subsumes prior input file a.RAW.\n"
       "Warning: output file b subsumes prior output file a.GIF.\n"
       "Warning: filename pic subsumes prior filename b.\n" +
           kProgress,
       0},
      {{"a", "b", "-x"},
       "Warning: filename b subsumes prior filename a.\nBad command-line option x\n",
       2},
      {{"nosuch"}, "Could not open nosuch.raw\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    testsupport::ProgramDir dir(PALVEX_BIN);
    write_inputs(dir.path());
    testsupport::RunOptions both;
    both.capture = testsupport::Capture::both;
    const RunResult r = dir.run(c.args, both);
    EXPECT_EQ(r.status, c.status) << describe(r);
    EXPECT_TRUE(IsBanner(r.out));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.merged, r.out + c.err);
  }
}

// --- Inputs -----------------------------------------------------------------

// The message names the input as the naming rules formed it. Every kind of
// input that cannot be opened or is no complete image is in the robustness
// suite's table (PalvexBadInput).
TEST(CliRawFile, InputsThatCannotBeReadAreNamedAndNothingIsCreated) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"missing rootname file", {"nosuch"}, "Could not open nosuch.raw\n"},
      {"missing -i file", {"-inosuch", "-oout"}, "Could not open nosuch.RAW\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ProgramDir dir(PALVEX_BIN);
    testsupport::write_file(dir / "out.GIF", std::string_view("kept"));
    testsupport::backdate(dir / "out.GIF");
    EXPECT_TRUE(FailsTouchingNothing(dir, c.args, 1, c.err));
  }
}

TEST(CliRawFile, HeaderGivesTheSizeOfTheImage) {
  testsupport::ProgramDir dir(PALVEX_BIN);
  const testsupport::Image image = testsupport::make_image(320, 200, 11);
  testsupport::write_raw(dir / "wide.raw", image);
  const Bytes wide = testsupport::read_file(dir / "wide.raw");
  ASSERT_EQ(wide.size(), 192404u);
  ASSERT_EQ(Bytes(wide.begin(), wide.begin() + 4), (Bytes{0x40, 0x01, 0xC8, 0x00}));
  // The smallest image: header, record number 0, one red, green and blue byte.
  testsupport::write_file(dir / "one.raw", Bytes{0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 10, 200, 30});

  struct Case {
    const char* name;
    unsigned width, height;
  };
  for (const Case& c : {Case{"wide", 320, 200}, Case{"one", 1, 1}}) {
    SCOPED_TRACE(c.name);
    const RunResult r = dir.run({std::string(c.name)});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, kProgress);
    const GifFacts gif = gif_facts(dir / (std::string(c.name) + ".gif"));
    EXPECT_TRUE(gif.gif87a && gif.trailer);
    EXPECT_EQ(gif.width, c.width);
    EXPECT_EQ(gif.height, c.height);
  }
}

TEST(CliRawFile, RecordsAfterTheLastScanlineAreNeverRead) {
  testsupport::ProgramDir dir(PALVEX_BIN);
  const testsupport::Image image = testsupport::make_image(12, 9, 3);
  testsupport::write_raw(dir / "plain.raw", image);
  testsupport::write_raw(dir / "extra.raw", image, testsupport::RawOptions().extra_records(5));
  // A misnumbered record and half a record past the end: still unread.
  Bytes odd = testsupport::raw_bytes(image);
  testsupport::append(odd, testsupport::raw_record(image, 0, 4242));
  odd.resize(odd.size() + 7, 0xFF);
  testsupport::write_file(dir / "odd.raw", odd);

  for (const char* name : {"plain", "extra", "odd"}) {
    for (const char* dither : {"-2", "-4", "-d"}) {
      SCOPED_TRACE(std::string(name) + " " + dither);
      const RunResult r = dir.run({dither, "-o" + std::string(name) + dither + ".gif", name});
      ASSERT_EQ(r.status, 0) << describe(r);
      EXPECT_EQ(r.err, kProgress);
      EXPECT_EQ(testsupport::read_file(dir / (std::string(name) + dither + ".gif")),
                testsupport::read_file(dir / (std::string("plain") + dither + ".gif")));
    }
  }
}

// Width and height are unsigned 16-bit; record and error-row sizes never fit
// in 16 bits near the top of the range. Where giflib is at hand the GIF is
// decoded too: one image of that size, every index within its table.
TEST(CliRawFile, EverySizeUpTo65535WithAndWithoutDiffusion) {
  struct Case {
    std::uint16_t width, height;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {65535, 2, {"-16", "-d"}}, {65535, 1, {"-16"}},       {65535, 1, {"-256"}},
      {65535, 1, {"-d"}},        {1, 65535, {"-16", "-d"}}, {1, 65535, {"-256"}},
      {1, 65535, {"-d"}},        {21845, 3, {"-16", "-d"}}, {10922, 3, {"-16", "-d"}},
      {300, 40000, {"-16"}},
  };
  for (const Case& c : cases) {
    std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
    for (const std::string& o : c.options) what += " " + o;
    SCOPED_TRACE(what);
    testsupport::ProgramDir dir(PALVEX_BIN);
    testsupport::write_raw(dir / "big.raw", testsupport::make_image(c.width, c.height, c.width));
    std::vector<std::string> args = c.options;
    args.push_back("big");
    const RunResult r = dir.run(args);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, kProgress);
    const GifFacts gif = gif_facts(dir / "big.gif");
    EXPECT_TRUE(gif.gif87a && gif.trailer);
    EXPECT_EQ(gif.width, c.width);
    EXPECT_EQ(gif.height, c.height);
    if (!gifcheck::kHaveGiflib) continue;
    const gifcheck::DecodedGif d = gifcheck::decode_gif(testsupport::read_file(dir / "big.gif"));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.image_count, 1);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    ASSERT_EQ(d.indices.size(), std::size_t{c.width} * c.height);
    const std::size_t beyond = static_cast<std::size_t>(std::count_if(
        d.indices.begin(), d.indices.end(), [&](std::uint8_t i) { return i >= d.table.size(); }));
    EXPECT_EQ(beyond, 0u) << "indices beyond the color table";
  }
}

// --- Input and output as one file -------------------------------------------

TEST(CliSameFile, RefusedUnderEverySpellingAndTheInputStaysIntact) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string named;  // the output name in the message
  };
  testsupport::ProgramDir dir(PALVEX_BIN);
  const std::string absolute = (dir / "pic.raw").string();
  const std::vector<Case> cases = {
      {"rootname with a dot", {"pic.raw"}, "pic.raw"},
      {"rootname with a dot, options too", {"-d", "-16", "pic.raw"}, "pic.raw"},
      {"dot only in a directory part", {"./pic"}, "./pic"},
      {"rootname through a parent directory", {"sub/../pic.raw"}, "sub/../pic.raw"},
      {"-i and -o one name", {"-ipic.raw", "-opic.raw"}, "pic.raw"},
      {"-i with its extension appended", {"-ipic", "-opic.RAW"}, "pic.RAW"},
      {"-o against the rootname", {"-opic.raw", "pic"}, "pic.raw"},
      {"./pic.raw against pic.raw", {"-i./pic.raw", "-opic.raw"}, "pic.raw"},
      {"pic.raw against ./pic.raw", {"-ipic.raw", "-o./pic.raw"}, "./pic.raw"},
      {"absolute against relative", {"-i" + absolute, "-opic.raw"}, "pic.raw"},
      {"hard link as output", {"-ipic.raw", "-ohard.gif"}, "hard.gif"},
      {"symbolic link as output", {"-ipic.raw", "-osym.gif"}, "sym.gif"},
      {"symbolic link as input", {"-isym.gif", "-opic.raw"}, "pic.raw"},
      {"through a linked directory", {"-ipic.raw", "-ohere/pic.raw"}, "here/pic.raw"},
  };
  fs::create_directory(dir / "sub");
  testsupport::write_raw(dir / "pic.raw", testsupport::make_image(9, 7, 1));
  testsupport::write_raw(dir / "pic.RAW", testsupport::make_image(9, 7, 2));
  testsupport::write_raw(dir / "pic", testsupport::make_image(9, 7, 3));
  fs::create_hard_link(dir / "pic.raw", dir / "hard.gif");
  fs::create_symlink("pic.raw", dir / "sym.gif");
  fs::create_directory_symlink(".", dir / "here");
  for (const char* name : {"pic.raw", "pic.RAW", "pic"}) testsupport::backdate(dir / name);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(FailsTouchingNothing(dir, c.args, 2,
                                     "Input and output are the same file: " + c.named + "\n"));
  }
}

TEST(CliSameFile, AnotherFileWithTheSameBytesIsReplaced) {
  testsupport::ProgramDir dir(PALVEX_BIN);
  testsupport::write_raw(dir / "pic.raw", testsupport::make_image(9, 7, 1));
  fs::copy_file(dir / "pic.raw", dir / "copy.raw");
  const RunResult r = dir.run({"-ipic.raw", "-ocopy.raw"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, kProgress);
  EXPECT_TRUE(gif_facts(dir / "copy.raw").gif87a);
}

// --- The output ---------------------------------------------------------------

// The output is replaced only once the GIF is complete (the robustness suite's PalvexFaults and
// PalvexBetweenPasses), as a file written in place would be: through its symbolic links, which
// stay, keeping its permission bits; a new one gets those of any new file.
TEST(CliOutput, ReplacedThroughItsLinksWithItsMode) {
  testsupport::ProgramDir dir(PALVEX_BIN);
  testsupport::write_raw(dir / "pic.raw", testsupport::make_image(5, 3, 1));
  fs::create_directory(dir / "sub");
  testsupport::write_file(dir / "sub" / "real.gif", std::string_view("older"));
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(dir / "sub" / "real.gif", mode);
  fs::create_symlink("sub/real.gif", dir / "link.gif");
  for (const char* output : {"-olink.gif", "-onew.gif"}) {
    const RunResult r = dir.run({output, "pic"});
    ASSERT_EQ(r.status, 0) << output << ": " << describe(r);
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link.gif"));
  EXPECT_TRUE(gif_facts(dir / "sub" / "real.gif").trailer);
  EXPECT_EQ(fs::status(dir / "sub" / "real.gif").permissions(), mode);
  EXPECT_EQ(fs::status(dir / "new.gif").permissions(), fs::status(dir / "pic.raw").permissions());
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"link.gif", "new.gif", "pic.raw", "sub", "sub/real.gif"}));
}

// --- The run sequence ---------------------------------------------------------

// The progress lines come in their fixed order, one at the start of each
// phase, and a failure shows after the line of the phase that met it; the
// output is created only after the analysis.
TEST(CliRunSequence, AFailureStopsTheRunInItsPhase) {
  struct Case {
    const char* what;
    testsupport::Image image;
    testsupport::RawOptions shape;
    std::vector<std::string> options;
    int status;
    std::string err;
  };
  const testsupport::Image image = testsupport::make_image(10, 6, 8);
  const std::string no_box =
      "Histogramming...\nQuantizing...\nFatal error: instantiated invalid ColorBox\n";
  const std::vector<Case> cases = {
      {"complete", image, {}, {}, 0, kProgress},
      {"complete, 16 colors", testsupport::make_image(40, 24, 5), {}, {"-16"}, 0, kProgress},
      {"a misnumbered record",
       image,
       testsupport::RawOptions().number(3, 2),
       {},
       1,
       "Histogramming...\nBad input file.\n"},
      // Without pixels the run ends at the first box.
      {"height 0", testsupport::Image{12, 0, {}}, {}, {}, 255, no_box},
      // Records of no pixels: complete, yet nothing to count.
      {"width 0", testsupport::Image{0, 3, {}}, {}, {}, 255, no_box},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ProgramDir dir(PALVEX_BIN);
    testsupport::write_raw(dir / "pic.raw", c.image, c.shape);
    testsupport::write_file(dir / "pic.gif", std::string_view("kept"));
    testsupport::backdate(dir / "pic.gif");
    std::vector<std::string> args = c.options;
    args.emplace_back("pic");
    const RunResult r = dir.run(args);
    EXPECT_EQ(r.status, c.status) << describe(r);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
      EXPECT_TRUE(gif_facts(dir / "pic.gif").trailer);
    } else {
      EXPECT_EQ(testsupport::read_file(dir / "pic.gif"), Bytes({'k', 'e', 'p', 't'}));
    }
  }
}

// Files that change between phases are in the robustness suite's table
// (PalvexBetweenPasses); one cut at the pixel pass is below.

// --- Several conversions in one process ---------------------------------------

std::string truncate_at_pixel_pass;  // the input the phase hook cuts short

void cut_input_at_pixel_pass(const char* phase) {
  if (phase == std::string_view("Writing GIF file")) fs::resize_file(truncate_at_pixel_pass, 4);
}

// A run leaves nothing behind: a two-color image converted after a
// many-color one, or after a run that ended in its pixel pass, gets the same
// bytes as in a fresh process (color table entries past its two are zero).
TEST(CliRunSequence, ConversionsInOneProcessMatchFreshProcesses) {
  testsupport::ProgramDir dir(PALVEX_BIN);
  testsupport::write_raw(dir / "many.raw", testsupport::make_image(64, 32, 3));
  testsupport::Image two = testsupport::solid_image(8, 4, testsupport::Pixel{200, 10, 90});
  two.at(0, 0) = testsupport::Pixel{0, 0, 0};
  testsupport::write_raw(dir / "two.raw", two);
  for (const char* name : {"many", "two"}) {
    const RunResult fresh = dir.run({"-d", std::string("-o") + name + "-fresh.gif", name});
    ASSERT_EQ(fresh.status, 0) << describe(fresh);
  }
  const auto convert = [&](const char* name, const char* out) {
    return convert_here({"-d", "-i" + (dir / name).string() + ".raw", "-o" + (dir / out).string()});
  };

  ASSERT_FALSE(convert("many", "many.gif").fatal);
  EXPECT_EQ(testsupport::read_file(dir / "many.gif"),
            testsupport::read_file(dir / "many-fresh.gif"));
  ASSERT_FALSE(convert("two", "two.gif").fatal);
  EXPECT_EQ(testsupport::read_file(dir / "two.gif"), testsupport::read_file(dir / "two-fresh.gif"));

  fs::copy_file(dir / "many.raw", dir / "cut.raw");
  truncate_at_pixel_pass = (dir / "cut.raw").string();
  const Outcome cut =
      convert_here({"-d", "-i" + truncate_at_pixel_pass, "-o" + (dir / "cut.gif").string()},
                   cut_input_at_pixel_pass);
  EXPECT_TRUE(cut.fatal);
  EXPECT_EQ(cut.status, 2);
  EXPECT_EQ(cut.err, kProgress + "Error reading file.\n");
  ASSERT_FALSE(convert("two", "two-again.gif").fatal);
  EXPECT_EQ(testsupport::read_file(dir / "two-again.gif"),
            testsupport::read_file(dir / "two-fresh.gif"));
}

// --- A palette from a file (-p) ---------------------------------------------

const std::string kPaletteProgress = "Reading palette...\nHistogramming...\nWriting GIF file...\n";

// Palettes of one color each, told apart by the GIF's first table entry.
void write_palettes(const fs::path& dir) {
  const std::vector<std::pair<std::string, int>> palettes = {
      {"a.gpl", 1}, {"b.gpl", 2}, {"b.pal", 3}, {".gpl", 4}, {"sub.d/c", 5}, {"c", 6}};
  fs::create_directories(dir / "sub.d");
  for (const auto& [name, grey] : palettes) {
    const std::string g = std::to_string(grey);
    testsupport::write_file(dir / name, "GIMP Palette\n" + g + " " + g + " " + g + "\n");
    testsupport::backdate(dir / name);
  }
}

TEST(CliPaletteFile, NamesWarningsAndPhases) {
  struct Case {
    std::vector<std::string> args;
    std::string warnings;  // stderr before the progress lines
    int grey;              // which palette was read
    unsigned colors;
  };
  const std::vector<Case> cases = {
      {{"-pa", "pic"}, "", 1, 256},
      {{"pic", "-16", "-pb"}, "", 2, 16},
      {{"-pb.pal", "pic"}, "", 3, 256},
      {{"-p", "pic"}, "", 4, 256},
      // A '.' anywhere, directory parts included, keeps the name unchanged.
      {{"-psub.d/c", "-2", "pic"}, "", 5, 2},
      {{"-p./c", "pic"}, "", 6, 256},
      {{"-pa", "-pb", "pic"},
       "Warning: palette file b subsumes prior palette file a.gpl.\n",
       2,
       256},
      {{"-p", "-pb.pal", "-d", "pic"},
       "Warning: palette file b.pal subsumes prior palette file .gpl.\n",
       3,
       256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    testsupport::ProgramDir dir(PALVEX_BIN);
    testsupport::write_raw(dir / "pic.raw", testsupport::make_image(5, 3, 2));
    write_palettes(dir.path());
    const auto before = dir_state(dir.path());
    const RunResult r = dir.run(c.args);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(IsBanner(r.out));
    EXPECT_EQ(r.err, c.warnings + kPaletteProgress);

    auto after = dir_state(dir.path());
    ASSERT_EQ(after.count("pic.gif"), 1u);
    after.erase("pic.gif");
    EXPECT_EQ(after, before) << "only the output is new";
    const Bytes gif = testsupport::read_file(dir / "pic.gif");
    EXPECT_EQ(gif_facts(dir / "pic.gif").colors, c.colors);
    ASSERT_GE(gif.size(), 19u);
    EXPECT_EQ(Bytes(gif.begin() + 13, gif.begin() + 19),
              Bytes({static_cast<std::uint8_t>(c.grey), static_cast<std::uint8_t>(c.grey),
                     static_cast<std::uint8_t>(c.grey), 0, 0, 0}))
        << "entry 0 from the palette, entry 1 black";
  }
}

// A palette or an input that cannot be used stops the run before the output
// is created; an existing output stays as it was.
TEST(CliPaletteFile, FaultsEndTheRunBeforeTheOutputIsCreated) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  };
  const std::string reading = "Reading palette...\n";
  const std::vector<Case> cases = {
      {{"-pbad", "pic"},
       reading + "Bad palette file bad.gpl, line 3: three numbers from 0 to 255 expected\n",
       1},
      {{"-2", "-pthree", "pic"},
       reading + "Bad palette file three.gpl, line 4: more than 2 colors\n",
       1},
      {{"-pempty", "pic"},
       reading + "Bad palette file empty.gpl, line 1: the first line is not \"GIMP Palette\"\n",
       1},
      {{"-pnosuch", "pic"}, reading + "Could not open palette file nosuch.gpl\n", 1},
      {{"-psub.d", "pic"}, reading + "Could not open palette file sub.d\n", 1},
      {{"-ppic.gif", "pic"}, "Palette and output are the same file: pic.gif\n", 2},
      {{"-pa", "-olink.gif", "pic"}, "Palette and output are the same file: link.gif\n", 2},
      {{"-pa", "badpic"}, reading + "Histogramming...\nBad input file.\n", 1},
      {{"-pa", "nopixels"}, reading + "Histogramming...\nThe image has no pixels to convert.\n", 1},
      {{"-pa", "nocolumns"},
       reading + "Histogramming...\nThe image has no pixels to convert.\n",
       1},
      {{"-pbad", "nosuch"}, "Could not open nosuch.raw\n", 1},
      {{"-pbad", "-x", "pic"}, "Bad command-line option x\n", 2},
      {{"-pa", "-pbad", "pic"},
       "Warning: palette file bad subsumes prior palette file a.gpl.\n" + reading +
           "Bad palette file bad.gpl, line 3: three numbers from 0 to 255 expected\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    testsupport::ProgramDir dir(PALVEX_BIN);
    const testsupport::Image image = testsupport::make_image(5, 3, 2);
    testsupport::write_raw(dir / "pic.raw", image);
    testsupport::write_raw(dir / "badpic.raw", image, testsupport::RawOptions().number(2, 1));
    write_palettes(dir.path());
    testsupport::write_file(dir / "bad.gpl", std::string_view("GIMP Palette\n1 2 3\n1 2\n"));
    testsupport::write_file(dir / "three.gpl",
                            std::string_view("GIMP Palette\n1 2 3\n4 5 6\n7 8 9\n"));
    testsupport::write_file(dir / "empty.gpl", std::string_view(""));
    testsupport::write_file(dir / "nopixels.raw", std::string_view("\x05\x00\x00\x00", 4));
    testsupport::write_file(dir / "nocolumns.raw",
                            std::string_view("\x00\x00\x02\x00\x00\x00\x01\x00", 8));
    testsupport::write_file(dir / "pic.gif", std::string_view("GIMP Palette\n0 0 0\n"));
    fs::create_symlink("a.gpl", dir / "link.gif");
    for (const char* kept : {"bad.gpl", "three.gpl", "empty.gpl", "pic.gif"})
      testsupport::backdate(dir / kept);
    EXPECT_TRUE(FailsTouchingNothing(dir, c.args, c.status, c.err));
  }
}

// --- Names of any length ------------------------------------------------------

TEST(CliLongNames, NothingIsTruncated) {
  testsupport::ProgramDir dir(PALVEX_BIN);
  // Five directories of 60 characters, then a file name near the longest a
  // directory entry may hold: well over 255 characters, well under PATH_MAX.
  fs::path deep;
  for (char c = 'a'; c < 'f'; ++c) deep /= std::string(60, c);
  fs::create_directories(dir / deep);
  const std::string root = (deep / std::string(240, 'n')).string();
  ASSERT_GT(root.size() + 4, 300u);
  testsupport::write_raw(dir / (root + ".raw"), testsupport::make_image(5, 3, 1));
  const std::string absolute = (dir / root).string();

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string err;
    int status;
    std::string output;  // created, when the run completes
  };
  const std::vector<Case> cases = {
      {"rootname", {root}, kProgress, 0, root + ".gif"},
      {"absolute -i and -o",
       {"-i" + absolute + ".raw", "-o" + absolute + ".GIF"},
       kProgress,
       0,
       root + ".GIF"},
      {"warning",
       {root + "x", root},
       "Warning: filename " + root + " subsumes prior filename " + root + "x.\n" + kProgress,
       0,
       root + ".gif"},
      {"missing input", {"-i" + root + "x", "-oout"}, "Could not open " + root + "x.RAW\n", 1, ""},
      {"same file",
       {root + ".raw"},
       "Input and output are the same file: " + root + ".raw\n",
       2,
       ""},
      {"unknown option", {"-Q" + root}, "Bad command-line option Q" + root + "\n", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = dir.run(c.args);
    EXPECT_EQ(r.status, c.status) << describe(r);
    EXPECT_EQ(r.err, c.err);
    if (!c.output.empty()) {
      EXPECT_TRUE(gif_facts(dir / c.output).trailer) << c.output;
      fs::remove(dir / c.output);
    }
    EXPECT_EQ(names_in(dir / deep).size(), 1u) << "only the input is left";
  }
}

}  // namespace
