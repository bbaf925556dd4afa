#!/usr/bin/env python3
"""Measures -filesize against fixed budgets on natural-looking clips.

Clips (3 s, 30 frames/s) are made with ImageMagick and ffmpeg from ImageMagick's
built-in pictures and a seeded plasma: a pan across one picture, a cut to a zoom
into the plasma, a cut to a third picture that fades out; 512x256 and 640x480, with
and without sound. For each clip, size (0.5, 1 and 1.6 times the file the default
budgets give) and quality level it reports where the sized file lands, its RGB
PSNR against a fixed-budget file bisected (-io10k/-po10k at 3:1) to the same size
within 1%, and the time of the sized run against one fixed encode of the same
budgets, with a cold cache (no cache, no .cbr file) and a warm one (both left by
the run before).

The quality runs go side by side (--jobs); the timed runs go one at a time after
them, each the median of three, so run it on an idle machine.

usage: rate_control_bench.py CINEQUANT WORKDIR [--quick] [--budgets] [--jobs N]
"""
import os
import re
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

CQ, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
QUICK = "--quick" in sys.argv
JOBS = int(sys.argv[sys.argv.index("--jobs") + 1]) if "--jobs" in sys.argv else 1
LEVELS = (0, 1, 2)
SIZES = (0.5, 1.0) if QUICK else (0.5, 1.0, 1.6)
TIMED_RUNS = 3
os.makedirs(WORK, exist_ok=True)


