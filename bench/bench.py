"""Runs the palvex benchmark; started by bench/run.sh, which installs the peers
and builds palvex first. Prints the table in Markdown and draws the main
comparison as a chart (bench/chart.py). With --mode scale it converts one
very large render instead and compares it with the 4096x4096 one; with
--mode hashes it only makes the full run's GIFs of palvex.

Every mode hashes palvex's GIFs and their inputs and compares the SHA-256s
with the list in --hashes (bench/sha256.txt), or writes them there with
--record. A run with any difference ends with status 1."""

import argparse
import datetime
import hashlib
import json
import os
import platform
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import timing  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("--mode", choices=["full", "quick", "scale", "hashes"], default="full")
ap.add_argument("--runs", type=int, default=5)
ap.add_argument("--build", required=True)
ap.add_argument("--photo", required=True)
ap.add_argument("--chart", help="the chart's PNG (full and quick modes)")
ap.add_argument("--scale-size", type=int, default=65535)
ap.add_argument("--scale-image", choices=["render", "noise"], default="render")
ap.add_argument("--hashes", required=True, help="the recorded SHA-256s of palvex's GIFs and their inputs")
ap.add_argument("--record", action="store_true", help="write this run's SHA-256s into --hashes")
args = ap.parse_args()

quick = args.mode == "quick"
build = os.path.abspath(args.build)
palvex = os.path.join(build, "palvex", "palvex")
rawgen = os.path.join(build, "bench", "rawgen")
data = os.path.join(build, "data")
out_dir = os.path.join(build, "out")
os.makedirs(data, exist_ok=True)
os.makedirs(out_dir, exist_ok=True)

size = 512 if quick else 4096              # the main comparison (and the hashes mode)
ladder = [128, 256, 512] if quick else [512, 1024, 2048, 4096]
netpbm_sizes = [256] if quick else [512, 1024]
strip_width, strip_heights = (256, (64, 1024)) if quick else (1024, (256, 16384))

# ImageMagick's own binary, never a wrapper that may stand in for it on PATH
# (the scale run does without it).
magick = shutil.which("convert-im6.q16") or shutil.which("magick") or "convert-im6.q16"
magick_name = os.path.basename(magick)


def sh(cmd):
    subprocess.run(cmd, shell=True, check=True)


def ppm(name):
    return os.path.join(data, name + ".ppm")


def raw(name):
    return os.path.join(data, name + ".raw")


# 1. Inputs: the synthetic render at every size needed, the photograph
# scaled to the main size, and two strips of one width for the memory check.
def make_render(w, h, with_ppm=True, kind="render"):
    name = f"{kind}{w}x{h}"
    if not os.path.exists(raw(name)) or (with_ppm and not os.path.exists(ppm(name))):
        cmd = [rawgen, kind, str(w), str(h), raw(name)] + ([ppm(name)] if with_ppm else [])
        subprocess.run(cmd, check=True)
    return name


# 2. The commands. Each takes the input's name and an output GIF; the same
# pixels reach every tool, as .RAW for palvex and as PPM for the others.
def pil(dither):
    # Pillow's median cut makes the palette without dithering; the dithered
    # run maps the image to that palette again with Floyd-Steinberg.
    code = ("import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
            "q = im.quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE); ")
    if dither:
        code += "q = im.quantize(palette=q, dither=Image.Dither.FLOYDSTEINBERG); "
    code += "q.save(sys.argv[2])"
    return lambda i, o: ["/usr/bin/python3", "-c", code, ppm(i), o]


def ffmpeg(dither):
    graph = ("split[a][b];[a]palettegen=max_colors=256:stats_mode=full[p];"
             f"[b][p]paletteuse=dither={dither}")
    return lambda i, o: ["ffmpeg", "-v", "error", "-y", "-i", ppm(i), "-vf", graph, o]


def netpbm(flag):
    def cmd(i, o):
        cmap = o + ".map.ppm"
        return ["sh", "-c", f"pnmcolormap 256 {ppm(i)} > {cmap} 2>/dev/null && "
                f"pnmremap -mapfile={cmap} {flag} {ppm(i)} 2>/dev/null | pamtogif > {o} 2>/dev/null"]
    return cmd


