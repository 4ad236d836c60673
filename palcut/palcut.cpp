// The run of palcut: the command line, the inputs summed, and the output
// written whole or not at all.
#include "palcut.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "cell_stats.h"
#include "common/color_count.h"
#include "common/diagnostics.h"
#include "common/refine_count.h"
#include "cut.h"
#include "inputs.h"
#include "quantize/palette_file.h"
#include "stats_file.h"

namespace palcut {
namespace {

using palvex::fatal;

void usage() {
  palvex::report(
      "Usage: palcut [-N] [-r[K]] [-s] -oNAME input...\n"
      "\t-N specifies a palette of at most N colors (power of 2 from 2 to 256, default 256)\n"
      "\t-r[K] refines the palette over the inputs' cells, at most K times (default 20)\n"
      "\t-s writes the summed statistics of the inputs instead of a palette\n"
      "\t-oNAME or -o NAME names the output file\n"
      "\tinput is a .RAW image or a statistics file written by palcut -s\n\n");
}

// -N as the converter reads it; a GIF color table has at least two entries.
std::int16_t parse_count(const std::string& arg) {
  const std::int16_t count = palvex::parse_color_count(arg);
  if (count < 2) fatal("Color count out of range: " + arg.substr(1) + "\n", 2);
  return count;
}

// The temporary output, removed if a signal ends the run while it exists.
const char* volatile temporary_name = nullptr;

extern "C" void remove_temporary(int signal_number) {
  const char* name = temporary_name;
  if (name != nullptr) ::unlink(name);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// The file a chain of symbolic links at `name` ends in, each relative link
// read from its own folder; `name` itself when it is no link. A link to
// nothing gives the name the new file is to have.
std::string final_target(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path path = name;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path.string();
    std::error_code error;
    const fs::path next = fs::read_symlink(path, error);
    if (error) return path.string();
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path.string();  // a loop of links: still a link, refused by the caller
}

// Writes straight into an output that is no regular file (a terminal,
// /dev/stdout, /dev/null, a FIFO): there is nothing to keep, and a file
// renamed over it would take its place.
void write_in_place(const std::string& name, const std::function<bool(std::FILE*)>& body) {
  std::FILE* out = std::fopen(name.c_str(), "wb");
  if (out == nullptr) fatal("Could not create output file " + name + "\n", 1);
  const bool written = body(out) && std::fflush(out) == 0 && std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !written) fatal("Error writing " + name + "\n", 1);
}

// Writes `name` through a temporary file beside the file it names (beside a
// symbolic link's final target, so the link stays), renamed over that file
// only when `body` and the close succeeded: a failed run leaves no partial
// file and an existing file untouched. An existing output that is no
// regular file is written in place.
void write_output(const std::string& name, const std::function<bool(std::FILE*)>& body) {
  // Asked of the name itself, through every link: /dev/stdout leads to a
  // pipe or a terminal that no path names.
  struct stat existing {};
  const bool exists = ::stat(name.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode)) {
    write_in_place(name, body);
    return;
  }
  const std::string target = final_target(name);
  struct stat last {};
  if (::lstat(target.c_str(), &last) == 0 && S_ISLNK(last.st_mode))
    fatal("Could not create output file " + name + "\n", 1);
  std::string temporary = target + ".XXXXXX.tmp";
  const int fd = ::mkstemps(temporary.data(), 4);
  if (fd < 0) fatal("Could not create output file " + name + "\n", 1);
  temporary_name = temporary.c_str();
  for (int s : {SIGHUP, SIGINT, SIGTERM}) std::signal(s, remove_temporary);
  auto fail = [&](const std::string& message) {
    ::unlink(temporary.c_str());
    fatal(message, 1);
  };
  // mkstemp makes the file private; the output keeps the mode of the file it
  // replaces, or gets the mode a new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const mode_t mode = exists && S_ISREG(existing.st_mode) ? existing.st_mode & 07777 : 0666 & ~mask;
  if (::fchmod(fd, mode) != 0) {
    ::close(fd);
    fail("Could not create output file " + name + "\n");
  }
  std::FILE* out = ::fdopen(fd, "wb");
  if (out == nullptr) {
    ::close(fd);
    fail("Could not create output file " + name + "\n");
  }
  const bool written = body(out) && std::fflush(out) == 0 && std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !written) fail("Error writing " + name + "\n");
  if (std::rename(temporary.c_str(), target.c_str()) != 0)
    fail("Could not create output file " + name + "\n");
  temporary_name = nullptr;
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options options;
  if (argc <= 1) {
    usage();
    std::exit(2);
  }
  bool more_options = true;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (!more_options || arg.size() < 2 || arg[0] != '-') {
      if (arg == "-") fatal("Bad command-line option \n", 2);
      options.inputs.push_back(arg);
    } else if (arg == "--") {
      more_options = false;
    } else if (arg[1] >= '0' && arg[1] <= '9') {
      options.color_count = parse_count(arg);
    } else if (arg == "-s") {
      options.stats_only = true;
    } else if (arg[1] == 'r') {
      options.refine = palvex::parse_refine_count(arg);
    } else if (arg[1] == 'o') {
      // -oNAME or -o NAME; a later -o replaces an earlier one.
      if (arg.size() > 2)
        options.output_name = arg.substr(2);
      else
        options.output_name = a + 1 < argc ? argv[++a] : "";
    } else {
      fatal("Bad command-line option " + arg.substr(1) + "\n", 2);
    }
  }
  // Statistics are summed, never refined: a palette is refined when it is
  // made from them.
  if (options.stats_only && options.refine > 0)
    fatal("-r refines a palette; it does not go with -s, which writes statistics\n", 2);
  if (options.output_name.empty()) fatal("No output file specified\n", 2);
  if (options.inputs.empty()) fatal("No input file specified\n", 2);
  return options;
}

int palcut_main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  // Everything is read before the output is begun, so an output named
  // like an input replaces it only once its statistics are taken.
  CellStats stats;
  for (const std::string& input : options.inputs) add_input(input, stats);

  if (options.stats_only) {
    write_output(options.output_name, [&](std::FILE* out) { return write_stats_file(out, stats); });
    return 0;
  }
  if (stats.pixels() == 0) fatal("The inputs hold no pixels to make a palette of\n", 1);
  const CutPalette palette = cut_palette(stats, options.color_count, options.refine);
  const std::string title = std::filesystem::path(options.output_name).stem().string();
  write_output(options.output_name, [&](std::FILE* out) {
    return palvex::write_palette_file(out, title, palette.entries, palette.count);
  });
  return 0;
}

}  // namespace palcut
