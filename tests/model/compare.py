#!/usr/bin/env python3
"""Runs palvex on a table of generated images and compares every GIF byte for
byte with the reference model.

Usage: compare.py PALVEX SCRATCH_DIR [GROUP ...]   (no group: all groups)
"""

import os
import random
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import palvex_model  # noqa: E402


def raw_image(width, height, pixel):
    """A .RAW file whose pixel (x, y) is pixel(x, y) = (red, green, blue)."""
    out = bytearray((width & 0xFF, width >> 8, height & 0xFF, height >> 8))
    for y in range(height):
        row = [pixel(x, y) for x in range(width)]
        out += bytes((y & 0xFF, y >> 8))
        for channel in range(3):
            out += bytes(color[channel] for color in row)
    return bytes(out)


def noise(width, height, seed, levels=None):
    """Seeded noise; with `levels`, every channel takes one of those values."""
    rng = random.Random(seed)
    if levels is None:
        values = [tuple(rng.randrange(256) for _ in range(3))
                  for _ in range(width * height)]
    else:
        values = [tuple(rng.choice(levels) for _ in range(3))
                  for _ in range(width * height)]
    return raw_image(width, height, lambda x, y: values[y * width + x])


def blocks(width, height, colors):
    """Vertical bands of equal width, one per colour: equal pixel counts."""
    band = width // len(colors)
    return raw_image(width, height, lambda x, y: colors[min(x // band, len(colors) - 1)])


def quarters(size, colors):
    half = size // 2
    return raw_image(size, size, lambda x, y: colors[(y >= half) * 2 + (x >= half)])


def gradient(width, height):
    return raw_image(width, height, lambda x, y: (
        x * 255 // max(1, width - 1),
        y * 255 // max(1, height - 1),
        (x + y) * 255 // max(1, width + height - 2)))


def gray_ramp(width, height):
    return raw_image(width, height, lambda x, y: (x * 255 // max(1, width - 1),) * 3)


ALL_COUNTS = [2, 4, 8, 16, 32, 64, 128, 256]
MAIN_COUNTS = [2, 4, 16, 256]
# Each diffusion: none, -d and -s.
EACH = ["", "-d", "-s"]

# Two colours of equal luminance (77*151 == 151*77), both darker than the rest.
EQUAL_LUMINANCE = [(200, 200, 200), (151, 0, 0), (0, 77, 0), (255, 255, 0)]

# group: [(case name, image builder, colour counts, diffusions: "", "-d", "-s")]
CASES = {
    "small": [
        ("one_pixel", lambda: raw_image(1, 1, lambda x, y: (200, 30, 90)), MAIN_COUNTS, EACH),
        ("one_white_pixel", lambda: raw_image(1, 1, lambda x, y: (255, 255, 255)), [2], EACH),
        ("single_color", lambda: raw_image(20, 10, lambda x, y: (17, 130, 250)), MAIN_COUNTS, EACH),
        ("width_one", lambda: noise(1, 40, seed=11), MAIN_COUNTS + [8], EACH),
        ("height_one", lambda: noise(60, 1, seed=12), MAIN_COUNTS + [32], EACH),
        ("extremes", lambda: noise(9, 7, seed=13, levels=[0, 7, 8, 247, 248, 255]),
         MAIN_COUNTS + [64], EACH),
    ],
    "ties": [
        # Four colours of 64 pixels each: every split and queue order is a tie.
        ("quarters", lambda: quarters(16, [(10, 200, 30), (250, 40, 90), (60, 60, 220), (128, 128, 128)]),
         [2, 4, 8, 256], EACH),
        ("eight_bands", lambda: blocks(32, 8, [(r, g, b) for r in (20, 220) for g in (30, 180) for b in (5, 240)]),
         [2, 4, 8, 16, 256], EACH),
        # Two slabs with an empty one between: no slab before the last passes half.
        ("gap_slab", lambda: blocks(8, 4, [(3, 100, 100), (19, 100, 100)]), [2, 4, 256], EACH),
        ("equal_luminance", lambda: blocks(16, 4, EQUAL_LUMINANCE), [4, 8, 256], EACH),
        # Counts 5, 5, 5, 5 along red: the third slab passes half.
        ("four_slabs", lambda: blocks(20, 1, [(0, 50, 50), (8, 50, 50), (16, 50, 50), (24, 50, 50)]),
         [2, 4, 256], EACH),
        ("few_levels", lambda: noise(48, 40, seed=21, levels=[0, 37, 120, 200, 255]), MAIN_COUNTS + [32], EACH),
    ],
    "noise": [
        ("noise_64", lambda: noise(64, 64, seed=31), ALL_COUNTS, EACH),
        ("noise_dark", lambda: noise(40, 40, seed=32, levels=list(range(0, 40))), [2, 16, 128, 256], EACH),
    ],
    "gradient": [
        ("gradient_128x96", lambda: gradient(128, 96), [2, 16, 64, 256], EACH),
        ("gray_ramp", lambda: gray_ramp(100, 20), [2, 4, 8, 16], EACH),
    ],
    "lzw": [
        # Many clears at 12 bits with the 9-bit initial width.
        ("noise_128", lambda: noise(128, 128, seed=41), [256], EACH),
        # Over 4096 codes with the 3-bit initial width.
        ("two_tone_256", lambda: noise(256, 256, seed=42, levels=[30, 220]), [2], EACH),
        # Image data of exactly 254 and 255 bytes (checked below).
        ("data_254", lambda: noise(223, 1, seed=5), [256], [""]),
        ("data_255", lambda: noise(224, 1, seed=5), [256], [""]),
    ],
}

# Cases whose image data must have exactly these sub-block lengths.
EXPECTED_SUB_BLOCKS = {"data_254": [254], "data_255": [254, 1]}


def sub_block_lengths(gif, colors):
    bits = palvex_model.BITS_FOR_COLORS[colors]
    offset = 13 + 3 * (1 << bits) + 11
    lengths = []
    while gif[offset]:
        lengths.append(gif[offset])
        offset += gif[offset] + 1
    return lengths


def region(offset, colors):
    """Which part of the GIF stream holds `offset`, for failure messages."""
    table_end = 13 + 3 * (1 << palvex_model.BITS_FOR_COLORS[colors])
    if offset < 13:
        return "header / screen descriptor"
    if offset < table_end:
        return f"colour table entry {(offset - 13) // 3}"
    if offset < table_end + 11:
        return "image descriptor"
    return f"image data (byte {offset - table_end - 11} of it)"


def compare(expected, actual, colors):
    if expected == actual:
        return None
    limit = min(len(expected), len(actual))
    first = next((i for i in range(limit) if expected[i] != actual[i]), limit)
    lo, hi = max(0, first - 8), first + 8
    return (f"first difference at offset {first} ({region(first, colors)}); "
            f"model {len(expected)} bytes, palvex {len(actual)} bytes\n"
            f"    model  [{lo}:{hi}] {expected[lo:hi].hex(' ')}\n"
            f"    palvex [{lo}:{hi}] {actual[lo:hi].hex(' ')}")


def run_group(palvex, scratch, group):
    failures = 0
    runs = 0
    for name, build, counts, diffusions in CASES[group]:
        data = build()
        raw_path = os.path.join(scratch, name + ".raw")
        with open(raw_path, "wb") as f:
            f.write(data)
        for colors in counts:
            for diffusion in diffusions:
                label = f"{name} -{colors} {diffusion}".rstrip()
                gif_path = os.path.join(scratch, f"{name}_{colors}{diffusion.replace('-', '_')}.gif")
                args = [palvex, f"-{colors}"] + ([diffusion] if diffusion else []) + [f"-i{raw_path}", f"-o{gif_path}"]
                runs += 1
                result = subprocess.run(args, capture_output=True, timeout=120)
                expected = palvex_model.convert(data, colors, diffusion)
                problem = None
                if result.returncode != 0:
                    problem = (f"palvex exited with status {result.returncode}: "
                               f"{result.stderr.decode(errors='replace').strip()}")
                else:
                    with open(gif_path, "rb") as f:
                        problem = compare(expected, f.read(), colors)
                if problem is None and name in EXPECTED_SUB_BLOCKS:
                    lengths = sub_block_lengths(expected, colors)
                    if lengths != EXPECTED_SUB_BLOCKS[name]:
                        problem = f"case no longer hits its sub-block sizes: {lengths}"
                if problem is None:
                    print(f"ok   {label}")
                else:
                    failures += 1
                    model_path = gif_path[:-4] + ".model.gif"
                    with open(model_path, "wb") as f:
                        f.write(expected)
                    print(f"FAIL {label}: {problem}\n    files: {raw_path} {gif_path} {model_path}")
    return runs, failures


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    palvex, scratch = argv[1], argv[2]
    groups = argv[3:] or list(CASES)
    unknown = [g for g in groups if g not in CASES]
    if unknown:
        sys.stderr.write(f"unknown group(s): {' '.join(unknown)}; known: {' '.join(CASES)}\n")
        return 2
    total_runs = total_failures = 0
    for group in groups:
        directory = os.path.join(scratch, group)
        os.makedirs(directory, exist_ok=True)
        runs, failures = run_group(palvex, directory, group)
        total_runs += runs
        total_failures += failures
    print(f"{total_runs - total_failures} of {total_runs} GIFs match the model")
    return 1 if total_failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