# (label, dithering, command, command line shown in the table)
TOOLS = [
    ("palvex", False, lambda i, o: [palvex, "-i" + raw(i), "-o" + o], "palvex -iIN.raw -oOUT.gif"),
    ("palvex -d", True, lambda i, o: [palvex, "-d", "-i" + raw(i), "-o" + o],
     "palvex -d -iIN.raw -oOUT.gif"),
    ("ImageMagick", False, lambda i, o: [magick, ppm(i), "+dither", "-colors", "256", o],
     f"{magick_name} IN.ppm +dither -colors 256 OUT.gif"),
    ("ImageMagick FS", True,
     lambda i, o: [magick, ppm(i), "-dither", "FloydSteinberg", "-colors", "256", o],
     f"{magick_name} IN.ppm -dither FloydSteinberg -colors 256 OUT.gif"),
    ("GraphicsMagick dither", True,
     lambda i, o: ["gm", "convert", ppm(i), "-dither", "-colors", "256", o],
     "gm convert IN.ppm -dither -colors 256 OUT.gif"),
    ("Pillow", False, pil(False), "q = im.quantize(256, method=MEDIANCUT, dither=NONE); q.save(OUT.gif)"),
    ("Pillow FS", True, pil(True),
     "im.quantize(palette=q, dither=FLOYDSTEINBERG).save(OUT.gif), q as above"),
    ("ffmpeg", False, ffmpeg("none"),
     "ffmpeg -i IN.ppm -vf 'split[a][b];[a]palettegen=max_colors=256:stats_mode=full[p];"
     "[b][p]paletteuse=dither=none' OUT.gif"),
    ("ffmpeg FS", True, ffmpeg("floyd_steinberg"), "the same with paletteuse=dither=floyd_steinberg"),
]
NETPBM = [
    ("netpbm", False, netpbm("-nofloyd"),
     "pnmcolormap 256 IN.ppm > MAP; pnmremap -mapfile=MAP -nofloyd IN.ppm | pamtogif > OUT.gif"),
    ("netpbm FS", True, netpbm("-floyd"), "the same with pnmremap -floyd"),
]


def run_once(argv):
    return timing.run_once(argv, "bench")


def measure(jobs, runs):
    """Runs every job `runs` times, the jobs alternating; returns per job the
    median wall time, the largest peak RSS and the output file."""
    times = {k: [] for k in jobs}
    rss = {k: 0 for k in jobs}
    failed = set()
    for r in range(runs):
        keys = list(jobs)
        keys = keys[r % len(keys):] + keys[:r % len(keys)]   # a different order each round
        for k in keys:
            if k in failed:
                continue
            argv, out = jobs[k]
            got = run_once(argv)
            if got is None:
                failed.add(k)
                continue
            times[k].append(got[0])
            rss[k] = max(rss[k], got[1])
    return {k: (statistics.median(times[k]), rss[k], jobs[k][1]) for k in jobs if k not in failed}


def psnr(image, gif):
    with tempfile.NamedTemporaryFile(suffix=".ppm") as decoded:
        subprocess.run([magick, gif, "-flatten", "-type", "TrueColor", "-depth", "8", "ppm:" + decoded.name],
                       check=True, stderr=subprocess.DEVNULL)
        return subprocess.run([rawgen, "psnr", ppm(image), decoded.name], check=True,
                              capture_output=True, text=True).stdout.strip()


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


# 3. The output check. Names are those of tests/golden: IMAGE-N.gif,
# IMAGE-N-d.gif and IMAGE-N-s.gif for a GIF, IMAGE.raw for its input.
hashed = {}


def gif_name(image, colors, diffusion):
    """The GIF's name; `diffusion` is "", "-d" or "-s"."""
    return f"{image}-{colors}{diffusion}.gif"


def hash_gif(image, colors, diffusion):
    """Converts `image` with palvex ("", "-d" or "-s") and keeps the GIF's
    SHA-256 and its input's; the GIF is deleted."""
    name = gif_name(image, colors, diffusion)
    out = os.path.join(out_dir, name)
    argv = [palvex, f"-{colors}"] + ([diffusion] if diffusion else []) + ["-i" + raw(image), "-o" + out]
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"bench: {' '.join(argv)} failed:\n{done.stderr[-800:]}")
    hashed[name] = sha256(out)
    os.remove(out)
    if image + ".raw" not in hashed:
        hashed[image + ".raw"] = sha256(raw(image))


