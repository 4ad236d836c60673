// The run of splice: the inputs registered and put in order, the plan of
// the copy checked over them, then followed to write the output through a
// temporary file that is renamed into place only when complete.
#include "splice.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "output/output_file.h"
#include "raw/raw_format.h"

namespace {

namespace raw_format = palvex::raw_format;

// One registered input. The node is allocated with room for its name, which is
// stored right after the node itself.
struct rawfile {
  std::uint16_t ymin;   // record number of the input's first record
  rawfile* next;        // next node; null at the end of the list
  std::uint16_t width;  // the width and height its header gives
  std::uint16_t height;
  unsigned position;  // its place among the inputs as named, from 0
  dev_t dev;          // the file on disk, to refuse an output that is one of the inputs
  ino_t ino;
  std::uint16_t stopscanl;  // the copy stops after the record numbered stopscanl - 1
  bool stopped;             // the copy ended there rather than at the end of the input

  char* filename() { return reinterpret_cast<char*>(this + 1); }
  const char* filename() const { return reinterpret_cast<const char*>(this + 1); }
};

// Result codes of splice_newfile and splice_readfile.
enum : int {
  splice_ok = 0,
  splice_no_memory = -1,    // no memory for the node
  splice_cannot_open = -2,  // the input cannot be opened, or holds no header and whole first record
  splice_no_buffer = -3,    // no memory for the record buffer
  splice_write_error = -5,  // a write to the output failed
  splice_out_of_line = -6,  // a record is not the scanline the output needs next
};

// The image's size, the one most inputs have (see image_size), once every
// input is registered; every input must have it.
std::uint16_t width = 0;
std::uint16_t height = 0;

std::size_t record_size = 0;      // bytes of one record of the image's width
unsigned char* buffer = nullptr;  // the one scanline record buffer, used for every copy
std::size_t buffer_size = 0;      // bytes of it: a record of the widest input
rawfile* files = nullptr;         // registered inputs, the one named last at the head
unsigned registered = 0;          // inputs registered so far
char inbuf[32767];                // stream buffer of the input being copied

// Reads the header and the first record of an open input into the node. The
// first record is read at the input's own width: whether that is the
// image's is known only once every input is registered.
int register_input(std::FILE* in, rawfile* node) {
  unsigned char header[raw_format::kHeaderBytes];
  if (std::fread(header, 1, sizeof header, in) != sizeof header) return splice_cannot_open;
  const raw_format::Header sizes = raw_format::decode_header(header);
  node->width = sizes.width;
  node->height = sizes.height;
  const std::size_t own_record = raw_format::record_size(sizes.width);
  if (own_record > buffer_size) {
    std::free(buffer);
    buffer = static_cast<unsigned char*>(std::malloc(own_record));
    buffer_size = buffer != nullptr ? own_record : 0;
    if (buffer == nullptr) return splice_no_buffer;
  }
  // Without a whole first record the input has no place in the order.
  if (std::fread(buffer, 1, own_record, in) != own_record) return splice_cannot_open;
  node->ymin = raw_format::record_number(buffer);

  struct stat st {};
  if (fstat(fileno(in), &st) == 0) {
    node->dev = st.st_dev;
    node->ino = st.st_ino;
  }
  return splice_ok;
}

// How far the output has come: the scanline its next record must carry, and
// the input its last record came from (null before the first).
struct Position {
  std::uint32_t next = 0;
  const rawfile* from = nullptr;
};

// Takes the records of an open input positioned at its start, up to where its
// copy stops, checking that each is the scanline the output needs next; with
// an output, writes them. A record out of line is left in `buffer`.
int copy_records(std::FILE* in, rawfile* input, std::FILE* out, Position& at) {
  unsigned char header[raw_format::kHeaderBytes];
  // An input that no longer holds its header has changed since it was registered.
  if (std::fread(header, 1, sizeof header, in) != sizeof header) return splice_cannot_open;
  // Stop 0 gives -1, which no record number matches: the input is copied to its end.
  const int last = int{input->stopscanl} - 1;
  for (;;) {
    if (std::fread(buffer, 1, record_size, in) != record_size)
      return std::ferror(in) ? splice_cannot_open : splice_ok;  // a short last record is dropped
    if (!raw_format::carries(buffer, at.next) || at.next >= height) return splice_out_of_line;
    if (out != nullptr && std::fwrite(buffer, 1, record_size, out) != record_size)
      return splice_write_error;
    ++at.next;
    at.from = input;
    if (int{raw_format::record_number(buffer)} == last) {
      input->stopped = true;
      return splice_ok;
    }
  }
}

bool is_an_input(const char* name) {
  struct stat st {};
  if (stat(name, &st) != 0) return false;  // nothing there yet, so no input either
  for (rawfile* f = files; f != nullptr; f = f->next)
    if (f->dev == st.st_dev && f->ino == st.st_ino) return true;
  return false;
}

// Registers one input at the head of the list: reads its header and first record.
int splice_newfile(const char* filename) {
  const std::size_t length = std::strlen(filename);
  auto* node = static_cast<rawfile*>(std::malloc(sizeof(rawfile) + length + 1));
  if (node == nullptr) return splice_no_memory;
  node->ymin = 0;
  node->width = 0;
  node->height = 0;
  node->position = registered++;
  node->dev = 0;
  node->ino = 0;
  node->stopscanl = 0;
  node->stopped = false;
  std::memcpy(node->filename(), filename, length + 1);
  node->next = files;
  files = node;

  std::FILE* in = std::fopen(filename, "rb");
  if (in == nullptr) return splice_cannot_open;
  const int result = register_input(in, node);
  std::fclose(in);
  return result;
}

// Takes the records of one input as its copy would (see copy_records).
int splice_readfile(rawfile* input, std::FILE* outfile, Position& at) {
  std::FILE* in = std::fopen(input->filename(), "rb");
  if (in == nullptr) return splice_cannot_open;
  std::setvbuf(in, inbuf, _IOFBF, sizeof inbuf);
  const int result = copy_records(in, input, outfile, at);
  std::fclose(in);  // read-only: nothing can be lost at close
  return result;
}

// Finds the node with the smallest ymin (the one nearest the head on ties) and
// the node before it (null when it is the head). Either pointer may be null.
void splice_findmin(rawfile** pmin, rawfile** pminfoll) {
  rawfile* min = files;
  rawfile* minfoll = nullptr;
  rawfile* foll = nullptr;
  // Strictly less: on ties the node nearest the head, the input named last, wins.
  for (rawfile* sc = files; sc != nullptr; foll = sc, sc = sc->next)
    if (sc->ymin < min->ymin) {
      min = sc;
      minfoll = foll;
    }
  if (pmin != nullptr) *pmin = min;
  if (pminfoll != nullptr) *pminfoll = minfoll;
}

// Releases the list and the record buffer and forgets the image size.
void splice_reset() {
  while (files != nullptr) {
    rawfile* next = files->next;
    std::free(files);
    files = next;
  }
  std::free(buffer);
  buffer = nullptr;
  buffer_size = 0;
  record_size = 0;
  width = 0;
  height = 0;
  registered = 0;
}

// Writes a printf-style message to stderr and returns the failure status 255.
[[gnu::format(printf, 1, 2)]] int splice_fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  return 255;
}

