#!/usr/bin/python3
"""Times `velto FILE /c` end to end with each kernel, each from its own VELTO_KERNELS
build, beside the one-pass bitset count (the yardstick), numpy `unique` and Pillow's
hash count, on 8191 x 8191 noise, photo-like and flat pictures and on real photographs
of common sizes. Runs are interleaved (every contender once per round, after an untimed
run of the tool) and each figure is the median of its rounds. Prints a Markdown table of seconds and ratios to the bitset
process, with a mark (†) where the kernel a run would choose on this processor (the
build with every kernel) is more than 5% slower than another kernel's build, and draws
the same figures as a chart. The peers' rounds (interleaved too) come
after the tool's.

    scripts/speed.py [--perf DIR] [--images DIR] [--rounds 3] [--peer-rounds 3]
                     [--no-peers] [--no-photos] [--own] [--chart doc/speed.svg]
                     [--compare REV]

--perf names the folder of bitset_count.cpp, make-images and peers.py (default: the
shared perf folder beside this checkout); --images where make-images writes its pictures
(default /tmp/velto-perf); --own adds the pictures of this project's own generator; --compare REV
times the builds of another commit too, in the same rounds (before and after a change).
The photographs are the nature photographs of Debian's mate-backgrounds, made into a
1920 x 1080 frame, a 3840 x 2160 frame (a mosaic of four) and a 6000 x 4000 camera-sized
picture (a mosaic of twelve) with ImageMagick at each run; nothing large is stored.
A 2560 x 1440 screen capture (flat areas, windows, icons and text) is drawn at each run
too, from Debian's artwork. Needs g++, Debian's python3-numpy and python3-pil for the
pictures and the peers, mate-backgrounds and imagemagick for the photographs,
adwaita-icon-theme and fonts-dejavu-core for the screen capture, and python3-matplotlib
for the chart.
"""

import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def kernel_builds():
    """One build per kernel of kernels.txt that this machine's processor family takes:
    that kernel and those after it, so that a run takes that one where it can."""
    names = []
    with open(os.path.join(ROOT, "src", "colors", "kernels", "kernels.txt")) as f:
        for line in f:
            fields = line.split()
            if fields and not fields[0].startswith("#") and (
                    fields[1] == "any" or platform.machine() in fields[1].split(",")):
                names.append(fields[0])
    return [(name, ";".join(names[i:])) for i, name in enumerate(names)]


KERNEL_BUILDS = kernel_builds()
KINDS = ["noise", "photo", "flat"]
SIDE = 8191
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kw)


def build(kernel, kernels, source=ROOT, name=""):
    binary_dir = os.path.join(ROOT, "build", "speed-" + kernel + name)
    if source != ROOT:  # a work tree of the moment: its last build's cache names another
        shutil.rmtree(binary_dir, ignore_errors=True)
    run(["cmake", "-S", source, "-B", binary_dir, "-DCMAKE_BUILD_TYPE=Release",
         "-DVELTO_BUILD_TESTS=OFF", "-DVELTO_KERNELS=" + kernels])
    run(["cmake", "--build", binary_dir, "--target", "velto", "velto-bmpgen", "-j", "2"])
    return os.path.join(binary_dir, "src", "velto")


def build_revision(revision, work):
    """The kernels' builds of another commit, from a work tree of its own."""
    tree = os.path.join(work, "compare")
    run(["git", "-C", ROOT, "worktree", "add", "--detach", tree, revision])
    try:
        return {kernel: build(kernel, kernels, tree, "-" + revision)
                for kernel, kernels in KERNEL_BUILDS}
    finally:
        run(["git", "-C", ROOT, "worktree", "remove", "--force", tree])


NATURE = "/usr/share/backgrounds/mate/nature"
# Photographs of common sizes: (name, width, height, tiles across, tiles down). Each tile
# is one photograph scaled to cover its place and cut to it.
PHOTOS = [("photo 1920×1080", 1920, 1080, 1, 1), ("photo 3840×2160", 3840, 2160, 2, 2),
          ("photo 6000×4000", 6000, 4000, 3, 4)]


