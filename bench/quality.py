"""Runs the picture quality benchmark; started by bench/quality.sh, which
installs the peers and the metrics and builds palvex first.

Every image is converted at each N with palvex (plain, -d, -r, -d -r, -s, -s -r) and
with the general tools; each result is decoded to PPM and scored against the
original pixels: PSNR over the three channels (computed here, exactly, from
the summed squared errors), SSIM (ffmpeg's ssim filter on the planar RGB
channels, its "All:" figure) and butteraugli's distance (Debian's
`butteraugli`, lower is better). Each command's time is the median whole-
process wall time of its runs (/usr/bin/time). Then the cost of -r: palvex
with and without it on the 4096x4096 render and photograph and on random
noise, where every one of the 32768 cells is occupied.

Prints the tables in Markdown, writes them to --report with the numbers as
JSON beside it (same name, .json), and draws quality (mean PSNR) against
time at N = 256 into --chart (bench/quality_chart.py).

With --mode cost it measures the cost of -r alone. A tool or a metric that
is not installed is left out and named; the quick mode runs with whatever is
there."""

import argparse
import concurrent.futures
import datetime
import json
import math
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import timing  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("--mode", choices=["full", "quick", "cost"], default="full")
ap.add_argument("--runs", type=int, default=5, help="runs of each palvex command")
ap.add_argument("--build", required=True)
ap.add_argument("--photos", nargs="+", required=True,
                help="JPEG photographs; the first is the speed benchmark's photo")
ap.add_argument("--report", required=True, help="the Markdown tables (and .json beside them)")
ap.add_argument("--chart", help="the chart's PNG")
args = ap.parse_args()

quick = args.mode == "quick"
build = os.path.abspath(args.build)
palvex = os.path.join(build, "palvex", "palvex")
rawgen = os.path.join(build, "bench", "rawgen")
scene = os.path.join(build, "examples", "scene")
splice = os.path.join(build, "splice", "splice")
data = os.path.join(build, "data")           # shared with bench.py: same names, same pixels
work = os.path.join(build, "quality")
os.makedirs(data, exist_ok=True)
os.makedirs(work, exist_ok=True)

COLORS = [16] if quick else [256, 64, 16]
PEER_RUNS = 1 if quick else 2
COST_RUNS = args.runs if quick else max(args.runs, 5)
LOAD_START = os.getloadavg()[0]  # other work on the machine slows the timed runs
METRIC_WORKERS = 2  # the machine's budget: two scorers at a time, after the timed runs


def which(*names):
    for n in names:
        p = shutil.which(n)
        if p:
            return p
    return None


def python_has(module):
    return subprocess.run(["/usr/bin/python3", "-c", f"import {module}"], capture_output=True).returncode == 0


magick = which("convert-im6.q16", "magick")
ffmpeg = which("ffmpeg")
pngquant = which("pngquant")
butteraugli = which("butteraugli")
have_pil = python_has("PIL")
try:
    import numpy
except ImportError:
    numpy = None
missing = [name for name, there in (("ImageMagick", magick), ("ffmpeg", ffmpeg), ("pngquant", pngquant),
                                    ("Pillow", have_pil), ("butteraugli", butteraugli), ("numpy", numpy))
           if not there]
if not (magick or have_pil or ffmpeg):
    sys.exit("quality: no decoder for GIF and PNG: install imagemagick, python3-pil or ffmpeg")


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(argv, **kw):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kw)


# 1. Pixels: PPM files (P6, maxval 255) are the common ground.
def ppm_header(path):
    with open(path, "rb") as f:
        head = f.read(64)
    fields = re.match(rb"P6(?:\s|#[^\n]*\n)+(\d+)\s+(\d+)\s+(\d+)\s", head)
    if not fields or fields.group(3) != b"255":
        sys.exit(f"quality: {path} is not a binary PPM of maxval 255")
    return int(fields.group(1)), int(fields.group(2)), fields.end()


def read_ppm(path):
    w, h, start = ppm_header(path)
    with open(path, "rb") as f:
        f.seek(start)
        pixels = f.read(3 * w * h)
    if len(pixels) != 3 * w * h:
        sys.exit(f"quality: {path} is short")
    return w, h, pixels