bool same_size(const rawfile* a, const rawfile* b) {
  return a->width == b->width && a->height == b->height;
}

// Sets the image's size to the one most inputs have; of sizes that equally
// many inputs have, the one of the input named first, which `reference`
// gets. Returns the first input as named whose size is another, or null
// when all have that size. There is at least one input.
// A part of another image named among the parts of one is thus the part
// blamed, wherever it stands, unless there are as many of its image.
const rawfile* image_size(const rawfile** reference) {
  const rawfile* best = nullptr;
  unsigned best_count = 0;
  for (const rawfile* f = files; f != nullptr; f = f->next) {
    unsigned count = 0;
    for (const rawfile* g = files; g != nullptr; g = g->next) count += same_size(f, g) ? 1u : 0u;
    if (count > best_count || (count == best_count && f->position < best->position)) {
      best = f;
      best_count = count;
    }
  }
  // `best` is the first input as named of the size chosen: of equal counts
  // the earlier one wins, and of one size the count is the same.
  *reference = best;
  width = best->width;
  height = best->height;
  record_size = raw_format::record_size(width);
  const rawfile* misfit = nullptr;
  for (const rawfile* f = files; f != nullptr; f = f->next)
    if (!same_size(f, best) && (misfit == nullptr || f->position < misfit->position)) misfit = f;
  return misfit;
}

