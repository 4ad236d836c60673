#!/usr/bin/env python3
"""Reference model of palvex: .RAW bytes in, GIF87a bytes out.

Written for clarity, not speed, and independently of the C++ sources, so that
comparing its bytes with palvex's output catches any departure from the
intended conversion.  Only valid input is modelled (every record present and
numbered in order); error handling is tested elsewhere.

Usage as a program:  palvex_model.py [-N] [-d | -s] input.raw output.gif
"""

import sys

CELLS = 32          # cells per axis of the colour histogram
RED, GREEN, BLUE = 0, 1, 2


# .RAW reading

class RawImage:
    """Width, height and the first `height` scanlines as (red, green, blue) planes."""

    def __init__(self, data):
        if len(data) < 4:
            raise ValueError("file shorter than its header")
        self.width = data[0] | (data[1] << 8)
        self.height = data[2] | (data[3] << 8)
        record_length = 3 * self.width + 2
        self.rows = []
        for y in range(self.height):
            start = 4 + y * record_length
            record = data[start:start + record_length]
            if len(record) != record_length:
                raise ValueError(f"record {y} missing or short")
            number = record[0] | (record[1] << 8)
            if number != y:
                raise ValueError(f"record {y} carries number {number}")
            w = self.width
            self.rows.append((record[2:2 + w], record[2 + w:2 + 2 * w],
                              record[2 + 2 * w:2 + 3 * w]))

    def pixels(self):
        """Every pixel in file order: record by record, left to right."""
        for red, green, blue in self.rows:
            for x in range(self.width):
                yield red[x], green[x], blue[x]


def cell_of(color):
    return (color[RED] >> 3, color[GREEN] >> 3, color[BLUE] >> 3)


def histogram(image):
    counts = {}
    for color in image.pixels():
        cell = cell_of(color)
        counts[cell] = counts.get(cell, 0) + 1
    return counts


# Median cut

class ColorBox:
    """A box of cells [lo, hi) shrunk to its occupied cells.

    `cells` holds the occupied cells inside the box with their counts; cells
    with count 0 never influence a box, so keeping only occupied ones gives the
    same corners, volume and pixel count as visiting every cell.
    """

    def __init__(self, cells):
        if not cells:
            raise ValueError("box without pixels")
        self.cells = cells
        self.lo = tuple(min(c[a] for c in cells) for a in range(3))
        self.hi = tuple(max(c[a] for c in cells) + 1 for a in range(3))
        self.volume = 1
        for a in range(3):
            self.volume *= self.hi[a] - self.lo[a]
        self.pixel_count = sum(cells.values())
        self.sums = [0, 0, 0]
        self.avg_by = 0
        self.average = None
        self.index = None

    def split(self):
        """The two halves at the median of the longest side, or None for one cell."""
        if self.volume == 1:
            return None
        # Longest side; equal extents prefer red, then green.
        extents = [self.hi[a] - self.lo[a] for a in range(3)]
        axis = RED
        if extents[GREEN] > extents[axis]:
            axis = GREEN
        if extents[BLUE] > extents[axis]:
            axis = BLUE
        low, high = self.lo[axis], self.hi[axis]

        slab = {}
        for cell, count in self.cells.items():
            slab[cell[axis]] = slab.get(cell[axis], 0) + count

        # The slab at which the running count first exceeds half goes to the
        # first box; if none before the last does, the last slab alone is the
        # second box.
        half = self.pixel_count >> 1
        running = 0
        cut = high - 2
        for i in range(low, high - 1):
            running += slab.get(i, 0)
            if running > half:
                cut = i
                break
        s = cut + 1
        first = {c: n for c, n in self.cells.items() if c[axis] < s}
        second = {c: n for c, n in self.cells.items() if c[axis] >= s}
        return ColorBox(first), ColorBox(second)


def compare_pixel_counts(first, second):
    d = second.pixel_count - first.pixel_count
    return -1 if d < 0 else (1 if d > 0 else 0)


class BoxQueue:
    """Binary heap with the most pixels on top; its sift rules settle ties."""

    def __init__(self):
        self.items = []

    def __len__(self):
        return len(self.items)

    def insert(self, box):
        items = self.items
        items.append(box)
        i = len(items) - 1
        while i != 0:
            p = (i - 1) // 2
            if compare_pixel_counts(items[p], items[i]) <= 0:
                break
            items[p], items[i] = items[i], items[p]
            i = p

    def extract(self):
        items = self.items
        if not items:
            return None
        top = items[0]
        last = items.pop()
        if items:
            items[0] = last
            i = 0
            count = len(items)
            while True:
                k = 2 * i + 1
                if k >= count:
                    break
                # The right child only when it has strictly more pixels.
                if k + 1 < count and compare_pixel_counts(items[k + 1], items[k]) < 0:
                    k += 1
                if compare_pixel_counts(items[i], items[k]) <= 0:
                    break
                items[i], items[k] = items[k], items[i]
                i = k
        return top