def raw_to_ppm(raw_path, ppm_path):
    """A complete .RAW file as PPM: each record is the scanline's number, then
    the red, green and blue bytes of its pixels."""
    with open(raw_path, "rb") as f:
        blob = f.read()
    w, h = int.from_bytes(blob[0:2], "little"), int.from_bytes(blob[2:4], "little")
    rows = [b""] * h
    rec = 3 * w + 2
    for k in range(h):
        r = blob[4 + k * rec: 4 + (k + 1) * rec]
        line = bytearray(3 * w)
        line[0::3], line[1::3], line[2::3] = r[2:2 + w], r[2 + w:2 + 2 * w], r[2 + 2 * w:]
        rows[int.from_bytes(r[0:2], "little")] = bytes(line)
    with open(ppm_path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + b"".join(rows))


def decode(path, ppm_path):
    """A GIF or PNG result as PPM, with ImageMagick, else Pillow, else ffmpeg."""
    if magick:
        run([magick, path, "-flatten", "-type", "TrueColor", "-depth", "8", "ppm:" + ppm_path],
            stderr=subprocess.DEVNULL)
    elif have_pil:
        run(["/usr/bin/python3", "-c", "import sys; from PIL import Image; "
             "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])", path, ppm_path])
    else:
        run([ffmpeg, "-v", "error", "-y", "-i", path, "-pix_fmt", "rgb24", "-f", "image2",
             "-c:v", "ppm", ppm_path])


def to_png(ppm_path, png_path):
    """A PNG of the same pixels, without gamma or other chunks."""
    if magick:
        run([magick, ppm_path, "-strip", "png24:" + png_path])
    elif have_pil:
        run(["/usr/bin/python3", "-c", "import sys; from PIL import Image; "
             "Image.open(sys.argv[1]).save(sys.argv[2])", ppm_path, png_path])
    else:
        run([ffmpeg, "-v", "error", "-y", "-i", ppm_path, "-pix_fmt", "rgb24", png_path])


class Image:
    def __init__(self, name, source, ppm, raw):
        self.name, self.source, self.ppm, self.raw = name, source, ppm, raw
        self.width, self.height, _ = ppm_header(ppm)
        self.png = None
        if pngquant or butteraugli:
            self.png = os.path.join(work, name + ".png")
            if not os.path.exists(self.png) or os.path.getmtime(self.png) < os.path.getmtime(ppm):
                to_png(ppm, self.png)


def rawgen_image(kind, w, h):
    name = f"{kind}{w}x{h}"
    raw, ppm = os.path.join(data, name + ".raw"), os.path.join(data, name + ".ppm")
    if not (os.path.exists(raw) and os.path.exists(ppm)):
        run([rawgen, kind, str(w), str(h), raw, ppm])
    return Image(name, f"`rawgen {kind} {w} {h}`", ppm, raw)


def photo_image(path, name, geometry):
    """A photograph decoded and resized by ImageMagick, then made .RAW by
    rawgen; None when there is no ImageMagick or no such file."""
    if not magick or not os.path.exists(path):
        return None
    stem = os.path.join(work, f"{name}-{geometry.replace('!', '')}")
    if not (os.path.exists(stem + ".ppm") and os.path.exists(stem + ".raw")):
        run([magick, path, "-strip", "-resize", geometry, "-depth", "8", "-type", "TrueColor", "ppm:" + stem + ".ppm"])
        run([rawgen, "fromppm", stem + ".ppm", stem + ".raw"])
    w, h, _ = ppm_header(stem + ".ppm")
    shown = f"`{os.path.basename(magick)} {os.path.basename(path)} -resize '{geometry}'`"
    return Image(f"{name}{w}x{h}", f"{os.path.basename(path)} ({w}x{h}) from mate-backgrounds, {shown}",
                 stem + ".ppm", stem + ".raw")


def benchmark_photo(size):
    """The speed benchmark's photograph at size x size, as bench.py makes it
    (under the same name in the same folder)."""
    name = f"photo{size}x{size}"
    raw, ppm = os.path.join(data, name + ".raw"), os.path.join(data, name + ".ppm")
    if not (os.path.exists(raw) and os.path.exists(ppm)):
        if not magick or not os.path.exists(args.photos[0]):
            return None
        run([magick, args.photos[0], "-strip", "-resize", f"{size}x{size}!", "-depth", "8", "-type", "TrueColor",
             ppm])
        run([rawgen, "fromppm", ppm, raw])
    return Image(name, f"{os.path.basename(args.photos[0])} from mate-backgrounds, "
                 f"`-resize '{size}x{size}!'` (the speed benchmark's photo)", ppm, raw)