# The photograph's pixels come from ImageMagick's resize, not from us: when its
# input differs from the recorded one, its GIFs are not compared, and that is
# said, but it is no failure of palvex.
def outside_input(name):
    return name.startswith("photo")


def check_hashes():
    """Compares `hashed` with the recorded list, or records it; returns the
    exit status."""
    recorded = {}
    if os.path.exists(args.hashes):
        with open(args.hashes, encoding="utf-8") as f:
            for ln in f:
                if ln.strip():
                    value, name = ln.split(maxsplit=1)
                    recorded[name.strip()] = value
    where = os.path.relpath(args.hashes)
    print("## SHA-256 of palvex's GIFs\n")
    if args.record:
        recorded.update(hashed)
        with open(args.hashes, "w", encoding="utf-8") as f:
            for name in sorted(recorded):
                f.write(f"{recorded[name]}  {name}\n")
        print(f"Recorded the SHA-256s of {len(hashed)} files of this run in {where}.\n")
        return 0
    differ, missing, skipped = [], [], []
    for name in sorted(hashed):
        raw_name = name.split("-")[0].removesuffix(".gif").removesuffix(".raw") + ".raw"
        if outside_input(raw_name) and recorded.get(raw_name, hashed.get(raw_name)) != hashed.get(raw_name):
            skipped.append(name)
            continue
        if name not in recorded:
            missing.append(name)
        elif recorded[name] != hashed[name]:
            differ.append(name)
    equal = len(hashed) - len(differ) - len(missing) - len(skipped)
    print(f"{equal} of {len(hashed)} files (GIFs and their inputs) as recorded in {where}.\n")
    for name in differ:
        print(f"- DIFFERS: {name} (recorded {recorded[name]}, now {hashed[name]})")
    for name in missing:
        print(f"- not recorded: {name} ({hashed[name]})")
    for name in skipped:
        print(f"- not compared: {name}: the photograph's pixels are not the recorded ones "
              f"(another ImageMagick?)")
    print()
    record_mode = {"quick": "--quick", "full": "--hashes", "hashes": "--hashes", "scale": "--scale"}
    # A scale run of a size tried for once has nothing recorded; that is no fault.
    fail = differ or (missing and args.mode != "scale")
    if fail:
        print(f"bench: palvex's output is not the recorded one. If a change is meant to alter it, "
              f"record the new values: bash bench/run.sh {record_mode[args.mode]} --record",
              file=sys.stderr)
    return 1 if fail else 0


def mib(kib):
    return f"{kib / 1024:.1f}"


def commit():
    """The checked-out commit, marked when files other than the benchmark's
    own results differ from it."""
    def git(*a):
        return subprocess.run(["git", *a], capture_output=True, text=True).stdout.strip()
    head = git("rev-parse", "--short", "HEAD") or "unknown"
    changed = git("status", "--porcelain", "--untracked-files=no", "--", ".",
                  ":!bench/RESULTS.md", ":!bench/results.png")
    return head + ("+changes" if changed else "")


class Interrupted(Exception):
    pass


def on_signal(signum, _frame):
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_IGN)  # the first one ends the run; let its clean-up finish
    raise Interrupted(signum)


def gb(size):
    return f"{size / 1e9:.1f} GB" if size >= 1e9 else f"{size / 1e6:.1f} MB"