ICONS = "/usr/share/icons/Adwaita"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
TEXT = "/usr/share/common-licenses/GPL-3"


def make_screen(work):
    """A 2560 x 1440 screen capture as a 24-bit bitmap: a flat desktop with a column of
    icons, and windows of flat panels holding text and rows of icons, all drawn here
    from Adwaita's icons (Debian's adwaita-icon-theme), DejaVu Sans (fonts-dejavu-core)
    and the text of a license that every Debian system has."""
    icons = sorted(os.path.join(folder, f) for folder, _, files in
                   os.walk(os.path.join(ICONS, "48x48")) for f in files if f.endswith(".png"))
    with open(TEXT) as f:
        lines = [line.rstrip() for line in f if line.strip()]
    cmd = ["convert", "-size", "2560x1440", "xc:#2f343f", "-font", FONT, "-pointsize", "15"]
    for i in range(12):  # desktop icons with their names
        cmd += ["-draw", f"image over 24,{40 + 110 * i} 0,0 '{icons[7 * i]}'",
                "-fill", "white", "-annotate", f"+16+{110 + 110 * i}",
                os.path.basename(icons[7 * i])[:-4][:12]]
    windows = [(180, 60, 1100, 820, "#ffffff"), (1320, 120, 1150, 600, "#f6f5f4"),
               (700, 760, 1500, 620, "#fafafa")]
    for w, (x, y, width, height, fill) in enumerate(windows):
        cmd += ["-fill", fill, "-stroke", "#1e1e1e", "-draw",
                f"rectangle {x},{y} {x + width},{y + height}", "-fill", "#dcdcdc", "-draw",
                f"rectangle {x},{y} {x + width},{y + 34}", "-stroke", "none", "-fill", "black",
                "-annotate", f"+{x + 12}+{y + 23}", f"Window {w + 1}"]
        for row in range(2):  # a toolbar of icons
            for column in range(width // 64 - 1):
                icon = icons[(w * 97 + row * 31 + column * 5) % len(icons)]
                cmd += ["-draw", f"image over {x + 16 + 64 * column},{y + 44 + 56 * row} 0,0 "
                        f"'{icon}'"]
        for line in range((height - 170) // 20):  # text below the toolbars
            text = lines[(w * 53 + line) % len(lines)][: width // 9]
            cmd += ["-fill", "black", "-annotate", f"+{x + 16}+{y + 175 + 20 * line}", text]
    path = os.path.join(work, "screen-2560x1440.bmp")
    run(cmd + ["-type", "TrueColor", "BMP3:" + path])
    return {"screen capture 2560×1440": path}


def make_photos(work):
    """The photographs as 24-bit bitmaps in `work`, by name."""
    sources = sorted(os.path.join(NATURE, f) for f in os.listdir(NATURE) if f.endswith(".jpg"))
    made = {}
    for name, width, height, across, down in PHOTOS:
        tile_w, tile_h = width // across, height // down
        rows = []
        for row in range(down):
            tiles = []
            for column in range(across):
                source = sources[(row * across + column + len(made)) % len(sources)]
                tiles += ["(", source, "-resize", f"{tile_w}x{tile_h}^", "-gravity", "center",
                          "-extent", f"{tile_w}x{tile_h}", ")"]
            rows += ["(", *tiles, "+append", ")"]
        path = os.path.join(work, f"photo-{width}x{height}.bmp")
        run(["convert", *rows, "-append", "-type", "TrueColor", "BMP3:" + path])
        made[name] = path
    return made


def seconds(cmd):
    start = time.perf_counter()
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True).stdout
    return time.perf_counter() - start, out


def peak_mb(cmd):
    """Peak resident memory of a command, from GNU time."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    return int(out.stderr.strip().splitlines()[-1]) / 1024


def count_of(contender, out):
    if contender.startswith("velto"):
        return int(re.search(r"Used Color\s*:\s*(\d+)", out).group(1))
    return int(out.split()[-1])


def machine():
    model = "unknown processor"
    flags = set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name") and model == "unknown processor":
                    model = line.split(":", 1)[1].strip()
                if line.startswith("flags"):
                    flags = set(line.split(":", 1)[1].split())
    except OSError:
        pass
    vector = "AVX-512 VBMI2" if "avx512_vbmi2" in flags else "AVX2" if "avx2" in flags else "SSE2"
    return f"{os.cpu_count()}-core {model} ({vector}), {platform.system()} {platform.release()}"


def chart(path, images, contenders, medians, bitset):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(12, 5))
    width = 0.8 / len(contenders)
    for c, name in enumerate(contenders):
        xs = [i + (c - (len(contenders) - 1) / 2) * width for i in range(len(images))]
        ys = [medians[(image, name)] for image in images]
        bars = ax.bar(xs, ys, width, label=name)
        for bar, image in zip(bars, images):
            ratio = medians[(image, name)] / bitset[image]
            ax.annotate(f"{ratio:.1f}×", (bar.get_x() + bar.get_width() / 2, bar.get_height()),
                        ha="center", va="bottom", fontsize=6, rotation=90,
                        xytext=(0, 2), textcoords="offset points")
    ax.set_yscale("log")
    ax.set_ylim(top=max(medians.values()) * 4) # room for the tallest bar's label
    ax.set_ylabel("seconds, end to end (log scale)")
    ax.set_xticks(range(len(images)))
    ax.set_xticklabels(images)
    ax.set_title("Distinct colors of 24-bit images (synthetic ones 8191 × 8191); "
                 "labels: × the bitset pass")
    ax.legend(fontsize=7, ncol=2)
    ax.grid(axis="y", which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--perf", default=os.path.join(os.path.dirname(ROOT), "shared", "perf"))
    ap.add_argument("--images", default=os.environ.get("PERF_DIR", "/tmp/velto-perf"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--peer-rounds", type=int, default=3)
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--no-photos", action="store_true")
    ap.add_argument("--own", action="store_true")
    ap.add_argument("--chart", default=os.path.join(ROOT, "doc", "speed.svg"))
    ap.add_argument("--compare", metavar="REV")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as work:
        velto = {kernel: build(kernel, kernels) for kernel, kernels in KERNEL_BUILDS}
        bitset = os.path.join(work, "bitset_count")
        run(["g++", "-O2", "-std=c++17", "-o", bitset,
             os.path.join(args.perf, "bitset_count.cpp")])
        run([PYTHON, os.path.join(args.perf, "make-images")], env=dict(os.environ,
                                                                        PERF_DIR=args.images))
        images = {kind: os.path.join(args.images, f"{kind}-{SIDE}x{SIDE}.bmp") for kind in KINDS}
        if not args.no_photos:
            if os.path.isdir(NATURE):
                images.update(make_photos(work))
            else:
                print(f"no photographs: {NATURE} is missing (Debian's mate-backgrounds)",
                      file=sys.stderr)
            if os.path.isdir(ICONS) and os.path.exists(FONT):
                images.update(make_screen(work))
            else:
                print(f"no screen capture: {ICONS} or {FONT} is missing (Debian's "
                      "adwaita-icon-theme and fonts-dejavu-core)", file=sys.stderr)
        if args.own:
            bmpgen = os.path.join(ROOT, "build", "speed-portable", "tools", "velto-bmpgen")
            for kind in KINDS:
                path = os.path.join(work, f"own-{kind}.bmp")
                run([bmpgen, kind, str(SIDE), str(SIDE), path, "7"])
                images["own " + kind] = path

        contenders = {f"velto /c, {k}": (lambda path, k=k: [velto[k], path, "/c"])
                      for k, _ in KERNEL_BUILDS}
        if args.compare:
            before = build_revision(args.compare, work)
            contenders.update({f"velto /c, {k}, {args.compare}":
                               (lambda path, k=k: [before[k], path, "/c"])
                               for k, _ in KERNEL_BUILDS})
        contenders["bitset pass"] = lambda path: [bitset, path]
        peers = {}
        if not args.no_peers:
            peers_py = os.path.join(args.perf, "peers.py")
            peers["numpy unique"] = lambda path: [PYTHON, peers_py, "numpy", path]
            peers["Pillow getcolors"] = lambda path: [PYTHON, peers_py, "pillow", path]
        names = list(contenders) + list(peers)

        # The peers run after the tool's rounds, not between them: their gigabytes of
        # memory, once freed, leave the next process to fault its own memory in slowly on
        # a virtual machine, and the tool has 200 MB to fault in where the bitset pass has 2.
        times = {}
        counts = {}
        # The first large process after small ones often waits for the kernel to gather
        # huge pages, from nothing to half a second, at random: an untimed run of the
        # tool takes that wait before each picture's timed runs, whose order turns each
        # round so that none always follows another.
        warm_up = contenders["velto /c, portable"]
        for group, rounds in ((contenders, args.rounds), (peers, args.peer_rounds)):
            for r in range(rounds if group else 0):
                order = list(group.items())
                order = order[r % len(order):] + order[:r % len(order)]
                for image, path in images.items():
                    if group is contenders:
                        seconds(warm_up(path))
                    for name, make in order:
                        t, out = seconds(make(path))
                        times.setdefault((image, name), []).append(t)
                        counts.setdefault(image, set()).add(count_of(name, out))
                        print(f"round {r + 1}: {image}: {name}: {t:.3f} s", file=sys.stderr,
                              flush=True)
        for image, found in counts.items():
            if len(found) != 1:
                sys.exit(f"{image}: the contenders disagree on the count: {sorted(found)}")

        medians = {key: statistics.median(ts) for key, ts in times.items()}
        base = {image: medians[(image, "bitset pass")] for image in images}
        memory = {image: peak_mb(contenders["velto /c, portable"](path))
                  for image, path in images.items()}

        # The build with every kernel runs the one a run chooses on this processor; any
        # picture on which it is more than 5% slower than another kernel's build is marked.
        chosen = f"velto /c, {KERNEL_BUILDS[0][0]}"
        slower = {}
        for image in images:
            for kernel, _ in KERNEL_BUILDS[1:]:
                other = medians[(image, f"velto /c, {kernel}")]
                if medians[(image, chosen)] > 1.05 * other:
                    slower.setdefault(image, []).append(
                        f"{kernel} by {medians[(image, chosen)] / other - 1:.0%}")

        print(f"Machine: {machine()}; medians of {args.rounds} interleaved rounds"
              + (f", then {args.peer_rounds} of the peers" if peers else "") + ".\n")
        print("| image | " + " | ".join(names) + " | velto peak memory |")
        print("|---|" + "---|" * (len(names) + 1))
        for image in images:
            colors = next(iter(counts[image]))
            cells = [f"{image} ({colors:,} colors)"]
            for name in names:
                t = medians[(image, name)]
                # Three significant digits: the small photographs take tens of ms.
                shown = f"{t:#.3g} s" if t < 1 else f"{t:.2f} s"
                mark = " †" if name == chosen and image in slower else ""
                cells.append(shown if name == "bitset pass" else
                             f"{shown} ({t / base[image]:.1f}×){mark}")
            cells.append(f"{memory[image]:.0f} MB")
            print("| " + " | ".join(cells) + " |", flush=True)
        print("\n† the kernel a run chooses here, more than 5% slower than another: " +
              "; ".join(f"{image}: {', '.join(by)}" for image, by in slower.items())
              if slower else "\nThe kernel a run chooses here is within 5% of the fastest "
              "path on every picture.")
        if args.chart:
            drawn = [n for n in names
                     if n != "bitset pass" and not (args.compare and n.endswith(args.compare))]
            chart(args.chart, list(images), drawn, medians, base)
            print(f"\nChart: {os.path.relpath(args.chart, ROOT)}", file=sys.stderr)


if __name__ == "__main__":
    main()