def scene_image(size):
    """The demo scene, rendered in overlapping parts and spliced, as the
    demo does (size None: the demo itself, 640x480 in four parts)."""
    d = os.path.join(work, "scene" if size is None else f"scene-{size}")
    os.makedirs(d, exist_ok=True)
    if size is None:
        run([scene, d])
        parts = [os.path.join(d, f"scene-part{k}.raw") for k in (3, 1, 4, 2)]
        shown = "`scene DIR`, the four parts spliced (the demo)"
    else:
        run([scene, "-f", "0", "-s", size, "-p", "2", d])
        parts = [os.path.join(d, f"frame0000.part{k}.raw") for k in (1, 2)]
        shown = f"`scene -f 0 -s {size} -p 2 DIR`, the two parts spliced"
    whole = os.path.join(d, "scene.raw")
    run([splice, "-o", whole] + parts)
    ppm = os.path.join(d, "scene.ppm")
    raw_to_ppm(whole, ppm)
    w, h, _ = ppm_header(ppm)
    return Image(f"scene{w}x{h}", shown, ppm, whole)


def cells_occupied(image):
    """How many of the 32768 cells of 5 bits a channel the image's colors fall in."""
    _, _, px = read_ppm(image.ppm)
    if numpy is None:
        return len({(px[k] >> 3) << 10 | (px[k + 1] >> 3) << 5 | px[k + 2] >> 3 for k in range(0, len(px), 3)})
    a = numpy.frombuffer(px, dtype=numpy.uint8).reshape(-1, 3).astype(numpy.uint32) >> 3
    return int(numpy.unique(a[:, 0] << 10 | a[:, 1] << 5 | a[:, 2]).size)


# 2. The commands: (label, tool, dithering, argv(image, n, out), output suffix, shown).
def palvex_cmd(flags):
    return lambda im, n, out: [palvex, f"-{n}", *flags, "-i" + im.raw, "-o" + out]


def magick_cmd(dither):
    return lambda im, n, out: [magick, im.ppm, *dither, "-colors", str(n), out]


def ffmpeg_cmd(dither):
    def cmd(im, n, out):
        graph = (f"split[a][b];[a]palettegen=max_colors={n}:stats_mode=full:reserve_transparent=0[p];"
                 f"[b][p]paletteuse=dither={dither}")
        return [ffmpeg, "-v", "error", "-y", "-i", im.ppm, "-vf", graph, out]
    return cmd


def pil_cmd(dither):
    # Pillow's quantize() dithers only when it maps to a given palette: the
    # dithered run maps the image again, with Floyd-Steinberg, to the palette
    # of the median cut (as bench/bench.py does).
    code = ("import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
            "q = im.quantize(colors=int(sys.argv[3]), method=Image.Quantize.MEDIANCUT, "
            "dither=Image.Dither.NONE); ")
    # The palette is padded to 256 entries with its first color, not with the
    # black that Pillow pads it with, which the mapping would use as one color
    # more than N.
    if dither:
        code += ("pal = q.getpalette()[:3 * int(sys.argv[3])]; pal += pal[:3] * (256 - len(pal) // 3); "
                 "p = Image.new('P', (1, 1)); p.putpalette(pal); "
                 "q = im.quantize(palette=p, dither=Image.Dither.FLOYDSTEINBERG); ")
    code += "q.save(sys.argv[2])"
    return lambda im, n, out: ["/usr/bin/python3", "-c", code, im.ppm, out, str(n)]


def pngquant_cmd(flags):
    return lambda im, n, out: [pngquant, "--force", *flags, "--output", out, str(n), im.png]