def scale():
    """Converts one image of scale_size x scale_size pixels (the render or
    noise) with and without -d, once each, and prints time per pixel and peak
    RSS beside those of the same kind of image at 4096x4096. The input and
    each GIF live in build/bench/scale and are deleted however the run ends
    (bench/run.sh checked the free space)."""
    n, kind = args.scale_size, args.scale_image
    ref = make_render(4096, 4096, with_ppm=False, kind=kind)
    scale_dir = os.path.join(build, "scale")
    os.makedirs(scale_dir, exist_ok=True)
    big = f"{kind}{n}x{n}"
    big_raw = os.path.join(scale_dir, big + ".raw")
    modes = (("palvex", []), ("palvex -d", ["-d"]))
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)
    rows = []
    with open("/proc/meminfo") as f:
        meminfo = {ln.split(":")[0]: int(ln.split()[1]) / 2**20 for ln in f}
    try:
        print(f"== {ref}: palvex and palvex -d x {args.runs} run(s)", file=sys.stderr, flush=True)
        runs = {m: [] for m, _ in modes}
        for _ in range(args.runs):  # the two commands alternating
            for m, flags in modes:
                out = os.path.join(out_dir, f"{ref}-{m}.gif")
                got = run_once([palvex, *flags, "-i" + raw(ref), "-o" + out])
                if got is None:
                    sys.exit(f"bench: {m} failed on {ref}")
                runs[m].append(got)
        for m, flags in modes:
            hashed[gif_name(ref, 256, "".join(flags))] = sha256(os.path.join(out_dir, f"{ref}-{m}.gif"))
        hashed[ref + ".raw"] = sha256(raw(ref))
        for m, _ in modes:
            got = runs[m]
            rows.append((ref, 4096 * 4096, m, statistics.median(g[0] for g in got), max(g[1] for g in got),
                         statistics.median(g[2] for g in got),
                         os.path.getsize(os.path.join(out_dir, f"{ref}-{m}.gif"))))

        size_bytes = 4 + n * (3 * n + 2)
        print(f"== writing {os.path.relpath(big_raw)} ({gb(size_bytes)})", file=sys.stderr, flush=True)
        got = run_once([rawgen, kind, str(n), str(n), big_raw])
        if got is None:
            sys.exit("bench: rawgen failed")
        gen_time = got[0]
        for m, flags in modes:
            gif = os.path.join(scale_dir, f"{big}-{m.replace(' ', '')}.gif")
            print(f"== {m} on {big}, one run", file=sys.stderr, flush=True)
            got = run_once([palvex, *flags, "-i" + big_raw, "-o" + gif])
            if got is None:
                sys.exit(f"bench: {m} failed on {big}")
            rows.append((big, n * n, m, *got, os.path.getsize(gif)))
            hashed[gif_name(big, 256, "".join(flags))] = sha256(gif)
            os.remove(gif)  # one GIF at a time on the disk
    except Interrupted as e:
        print(f"bench: interrupted by signal {e.args[0]}; deleting {os.path.relpath(scale_dir)}",
              file=sys.stderr)
        sys.exit(128 + e.args[0])
    finally:
        shutil.rmtree(scale_dir, ignore_errors=True)

    print(f"### {big} against {ref} (N = 256)\n")
    print(f"Commit {commit()}, {datetime.date.today()}, {os.cpu_count()} cores, N = 256; "
          f"{ref}: median of {args.runs} run(s), {big}: one run each. CPU is user plus system time; "
          f"wall time beyond it was spent waiting, for the disk or for a core.\n")
    print("| image | pixels | command | time (s) | ns / pixel | CPU (s) | peak RSS (MiB) | GIF (bytes) |")
    print("|---|---:|---|---:|---:|---:|---:|---:|")
    for image, pixels, m, t, r, cpu, gif_size in rows:
        print(f"| {image} | {pixels} | {m} | {t:.3f} | {t / pixels * 1e9:.1f} | {cpu:.2f} | {mib(r)} | "
              f"{gif_size} |")
    print()
    per = {(image, m): (t / pixels, r) for image, pixels, m, t, r, _, _ in rows}
    for m, _ in modes:
        (t_ref, r_ref), (t_big, r_big) = per[(ref, m)], per[(big, m)]
        print(f"- {m}: {big} costs {t_big / t_ref:.2f} times the time per pixel of {ref}; "
              f"peak RSS {(r_big - r_ref) / 1024:+.2f} MiB")
    print(f"- the input, {gb(size_bytes)}, was written by `rawgen {kind}` in {gen_time:.0f} s; "
          f"memory available before the run {meminfo['MemAvailable']:.1f} of {meminfo['MemTotal']:.1f} GiB: "
          f"palvex's three reads of the input come from the page cache as far as it fits there")
    print()


