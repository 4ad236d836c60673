// The box averages: after the second pass, each box's average color becomes
// a palette entry, the darkest at index 0, and the palette goes to the
// palette store.
#pragma once

namespace palvex {

// Averages (truncating), indices in list order with the darkest box moved
// to index 0 and to the head of the list, and the palette, from the highest
// index down to index 0, written to the palette store.
void find_box_averages();

// Releases the box list, the second pass's maps and the palette store, so
// that a later conversion in the same process starts from nothing.
void reset_representatives();

}  // namespace palvex
