"""Draws the quality benchmark's summary as a PNG: for every tool, its mean
PSNR over the images against its mean time, at N = 256 (or the run's only N),
without dithering on the left and with it on the right; palvex in colour,
an arrow from each palvex command to the same with -r (its gain in
brackets), the peers in grey.

bench/quality.py calls draw() after its run and leaves the numbers beside
the tables as JSON; to draw the chart again from such a file:

    /usr/bin/python3 bench/quality_chart.py build/bench/quality.json OUT.png
"""

import json
import statistics
import sys

PALVEX = "#d9480f"
PALVEX_R = "#1c7ed6"
PEER = "#5c5c5c"


def _means(results, n):
    """label -> (mean time, mean PSNR, dithering) at N = n, over the images
    every label has a result for."""
    rows = [r for r in results["results"] if r["n"] == n]
    labels = {t["label"]: t["dithering"] for t in results["tools"]}
    out = {}
    for label, dithering in labels.items():
        mine = [r for r in rows if r["label"] == label]
        if mine:
            out[label] = (statistics.fmean(r["time"] for r in mine), statistics.fmean(r["psnr"] for r in mine),
                          dithering)
    return out


def draw(results, path):
    """results: the dictionary that quality.py writes as JSON."""
    import matplotlib

    matplotlib.use("Agg")  # no display: CI and remote machines
    import matplotlib.pyplot as plt
    from matplotlib import ticker

    n = 256 if 256 in results["colors"] else results["colors"][0]
    means = _means(results, n)
    fig, axes = plt.subplots(1, 2, figsize=(13, 5.4))
    for ax, dithering in zip(axes, (False, True)):
        points = {k: v for k, v in means.items() if v[2] == dithering}
        plain, refined = ("palvex -d", "palvex -d -r") if dithering else ("palvex", "palvex -r")
        for label, (t, p, _) in points.items():
            if label.startswith("palvex"):
                colour = PALVEX_R if label.endswith("-r") else PALVEX
                ax.scatter([t], [p], s=70, color=colour, zorder=3, marker="o")
                text = label
                if label == refined and plain in points:
                    text += f"  ({p - points[plain][1]:+.2f} dB)"
                ax.annotate(text, (t, p), textcoords="offset points", xytext=(8, 4 if label == refined else -12),
                            fontsize=10, fontweight="bold", color=colour)
            else:
                ax.scatter([t], [p], s=55, color=PEER, zorder=3, marker="s")
                ax.annotate(label, (t, p), textcoords="offset points", xytext=(7, 4), fontsize=10, color="black")
        if plain in points and refined in points:
            (t0, p0, _), (t1, p1, _) = points[plain], points[refined]
            ax.annotate("", xy=(t1, p1), xytext=(t0, p0),
                        arrowprops={"arrowstyle": "->", "color": PALVEX_R, "lw": 1.4, "shrinkA": 5, "shrinkB": 5})
        ax.set_xscale("log")
        ax.xaxis.set_major_locator(ticker.LogLocator(base=10, subs=(1.0, 2.0, 5.0)))
        ax.xaxis.set_major_formatter(ticker.FuncFormatter(lambda v, _: f"{v:g}"))
        ax.xaxis.set_minor_formatter(ticker.NullFormatter())
        ax.margins(y=0.12)
        ax.set_xlabel("mean whole-process time (s, log scale; left is faster)", fontsize=10)
        ax.set_ylabel("mean PSNR (dB; higher is better)", fontsize=10)
        ax.set_title("with dithering" if dithering else "without dithering", fontsize=11, loc="left")
        ax.grid(color="#e0e0e0", which="both")
        ax.set_axisbelow(True)
        lo, hi = ax.get_xlim()
        ax.set_xlim(lo, hi * 2.2)  # room for the labels on the right
        for side in ("top", "right"):
            ax.spines[side].set_visible(False)
    fig.suptitle(
        f"Picture quality against time, N = {n}: mean over {len(results['images'])} images "
        f"({', '.join(results['images'])})\n"
        f"{results['date']}, commit {results['commit']}, {results['cores']} cores, {results['mode']} mode; "
        f"palvex: median of {results['runs']} run(s), peers: {results['peer_runs']}",
        fontsize=10)
    fig.tight_layout(rect=(0, 0, 1, 0.93))
    fig.savefig(path, dpi=90)
    plt.close(fig)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: python3 bench/quality_chart.py QUALITY.json OUT.png")
    with open(sys.argv[1], encoding="utf-8") as f:
        draw(json.load(f), sys.argv[2])
