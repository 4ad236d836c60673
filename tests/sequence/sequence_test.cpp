// examples/sequence/sequence.mk driven by make and GNU parallel over a
// generated animation of 12 frames, each in 3 overlapping partial files, with
// every GIF compared to splicing and converting that frame by hand.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

constexpr int kFrames = 12;
constexpr const char* kSize = "40x30";

std::string frame_name(int k) {
  char name[16];
  std::snprintf(name, sizeof name, "frame%04d", k);
  return name;
}

// The numbers K given to a frame's parts, listed in scanline order: by name
// they sort in another order, and K may have several digits or leading zeros.
const std::array<std::array<const char*, 3>, 4> kNumbering = {{
    {"1", "2", "3"},
    {"3", "1", "2"},
    {"2", "10", "007"},
    {"9", "12", "4"},
}};

std::string part_name(int k, int scanline_order) {
  const auto& numbers = kNumbering[static_cast<std::size_t>(k) % kNumbering.size()];
  return frame_name(k) + ".part" + numbers[static_cast<std::size_t>(scanline_order)] + ".raw";
}

RunResult must_run(const Args& args, const fs::path& cwd = {}) {
  RunOptions options;
  options.cwd = cwd;
  RunResult r = run(args, options);
  if (r.status != 0) throw std::runtime_error(args[0] + " failed: " + describe(r));
  return r;
}

// The parts of every frame, and the GIFs made by hand from them; made once.
struct Sequence {
  TempDir parts;
  TempDir by_hand;
  std::map<std::string, Bytes> raw, gif, gif16d;  // by frame name

  Sequence() {
    for (int k = 0; k < kFrames; ++k) {
      TempDir scratch;
      must_run({SCENE_BIN, "-f", std::to_string(k), "-s", kSize, "-p", "3", scratch.path()});
      Args splice = {SPLICE_BIN, "-o", by_hand / "frame.raw"};
      for (int i = 0; i < 3; ++i)
        splice.push_back(scratch / (frame_name(k) + ".part" + std::to_string(i + 1) + ".raw"));
      must_run(splice);
      for (int i = 0; i < 3; ++i)
        fs::rename(splice[3 + static_cast<std::size_t>(i)], parts / part_name(k, i));
      must_run({PALVEX_BIN, "-i" + (by_hand / "frame.raw").string(),
                "-o" + (by_hand / "frame.gif").string()});
      must_run({PALVEX_BIN, "-16", "-d", "-i" + (by_hand / "frame.raw").string(),
                "-o" + (by_hand / "frame16d.gif").string()});
      raw[frame_name(k)] = read_file(by_hand / "frame.raw");
      gif[frame_name(k)] = read_file(by_hand / "frame.gif");
      gif16d[frame_name(k)] = read_file(by_hand / "frame16d.gif");
    }
  }
};

const Sequence& sequence() {
  static const auto made = std::make_unique<Sequence>();
  return *made;
}

using Snapshots = std::map<std::string, FileSnapshot>;

class SequenceMk : public ::testing::Test {
 protected:
  TempDir dir;
  std::map<std::string, std::string> copies;  // frames added by a test: name -> frame copied
  std::set<std::string> gone;                 // frames whose parts a test removed

  // Adds frame `name`, a copy of frame k's parts under that name.
  void copy_frame(const std::string& name, int k) {
    for (int i = 0; i < 3; ++i)
      fs::copy_file(dir / part_name(k, i), dir / (name + part_name(k, i).substr(9)));
    copies[name] = frame_name(k);
  }

  std::string original(const std::string& frame) const {
    return copies.contains(frame) ? copies.at(frame) : frame;
  }

  static bool is_part(const std::string& name) {
    return name.ends_with(".raw") && name.find(".part") != std::string::npos;
  }