mg = os.path.basename(magick) if magick else "convert"
TOOLS = [
    ("palvex", "palvex", False, palvex_cmd([]), "gif", "palvex -N -iIN.raw -oOUT.gif"),
    ("palvex -r", "palvex", False, palvex_cmd(["-r"]), "gif", "palvex -N -r -iIN.raw -oOUT.gif"),
    ("palvex -d", "palvex", True, palvex_cmd(["-d"]), "gif", "palvex -N -d -iIN.raw -oOUT.gif"),
    ("palvex -d -r", "palvex", True, palvex_cmd(["-d", "-r"]), "gif", "palvex -N -d -r -iIN.raw -oOUT.gif"),
    ("palvex -s", "palvex", True, palvex_cmd(["-s"]), "gif", "palvex -N -s -iIN.raw -oOUT.gif"),
    ("palvex -s -r", "palvex", True, palvex_cmd(["-s", "-r"]), "gif", "palvex -N -s -r -iIN.raw -oOUT.gif"),
    ("ImageMagick", "ImageMagick", False, magick_cmd(["+dither"]), "gif",
     f"{mg} IN.ppm +dither -colors N OUT.gif"),
    ("ImageMagick FS", "ImageMagick", True, magick_cmd(["-dither", "FloydSteinberg"]), "gif",
     f"{mg} IN.ppm -dither FloydSteinberg -colors N OUT.gif"),
    ("ffmpeg", "ffmpeg", False, ffmpeg_cmd("none"), "gif",
     "ffmpeg -i IN.ppm -vf 'split[a][b];[a]palettegen=max_colors=N:stats_mode=full:reserve_transparent=0[p];"
     "[b][p]paletteuse=dither=none' OUT.gif"),
    ("ffmpeg FS", "ffmpeg", True, ffmpeg_cmd("floyd_steinberg"), "gif",
     "the same with paletteuse=dither=floyd_steinberg"),
    ("Pillow", "Pillow", False, pil_cmd(False), "gif",
     "q = Image.open(IN.ppm).quantize(colors=N, method=MEDIANCUT, dither=NONE); q.save(OUT.gif)"),
    ("Pillow FS", "Pillow", True, pil_cmd(True), "gif",
     "im.quantize(palette=P, dither=FLOYDSTEINBERG).save(OUT.gif), P: q's palette padded to 256 entries "
     "with its first color"),
    ("pngquant --nofs", "pngquant", False, pngquant_cmd(["--nofs"]), "png",
     "pngquant --force --nofs --output OUT.png N IN.png"),
    ("pngquant", "pngquant", True, pngquant_cmd([]), "png",
     "pngquant --force --output OUT.png N IN.png (Floyd-Steinberg, its default)"),
]
available = {"palvex": True, "ImageMagick": bool(magick), "ffmpeg": bool(ffmpeg), "Pillow": have_pil,
             "pngquant": bool(pngquant)}
TOOLS = [t for t in TOOLS if available[t[1]]]


# 3. Timing, as bench/bench.py does it: /usr/bin/time around the whole process.
def run_once(argv):
    return timing.run_once(argv, "quality")


def measure(jobs):
    """jobs: key -> (argv, runs). Runs them in rounds, a different order each
    round; returns key -> (median wall, median CPU, peak RSS) for those that
    never failed."""
    got = {k: [] for k in jobs}
    failed = set()
    for r in range(max(n for _, n in jobs.values())):
        keys = [k for k in jobs if jobs[k][1] > r]
        keys = keys[r % len(keys):] + keys[:r % len(keys)]
        for k in keys:
            if k in failed:
                continue
            g = run_once(jobs[k][0])
            if g is None:
                failed.add(k)
            else:
                got[k].append(g)
    return {k: (statistics.median(g[0] for g in v), statistics.median(g[2] for g in v), max(g[1] for g in v))
            for k, v in got.items() if k not in failed}


# 4. Scores.
def psnr_and_colors(original, decoded):
    wa, ha, a = read_ppm(original)
    wb, hb, b = read_ppm(decoded)
    if (wa, ha) != (wb, hb):
        sys.exit(f"quality: {decoded} is {wb}x{hb}, its original {wa}x{ha}")
    if numpy is not None:
        d = numpy.frombuffer(a, dtype=numpy.uint8).astype(numpy.int32)
        d -= numpy.frombuffer(b, dtype=numpy.uint8)
        sse = int(numpy.einsum("i,i->", d, d, dtype=numpy.int64))
        yb = numpy.frombuffer(b, dtype=numpy.uint8).reshape(-1, 3).astype(numpy.uint32)
        colors = int(numpy.unique(yb[:, 0] << 16 | yb[:, 1] << 8 | yb[:, 2]).size)
    else:
        sse = sum((p - q) * (p - q) for p, q in zip(a, b))
        colors = len({b[k:k + 3] for k in range(0, len(b), 3)})
    mse = sse / len(a)
    psnr = float("inf") if sse == 0 else 10 * math.log10(255 * 255 / mse)
    return psnr, colors


