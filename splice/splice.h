// splice: joins partial .RAW files of one image into one complete .RAW file.
//
// Each input holds a run of consecutive scanline records and begins with the
// header of the whole image, whose size is the one most inputs have (of sizes
// equally common, the first named input's); an input of another size is
// refused. Inputs are ordered by the record number of their first record;
// each is copied until the record just before the next input's first
// scanline, the last one until record height - 1. That plan is checked
// before the output is begun: unless it gives every scanline from 0 to
// height - 1 once and in order, the run fails and creates no output. The
// output is written through a temporary file renamed into place only when
// complete, so a failed run leaves an existing output as it was.
#pragma once

// The whole run over a command line; returns the exit status (0, or 255 on any error).
// Leaves no state behind, so it may be called again in the same process.
int splice_main(int argc, char** argv);