  // The parts are two days old, older than any file backdate_all sets back, and it leaves them
  // alone: .NAME.parts records each part's time, and a part whose time changed is one replaced.
  void copy_parts() const {
    const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const auto& entry : fs::directory_iterator(sequence().parts.path())) {
      fs::copy_file(entry.path(), dir / entry.path().filename());
      fs::last_write_time(dir / entry.path().filename(), two_days_ago);
    }
  }

  void SetUp() override {
    if (std::string(MAKE_BIN).empty()) GTEST_SKIP() << "make not found (apt-get install make)";
    copy_parts();
  }

  // The folder as SetUp left it: the parts alone.
  void start_again() {
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    copy_parts();
    gone.clear();
  }

  static RunOptions options(const fs::path& cwd) {
    RunOptions o;
    o.cwd = cwd;
    const std::string bins = fs::path(PALVEX_BIN).parent_path().string() + ":" +
                             fs::path(SPLICE_BIN).parent_path().string() + ":" +
                             fs::path(PALCUT_BIN).parent_path().string();
    const char* path = std::getenv("PATH");
    o.env = {{"PATH", bins + ":" + (path != nullptr ? path : "/usr/bin:/bin")}, {"LC_ALL", "C"}};
    return o;
  }

  // make -f sequence.mk ARGS in the folder of parts, palvex and splice from PATH.
  RunResult make(Args args) const {
    args.insert(args.begin(), {MAKE_BIN, "-f", SEQUENCE_MK});
    return run(args, options(dir.path()));
  }

  RunResult shell(const std::string& command, const fs::path& cwd,
                  const std::vector<std::pair<std::string, std::string>>& env = {}) const {
    RunOptions o = options(cwd);
    o.env.insert(o.env.end(), env.begin(), env.end());
    return run({"/bin/sh", "-c", command}, o);
  }

  Snapshots snapshots() const {
    Snapshots all;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      all[entry.path().filename().string()] = snapshot(entry.path());
    return all;
  }

  // Names of the files that differ between two snapshots, or are in only one.
  static std::set<std::string> changed(const Snapshots& before, const Snapshots& after) {
    std::set<std::string> names;
    for (const auto& [name, shot] : before)
      if (!after.contains(name) || after.at(name) != shot) names.insert(name);
    for (const auto& [name, shot] : after)
      if (!before.contains(name)) names.insert(name);
    return names;
  }

  // Every file that is neither a part nor a made frame, its list of parts or statistics, the
  // options file or the shared palette and its stamp.
  std::set<std::string> strays() const {
    std::set<std::string> names;
    const std::set<std::string> own = {".sequence-options", "sequence.gpl", ".sequence-palette",
                                       ".sequence-stats"};
    for (const auto& [name, shot] : snapshots()) {
      const std::string stem = fs::path(name).stem().string();
      const bool part = is_part(name);
      const bool made =
          sequence().gif.contains(original(stem)) &&
          (name.ends_with(".gif") || name.ends_with(".raw") || name.ends_with(".stats"));
      const bool list = name.starts_with(".") && name.ends_with(".parts") &&
                        sequence().gif.contains(original(stem.substr(1)));
      if (!part && !made && !list && !own.contains(name)) names.insert(name);
    }
    return names;
  }

  // The shared palette and every GIF as palcut and palvex make them by hand from the frames'
  // .raw files in the folder, which must be those of the sequence but for `altered` frames.
  void expect_shared_frames(const std::string& colors, const std::set<std::string>& altered = {}) {
    TempDir by_hand;
    std::set<std::string> frames;
    for (const auto& [frame, bytes] : sequence().gif) frames.insert(frame);
    for (const auto& [frame, copied] : copies) frames.insert(frame);
    for (const std::string& frame : gone) frames.erase(frame);
    Args palcut = {PALCUT_BIN, "-" + colors, "-o", (by_hand / "sequence.gpl").string()};
    for (const std::string& frame : frames) {
      ASSERT_TRUE(file_exists(dir / (frame + ".gif"))) << frame;
      if (!altered.contains(frame)) {
        EXPECT_EQ(read_file(dir / (frame + ".raw")), sequence().raw.at(original(frame))) << frame;
      }
      palcut.push_back((dir / (frame + ".raw")).string());
    }
    must_run(palcut);
    EXPECT_EQ(read_file(dir / "sequence.gpl"), read_file(by_hand / "sequence.gpl"));
    Bytes table;
    for (const std::string& frame : frames) {
      must_run({PALVEX_BIN, "-" + colors, "-p" + (by_hand / "sequence.gpl").string(),
                "-i" + (dir / (frame + ".raw")).string(), "-o" + (by_hand / "frame.gif").string()});
      const Bytes gif = read_file(dir / (frame + ".gif"));
      EXPECT_EQ(gif, read_file(by_hand / "frame.gif")) << frame;
      // One palette: every frame carries the same color table.
      const Bytes own(gif.begin() + 13, gif.begin() + 13 + 3 * std::ptrdiff_t{std::stoi(colors)});
      if (table.empty()) table = own;
      EXPECT_EQ(own, table) << frame;
    }
    EXPECT_EQ(strays(), std::set<std::string>{});
  }

  // Checks every frame's GIF against the one made by hand, but for `missing`, which must be absent
  // with its .raw.
  void expect_frames(const std::map<std::string, Bytes>& want, const std::string& missing = "") {
    for (const auto& [frame, bytes] : want) {
      if (frame == missing) {
        EXPECT_FALSE(file_exists(dir / (frame + ".raw"))) << frame;
        EXPECT_FALSE(file_exists(dir / (frame + ".gif"))) << frame;
        continue;
      }
      ASSERT_TRUE(file_exists(dir / (frame + ".gif"))) << frame;
      EXPECT_EQ(read_file(dir / (frame + ".gif")), bytes) << frame;
      EXPECT_EQ(read_file(dir / (frame + ".raw")), sequence().raw.at(original(frame))) << frame;
    }
    EXPECT_EQ(strays(), std::set<std::string>{});
  }

  // Gives frame k's middle part a width other than its image's, under the same name.
  void break_frame(int k) const {
    TempDir other;
    must_run({SCENE_BIN, "-f", std::to_string(k), "-s", "39x30", "-p", "3", other.path()});
    fs::copy_file(other / (frame_name(k) + ".part2.raw"), dir / part_name(k, 1),
                  fs::copy_options::overwrite_existing);
  }

  // A stand-in for ssh and a --sshloginfile `nodes` of two "machines" reached through it, in
  // `elsewhere`.
  static void write_nodes(const TempDir& elsewhere) {
    write_file(elsewhere / "fake-ssh",
               "#!/bin/sh\n"
               "# ssh [options] host [--] command: runs the command here\n"
               "while [ $# -gt 0 ]; do case $1 in -*) shift;; *) shift; break;; esac; done\n"
               "[ \"$1\" = -- ] && shift\n"
               "# a login sets SHELL, and parallel's remote side runs the job with it\n"
               "SHELL=/bin/sh; export SHELL\n"
               "exec sh -c \"$*\"\n");
    fs::permissions(elsewhere / "fake-ssh", fs::perms::owner_all);
    const std::string ssh = (elsewhere / "fake-ssh").string();
    write_file(elsewhere / "nodes", "2/" + ssh + " node1\n2/" + ssh + " node2\n");
  }

  // Sets every file but the parts to one time, so that one made again shows in its time: a day
  // back, or just after the newest part when a test made one newer, so that no frame falls behind.
  void backdate_all() const {
    auto newest = fs::file_time_type::min();
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (is_part(entry.path().filename().string()))
        newest = std::max(newest, fs::last_write_time(entry.path()));
    const bool day_back = newest < fs::file_time_type::clock::now() - std::chrono::hours(23);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (is_part(entry.path().filename().string())) continue;
      if (day_back) {
        backdate(entry.path());
      } else {
        fs::last_write_time(entry.path(), newest + std::chrono::milliseconds(1));
      }
    }
  }
};

TEST_F(SequenceMk, MakesEveryFrameAsSplicingAndConvertingByHand) {
  const RunResult r = make({"-j8"});
  ASSERT_EQ(r.status, 0) << describe(r);
  expect_frames(sequence().gif);
  // Only the commands are shown, not palvex's banner and phase lines.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("Histogramming"), std::string::npos) << r.out;

  // clean leaves the parts and the user's own files.
  write_file(dir / "frame0000.raw.notes", "mine");
  ASSERT_EQ(make({"clean"}).status, 0);
  std::set<std::string> left;
  for (const auto& [name, shot] : snapshots()) left.insert(name);
  std::set<std::string> expected = {"frame0000.raw.notes"};
  for (int k = 0; k < kFrames; ++k)
    for (int i = 0; i < 3; ++i) expected.insert(part_name(k, i));
  EXPECT_EQ(left, expected);
}