def hash_full_set(images, ladder_images, strip_images):
    """palvex's GIFs of a full or quick run: the main images at 256, 16 and 2
    colors without diffusion, with -d and with -s, the ladder and the strips
    at 256, each with and without -d."""
    print("== hashing palvex's GIFs", file=sys.stderr, flush=True)
    for image in images:
        for colors in (256, 16, 2):
            for diffusion in ("", "-d", "-s"):
                hash_gif(image, colors, diffusion)
    for image in ladder_images + strip_images:
        for diffusion in ("", "-d"):
            hash_gif(image, 256, diffusion)


if args.mode == "scale":
    scale()
    sys.exit(check_hashes())

print(f"== generating inputs in {data}", flush=True)
for s in sorted(set(ladder + netpbm_sizes + [size])):
    make_render(s, s)
for h in strip_heights:
    make_render(strip_width, h, with_ppm=False)
photo = f"photo{size}x{size}"
if not os.path.exists(raw(photo)):
    sh(f"{shlex.quote(magick)} {shlex.quote(args.photo)} -resize '{size}x{size}!' -depth 8 "
       f"-type TrueColor {shlex.quote(ppm(photo))}")
    subprocess.run([rawgen, "fromppm", ppm(photo), raw(photo)], check=True)
images = [make_render(size, size), photo]
ladder_images = [make_render(s, s) for s in ladder if s != size]
strip_images = [make_render(strip_width, h, with_ppm=False) for h in strip_heights]

if args.mode == "hashes":
    hash_full_set(images, ladder_images, strip_images)
    sys.exit(check_hashes())

print(f"# palvex benchmark, {datetime.date.today()}, {os.cpu_count()} cores, "
      f"{platform.machine()}, {args.mode} mode, {args.runs} run(s) per command\n")
print("Times are medians of wall time; RSS is the peak resident set of the run "
      "(/usr/bin/time); PSNR is against the original pixels.\n")

print("Commands (IN and OUT stand for the files; Pillow runs under /usr/bin/python3):\n")
for label, _, _, shown in TOOLS + NETPBM:
    print(f"- {label}: `{shown}`")
print()

summary = []
chart = {}
for image in images:
    jobs = {}
    for label, dithering, cmd, _ in TOOLS:
        out = os.path.join(out_dir, f"{image}-{label.replace(' ', '_')}.gif")
        jobs[label] = (cmd(image, out), out)
    print(f"== {image}: {len(jobs)} commands x {args.runs} run(s)", file=sys.stderr, flush=True)
    res = measure(jobs, args.runs)
    print(f"## {image} (N = 256)\n")
    print("| tool | dithering | time (s) | peak RSS (MiB) | GIF (bytes) | PSNR (dB) | time / palvex's |")
    print("|---|---|---:|---:|---:|---:|---:|")
    base = {False: res.get("palvex", (None,))[0], True: res.get("palvex -d", (None,))[0]}
    chart[image] = [{"label": label, "dithering": dithering, "time": res[label][0] if label in res else None,
                     "rss_kib": res[label][1] if label in res else None} for label, dithering, _, _ in TOOLS]
    for label, dithering, _, _ in TOOLS:
        if label not in res:
            print(f"| {label} | {'yes' if dithering else 'no'} | failed | | | | |")
            continue
        t, r, out = res[label]
        ratio = f"{t / base[dithering]:.1f}" if base[dithering] else ""
        print(f"| {label} | {'yes' if dithering else 'no'} | {t:.3f} | {mib(r)} | "
              f"{os.path.getsize(out)} | {psnr(image, out)} | {ratio} |")
    for dithering in (False, True):
        peers = [(res[l][0], l) for l, d, _, _ in TOOLS if d == dithering and not l.startswith("palvex")
                 and l in res]
        mine = base[dithering]
        if peers and mine:
            t, l = min(peers)
            summary.append((image, dithering, l, t, mine))
    print()

print("## Fastest peer against palvex\n")
print("| image | dithering | fastest peer | its time (s) | palvex (s) | speed-up |")
print("|---|---|---|---:|---:|---:|")
for image, dithering, label, t, mine in summary:
    print(f"| {image} | {'yes' if dithering else 'no'} | {label} | {t:.3f} | {mine:.3f} | {t / mine:.1f}x |")
