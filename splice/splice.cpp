#include "splice.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One registered input. The node is allocated with room for its name, which is
// stored right after the node itself.
struct rawfile {
  std::uint16_t ymin;  // record number of the input's first record
  rawfile* next;       // next node; null at the end of the list
  dev_t dev;           // the file on disk, to refuse an output that is one of the inputs
  ino_t ino;

  char* filename() { return reinterpret_cast<char*>(this + 1); }
};

// Result codes of splice_newfile and splice_readfile.
enum : int {
  splice_ok = 0,
  splice_no_memory = -1,    // no memory for the node
  splice_cannot_open = -2,  // the input cannot be opened, or holds no header and whole first record
  splice_no_buffer = -3,    // no memory for the record buffer
  splice_mismatch = -4,     // width or height differs from the first input's
  splice_write_error = -5,  // a write to the output failed
};

// Image size from the first input registered; every later input must match it.
// `registered` rather than a zero width says whether it is set: 0 is a valid size.
std::uint16_t width = 0;
std::uint16_t height = 0;
bool registered = false;

std::size_t record_size = 0;      // 3 * width + 2, in size_t so every width fits
unsigned char* buffer = nullptr;  // the one scanline record buffer, used for every copy
rawfile* files = nullptr;         // registered inputs, the one named last at the head
char inbuf[32767];                // stream buffer of the input being copied

std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

bool put16(std::FILE* out, std::uint16_t value) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFF),
                                  static_cast<unsigned char>(value >> 8)};
  return std::fwrite(bytes, 1, 2, out) == 2;
}

// Reads the header and the first record of an open input into the node.
int register_input(std::FILE* in, rawfile* node) {
  unsigned char header[4];
  if (std::fread(header, 1, sizeof header, in) != sizeof header) return splice_cannot_open;
  const std::uint16_t wid = get16(header);
  const std::uint16_t hgt = get16(header + 2);
  if (!registered) {
    width = wid;
    height = hgt;
    registered = true;
    record_size = 3 * std::size_t{width} + 2;
    buffer = static_cast<unsigned char*>(std::malloc(record_size));
    if (buffer == nullptr) return splice_no_buffer;
  } else if (wid != width || hgt != height) {
    return splice_mismatch;
  }
  // Without a whole first record the input has no place in the order.
  if (std::fread(buffer, 1, record_size, in) != record_size) return splice_cannot_open;
  node->ymin = get16(buffer);

  struct stat st {};
  if (fstat(fileno(in), &st) == 0) {
    node->dev = st.st_dev;
    node->ino = st.st_ino;
  }
  return splice_ok;
}

// Copies records from an open input positioned at its start.
int copy_records(std::FILE* in, std::FILE* out, std::uint16_t stopscanl) {
  unsigned char header[4];
  // An input that no longer holds its header has changed since it was registered.
  if (std::fread(header, 1, sizeof header, in) != sizeof header) return splice_cannot_open;
  // Stop 0 gives -1, which no record number matches: the input is copied to its end.
  const int last = int{stopscanl} - 1;
  for (;;) {
    if (std::fread(buffer, 1, record_size, in) != record_size)
      return std::ferror(in) ? splice_cannot_open : splice_ok;  // a short last record is dropped
    if (std::fwrite(buffer, 1, record_size, out) != record_size) return splice_write_error;
    if (int{get16(buffer)} == last) return splice_ok;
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
  node->dev = 0;
  node->ino = 0;
  std::memcpy(node->filename(), filename, length + 1);
  node->next = files;
  files = node;

  std::FILE* in = std::fopen(filename, "rb");
  if (in == nullptr) return splice_cannot_open;
  const int result = register_input(in, node);
  std::fclose(in);
  return result;
}

// Copies the records of infile to outfile, stopping after the record numbered
// stopscanl - 1 or at the end of the input.
int splice_readfile(const char* infile, std::FILE* outfile, std::uint16_t stopscanl) {
  std::FILE* in = std::fopen(infile, "rb");
  if (in == nullptr) return splice_cannot_open;
  std::setvbuf(in, inbuf, _IOFBF, sizeof inbuf);
  const int result = copy_records(in, outfile, stopscanl);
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
  record_size = 0;
  width = 0;
  height = 0;
  registered = false;
}

// Writes a printf-style message to stderr and returns the failure status 255.
[[gnu::format(printf, 1, 2)]] int splice_fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  return 255;
}

// Closes the output on every way out of a run; the first failure to close is reported by the run
// itself.
struct OutputFile {
  std::FILE* stream = nullptr;
  ~OutputFile() {
    if (stream != nullptr) std::fclose(stream);
  }
};

int run(int argc, char** argv) {
  // 1. Read the arguments, registering each input as soon as it is read.
  const char* outname = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '-' && arg[1] == 'o') {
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
  if (outname == nullptr) return splice_fail("No output file specified\n");

  // 2. Opening the output truncates it, so it must not be one of the inputs under any name.
  if (is_an_input(outname)) return splice_fail("Output file %s is also an input\n", outname);

  OutputFile out;
  out.stream = std::fopen(outname, "wb");
  if (out.stream == nullptr) return splice_fail("Error opening %s for output\n", outname);
  if (!put16(out.stream, width) || !put16(out.stream, height))
    return splice_fail("Error writing %s\n", outname);

  // 3. Copy the inputs in the order of their first scanline, each up to where the next begins.
  while (files != nullptr) {
    rawfile* min = nullptr;
    rawfile* minfoll = nullptr;
    splice_findmin(&min, &minfoll);
    if (minfoll != nullptr)
      minfoll->next = min->next;
    else
      files = min->next;

    rawfile* min2 = nullptr;
    splice_findmin(&min2, nullptr);
    const std::uint16_t stopscanl = min2 != nullptr ? min2->ymin : height;

    const int result = splice_readfile(min->filename(), out.stream, stopscanl);
    int status = 0;
    if (result == splice_write_error)
      status = splice_fail("Error writing %s\n", outname);
    else if (result != splice_ok)
      status = splice_fail("Error opening %s for input", min->filename());
    std::free(min);
    if (status != 0) return status;
  }

  // 4. Buffered data reaches the file only now: a failed close is a failed write.
  std::FILE* stream = out.stream;
  out.stream = nullptr;
  if (std::fclose(stream) != 0) return splice_fail("Error writing %s\n", outname);
  return 0;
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
