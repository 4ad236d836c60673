"""Draws the benchmark's main comparison as a PNG: for each image, the wall
time and the peak RSS of every command, those without dithering above those
with it, palvex in colour and the peers in grey.

bench/bench.py calls draw() after its run and leaves the numbers beside the
chart as JSON; to draw a chart again from such a file:

    /usr/bin/python3 bench/chart.py build/bench/results.json OUT.png
"""

import json
import sys

PALVEX = "#d9480f"
PEER = "#8c8c8c"
PEER_DITHER = "#5c5c5c"


def _panel(ax, rows, key, unit, fmt, base):
    """One panel of horizontal bars. rows are (label, dithering, value or
    None); base maps dithering to palvex's value, for the ratios."""
    ys, y = [], 0.0
    for i, (_, dithering, _) in enumerate(rows):
        if i == 0 or dithering != rows[i - 1][1]:
            y += 1.0  # room for the group's heading
            ax.text(0, y - 0.85, "with dithering" if dithering else "without dithering",
                    va="center", ha="left", fontsize=9, style="italic", color="#404040")
        ys.append(y)
        y += 1
    top = max((v for _, _, v in rows if v is not None), default=1.0) or 1.0
    for (label, dithering, value), yy in zip(rows, ys):
        mine = label.startswith("palvex")
        colour = PALVEX if mine else (PEER_DITHER if dithering else PEER)
        if value is None:
            ax.text(0, yy, " failed", va="center", ha="left", fontsize=9, color="#b00000")
            continue
        ax.barh(yy, value, color=colour, height=0.75)
        text = f" {fmt(value)} {unit}"
        if not mine and base.get(dithering):
            text += f"  ({value / base[dithering]:.1f}x)"
        ax.text(value, yy, text, va="center", ha="left", fontsize=9,
                fontweight="bold" if mine else "normal", color=PALVEX if mine else "black")
    ax.set_yticks(ys)
    ax.set_yticklabels([label for label, _, _ in rows], fontsize=10)
    for tick, (label, _, _) in zip(ax.get_yticklabels(), rows):
        if label.startswith("palvex"):
            tick.set_color(PALVEX)
            tick.set_fontweight("bold")
    ax.set_ylim(ys[-1] + 0.6, -0.1)  # top to bottom
    ax.set_xlim(0, top * 1.45)  # room for the value labels
    ax.set_xlabel(key, fontsize=10)
    ax.grid(axis="x", color="#e0e0e0")
    ax.set_axisbelow(True)
    for side in ("top", "right"):
        ax.spines[side].set_visible(False)


def draw(results, path):
    """results: the dictionary that bench.py writes as results.json."""
    import matplotlib

    matplotlib.use("Agg")  # no display: CI and remote machines
    import matplotlib.pyplot as plt

    images = results["images"]
    fig, axes = plt.subplots(len(images), 2, figsize=(13, 4.6 * len(images)), squeeze=False)
    for row, (image, entries) in zip(axes, images.items()):
        # Without dithering first, then with it, each group in the order run.
        entries = sorted(entries, key=lambda e: e["dithering"])
        times = [(e["label"], e["dithering"], e["time"]) for e in entries]
        rss = [(e["label"], e["dithering"], None if e["rss_kib"] is None else e["rss_kib"] / 1024)
               for e in entries]
        base_t = {e["dithering"]: e["time"] for e in entries if e["label"].startswith("palvex")}
        base_r = {d: (v / 1024 if v else None) for d, v in
                  ((e["dithering"], e["rss_kib"]) for e in entries if e["label"].startswith("palvex"))}
        _panel(row[0], times, "wall time (s), median", "s", lambda v: f"{v:.2f}", base_t)
        _panel(row[1], rss, "peak RSS (MiB)", "MiB", lambda v: f"{v:.1f}", base_r)
        row[0].set_title(f"{image}: time (lower is better)", fontsize=11, loc="left")
        row[1].set_title(f"{image}: peak memory (lower is better)", fontsize=11, loc="left")
    fig.suptitle(
        f"palvex against general tools, N = 256; in brackets: the peer's figure over palvex's\n"
        f"{results['runs']} run(s) per command, "
        f"{results['date']}, commit {results['commit']}, {results['cores']} cores, "
        f"{results['mode']} mode",
        fontsize=10)
    fig.tight_layout(rect=(0, 0, 1, 0.96))
    fig.savefig(path, dpi=90)
    plt.close(fig)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: python3 bench/chart.py RESULTS.json OUT.png")
    with open(sys.argv[1], encoding="utf-8") as f:
        draw(json.load(f), sys.argv[2])