TEST_F(SequenceMk, RemakesOnlyWhatIsOutOfDate) {
  ASSERT_EQ(make({"-j8"}).status, 0);
  backdate_all();
  const Snapshots made = snapshots();

  RunResult r = make({"-j8"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("Nothing to be done"), std::string::npos) << describe(r);
  EXPECT_EQ(changed(made, snapshots()), std::set<std::string>{});

  const std::string touched = part_name(5, 2);
  fs::last_write_time(dir / touched, fs::file_time_type::clock::now());
  const Snapshots before = snapshots();
  r = make({"-j8"});
  EXPECT_EQ(r.status, 0) << describe(r);
  // .frame0005.parts records the part's new time.
  EXPECT_EQ(changed(before, snapshots()),
            (std::set<std::string>{"frame0005.gif", "frame0005.raw", ".frame0005.parts"}));
  expect_frames(sequence().gif);

  // New options make every GIF again, and no .raw.
  backdate_all();
  const Snapshots before_options = snapshots();
  r = make({"-j8", "COLORS=16", "DITHER=1"});
  EXPECT_EQ(r.status, 0) << describe(r);
  std::set<std::string> expected = {".sequence-options"};
  for (int k = 0; k < kFrames; ++k) expected.insert(frame_name(k) + ".gif");
  EXPECT_EQ(changed(before_options, snapshots()), expected);
  expect_frames(sequence().gif16d);
}

TEST_F(SequenceMk, SharedPaletteMakesEveryFrameWithOnePaletteOfAllFrames) {
  const RunResult r = make({"-j8", "PALETTE=shared", "COLORS=64"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  for (const char* shown : {"palcut -s -o frame0000.stats frame0000.raw\n",
                            "palcut -64 -o sequence.gpl frame0000.stats ... frame0011.stats\n",
                            "palvex -64 -p./sequence.gpl -iframe0011.raw -oframe0011.gif\n"})
    EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Reading palette"), std::string::npos) << r.out;
  expect_shared_frames("64");
  for (const auto& [frame, bytes] : sequence().gif)
    EXPECT_TRUE(file_exists(dir / (frame + ".stats"))) << frame;

  // clean removes the statistics, the palette and its stamp too, and what a
  // killed palcut left.
  write_file(dir / "frame0003.stats.Ab12Cd.tmp", "left by a killed palcut");
  ASSERT_EQ(make({"clean"}).status, 0);
  for (const auto& [name, shot] : snapshots())
    EXPECT_TRUE(name.find(".part") != std::string::npos && name.ends_with(".raw")) << name;
}

// A changed part remakes its frame's statistics and the palette; the other
// GIFs only when the palette's bytes changed.
TEST_F(SequenceMk, SharedPaletteRemakesGifsOnlyForAChangedPalette) {
  ASSERT_EQ(make({"-j8", "PALETTE=shared"}).status, 0);
  backdate_all();
  const Snapshots made = snapshots();
  RunResult r = make({"-j8", "PALETTE=shared"});
  EXPECT_NE(r.out.find("Nothing to be done"), std::string::npos) << describe(r);
  EXPECT_EQ(changed(made, snapshots()), std::set<std::string>{});

  // The same bytes, newer: the palette comes out as it was.
  fs::last_write_time(dir / part_name(5, 2), fs::file_time_type::clock::now());
  Snapshots before = snapshots();
  r = make({"-j8", "PALETTE=shared"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(changed(before, snapshots()),
            (std::set<std::string>{"frame0005.raw", "frame0005.stats", ".sequence-palette",
                                   "frame0005.gif", ".frame0005.parts"}));
  expect_shared_frames("256");

  // Other pixels in frame 5: a new palette, and every GIF made with it.
  TempDir other;
  must_run({SCENE_BIN, "-f", "40", "-s", kSize, "-p", "3", other.path()});
  fs::copy_file(other / (frame_name(40) + ".part2.raw"), dir / part_name(5, 1),
                fs::copy_options::overwrite_existing);
  backdate_all();
  fs::last_write_time(dir / part_name(5, 1), fs::file_time_type::clock::now());
  before = snapshots();
  r = make({"-j8", "PALETTE=shared"});
  EXPECT_EQ(r.status, 0) << describe(r);
  std::set<std::string> expected = {"frame0005.raw", "frame0005.stats", ".sequence-palette",
                                    "sequence.gpl", ".frame0005.parts"};
  for (int k = 0; k < kFrames; ++k) expected.insert(frame_name(k) + ".gif");
  EXPECT_EQ(changed(before, snapshots()), expected);
  expect_shared_frames("256", {"frame0005"});

  // A removed palette is made again; per-frame palettes again remake every GIF.
  fs::remove(dir / "sequence.gpl");
  ASSERT_EQ(make({"-j8", "PALETTE=shared"}).status, 0);
  expect_shared_frames("256", {"frame0005"});
  backdate_all();
  before = snapshots();
  ASSERT_EQ(make({"-j8"}).status, 0);
  expected = {".sequence-options"};
  for (int k = 0; k < kFrames; ++k) expected.insert(frame_name(k) + ".gif");
  EXPECT_EQ(changed(before, snapshots()), expected);
}

// A frame whose parts all go leaves the shared palette at the next plain run,
// though nothing that remains is newer than the palette.
TEST_F(SequenceMk, SharedPaletteLeavesOutAFrameWhosePartsAreGone) {
  ASSERT_EQ(make({"-j8", "PALETTE=shared"}).status, 0);
  backdate_all();
  for (int p = 0; p < 3; ++p) fs::remove(dir / part_name(7, p));
  const RunResult r = make({"-j8", "PALETTE=shared"});
  ASSERT_EQ(r.status, 0) << describe(r);
  TempDir by_hand;
  Args palcut = {PALCUT_BIN, "-256", "-o", (by_hand / "sequence.gpl").string()};
  for (int k = 0; k < kFrames; ++k)
    if (k != 7) palcut.push_back((dir / (frame_name(k) + ".raw")).string());
  must_run(palcut);
  EXPECT_EQ(read_file(dir / "sequence.gpl"), read_file(by_hand / "sequence.gpl"));
}

// A frame whose parts are all gone has every file of its own removed by the next run, in both
// palette modes and by make frames (where the GNU parallel workflow begins), and by make clean
// too; the shared palette is made without it, and then nothing is left to do. A .NAME.parts of
// the user's own, which lists no part of NAME, is no frame of the makefile's.
TEST_F(SequenceMk, AFrameWhosePartsAreAllGoneLeavesNothingBehind) {
  const struct {
    const char* what;
    Args mode;
    Args then;
  } cases[] = {
      {"palette per frame", {}, {"-j8"}},
      {"shared palette", {"PALETTE=shared"}, {"-j8", "PALETTE=shared"}},
      {"make frames", {}, {"-s", "frames"}},
      {"make clean", {"PALETTE=shared"}, {"clean"}},
  };
  const std::vector<std::string> own = {"frame0007.gif",
                                        "frame0007.raw",
                                        "frame0007.stats",
                                        ".frame0007.parts",
                                        "frame0007.gif.elsewhere.1.tmp",
                                        "frame0007.stats.Ab12Cd.tmp"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_again();
    Args first = c.mode;
    first.insert(first.begin(), "-j8");
    ASSERT_EQ(make(first).status, 0);
    // What killed steps left, of another machine, and of a palcut run by hand.
    for (const std::string& name : {own[4], own[5]}) write_file(dir / name, "left behind");
    write_file(dir / ".notes.parts", "not a list of parts\n");
    write_file(dir / "notes.gif", "mine");
    for (int p = 0; p < 3; ++p) fs::remove(dir / part_name(7, p));
    gone.insert(frame_name(7));

    const RunResult r = make(c.then);
    ASSERT_EQ(r.status, 0) << describe(r);
    for (const std::string& name : own) EXPECT_FALSE(file_exists(dir / name)) << name;
    for (const char* mine : {".notes.parts", "notes.gif"}) {
      EXPECT_TRUE(file_exists(dir / mine)) << mine;
      fs::remove(dir / mine);
    }
    if (c.then[0] == "clean") {
      for (const auto& [name, shot] : snapshots()) EXPECT_TRUE(is_part(name)) << name;
      continue;
    }
    if (c.then[0] == "-s") {
      std::string listed;
      for (int k = 0; k < kFrames; ++k)
        if (k != 7) listed += frame_name(k) + "\n";
      EXPECT_EQ(r.out, listed);
    } else if (c.mode.empty()) {
      expect_frames(sequence().gif, frame_name(7));
    } else {
      expect_shared_frames("256");
    }
    Args question = c.mode;
    question.insert(question.begin(), "-q");
    EXPECT_EQ(make(question).status, 0) << c.what;
  }
}

TEST_F(SequenceMk, PaletteFileIsUsedForEveryFrame) {
  // A hand-written palette of four colors, without index names.
  write_file(dir / "four.gpl",
             "GIMP Palette\nName: four\n0 0 0\n255 255 255\n200 40 40\n40 40 200\n");
  backdate(dir / "four.gpl");
  RunResult r = make({"-j8", "PALETTE=four.gpl", "COLORS=4", "DITHER=1"});
  ASSERT_EQ(r.status, 0) << describe(r);
  TempDir by_hand;
  auto expect_gifs = [&]() {
    for (const auto& [frame, bytes] : sequence().gif) {
      must_run({PALVEX_BIN, "-4", "-d", "-p" + (dir / "four.gpl").string(),
                "-i" + (dir / (frame + ".raw")).string(), "-o" + (by_hand / "frame.gif").string()});
      EXPECT_EQ(read_file(dir / (frame + ".gif")), read_file(by_hand / "frame.gif")) << frame;
    }
  };
  expect_gifs();

  // A newer palette file remakes every GIF, and nothing else.
  write_file(dir / "four.gpl", "GIMP Palette\n0 0 0\n250 250 250\n200 40 40\n40 200 40\n");
  backdate_all();
  fs::last_write_time(dir / "four.gpl", fs::file_time_type::clock::now());
  const Snapshots before = snapshots();
  r = make({"-j8", "PALETTE=four.gpl", "COLORS=4", "DITHER=1"});
  ASSERT_EQ(r.status, 0) << describe(r);
  std::set<std::string> expected;
  for (int k = 0; k < kFrames; ++k) expected.insert(frame_name(k) + ".gif");
  EXPECT_EQ(changed(before, snapshots()), expected);
  expect_gifs();

  // A palette that is not there stops make before any GIF; palvex's own
  // checks of the file hold as for any conversion.
  r = make({"-j8", "PALETTE=missing.gpl"});
  EXPECT_NE(r.status, 0) << describe(r);
  EXPECT_NE(r.err.find("No rule to make target 'missing.gpl'"), std::string::npos) << r.err;
  r = make({"-j8", "PALETTE=four.gpl", "COLORS=2"});
  EXPECT_NE(r.status, 0) << describe(r);
  EXPECT_NE(r.err.find("four.gpl"), std::string::npos) << r.err;
  fs::remove(dir / "four.gpl");
  EXPECT_EQ(strays(), std::set<std::string>{});
}

// A run that converts nothing changes no recorded option, so that the next run with the options
// of before has nothing to do: a palette file that is not there, a shared palette that cannot be
// made, every conversion failing. A run that converts some frames records its options, and the
// next run with them converts the one it did not, whose GIF is of the options of before.
TEST_F(SequenceMk, ARunThatConvertsNothingChangesNoRecordedOption) {
  ASSERT_EQ(make({"-j8"}).status, 0);
  const Bytes recorded = read_file(dir / ".sequence-options");
  // palvex as it is, but refusing the frames whose names hold a pattern.
  TempDir scripts;
  const auto refusing = [&](const std::string& pattern) {
    const fs::path script = scripts / ("palvex-refuses-" + pattern);
    write_file(script,
               "#!/bin/sh\n"
               "case \"$*\" in *" +
                   pattern +
                   "*) echo 'disk full' >&2; exit 1;; esac\n"
                   "exec " PALVEX_BIN " \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
    return "PALVEX=" + script.string();
  };
  const Args failed[] = {
      {"-j8", "-k", "PALETTE=nosuch.gpl"},
      {"-j8", "-k", "PALETTE=shared", "PALCUT=false"},
      {"-j8", "-k", "COLORS=16", "DITHER=1", refusing("frame")},
  };
  for (const Args& args : failed) {
    SCOPED_TRACE(args[2]);
    RunResult r = make(args);
    EXPECT_NE(r.status, 0) << describe(r);
    EXPECT_EQ(read_file(dir / ".sequence-options"), recorded);
    for (int k = 0; k < kFrames; ++k) EXPECT_FALSE(file_exists(dir / (frame_name(k) + ".stats")));
    r = make({"-j8"});
    EXPECT_NE(r.out.find("Nothing to be done"), std::string::npos) << describe(r);
  }
  fs::remove(dir / ".sequence-stats");

  RunResult r = make({"-j8", "-k", "COLORS=16", "DITHER=1", refusing("frame0005")});
  EXPECT_NE(r.status, 0) << describe(r);
  EXPECT_NE(read_file(dir / ".sequence-options"), recorded);
  const Snapshots before = snapshots();
  r = make({"-j8", "COLORS=16", "DITHER=1"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(changed(before, snapshots()), std::set<std::string>{"frame0005.gif"});
  expect_frames(sequence().gif16d);
}

TEST_F(SequenceMk, ColorsAndDitherReachPalvex) {
  const RunResult r = make({"-j8", "COLORS=16", "DITHER=1"});
  ASSERT_EQ(r.status, 0) << describe(r);
  expect_frames(sequence().gif16d);
  EXPECT_NE(r.out.find("palvex -16 -d -iframe0000.raw -oframe0000.gif"), std::string::npos)
      << r.out;
}

// DITHER=stable is palvex -s on each frame, and a change between the two diffusions remakes every
// GIF and nothing else.
TEST_F(SequenceMk, StableDitherGivesEachFramePalvexsStableDiffusion) {
  TempDir by_hand;
  std::map<std::string, Bytes> stable;
  for (const auto& [frame, bytes] : sequence().raw) {
    write_file(by_hand / "frame.raw", bytes);
    must_run({PALVEX_BIN, "-16", "-s", "-i" + (by_hand / "frame.raw").string(),
              "-o" + (by_hand / "frame.gif").string()});
    stable[frame] = read_file(by_hand / "frame.gif");
  }
  ASSERT_NE(stable, sequence().gif16d);

  RunResult r = make({"-j8", "COLORS=16", "DITHER=1"});
  ASSERT_EQ(r.status, 0) << describe(r);
  expect_frames(sequence().gif16d);
  backdate_all();
  const Snapshots before = snapshots();
  r = make({"-j8", "COLORS=16", "DITHER=stable"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("palvex -16 -s -iframe0000.raw -oframe0000.gif\n"), std::string::npos)
      << r.out;
  std::set<std::string> every_gif = {".sequence-options"};
  for (int k = 0; k < kFrames; ++k) every_gif.insert(frame_name(k) + ".gif");
  EXPECT_EQ(changed(before, snapshots()), every_gif);
  expect_frames(stable);
}

// REFINE=1 with a palette per frame is palvex -r on each frame. A changed REFINE remakes every GIF
// and nothing else; 0 is the same as none.
TEST_F(SequenceMk, RefineGivesEachFramePalvexsRefinedPalette) {
  TempDir by_hand;
  std::map<std::string, Bytes> refined;
  for (const auto& [frame, bytes] : sequence().raw) {
    write_file(by_hand / "frame.raw", bytes);
    must_run({PALVEX_BIN, "-16", "-d", "-r", "-i" + (by_hand / "frame.raw").string(),
              "-o" + (by_hand / "frame.gif").string()});
    refined[frame] = read_file(by_hand / "frame.gif");
  }
  // Else the GIFs could not show whether -r reached palvex.
  ASSERT_NE(refined, sequence().gif16d);

  RunResult r = make({"-j8", "COLORS=16", "DITHER=1", "REFINE=1"});
  ASSERT_EQ(r.status, 0) << describe(r);
  // palvex's "Refining palette..." is left out like its other phase lines.
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("palvex -16 -d -r -iframe0000.raw -oframe0000.gif\n"), std::string::npos)
      << r.out;
  expect_frames(refined);

  std::set<std::string> every_gif = {".sequence-options"};
  for (int k = 0; k < kFrames; ++k) every_gif.insert(frame_name(k) + ".gif");
  const struct {
    const char* refine;
    bool remade;
    const std::map<std::string, Bytes>& want;
  } steps[] = {
      {"REFINE=0", true, sequence().gif16d},
      {"REFINE=", false, sequence().gif16d},
      {"REFINE=1", true, refined},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.refine);
    backdate_all();
    const Snapshots before = snapshots();
    r = make({"-j8", "COLORS=16", "DITHER=1", step.refine});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(changed(before, snapshots()), step.remade ? every_gif : std::set<std::string>{});
    expect_frames(step.want);
  }
}

// With PALETTE=shared, REFINE=1 is palcut -r over the frames' statistics, which are made as
// without it. A changed REFINE remakes the palette and, as its bytes changed, every GIF; never the
// statistics nor the options of the conversion.
TEST_F(SequenceMk, RefineRefinesTheSharedPaletteAndNotTheStatistics) {
  ASSERT_EQ(make({"-j8", "PALETTE=shared", "COLORS=64"}).status, 0);
  const Bytes plain = read_file(dir / "sequence.gpl");
  std::set<std::string> palette_and_gifs = {".sequence-palette", "sequence.gpl"};
  for (int k = 0; k < kFrames; ++k) palette_and_gifs.insert(frame_name(k) + ".gif");

  backdate_all();
  Snapshots before = snapshots();
  RunResult r = make({"-j8", "PALETTE=shared", "COLORS=64", "REFINE=1"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  for (const char* shown : {"palcut -64 -r -o sequence.gpl frame0000.stats ... frame0011.stats\n",
                            "palvex -64 -p./sequence.gpl -iframe0011.raw -oframe0011.gif\n"})
    EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
  EXPECT_EQ(changed(before, snapshots()), palette_and_gifs);

  TempDir by_hand;
  Args palcut = {PALCUT_BIN, "-64", "-r", "-o", (by_hand / "sequence.gpl").string()};
  for (int k = 0; k < kFrames; ++k) palcut.push_back((dir / (frame_name(k) + ".stats")).string());
  must_run(palcut);
  EXPECT_EQ(read_file(dir / "sequence.gpl"), read_file(by_hand / "sequence.gpl"));
  EXPECT_NE(read_file(dir / "sequence.gpl"), plain);
  for (int k = 0; k < kFrames; ++k) {
    const std::string frame = frame_name(k);
    must_run({PALVEX_BIN, "-64", "-p" + (by_hand / "sequence.gpl").string(),
              "-i" + (dir / (frame + ".raw")).string(), "-o" + (by_hand / "frame.gif").string()});
    EXPECT_EQ(read_file(dir / (frame + ".gif")), read_file(by_hand / "frame.gif")) << frame;
  }
  EXPECT_EQ(strays(), std::set<std::string>{});

  backdate_all();
  before = snapshots();
  r = make({"-j8", "PALETTE=shared", "COLORS=64", "REFINE=1"});
  EXPECT_NE(r.out.find("Nothing to be done"), std::string::npos) << describe(r);
  EXPECT_EQ(changed(before, snapshots()), std::set<std::string>{});

  r = make({"-j8", "PALETTE=shared", "COLORS=64", "REFINE=0"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(changed(before, snapshots()), palette_and_gifs);
  EXPECT_EQ(read_file(dir / "sequence.gpl"), plain);
  expect_shared_frames("64");
}

// In a folder that is up to date make -q says so and make -n shows no command, whatever the
// palette; once a part is newer, both tell that its frame is to be made. Neither changes a file.
TEST_F(SequenceMk, DryRunAndQuestionTellWhatIsToBeDone) {
  write_file(dir / "four.gpl", "GIMP Palette\n0 0 0\n255 255 255\n200 40 40\n40 40 200\n");
  const Args modes[] = {
      {}, {"PALETTE=shared"}, {"PALETTE=shared", "REFINE=1"}, {"PALETTE=four.gpl", "COLORS=4"}};
  for (const Args& mode : modes) {
    SCOPED_TRACE(mode.empty() ? "palette per frame" : mode[0]);
    Args run = mode, question = mode, dry = mode;
    run.insert(run.begin(), "-j8");
    question.insert(question.begin(), "-q");
    dry.insert(dry.begin(), "-n");
    // Not backdated: the times as the run left them.
    ASSERT_EQ(make(run).status, 0);
    Snapshots before = snapshots();
    EXPECT_EQ(make(question).status, 0);
    RunResult r = make(dry);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("Nothing to be done"), std::string::npos) << describe(r);
    for (const char* program : {"splice", "palcut", "palvex"})
      EXPECT_EQ(r.out.find(program), std::string::npos) << program << ": " << r.out;
    EXPECT_EQ(changed(before, snapshots()), std::set<std::string>{});

    fs::last_write_time(dir / part_name(5, 2), fs::file_time_type::clock::now());
    before = snapshots();
    EXPECT_EQ(make(question).status, 1);
    r = make(dry);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("splice -o frame0005.raw"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-iframe0005.raw -oframe0005.gif"), std::string::npos) << r.out;
    EXPECT_EQ(changed(before, snapshots()), std::set<std::string>{});
  }
  fs::remove(dir / "four.gpl");
}

// A palette file is used as it is: REFINE=1 with one stops make before any step.
TEST_F(SequenceMk, RefineIsRefusedWithAPaletteFile) {
  write_file(dir / "four.gpl",
             "GIMP Palette\nName: four\n0 0 0\n255 255 255\n200 40 40\n40 40 200\n");
  RunResult r = make({"-j8", "PALETTE=four.gpl", "COLORS=4", "REFINE=1"});
  EXPECT_EQ(r.status, 2) << describe(r);
  EXPECT_NE(r.err.find("REFINE=1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("PALETTE=four.gpl"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(dir / "frame0000.raw"));

  // REFINE=0 is none, which goes with a palette file.
  r = make({"-j8", "PALETTE=four.gpl", "COLORS=4", "REFINE=0"});
  ASSERT_EQ(r.status, 0) << describe(r);
  r = make({"-j8", "PALETTE=four.gpl", "COLORS=4"});
  EXPECT_NE(r.out.find("Nothing to be done"), std::string::npos) << describe(r);
  fs::remove(dir / "four.gpl");
  EXPECT_EQ(strays(), std::set<std::string>{});
}

TEST_F(SequenceMk, RejectsOptionsPalvexCannotTake) {
  // One word each: "16 -2" would reach palvex as two arguments.
  for (const char* option :
       {"COLORS=12", "COLORS=0", "COLORS=", "COLORS=16 -2", "COLORS=16 16", "DITHER=yes",
        "DITHER=1 1", "DITHER=0 1", "DITHER=Stable", "DITHER=stable 1", "PALETTE=a.gpl b.gpl",
        "REFINE=2", "REFINE=yes", "REFINE=1 1", "REFINE=-r"}) {
    const RunResult r = make({option});
    EXPECT_EQ(r.status, 2) << option << ": " << describe(r);
    EXPECT_NE(r.err.find(std::string(option).substr(0, 6)), std::string::npos)
        << option << ": " << r.err;
    EXPECT_EQ(strays(), std::set<std::string>{}) << option;
    EXPECT_FALSE(file_exists(dir / "frame0000.raw")) << option;
  }
}

TEST_F(SequenceMk, FrameWithABadPartLeavesNoOutputAndKeepGoingMakesTheOthers) {
  break_frame(5);
  RunResult r = make({"-j8"});
  EXPECT_NE(r.status, 0) << describe(r);
  // splice's message names the part of frame 5 that does not fit, and why.
  EXPECT_NE(r.err.find("frame0005.part1.raw does not fit: it is 39x30, but the image is 40x30, as "
                       "frame0005.part2.raw is\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(file_exists(dir / "frame0005.raw"));
  EXPECT_FALSE(file_exists(dir / "frame0005.gif"));
  EXPECT_EQ(strays(), std::set<std::string>{});

  r = make({"-j8", "-k"});
  EXPECT_NE(r.status, 0) << describe(r);
  expect_frames(sequence().gif, "frame0005");
}

TEST_F(SequenceMk, FailedStepLeavesEarlierOutputAsItWas) {
  ASSERT_EQ(make({"-j8"}).status, 0);
  backdate_all();
  break_frame(5);
  const Snapshots before = snapshots();
  const RunResult r = make({"-j8", "-k"});
  EXPECT_NE(r.status, 0) << describe(r);
  EXPECT_EQ(changed(before, snapshots()), std::set<std::string>{});
}

// A part whose time is older than the frame's files, as cp -p, rsync -a and tar leave it.
void arrive_late(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to);
  fs::last_write_time(to, fs::last_write_time(from) - std::chrono::hours(48));
}

// A frame with a part missing gets no .raw; the part arriving late, with an older time, is taken
// by a plain rerun. So is one that arrives after the frame was made.
TEST_F(SequenceMk, APartThatArrivesLateIsTakenByAPlainRerun) {
  const fs::path away = dir.path().parent_path() / (dir.path().filename().string() + ".away");
  fs::rename(dir / part_name(5, 1), away);
  RunResult r = make({"-j8", "-k"});
  EXPECT_NE(r.status, 0) << describe(r);
  EXPECT_NE(r.err.find("Scanline 12 is missing: " + part_name(5, 0)), std::string::npos) << r.err;
  expect_frames(sequence().gif, "frame0005");

  arrive_late(away, dir / part_name(5, 1));
  fs::remove(away);
  r = make({"-j8"});
  EXPECT_EQ(r.status, 0) << describe(r);
  expect_frames(sequence().gif);

  // A late re-render of scanlines 25-29 of frame 5, here those of frame 6, taken over the third
  // part from scanline 25 on.
  const std::ptrdiff_t before_25 = 4 + 25 * (3 * 40 + 2);
  Bytes late = sequence().raw.at(frame_name(6));
  late.erase(late.begin() + 4, late.begin() + before_25);
  write_file(dir / "new.raw", late);
  arrive_late(dir / "new.raw", dir / "frame0005.part99.raw");
  fs::remove(dir / "new.raw");
  backdate_all();
  const Snapshots before = snapshots();
  r = make({"-j8"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(changed(before, snapshots()),
            (std::set<std::string>{"frame0005.raw", "frame0005.gif", ".frame0005.parts"}));
  Bytes want = sequence().raw.at(frame_name(5));
  std::copy(late.begin() + 4, late.end(), want.begin() + before_25);
  EXPECT_EQ(read_file(dir / "frame0005.raw"), want);
}

// A part replaced under its own name by one with an older time, as cp -p and rsync -a leave it,
// remakes its frame: written over in place, renamed over it, or renamed over it with the very time
// of the part it replaces.
TEST_F(SequenceMk, APartReplacedByAnOlderOneRemakesItsFrame) {
  TempDir other;
  must_run({SCENE_BIN, "-f", "40", "-s", kSize, "-p", "3", other.path()});
  const Bytes replacement = read_file(other / (frame_name(40) + ".part2.raw"));
  const fs::path part = dir / part_name(5, 1);
  ASSERT_EQ(replacement.size(), read_file(part).size());
  const struct {
    const char* how;
    bool in_place;
    std::chrono::hours older;
  } cases[] = {
      {"cp -p over it", true, std::chrono::hours(1)},
      {"rsync -a", false, std::chrono::hours(1)},
      {"renamed over it with its time", false, std::chrono::hours(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    start_again();
    ASSERT_EQ(make({"-j8"}).status, 0);
    backdate_all();
    const Snapshots before = snapshots();
    const auto time = fs::last_write_time(part) - c.older;
    const fs::path written = c.in_place ? part : dir.path().parent_path() / "replacement.raw";
    write_file(written, replacement);
    fs::last_write_time(written, time);
    if (!c.in_place) fs::rename(written, part);

    const RunResult r = make({"-j8"});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(changed(before, snapshots()),
              (std::set<std::string>{"frame0005.raw", "frame0005.gif", ".frame0005.parts",
                                     part_name(5, 1)}));
    TempDir by_hand;
    Args splice = {SPLICE_BIN, "-o", by_hand / "frame.raw"};
    for (int i = 0; i < 3; ++i) splice.push_back(dir / part_name(5, i));
    must_run(splice);
    EXPECT_EQ(read_file(dir / "frame0005.raw"), read_file(by_hand / "frame.raw"));
    EXPECT_NE(read_file(dir / "frame0005.raw"), sequence().raw.at(frame_name(5)));
  }
}

// A retried job's copy of a part, arriving with the part's own old time after the frame was made,
// makes splice refuse the frame on a plain rerun, and on every one after it, leaving the earlier
// files and the record of the parts as they were; once the copy is removed, the parts are again
// those the frame was made from, and a plain rerun has nothing to do.
TEST_F(SequenceMk, AStrayPartFailsItsFrameUntilRemoved) {
  ASSERT_EQ(make({"-j8"}).status, 0);
  backdate_all();
  const Snapshots made = snapshots();
  const std::string stray = "frame0005.part77.raw";
  arrive_late(dir / part_name(5, 0), dir / stray);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    const RunResult r = make({"-j8", "-k"});
    EXPECT_NE(r.status, 0) << describe(r);
    const std::string doubled = "Scanline 0 is doubled: ";
    EXPECT_NE(r.err.find(doubled), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(stray, r.err.find(doubled)), std::string::npos) << r.err;
    EXPECT_EQ(changed(made, snapshots()), std::set<std::string>{stray});
  }

  fs::remove(dir / stray);
  backdate_all();
  const Snapshots before = snapshots();
  const RunResult r = make({"-j8"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("Nothing to be done"), std::string::npos) << describe(r);
  EXPECT_EQ(changed(before, snapshots()), std::set<std::string>{});
  expect_frames(sequence().gif);
}

TEST_F(SequenceMk, FailedConversionLeavesNoGif) {
  // A palvex that has begun its GIF when it fails, as on a full disk.
  const fs::path failing = dir / "failing-palvex";
  write_file(failing,
             "#!/bin/sh\n"
             "for a; do case $a in -o*) out=${a#-o};; esac; done\n"
             "printf GIF87a >\"$out\"; echo 'Writing GIF file...' >&2; echo 'disk full' >&2\n"
             "exit 1\n");
  fs::permissions(failing, fs::perms::owner_all);
  const RunResult r = make({"-j8", "-k", "PALVEX=" + failing.string()});
  EXPECT_NE(r.status, 0) << describe(r);
  EXPECT_NE(r.err.find("Writing GIF file...\ndisk full\n"), std::string::npos) << r.err;
  fs::remove(failing);
  for (int k = 0; k < kFrames; ++k) {
    EXPECT_FALSE(file_exists(dir / (frame_name(k) + ".gif"))) << k;
    EXPECT_EQ(read_file(dir / (frame_name(k) + ".raw")), sequence().raw.at(frame_name(k))) << k;
  }
  EXPECT_EQ(strays(), std::set<std::string>{});
}

TEST_F(SequenceMk, NamesMakeCannotHandleAreReportedAndTheOtherFramesMade) {
  const char* const odd_names[] = {"two words.part1.raw", "cost$1.part1.raw",
                                   "shot.part1.part2.raw"};
  for (const char* odd : odd_names) fs::copy_file(dir / part_name(0, 0), dir / odd);
  // `all` makes the other frames with -k; `frames` lists them; both report the odd names and fail.
  std::string listed;
  for (int k = 0; k < kFrames; ++k) listed += frame_name(k) + "\n";
  for (const Args& args : {Args{"-j8", "-k"}, Args{"-s", "frames"}}) {
    SCOPED_TRACE(args[1]);
    const RunResult r = make(args);
    EXPECT_NE(r.status, 0) << describe(r);
    const std::size_t report = r.err.find("not made, as make cannot handle their names:");
    ASSERT_NE(report, std::string::npos) << r.err;
    const std::string names = r.err.substr(report, r.err.find('\n', report) - report);
    for (const char* odd : odd_names) EXPECT_NE(names.find(odd), std::string::npos) << names;
    if (args[1] == "frames") {
      EXPECT_EQ(r.out, listed);
    }
  }
  for (const char* odd : odd_names) fs::remove(dir / odd);
  expect_frames(sequence().gif);
}

// A step killed outright (SIGKILL) leaves its temporary file; the next step of
// the same target on this machine removes it, but not one whose process still
// runs, nor another machine's.
TEST_F(SequenceMk, AStepRemovesTheTemporaryFilesOfKilledStepsOfItsTarget) {
  const std::string host = shell("uname -n", dir.path()).out;
  ASSERT_FALSE(host.empty());
  const std::string here = "." + host.substr(0, host.size() - 1) + ".";
  // A process that has ended: its number is free (and unlikely to be taken again so soon).
  const RunResult ended = shell("sh -c 'echo $$'", dir.path());
  const std::string dead = ended.out.substr(0, ended.out.size() - 1);
  const std::string alive = std::to_string(getpid());
  const std::set<std::string> kept = {
      "frame0003.raw" + here + alive + ".tmp",
      "frame0003.raw.elsewhere." + dead + ".tmp",
  };
  for (const std::string target : {"frame0003.raw", "frame0003.gif", ".sequence-options"})
    write_file(dir / (target + here + dead + ".tmp"), "left by a killed step");
  for (const std::string& name : kept) write_file(dir / name, "another run's");
  RunResult r = make({"-j8"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(strays(), kept);

  // The shared palette is made in a folder of its own; a killed palcut
  // leaves its temporary beside the step's.
  const fs::path folder = dir / (".sequence-palette" + here + dead + ".tmp");
  fs::create_directory(folder);
  write_file(folder / "sequence.gpl", "left by a killed step");
  write_file(dir / ("frame0003.stats" + here + dead + ".tmp.Ab12Cd.tmp"),
             "left by a killed palcut");
  r = make({"-j8", "PALETTE=shared"});
  ASSERT_EQ(r.status, 0) << describe(r);
  ASSERT_FALSE(fs::exists(folder));
  EXPECT_EQ(strays(), kept);
  for (const std::string& name : kept) fs::remove(dir / name);
  expect_shared_frames("256");
}

// The frames handed out one a job by GNU parallel: on this machine, and on
// "machines" reached through a stand-in for ssh in a --sshloginfile, in the
// shared folder named by --workdir.
TEST_F(SequenceMk, GnuParallelMakesTheSameGifs) {
  if (std::string(PARALLEL_BIN).empty())
    GTEST_SKIP() << "GNU parallel not found (apt-get install parallel)";
  TempDir elsewhere;
  write_nodes(elsewhere);

  const std::string mk = SEQUENCE_MK, make_bin = MAKE_BIN;
  const std::string frames = "(cd " + dir.path().string() + " && " + make_bin + " -s -f " + mk +
                             " frames) | " + PARALLEL_BIN + " --will-cite ";
  // A frame whose name begins with '-': ./ keeps make from reading it as an option. One with
  // every other character a name may hold, the comma among them, which splits a make function's
  // arguments.
  copy_frame("-o", 4);
  copy_frame("a,b+c@d_e", 6);
  std::map<std::string, Bytes> want = sequence().gif;
  want["-o"] = want.at(frame_name(4));
  want["a,b+c@d_e"] = want.at(frame_name(6));
  const std::string job = make_bin + " -s -f " + mk + " ./{}.gif";
  const struct {
    const char* what;
    std::string command;
    fs::path cwd;
  } cases[] = {
      {"local jobs", frames + "-j4 " + job, dir.path()},
      {"sshloginfile",
       frames + "--sshloginfile " + (elsewhere / "nodes").string() + " --workdir " +
           dir.path().string() + " " + job,
       elsewhere.path()},
  };
  for (const auto& c : cases) {
    for (const auto& [frame, bytes] : want)
      for (const char* ext : {".raw", ".gif"}) fs::remove(dir / (frame + ext));
    // A HOME of its own: parallel keeps what it learns of each login there, and warns without one.
    const RunResult r = shell(c.command, c.cwd, {{"HOME", elsewhere.path().string()}});
    EXPECT_EQ(r.status, 0) << c.what << ": " << describe(r);
    EXPECT_EQ(r.out + r.err, "") << c.what << ": make -s says nothing";
    expect_frames(want);
  }
}

// The shared palette in three steps, as on many machines: the statistics
// of the frames in parallel, the palette on one machine, the GIFs in
// parallel, the remote jobs through the stand-in for ssh.
TEST_F(SequenceMk, GnuParallelMakesTheSharedPaletteInThreeSteps) {
  if (std::string(PARALLEL_BIN).empty())
    GTEST_SKIP() << "GNU parallel not found (apt-get install parallel)";
  TempDir elsewhere;
  write_nodes(elsewhere);
  copy_frame("-o", 4);
  const std::string mk = SEQUENCE_MK, make_bin = MAKE_BIN, folder = dir.path().string();
  const std::string each = "(cd " + folder + " && " + make_bin + " -s -f " + mk + " frames) | " +
                           PARALLEL_BIN + " --will-cite --sshloginfile " +
                           (elsewhere / "nodes").string() + " --workdir " + folder + " " +
                           make_bin + " -s -f " + mk + " PALETTE=shared ";
  const std::vector<std::pair<std::string, fs::path>> steps = {
      {each + "./{}.stats", elsewhere.path()},
      {make_bin + " -s -f " + mk + " PALETTE=shared sequence.gpl", dir.path()},
      {each + "./{}.gif", elsewhere.path()},
  };
  for (std::size_t step = 0; step < steps.size(); ++step) {
    const RunResult r =
        shell(steps[step].first, steps[step].second, {{"HOME", elsewhere.path().string()}});
    ASSERT_EQ(r.status, 0) << "step " << step + 1 << ": " << describe(r);
    EXPECT_EQ(r.out + r.err, "") << "step " << step + 1 << ": make -s says nothing";
    EXPECT_TRUE(file_exists(dir / "-o.stats") && file_exists(dir / "frame0011.stats")) << step;
    EXPECT_EQ(file_exists(dir / "sequence.gpl"), step >= 1) << step;
    EXPECT_EQ(file_exists(dir / "-o.gif") || file_exists(dir / "frame0000.gif"), step == 2) << step;
  }
  expect_shared_frames("256");
}

TEST_F(SequenceMk, GifsicleAcceptsEveryFrameAndAnimatesThemAll) {
  if (std::string(GIFSICLE_BIN).empty())
    GTEST_SKIP() << "gifsicle not found (apt-get install gifsicle)";
  ASSERT_EQ(make({"-j8"}).status, 0);
  Args animate = {GIFSICLE_BIN, "--no-ignore-errors",          "--loop", "--delay", "4",
                  "-o",         (dir / "preview.gif").string()};
  for (int k = 0; k < kFrames; ++k) {
    const std::string gif = (dir / (frame_name(k) + ".gif")).string();
    const RunResult r = run({GIFSICLE_BIN, "--no-ignore-errors", "--info", gif});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "") << gif;
    EXPECT_NE(r.out.find(" 1 image\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("logical screen 40x30\n"), std::string::npos) << r.out;
    animate.push_back(gif);
  }
  RunResult r = run(animate);
  ASSERT_EQ(r.status, 0) << describe(r);
  r = run({GIFSICLE_BIN, "--no-ignore-errors", "--info", (dir / "preview.gif").string()});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find(" 12 images\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("loop forever"), std::string::npos) << r.out;
}

// The demo's parts are pinned: scripts and recorded checksums rely on them.
// Frame 0 of the animation, at the demo's size, is the same picture.
TEST(Scene, DemoPartsAreAsRecordedAndFrameZeroIsTheDemo) {
  TempDir demo, frame;
  must_run({SCENE_BIN, demo.path()});
  must_run({SCENE_BIN, "-f", "0", frame.path()});
  const RunResult sums =
      run({"/bin/sh", "-c", "cd " + demo.path().string() + " && sha256sum scene-part*.raw"});
  EXPECT_EQ(sums.out,
            "c7b477513f1b706fc8e5642905816964232c97f2317cdf72e871a4aa54b803bd  scene-part1.raw\n"
            "8fa31320c7fb48964ad2094d1b7837eafb2f31e3d5fea73e84e2989a5aa50df4  scene-part2.raw\n"
            "1e5fa4281697c7406904906273bdab0c7fe7f49a9b679cbb7917a37e6e3ae0e2  scene-part3.raw\n"
            "3bf78e1e8086c426e2e5f9036b06397e58fa0ab6eb7ef673a9299330284ea190  scene-part4.raw\n")
      << describe(sums);
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(read_file(frame / ("frame0000.part" + std::to_string(i) + ".raw")),
              read_file(demo / ("scene-part" + std::to_string(i) + ".raw")))
        << i;
}

}  // namespace