print()

# The chart of the two tables above, with its numbers beside it as JSON.
results = {"date": str(datetime.date.today()), "commit": commit(), "cores": os.cpu_count(),
           "mode": args.mode, "runs": args.runs, "images": chart}
with open(os.path.join(build, "results.json"), "w", encoding="utf-8") as f:
    json.dump(results, f, indent=1)
if args.chart:
    import chart as chart_png
    chart_png.draw(results, args.chart)
    print(f"== chart drawn to {args.chart}", file=sys.stderr, flush=True)

# netpbm's median cut is far slower: it runs on the smaller renders only.
print("## netpbm on the smaller renders\n")
print("| image | tool | time (s) | peak RSS (MiB) | GIF (bytes) | PSNR (dB) | palvex (s) |")
print("|---|---|---:|---:|---:|---:|---:|")
for s in netpbm_sizes:
    image = make_render(s, s)
    jobs = {}
    for label, dithering, cmd, _ in NETPBM + TOOLS[:2]:
        out = os.path.join(out_dir, f"{image}-{label.replace(' ', '_')}.gif")
        jobs[label] = (cmd(image, out), out)
    res = measure(jobs, args.runs)
    for label, dithering, _, _ in NETPBM:
        if label in res:
            t, r, out = res[label]
            mine = res.get("palvex -d" if dithering else "palvex", (0,))[0]
            print(f"| {image} | {label} | {t:.3f} | {mib(r)} | {os.path.getsize(out)} | "
                  f"{psnr(image, out)} | {mine:.3f} |")
print()

# palvex alone along the size ladder and on two strips of one width.
print("## palvex along the size ladder (render)\n")
print("| size | pixels | time (s) | time -d (s) | peak RSS (MiB) | peak RSS -d (MiB) |")
print("|---|---:|---:|---:|---:|---:|")
ladder_runs = max(args.runs, 3) if not quick else 1
lad = {}
for s in ladder:
    image = make_render(s, s)
    jobs = {m: (TOOLS[k][2](image, os.path.join(out_dir, f"{image}-{m}.gif")),
                os.path.join(out_dir, f"{image}-{m}.gif")) for k, m in ((0, "palvex"), (1, "palvex-d"))}
    res = measure(jobs, ladder_runs)
    lad[s] = res
    print(f"| {s}x{s} | {s * s} | {res['palvex'][0]:.3f} | {res['palvex-d'][0]:.3f} | "
          f"{mib(res['palvex'][1])} | {mib(res['palvex-d'][1])} |")
print()
small, big = ladder[-3], ladder[-1]
for m in ("palvex", "palvex-d"):
    print(f"- {m}: {big}x{big} takes {lad[big][m][0] / lad[small][m][0]:.1f} times as long as "
          f"{small}x{small} ({(big // small) ** 2} times the pixels)")
print()

print(f"## palvex peak RSS against height ({strip_width} wide)\n")
print("| image | peak RSS (MiB) | peak RSS -d (MiB) |")
print("|---|---:|---:|")
strips = {}
for h in strip_heights:
    image = make_render(strip_width, h, with_ppm=False)
    jobs = {m: (TOOLS[k][2](image, os.path.join(out_dir, f"{image}-{m}.gif")),
                os.path.join(out_dir, f"{image}-{m}.gif")) for k, m in ((0, "palvex"), (1, "palvex-d"))}
    res = measure(jobs, 1)
    strips[h] = res
    print(f"| {strip_width}x{h} | {mib(res['palvex'][1])} | {mib(res['palvex-d'][1])} |")
print()
for m in ("palvex", "palvex-d"):
    lo, hi = strips[strip_heights[0]][m][1], strips[strip_heights[1]][m][1]
    print(f"- {m}: {strip_width}x{strip_heights[1]} uses {(hi - lo) / 1024:+.2f} MiB against "
          f"{strip_width}x{strip_heights[0]}")
print()

hash_full_set(images, ladder_images, strip_images)
sys.exit(check_hashes())