def ssim(original, decoded):
    if not ffmpeg:
        return None
    graph = "[0:v]format=gbrp[a];[1:v]format=gbrp[b];[a][b]ssim"
    p = subprocess.run([ffmpeg, "-hide_banner", "-nostats", "-threads", "1", "-filter_threads", "1",
                        "-i", original, "-i", decoded, "-lavfi", graph, "-f", "null", "-"],
                       capture_output=True, text=True)
    m = re.search(r"All:([0-9.]+)", p.stderr)
    if p.returncode != 0 or not m:
        log(f"quality: ffmpeg's ssim failed on {decoded}:\n{p.stderr[-500:]}")
        return None
    return float(m.group(1))


def butteraugli_distance(original_png, decoded_ppm):
    if not butteraugli or not original_png:
        return None
    png = decoded_ppm[:-4] + ".decoded.png"
    to_png(decoded_ppm, png)
    p = subprocess.run([butteraugli, original_png, png], capture_output=True, text=True)
    os.remove(png)
    try:
        return float(p.stdout.split()[0])
    except (IndexError, ValueError):
        log(f"quality: butteraugli failed on {decoded_ppm}:\n{p.stderr[-500:]}")
        return None


def score(image, out):
    decoded = out + ".ppm"
    decode(out, decoded)
    value, colors = psnr_and_colors(image.ppm, decoded)
    s = ssim(image.ppm, decoded)
    b = butteraugli_distance(image.png, decoded)
    os.remove(decoded)
    return {"psnr": value, "ssim": s, "butteraugli": b, "colors": colors}


def commit():
    def git(*a):
        return subprocess.run(["git", *a], capture_output=True, text=True).stdout.strip()
    head = git("rev-parse", "--short", "HEAD") or "unknown"
    changed = git("status", "--porcelain", "--untracked-files=no", "--", ".", ":!bench/RESULTS.md",
                  ":!bench/results.png", ":!bench/quality.png", ":!README.md")
    return head + ("+changes" if changed else "")


def versions():
    def pkg(name):
        p = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", name], capture_output=True, text=True)
        return p.stdout.strip() if p.returncode == 0 else None
    out = []
    for label, package, there in (("ImageMagick", "imagemagick-6.q16", magick), ("ffmpeg", "ffmpeg", ffmpeg),
                                  ("Pillow", "python3-pil", have_pil), ("pngquant", "pngquant", pngquant),
                                  ("butteraugli", "butteraugli", butteraugli)):
        if there:
            v = pkg(package)
            out.append(f"{label} {v}" if v else label)
    return out


