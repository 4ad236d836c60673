// splice: joins partial .RAW files of one image into one complete .RAW file.
//
// Each input holds a run of consecutive scanline records and begins with the
// header of the whole image. Inputs are ordered by the record number of their
// first record; each is copied until the record just before the next input's
// first scanline, the last one until record height - 1.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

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

// Registers one input at the head of the list: reads its header and first record.
int splice_newfile(const char* filename);

// Copies the records of infile to outfile, stopping after the record numbered
// stopscanl - 1 or at the end of the input.
int splice_readfile(const char* infile, std::FILE* outfile, std::uint16_t stopscanl);

// Finds the node with the smallest ymin (the one nearest the head on ties) and
// the node before it (null when it is the head). Either pointer may be null.
void splice_findmin(rawfile** pmin, rawfile** pminfoll);

// Releases the list and the record buffer and forgets the image size.
void splice_reset();

// Writes a printf-style message to stderr and returns the failure status 255.
[[gnu::format(printf, 1, 2)]] int splice_fail(const char* format, ...);

// The whole run over a command line; returns the exit status (0, or 255 on any error).
// Leaves no state behind, so it may be called again in the same process.
int splice_main(int argc, char** argv);