def sh(cmd):
    subprocess.run(cmd, shell=True, check=True, cwd=WORK, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_sources():
    if not os.path.exists(os.path.join(WORK, "wizard.png")):
        sh("convert wizard: -resize 1600x1200! wizard.png")
        sh("convert rose: -resize 1600x1200! rose.png")
        sh("convert -seed 7 -size 1600x1200 plasma:fractal plasma.png")


def make_clip(w, h, sound):
    name = f"clip{w}x{h}{'s' if sound else ''}.avi"
    if os.path.exists(os.path.join(WORK, name)):
        return name
    f = (f"[0:v]scale=1600:1200,crop={w}:{h}:x='t*300':y='200+t*60',trim=duration=1,setpts=PTS-STARTPTS[a];"
         f"[1:v]scale=1600:1200,zoompan=z='1+on*0.02':d=30:s={w}x{h}:fps=30,trim=duration=1,setpts=PTS-STARTPTS[b];"
         f"[2:v]scale={w}:{h},trim=duration=1,setpts=PTS-STARTPTS,fade=t=out:st=0.4:d=0.6[c];"
         f"[a][b][c]concat=n=3:v=1:a=0,fps=30,format=bgr24[v]")
    audio = ("-f lavfi -i 'sine=frequency=330:sample_rate=22050:duration=3' " if sound else "")
    amap = "-map 3:a -c:a pcm_s16le -ac 2" if sound else ""
    sh(f"ffmpeg -y -loop 1 -framerate 30 -t 1 -i wizard.png -loop 1 -framerate 30 -t 1 -i plasma.png "
       f"-loop 1 -framerate 30 -t 1 -i rose.png {audio}-filter_complex \"{f}\" -map '[v]' {amap} "
       f"-c:v rawvideo -frames:v 90 {name}")
    return name


def encode(clip, out, args, warm=False):
    """One run into `out`, its cache beside it (removed first unless warm)."""
    cache = os.path.join(WORK, out + ".cbc")
    if not warm:
        for stale in (cache, os.path.join(WORK, out + ".cbr")):
            if os.path.exists(stale):
                os.remove(stale)
    start = time.monotonic()
    r = subprocess.run([CQ, "-psnr", "-threads", "2", "-cache", cache] + args + [clip, "-o", out],
                       cwd=WORK, capture_output=True, text=True)
    seconds = time.monotonic() - start
    if r.returncode != 0:
        raise RuntimeError(r.stdout)
    m = re.search(r"overall ([\d.]+) dB, worst ([\d.]+) dB", r.stdout)
    return {"size": os.path.getsize(os.path.join(WORK, out)), "psnr": float(m.group(1)), "worst": float(m.group(2)),
            "seconds": seconds, "out": r.stdout}


def fixed_args(q, scale):
    return ["-quality", str(q), "-io10k", str(max(1, round(600 * scale))), "-po10k", str(max(1, round(200 * scale)))]


def sized_args(q, target):
    return ["-quality", str(q), "-filesize", str(target)]


def bisect_fixed(clip, q, size, out):
    """A fixed-budget encode within 1% of `size` (secant steps on log size, then halving)."""
    lo, hi = None, None
    scale = 1.0
    best = None
    for _ in range(12):
        r = encode(clip, out, fixed_args(q, scale))
        err = r["size"] / size - 1
        if best is None or abs(err) < abs(best[1]["size"] / size - 1):
            best = (scale, r)
        if abs(err) <= 0.01:
            return scale, r
        if err > 0:
            hi = (scale, r["size"])
        else:
            lo = (scale, r["size"])
        if lo and hi:
            scale = (lo[0] + hi[0]) / 2
        else:
            scale *= (size / r["size"]) ** 1.2
    return best


def frame_sizes(path):
    """Bytes of every frame (codebook and quad-VQ chunks, headers included)."""
    data = open(os.path.join(WORK, path), "rb").read()
    at, frames, pending = 8, [], 0
    while at + 8 <= len(data):
        cid = int.from_bytes(data[at:at + 2], "little")
        size = int.from_bytes(data[at + 2:at + 6], "little")
        if cid == 0x1002:
            pending = 8 + size
        elif cid == 0x1011:
            frames.append(pending + 8 + size)
            pending = 0
        at += 8 + size
    return frames


def budget_table(clip, q, target):
    """Per-frame bytes of a sized run and of the fixed run of the same size."""
    encode(clip, "sized.RoQ", sized_args(q, target))
    sized = frame_sizes("sized.RoQ")
    bisect_fixed(clip, q, os.path.getsize(os.path.join(WORK, "sized.RoQ")), "fixed.RoQ")
    fixed_frames = frame_sizes("fixed.RoQ")
    print(f"\nPer-frame bytes, {clip}, level {q}, -filesize {target} (cuts at frames 30 and 60):")
    print("| frames | sized run | fixed budgets |")
    print("|---|---|---|")
    for i in range(0, len(sized), 5):
        print(f"| {i}-{i + 4} | {' '.join(str(b) for b in sized[i:i + 5])} | "
              f"{' '.join(str(b) for b in fixed_frames[i:i + 5])} |")


def measure_quality(job):
    """The sized file and, without sound, the fixed file bisected to its size."""
    clip, label, sound, q, target, tag = job
    sized = encode(clip, f"sized{tag}.RoQ", sized_args(q, target))
    row = {"clip": label, "q": q, "target": target, "size": sized["size"], "psnr": sized["psnr"],
           "worst": sized["worst"], "file": clip}
    if not sound:
        scale, f = bisect_fixed(clip, q, sized["size"], f"fixed{tag}.RoQ")
        row.update({"scale": scale, "f_size": f["size"], "f_psnr": f["psnr"], "f_worst": f["worst"]})
    return row


def median_seconds(clip, out, args):
    """Median wall time of a cold run and of a warm run after it."""
    cold, warm = [], []
    for _ in range(TIMED_RUNS):
        cold.append(encode(clip, out, args)["seconds"])
        warm.append(encode(clip, out, args, warm=True)["seconds"])
    return statistics.median(cold), statistics.median(warm)


def measure_time(row):
    clip = row["file"]
    row["t_cold"], row["t_warm"] = median_seconds(clip, "sized.RoQ", sized_args(row["q"], row["target"]))
    if "scale" in row:
        row["f_cold"], row["f_warm"] = median_seconds(clip, "fixed.RoQ", fixed_args(row["q"], row["scale"]))


def print_table(rows):
    print("| clip | level | SIZE | file | % of SIZE | PSNR sized / fixed (dB) | gain | worst sized / fixed | "
          "time cold / warm (x one fixed encode) |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        landed = 100.0 * r["size"] / r["target"]
        if "f_psnr" in r:
            q = (f"{r['psnr']:.2f} / {r['f_psnr']:.2f} | {r['psnr'] - r['f_psnr']:+.2f} | "
                 f"{r['worst']:.2f} / {r['f_worst']:.2f} | {r['t_cold'] / r['f_cold']:.2f}x / "
                 f"{r['t_warm'] / r['f_warm']:.2f}x")
        else:
            q = f"{r['psnr']:.2f} / - | - | {r['worst']:.2f} / - | {r['t_cold']:.1f} s / {r['t_warm']:.1f} s"
        print(f"| {r['clip']} | {r['q']} | {r['target']} | {r['size']} | {landed:.1f} | {q} |")


def main():
    make_sources()
    if "--budgets" in sys.argv:
        clip = make_clip(512, 256, False)
        budget_table(clip, 2, int(encode(clip, "fixed.RoQ", fixed_args(0, 1.0))["size"] * 0.6))
        return
    jobs = []
    for (w, h) in ((512, 256), (640, 480)):
        for sound in (False, True):
            clip = make_clip(w, h, sound)
            default = encode(clip, "default.RoQ", fixed_args(0, 1.0))["size"]
            for frac in SIZES:
                for q in LEVELS:
                    jobs.append((clip, f"{w}x{h}{' +sound' if sound else ''}", sound, q, int(default * frac),
                                 f"-{len(jobs)}"))
    with ThreadPoolExecutor(JOBS) as pool:
        rows = list(pool.map(measure_quality, jobs))
    for row in rows:
        measure_time(row)
        print({k: v for k, v in row.items() if k != "file"}, flush=True)
    print()
    print_table(rows)


main()