def median_cut(counts, n):
    """The finished boxes in list order: the box finished last comes first."""
    finished = []       # in finishing order; the list is its reverse
    queue = BoxQueue()
    queue.insert(ColorBox(dict(counts)))
    while len(queue) and len(queue) + len(finished) < n:
        box = queue.extract()
        halves = box.split()
        if halves is None:
            finished.append(box)
        else:
            queue.insert(halves[0])
            queue.insert(halves[1])
    while len(queue):
        finished.append(queue.extract())
    finished.reverse()
    return finished


# Representatives and palette

def find_representatives(image, boxes):
    """Averages each box, numbers the list with the darkest box moved to the head.

    Returns (boxes in index order, colour map of 256 (r, g, b) entries,
    palette as (index, (r, g, b)) from the highest index down).
    """
    owner = {}
    for box in boxes:
        for cell in box.cells:
            owner[cell] = box
    for color in image.pixels():
        box = owner[cell_of(color)]
        for a in range(3):
            box.sums[a] += color[a]
        box.avg_by += 1

    darkest = None
    lowest = 65535
    for position, box in enumerate(boxes):
        if box.avg_by == 0:
            raise ValueError("box without pixels in the second pass")
        # Truncating division (all values are non-negative).
        box.average = tuple(box.sums[a] // box.avg_by for a in range(3))
        box.index = position
        r, g, b = box.average
        luminance = 77 * r + 151 * g + 28 * b
        if luminance < lowest:       # the first of equal luminance stays darkest
            lowest = luminance
            darkest = position

    # The darkest box and the head box exchange places and indices.
    boxes = list(boxes)
    boxes[0].index = darkest
    boxes[darkest].index = 0
    boxes[0], boxes[darkest] = boxes[darkest], boxes[0]

    color_map = [(0, 0, 0)] * 256
    for box in boxes:
        color_map[box.index] = box.average
    palette = [(box.index, box.average) for box in reversed(boxes)]
    return boxes, color_map, palette


class Nearest:
    """Nearest palette entry by squared distance; ties go to the first in palette order.

    A full scan of the palette.  palvex narrows the scan with per-cell
    candidate lists, which hold every entry that can be nearest to a colour of
    the cell, so the answer is the same.
    """

    def __init__(self, palette):
        self.indices = [index for index, _ in palette]
        self.colors = [color for _, color in palette]
        self.memo = {}

    def __call__(self, color):
        found = self.memo.get(color)
        if found is None:
            r, g, b = color
            distances = [(pr - r) ** 2 + (pg - g) ** 2 + (pb - b) ** 2
                         for pr, pg, pb in self.colors]
            position = distances.index(min(distances))
            found = (self.indices[position], self.colors[position])
            self.memo[color] = found
        return found


# Pixel pass

def plain_indices(image, nearest):
    # palvex also keeps a one-entry cache of the last palette entry found
    # (seeded with index 0) and answers a pixel of exactly that palette colour
    # from it.  Distinct boxes have distinct averages (each average lies in its
    # own box, and boxes do not overlap), so the cached entry is the only one of
    # its colour and the full search gives the same index: the model does
    # without the cache.
    for color in image.pixels():
        yield nearest(color)[0]


def diffused_indices(image, nearest):
    """Error diffusion (-d): 3/8 right, 3/8 below, 2/8 below-right, in 1/8 units."""
    width = image.width
    current = [[0] * width for _ in range(3)]
    following = [[0] * width for _ in range(3)]
    for y, planes in enumerate(image.rows):
        if y > 0:
            current = following
            following = [[0] * width for _ in range(3)]
        for x in range(width):
            color = [planes[a][x] for a in range(3)]
            for a in range(3):
                shift = current[a][x] >> 3      # arithmetic: rounds towards -inf
                if shift:
                    color[a] = min(255, max(0, color[a] + shift))
            index, match = nearest(tuple(color))
            for a in range(3):
                d = color[a] - match[a]
                if d == 0:
                    continue
                if x + 1 < width:
                    current[a][x + 1] += 3 * d
                following[a][x] += 3 * d
                if x + 1 < width:
                    following[a][x + 1] += 2 * d
            yield index


def share(eighths, d):
    """eighths/8 of d, truncated towards zero (Python's // rounds down)."""
    magnitude = eighths * abs(d) // 8
    return magnitude if d >= 0 else -magnitude


def stable_indices(image, nearest):
    """Stable error diffusion (-s): the weights of -d, each share truncated
    towards zero on its own and added as it is."""
    width = image.width
    current = [[0] * width for _ in range(3)]
    following = [[0] * width for _ in range(3)]
    for y, planes in enumerate(image.rows):
        if y > 0:
            current = following
            following = [[0] * width for _ in range(3)]
        for x in range(width):
            color = [min(255, max(0, planes[a][x] + current[a][x])) for a in range(3)]
            index, match = nearest(tuple(color))
            for a in range(3):
                d = color[a] - match[a]
                if x + 1 < width:
                    current[a][x + 1] += share(3, d)
                    following[a][x + 1] += share(2, d)
                following[a][x] += share(3, d)
            yield index


# LZW

class CodeWriter:
    """LSB-first code packing into 254-byte sub-blocks."""

    def __init__(self):
        self.out = bytearray()
        self.block = bytearray()
        self.bits = 0
        self.bit_count = 0

    def put_byte(self, byte):
        self.block.append(byte)
        if len(self.block) == 254:
            self.flush_block()

    def flush_block(self):
        if self.block:
            self.out.append(len(self.block))
            self.out += self.block
            self.block = bytearray()

    def write(self, code, width):
        self.bits |= code << self.bit_count
        self.bit_count += width
        while self.bit_count >= 8:
            self.put_byte(self.bits & 0xFF)
            self.bits >>= 8
            self.bit_count -= 8

    def finish(self):
        if self.bit_count > 0:
            self.put_byte(self.bits & 0xFF)
            self.bits = 0
            self.bit_count = 0
        self.flush_block()


def lzw_encode(min_code_size, pixels):
    """The image data sub-blocks (without the block terminator)."""
    initial_width = min_code_size + 1
    clear_code = 1 << min_code_size
    end_code = clear_code + 1
    writer = CodeWriter()
    state = {
        "width": initial_width,
        "limit": (1 << initial_width) - 1,
        "next": clear_code + 2,
        "clear_pending": False,
    }

    def emit(code):
        writer.write(code, state["width"])
        # The width changes only after the code has been written, so the code
        # written while the next free code equals 2^w still has w bits.
        if state["next"] > state["limit"] or state["clear_pending"]:
            if state["clear_pending"]:
                state["width"] = initial_width
                state["limit"] = (1 << initial_width) - 1
                state["clear_pending"] = False
            else:
                state["width"] += 1
                state["limit"] = 4096 if state["width"] == 12 else (1 << state["width"]) - 1
        if code == end_code:
            writer.finish()

    pixels = iter(pixels)
    prefix = next(pixels)
    table = {}
    emit(clear_code)
    for p in pixels:
        code = table.get((prefix, p))
        if code is not None:
            prefix = code
            continue
        emit(prefix)
        if state["next"] < 4096:
            table[(prefix, p)] = state["next"]
            state["next"] += 1
            prefix = p
        else:
            # Table full: clear at once; the string is not stored and the
            # pixel that did not fit starts the first string after the clear.
            prefix = p
            table.clear()
            state["next"] = clear_code + 2
            state["clear_pending"] = True
            emit(clear_code)
    emit(prefix)
    emit(end_code)
    return bytes(writer.out)


# GIF stream

BITS_FOR_COLORS = {2: 1, 4: 2, 8: 3, 16: 4, 32: 5, 64: 6, 128: 7, 256: 8}


def le16(value):
    return bytes((value & 0xFF, (value >> 8) & 0xFF))


DIFFUSIONS = {"": plain_indices, "-d": diffused_indices, "-s": stable_indices}


def convert(data, colors=256, diffusion=""):
    """The GIF87a bytes palvex writes for .RAW `data` with -`colors` and the
    diffusion's option: "" (none), "-d" or "-s"."""
    if colors not in BITS_FOR_COLORS:
        raise ValueError(f"colour count {colors} cannot be written as GIF")
    bits = BITS_FOR_COLORS[colors]
    image = RawImage(data)
    if image.width == 0 or image.height == 0:
        raise ValueError("image without pixels")

    boxes = median_cut(histogram(image), colors)
    _, color_map, palette = find_representatives(image, boxes)
    nearest = Nearest(palette)
    indices = DIFFUSIONS[diffusion](image, nearest)

    out = bytearray(b"GIF87a")
    out += le16(image.width) + le16(image.height)
    out += bytes((0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0))
    for i in range(1 << bits):
        out += bytes(channel & 0xFF for channel in color_map[i])
    out += b"\x2c" + le16(0) + le16(0) + le16(image.width) + le16(image.height)
    min_code_size = max(bits, 2)
    out += bytes((0x00, min_code_size))
    out += lzw_encode(min_code_size, indices)
    out += b"\x00\x3b"
    return bytes(out)


def main(argv):
    colors, diffusions, names = 256, set(), []
    for arg in argv[1:]:
        if arg in ("-d", "-D", "-s"):
            diffusions.add("-d" if arg == "-D" else arg)
        elif arg.startswith("-") and arg[1:].isdigit():
            colors = int(arg[1:])
        else:
            names.append(arg)
    if len(names) != 2 or len(diffusions) > 1:
        sys.stderr.write("usage: palvex_model.py [-N] [-d | -s] input.raw output.gif\n")
        return 2
    with open(names[0], "rb") as f:
        data = f.read()
    gif = convert(data, colors, diffusions.pop() if diffusions else "")
    with open(names[1], "wb") as f:
        f.write(gif)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