// Puts the list in the order of copying, as splice_findmin picks the inputs
// one by one, and gives each input the first scanline of the one after it as
// its stop, the last one the height.
void splice_order() {
  rawfile* ordered = nullptr;
  rawfile** tail = &ordered;
  while (files != nullptr) {
    rawfile* min = nullptr;
    rawfile* minfoll = nullptr;
    splice_findmin(&min, &minfoll);
    if (minfoll != nullptr)
      minfoll->next = min->next;
    else
      files = min->next;
    min->next = nullptr;
    *tail = min;
    tail = &min->next;
  }
  files = ordered;
  for (rawfile* f = files; f != nullptr; f = f->next)
    f->stopscanl = f->next != nullptr ? f->next->ymin : height;
}

// Whether the records of `input` after the one its copy stopped at include scanline `y`.
bool holds_beyond_stop(const rawfile* input, std::uint32_t y) {
  std::FILE* in = std::fopen(input->filename(), "rb");
  if (in == nullptr) return false;
  std::setvbuf(in, inbuf, _IOFBF, sizeof inbuf);
  bool past_stop = false;
  bool found = false;
  if (std::fseek(in, static_cast<long>(raw_format::kHeaderBytes), SEEK_SET) == 0)
    while (!found && std::fread(buffer, 1, record_size, in) == record_size) {
      const std::uint16_t number = raw_format::record_number(buffer);
      found = past_stop && number == y;
      past_stop = past_stop || int{number} == int{input->stopscanl} - 1;
    }
  std::fclose(in);
  return found;
}

// For a missing scanline: an input copied before `from` that holds it beyond
// the point where the next input begins, as when one input's run lies inside
// another's. Written as the end of the message, with its newline.
int explain_missing(std::uint32_t y, const rawfile* from) {
  for (const rawfile* f = files; f != nullptr && f != from; f = f->next)
    if (f->stopped && f->next != nullptr && holds_beyond_stop(f, y))
      return splice_fail(
          "; %s holds scanline %u but is copied only up to scanline %u, where %s "
          "begins\n",
          f->filename(), unsigned{y}, unsigned{f->stopscanl} - 1u, f->next->filename());
  return splice_fail("\n");
}

// The message for a record of `input` that is not the scanline the output
// needs next, given where the output stands.
int report_out_of_line(const rawfile* input, std::uint16_t number, const Position& at) {
  const unsigned next = at.next;
  const rawfile* from = at.from;
  if (number < next) {
    if (from == input)
      return splice_fail("Scanline %u is doubled: in %s, scanline %u is followed by %u\n",
                         unsigned{number}, input->filename(), next - 1, unsigned{number});
    if (from->ymin == input->ymin)
      return splice_fail("Scanline %u is doubled: %s and %s both begin with it\n", unsigned{number},
                         from->filename(), input->filename());
    return splice_fail("Scanline %u is doubled: %s, copied before %s, holds it already\n",
                       unsigned{number}, from->filename(), input->filename());
  }
  if (next >= height)
    return splice_fail("Scanline %u of %s lies outside the image, which is %u scanlines high\n",
                       unsigned{number}, input->filename(), unsigned{height});
  if (from == nullptr)
    return splice_fail("Scanline 0 is missing: the first input, %s, begins at scanline %u\n",
                       input->filename(), unsigned{number});
  if (from == input)
    splice_fail("Scanline %u is missing: in %s, scanline %u is followed by %u", next,
                input->filename(), next - 1, unsigned{number});
  else
    splice_fail("Scanline %u is missing: %s ends at scanline %u and %s begins at scanline %u", next,
                from->filename(), next - 1, input->filename(), unsigned{number});
  return explain_missing(next, from);
}

// Follows the copy plan over every input: without an output to check that it
// gives each scanline from 0 to height - 1 once and in order, with one to
// write them. Returns the exit status, after the message of a failure.
int follow_plan(std::FILE* out, const char* outname) {
  Position at;
  for (rawfile* f = files; f != nullptr; f = f->next) {
    const int result = splice_readfile(f, out, at);
    if (result == splice_out_of_line)
      return report_out_of_line(f, raw_format::record_number(buffer), at);
    if (result == splice_write_error) return splice_fail("Error writing %s\n", outname);
    if (result != splice_ok) return splice_fail("Error opening %s for input", f->filename());
  }
  if (at.next < height) {
    if (at.from == nullptr)
      return splice_fail("Scanline 0 is missing: the inputs hold no whole record\n");
    splice_fail("Scanline %u is missing: %s ends at scanline %u and no input follows",
                unsigned{at.next}, at.from->filename(), unsigned{at.next} - 1u);
    return explain_missing(at.next, at.from);
  }
  return 0;
}