# 5. The run.
def main():
    log(f"== inputs in {os.path.relpath(data)} and {os.path.relpath(work)}")
    if args.mode == "cost":
        images = []
    elif quick:
        images = [rawgen_image("render", 96, 96), scene_image("128x96"),
                  photo_image(args.photos[1], "ladybird", "128x")]
    else:
        images = [rawgen_image("render", 1024, 1024), benchmark_photo(1024), scene_image(None)]
        images += [photo_image(p, os.path.splitext(os.path.basename(p))[0].lower(), "1024x")
                   for p in args.photos[1:]]
    images = [im for im in images if im is not None]

    # Conversions, timed; the scores come after, two at a time.
    results = {}   # (image, n, label) -> dict
    for im in images:
        for n in COLORS:
            jobs, outs = {}, {}
            for label, tool, _, cmd, ext, _ in TOOLS:
                out = os.path.join(work, f"{im.name}-{n}-{label.replace(' ', '_')}.{ext}")
                if os.path.exists(out):
                    os.remove(out)
                outs[label] = out
                jobs[label] = (cmd(im, n, out), args.runs if tool == "palvex" else PEER_RUNS)
            log(f"== {im.name}, N = {n}: {len(jobs)} commands")
            for label, (t, cpu, rss) in measure(jobs).items():
                results[(im.name, n, label)] = {"time": t, "cpu": cpu, "rss_kib": rss, "out": outs[label],
                                                "bytes": os.path.getsize(outs[label])}
    log(f"== scoring {len(results)} results")
    by_name = {im.name: im for im in images}
    with concurrent.futures.ThreadPoolExecutor(METRIC_WORKERS) as pool:
        futures = {key: pool.submit(score, by_name[key[0]], r["out"]) for key, r in results.items()}
        for key, f in futures.items():
            results[key].update(f.result())
    for (name, n, label), r in results.items():
        if r["colors"] > n:
            log(f"quality: {label} used {r['colors']} colors on {name} at N = {n}")

    # The cost of -r, at N = 256.
    if quick:
        cost_images = [rawgen_image("render", 256, 256), rawgen_image("noise", 256, 256)]
    else:
        cost_images = [rawgen_image("render", 4096, 4096), benchmark_photo(4096),
                       rawgen_image("noise", 1024, 1024)]
    cost_images = [im for im in cost_images if im is not None]
    cost_modes = [("palvex", []), ("palvex -r", ["-r"]), ("palvex -d", ["-d"]), ("palvex -d -r", ["-d", "-r"])]
    cost = []
    for im in cost_images:
        jobs, outs = {}, {}
        for label, flags in cost_modes:
            outs[label] = os.path.join(work, f"cost-{im.name}-{label.replace(' ', '_')}.gif")
            jobs[label] = ([palvex, *flags, "-i" + im.raw, "-o" + outs[label]], COST_RUNS)
        log(f"== the cost of -r on {im.name}: {len(jobs)} commands x {COST_RUNS} run(s)")
        res = measure(jobs)
        cells = cells_occupied(im)
        for label, _ in cost_modes:
            if label not in res:
                continue
            t, cpu, rss = res[label]
            decoded = outs[label] + ".ppm"
            decode(outs[label], decoded)
            value, _ = psnr_and_colors(im.ppm, decoded)
            os.remove(decoded)
            cost.append({"image": im.name, "pixels": im.width * im.height, "cells": cells, "label": label,
                         "time": t, "cpu": cpu, "rss_kib": rss, "psnr": value,
                         "bytes": os.path.getsize(outs[label])})

    report = render(images, results, cost)
    print(report)
    with open(args.report, "w", encoding="utf-8") as f:
        f.write(report)
    data_out = {"date": str(datetime.date.today()), "commit": commit(), "cores": os.cpu_count(),
                "mode": args.mode, "runs": args.runs, "peer_runs": PEER_RUNS, "colors": COLORS,
                "images": [im.name for im in images],
                "tools": [{"label": t[0], "tool": t[1], "dithering": t[2]} for t in TOOLS],
                "results": [{"image": k[0], "n": k[1], "label": k[2],
                             **{x: v for x, v in r.items() if x != "out"}} for k, r in results.items()],
                "cost": cost}
    json_path = os.path.splitext(args.report)[0] + ".json"
    with open(json_path, "w", encoding="utf-8") as f:
        json.dump(data_out, f, indent=1)
    log(f"== tables in {os.path.relpath(args.report)}, numbers in {os.path.relpath(json_path)}")
    if args.chart and results:
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            log("== no chart: matplotlib is not installed (python3-matplotlib)")
            return
        import quality_chart
        quality_chart.draw(data_out, args.chart)
        log(f"== chart drawn to {os.path.relpath(args.chart)}")


def fmt(v, form, none=""):
    return none if v is None else format(v, form)


def mean(values):
    values = [v for v in values if v is not None]
    return statistics.fmean(values) if values else None


def render(images, results, cost):
    L = []
    L.append(f"# Picture quality, {datetime.date.today()}, commit {commit()}, {os.cpu_count()} cores, "
             f"{platform.machine()}, {args.mode} mode\n")
    L.append(f"Load average (1 min) at the start {LOAD_START:.1f}, at the end {os.getloadavg()[0]:.1f}.\n")
    if results:
        L.append(f"Tools: {', '.join(versions()) or 'palvex alone'}. Each palvex command ran {args.runs} time(s), "
                 f"each peer's {PEER_RUNS}; the time is the median whole-process wall time (`/usr/bin/time`), "
                 "CPU its user plus system time over all its threads. "
                 "PSNR is over the three channels against the original pixels; SSIM is ffmpeg's `ssim` filter "
                 "on the planar RGB channels (its \"All:\" figure); butteraugli is the distance printed by "
                 "Debian's `butteraugli` (lower is better).")
    if missing and results:
        L.append(f"Not installed, so left out: {', '.join(missing)}.")
    L.append("")
    if results:
        quality_tables(L, images, results)
    if cost:
        cost_table(L, cost)
    return "\n".join(L)