// The usage with every option, for --help: on standard output, as asked for.
constexpr char kHelp[] =
    "Usage: splice -oNAME [--] input...\n"
    "       splice --help | --version\n"
    "\t-oNAME or -o NAME names the output file\n"
    "\t-- makes every argument after it an input, even one that begins with -o\n"
    "\tinput is a partial .RAW file of the image, whatever its name begins with\n"
    "\t--help prints this text, --version the version of splice\n";

// --help or --version among the options (before any --), the first of
// them: its text on standard output and nothing else. False when neither is
// there. The name after a lone -o is no option.
bool answer_information(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return false;
    if (arg == "-o") {
      ++i;
    } else if (arg == "--help") {
      std::fputs(kHelp, stdout);
      return true;
    } else if (arg == "--version") {
      std::fputs("splice " PALVEX_VERSION "\n", stdout);
      return true;
    }
  }
  return false;
}

int run(int argc, char** argv) {
  if (answer_information(argc, argv)) return 0;

  // 1. Read the arguments, registering each input as soon as it is read.
  const char* outname = nullptr;
  bool more_options = true;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (more_options && std::strcmp(arg, "--") == 0) {
      more_options = false;  // every argument after it is an input
      continue;
    }
    if (more_options && arg[0] == '-' && arg[1] == 'o') {
      if (arg[2] != '\0')
        outname = arg + 2;
      else if (i + 1 < argc)
        outname = argv[++i];
      else
        outname = nullptr;  // a trailing -o names nothing
      continue;
    }
    const int result = splice_newfile(arg);
    if (result == splice_no_buffer) return splice_fail("Could not allocate scanline buffer\n");
    if (result != splice_ok) return splice_fail("Error opening %s for input", arg);
  }
  // Every input has the image's size: the one most of them have.
  if (files != nullptr) {
    const rawfile* reference = nullptr;
    if (const rawfile* misfit = image_size(&reference); misfit != nullptr)
      return splice_fail("%s does not fit: it is %ux%u, but the image is %ux%u, as %s is\n",
                         misfit->filename(), unsigned{misfit->width}, unsigned{misfit->height},
                         unsigned{width}, unsigned{height}, reference->filename());
  }
  if (outname == nullptr) return splice_fail("No output file specified\n");
  if (files == nullptr) return splice_fail("No input file specified\n");

  // 2. The output replaces the file of its name, so it must not be one of the inputs under any
  // name.
  if (is_an_input(outname)) return splice_fail("Output file %s is also an input\n", outname);

  // 3. Before the output is created, the inputs must give the whole image.
  splice_order();
  if (const int status = follow_plan(nullptr, outname); status != 0) return status;

  // The output is written to a temporary file beside it (output/output_file.h), removed
  // on every way out of the run that does not put it in place.
  palvex::OutputFile out(outname);
  if (!out.open()) return splice_fail("Error opening %s for output\n", outname);
  unsigned char header[raw_format::kHeaderBytes];
  raw_format::encode_header({width, height}, header);
  if (std::fwrite(header, 1, sizeof header, out.stream()) != sizeof header)
    return splice_fail("Error writing %s\n", outname);

  // 4. Copy the inputs in the same order, each up to where the next begins. The
  // records are checked again: an input may have changed since.
  if (const int status = follow_plan(out.stream(), outname); status != 0) return status;

  // 5. Buffered data reaches the file only now: a failed close is a failed write. Then the
  // complete file takes the output's name.
  switch (out.finish()) {
    case palvex::OutputFile::Status::ok:
      return 0;
    case palvex::OutputFile::Status::write_failed:
      return splice_fail("Error writing %s\n", outname);
    case palvex::OutputFile::Status::cannot_create:
      return splice_fail("Error opening %s for output\n", outname);
  }
  return splice_fail("Error writing %s\n", outname);
}

}  // namespace

int splice_main(int argc, char** argv) {
  // Past a file-size limit a write must fail and be reported, not kill the process.
  std::signal(SIGXFSZ, SIG_IGN);
  splice_reset();
  const int status = run(argc, argv);
  splice_reset();
  return status;
}