def quality_tables(L, images, results):
    names = [im.name for im in images]
    L.append("Commands (IN and OUT stand for the files, N for the number of colors; pngquant reads a PNG "
             "of the same pixels, the others PPM or, palvex, .RAW; Pillow runs under /usr/bin/python3):\n")
    for label, _, _, _, _, shown in TOOLS:
        L.append(f"- {label}: `{shown}`")
    L.append("\nImages:\n")
    for im in images:
        L.append(f"- {im.name}: {im.source}")
    L.append("")

    def cell(key, k):
        r = results.get(key)
        return None if r is None else r[k]

    means = {}
    for n in COLORS:
        for label, *_ in TOOLS:
            keys = [(name, n, label) for name in names]
            means[(n, label)] = {k: mean(cell(key, k) for key in keys)
                                 for k in ("psnr", "ssim", "butteraugli", "time", "cpu", "bytes")}
    for n in COLORS:
        L.append(f"## Means over the {len(names)} images, N = {n}\n")
        L.append("| tool | dithering | PSNR (dB) | SSIM | butteraugli | time (s) | CPU (s) | output (KB) |")
        L.append("|---|---|---:|---:|---:|---:|---:|---:|")
        for label, _, dithering, *_ in sorted(TOOLS, key=lambda t: t[2]):
            m = means[(n, label)]
            L.append(f"| {label} | {'yes' if dithering else 'no'} | {fmt(m['psnr'], '.2f')} | "
                     f"{fmt(m['ssim'], '.4f')} | {fmt(m['butteraugli'], '.2f')} | {fmt(m['time'], '.3f')} | "
                     f"{fmt(m['cpu'], '.3f')} | "
                     f"{fmt(m['bytes'] and m['bytes'] / 1000, '.0f')} |")
        L.append("")
    for n in COLORS:
        L.append(f"## Per image, N = {n}: PSNR (dB) / SSIM / time (s)\n")
        L.append("| tool | " + " | ".join(names) + " |")
        L.append("|---|" + "---:|" * len(names))
        for label, _, dithering, *_ in sorted(TOOLS, key=lambda t: t[2]):
            row = []
            for name in names:
                r = results.get((name, n, label))
                row.append("failed" if r is None else
                           f"{r['psnr']:.2f} / {fmt(r['ssim'], '.4f', '-')} / {r['time']:.2f}")
            L.append(f"| {label} | " + " | ".join(row) + " |")
        L.append("")

    # What -r gives, and how it stands against the peers.
    def m(n, label, k):
        v = means.get((n, label))
        return None if v is None else v[k]

    def diff(a, b, form):
        return "" if a is None or b is None else format(a - b, "+" + form)

    L.append("## What -r gives\n")
    L.append("Mean over the images of the figure with -r less the figure without it; then palvex -r's mean "
             "less each peer's (without dithering) and palvex -d -r's less each peer's (with it).\n")
    L.append("| N | PSNR: -r | PSNR: -d -r | SSIM: -r | SSIM: -d -r | butteraugli: -r | butteraugli: -d -r |")
    L.append("|---|---:|---:|---:|---:|---:|---:|")
    for n in COLORS:
        L.append(f"| {n} | {diff(m(n, 'palvex -r', 'psnr'), m(n, 'palvex', 'psnr'), '.2f')} | "
                 f"{diff(m(n, 'palvex -d -r', 'psnr'), m(n, 'palvex -d', 'psnr'), '.2f')} | "
                 f"{diff(m(n, 'palvex -r', 'ssim'), m(n, 'palvex', 'ssim'), '.4f')} | "
                 f"{diff(m(n, 'palvex -d -r', 'ssim'), m(n, 'palvex -d', 'ssim'), '.4f')} | "
                 f"{diff(m(n, 'palvex -r', 'butteraugli'), m(n, 'palvex', 'butteraugli'), '.2f')} | "
                 f"{diff(m(n, 'palvex -d -r', 'butteraugli'), m(n, 'palvex -d', 'butteraugli'), '.2f')} |")
    L.append("")
    peers = [t for t in TOOLS if t[1] != "palvex"]
    if peers:
        L.append("| N | ours | peer | PSNR (dB) | SSIM | butteraugli |")
        L.append("|---|---|---|---:|---:|---:|")
        for n in COLORS:
            for label, _, dithering, *_ in peers:
                ours = "palvex -d -r" if dithering else "palvex -r"
                L.append(f"| {n} | {ours} | {label} | {diff(m(n, ours, 'psnr'), m(n, label, 'psnr'), '.2f')} | "
                         f"{diff(m(n, ours, 'ssim'), m(n, label, 'ssim'), '.4f')} | "
                         f"{diff(m(n, ours, 'butteraugli'), m(n, label, 'butteraugli'), '.2f')} |")
        L.append("")

    # The targets.
    def at_least(a, b, margin=0.0):
        return a is not None and b is not None and a >= b - margin - 1e-12

    def verdict(checks):
        if any(c is None for c in checks):
            return "not measured (a tool is missing)"
        return "met" if all(checks) else "not met"

    L.append("## Targets\n")
    rows = []
    for peer in ("ffmpeg", "ImageMagick"):
        checks = []
        for n in COLORS:
            if m(n, peer, "psnr") is None:
                checks.append(None)
                continue
            checks.append(at_least(m(n, "palvex -r", "psnr"), m(n, peer, "psnr")) and
                          (m(n, peer, "ssim") is None or at_least(m(n, "palvex -r", "ssim"), m(n, peer, "ssim"))))
        note = "" if ffmpeg or None in checks else " (PSNR alone: no SSIM without ffmpeg)"
        rows.append(f"- without -d, palvex -r's mean PSNR and SSIM at least {peer}'s at every N: "
                    f"{verdict(checks)}{note}")
    checks = [None if m(n, "pngquant --nofs", "psnr") is None else
              at_least(m(n, "palvex -r", "psnr"), m(n, "pngquant --nofs", "psnr"), 0.9) for n in COLORS]
    rows.append(f"- without -d, palvex -r's mean PSNR within 0.9 dB of pngquant --nofs's (or above) at every N: "
                f"{verdict(checks)}")
    checks = [at_least(m(n, "palvex -d -r", "psnr"), m(n, "palvex -d", "psnr"), -0.7) for n in COLORS]
    rows.append(f"- with -d, -r gains at least 0.7 dB of mean PSNR over plain -d at every N: {verdict(checks)}")
    L.extend(rows)
    L.append("")



def cost_table(L, cost):
    if cost:
        L.append("## The cost of -r (N = 256)\n")
        L.append(f"palvex alone, median of {COST_RUNS} run(s) of each command, the four in turn; CPU is user "
                 "plus system time; cells: how many of the 32768 cells (5 bits a channel) the image's colors "
                 "occupy.\n")
        L.append("| image | pixels | cells | command | time (s) | CPU (s) | peak RSS (MiB) | GIF (bytes) | PSNR (dB) |")
        L.append("|---|---:|---:|---|---:|---:|---:|---:|---:|")
        for c in cost:
            L.append(f"| {c['image']} | {c['pixels']} | {c['cells']} | {c['label']} | {c['time']:.3f} | "
                     f"{c['cpu']:.3f} | {c['rss_kib'] / 1024:.1f} | {c['bytes']} | {c['psnr']:.2f} |")
        L.append("")
        by = {(c["image"], c["label"]): c for c in cost}
        for name in dict.fromkeys(c["image"] for c in cost):
            for base, ref in (("palvex", "palvex -r"), ("palvex -d", "palvex -d -r")):
                a, b = by.get((name, base)), by.get((name, ref))
                if a and b:
                    L.append(f"- {name}: `{ref}` takes {b['time'] - a['time']:+.3f} s "
                             f"({(b['time'] / a['time'] - 1) * 100:+.0f}%) against `{base}`, "
                             f"for {b['psnr'] - a['psnr']:+.2f} dB")
        L.append("")


def on_signal(signum, _frame):
    raise SystemExit(128 + signum)


signal.signal(signal.SIGTERM, on_signal)
signal.signal(signal.SIGHUP, on_signal)
main()
