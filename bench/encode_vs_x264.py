#!/usr/bin/env python3
"""Rate-distortion, rate control and speed of our encoder against x264.

A benchmark, never a test: it always exits 0. It needs ffmpeg and x264 on the PATH, the shared
sources and streams (../shared next to this tree) and a Release build of zxhost, which it makes
or brings up to date in --build (default build/release). Results go to --out (default
<build>/bench-results), never into the source tree: a markdown table on standard output and a
CSV there.

--rates (rate control; the default sources are camera content: foreman, 352x288 at 25 frames/s,
and the 1280x720 camera stream of the shared corpus decoded by FFmpeg, --frames pictures of
each, or any y4m given on the command line with --targets): per source and target bit rate,
x264 --preset medium and --preset veryfast (--tune psnr, two-pass ABR, one thread) and ours
(the compressor road's default usage at --bitrate, one pass and --passes; the library road's
fast path with model C, the default path with model A, and three planned passes), each with
the rate it reached, its error, PSNR-Y and the difference from each x264 preset, CPU time and
whether zxhost said the target lies beyond what it can reach; then per source and encoder the
BD-rate (PSNR-Y and PSNR-YUV 6:1:1) and BD-PSNR against x264 medium and veryfast over the
targets.

Without --rates (fixed QPs): for each source (the synthetic shared sources looped to 300
frames by FFmpeg, or as they are with --frames 30, or any y4m given on the command line)
x264 --preset medium and --preset veryfast two-pass ABR at the source's rate points, and ours
on the default path ("-37 1 -06 2 -32 3") at fixed QPs, with one thread ("-35 1") and with
automatic threads; per source the BD-rate and BD-PSNR of each of our configurations against
x264 medium and the speed ratio against x264 veryfast (frames per second, averaged over the
points).

--camera (where the bits go, fixed QPs on camera content: the 1280x720 and 1920x1080 camera
streams of the shared corpus decoded by FFmpeg, --frames pictures of each, default 30, or any
y4m given on the command line): x264 --preset medium --tune psnr --qp Q (and veryfast), ours on
the library road at its defaults (--qp Q) and with --high --cabac --refs 4 --bframes 2, plus any
--config LABEL=FLAGS (zxhost's flags, or x264's after 'x264:'); at QP 22/27/32/37 (--qps).
Per source: the BD-rate (PSNR-Y, piecewise cubic Hermite interpolation of log rate over PSNR)
against x264 medium and veryfast; then at the second QP (27) where the bits go: bits and QP per
picture type, macroblock types and skips (from FFmpeg's -debug mb_type of each stream, the same
reading for both encoders), the mean and spread of the coded macroblock QPs (-debug qp), and for
x264 its own split of residual against motion-and-mode bits (its first-pass statistics; our
stream has no such split and no tool here reads one from it).

usage: bench/encode_vs_x264.py [--build DIR] [--out DIR] [--frames N] [--parallel N]
                               [--rates [--targets a,b,c,d]] [--qps 22,26,30,34,38]
                               [--camera [--config LABEL=FLAGS ...]]
                               [--words "..."] [--no-threads] [--jobs 4] [y4m ...]
"""
import argparse
import concurrent.futures
import csv
import math
import os
import re
import resource
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARED = os.path.join(ROOT, "..", "shared")
SOURCES = os.path.join(SHARED, "sources")
CAMERA_STREAM = os.path.join(SHARED, "streams", "camera_720p_cabac.264")
# Fixed-QP mode: kbit/s at 25 frames/s, chosen so that x264 medium spans a useful PSNR range.
RATES = {"mandel": [200, 400, 800, 1600], "pattern": [100, 200, 400, 800],
         "life": [3000, 6000, 9000, 12000]}
TARGETS = "targets: BD-rate <= +5 % against x264 medium at x264 veryfast's speed"
# Rate mode: the target bit rates (kbit/s) of the camera content.
RATE_TARGETS = {"foreman": [200, 400, 800, 1600], "camera720": [300, 600, 1000, 2000]}
# Ours in rate mode: (label, road, words or None, passes). The compressor road takes --bitrate.
RATE_CONFIGS = [
    ("ours compressor", "compressor", None, False),
    ("ours compressor 2-pass", "compressor", None, True),
    ("ours fast model C", "library", "-160 -30 2", False),
    ("ours default model A", "library", "-37 1 -06 2 -32 3 -30 1", False),
    ("ours 3 passes", "library", "-160 -10 3", True),
]
X264_PRESETS = ("medium", "veryfast")


def write_csv(out_dir, prefix, rows):
    """Writes rows under out_dir as PREFIX_<time>.csv; returns the path."""
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "%s_%s.csv" % (prefix, time.strftime("%Y%m%d_%H%M%S")))
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0].keys()) if rows else ["source"])
        w.writeheader()
        w.writerows(rows)
    return path


def run(cmd):
    """Runs a command; (ok, wall seconds, CPU seconds of the children)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if r.returncode != 0:
        sys.stderr.write("failed: %s\n%s\n" % (" ".join(cmd), r.stderr.decode()[-400:]))
    return r.returncode == 0, wall, cpu


def run_own(cmd):
    """As run, with the CPU time of this child alone (safe with other encodes running) and what
    it printed (standard output, then standard error, where zxhost writes its summary)."""
    t0 = time.monotonic()
    with tempfile.TemporaryFile() as out:
        p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.PIPE)
        err = p.stderr.read()
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        printed = out.read().decode(errors="replace") + err.decode(errors="replace")
    wall = time.monotonic() - t0
    if p.returncode != 0:
        sys.stderr.write("failed: %s\n%s\n" % (" ".join(cmd), err.decode()[-400:]))
    return p.returncode == 0, wall, usage.ru_utime + usage.ru_stime, printed


def y4m_info(path):
    """(frames, frames per second) of a planar 4:2:0 y4m file."""
    with open(path, "rb") as f:
        header = f.readline().decode(errors="replace")
    w = re.search(r" W(\d+)", header)
    h = re.search(r" H(\d+)", header)
    m = re.search(r" F(\d+):(\d+)", header)
    fps = int(m.group(1)) / int(m.group(2)) if m and int(m.group(2)) else 25.0
    if not (w and h):
        return 0, fps
    frame = int(w.group(1)) * int(h.group(1)) * 3 // 2 + len(b"FRAME\n")
    return (os.path.getsize(path) - len(header.encode())) // frame, fps


def psnr(stream, source, frames):
    """(PSNR-Y, PSNR-YUV 6:1:1) of FFmpeg's decoding against the source, pictures paired by
    their index (a raw stream has no time stamps of its own)."""
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "info", "-i", stream, "-i", source,
                        "-lavfi", "[0:v]setpts=N/(25*TB)[a];[1:v]setpts=N/(25*TB)[b];[a][b]psnr",
                        "-frames:v", str(frames), "-f", "null", "-"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    m = re.findall(r"PSNR y:([0-9.inf]+) u:([0-9.inf]+) v:([0-9.inf]+)", r.stderr.decode())
    if not m:
        return None, None
    y, u, v = (float(x) for x in m[-1])
    return y, (6 * y + u + v) / 8


def fit3(xs, ys):
    """Least-squares cubic a0 + a1 x + a2 x^2 + a3 x^3 by Gaussian elimination."""
    n = 4
    a = [[sum(x ** (i + j) for x in xs) for j in range(n)] for i in range(n)]
    b = [sum(y * x ** i for x, y in zip(xs, ys)) for i in range(n)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(a[r][c]))
        a[c], a[p] = a[p], a[c]
        b[c], b[p] = b[p], b[c]
        if abs(a[c][c]) < 1e-12:
            return None
        for r in range(c + 1, n):
            f = a[r][c] / a[c][c]
            for k in range(c, n):
                a[r][k] -= f * a[c][k]
            b[r] -= f * b[c]
    coef = [0.0] * n
    for r in range(n - 1, -1, -1):
        coef[r] = (b[r] - sum(a[r][k] * coef[k] for k in range(r + 1, n))) / a[r][r]
    return coef


def integral(coef, lo, hi):
    def prim(x):
        return sum(c * x ** (i + 1) / (i + 1) for i, c in enumerate(coef))
    return prim(hi) - prim(lo)


def bd_rate(ref, test):
    """Bjontegaard rate difference (%) of test against ref; points are (rate, psnr)."""
    if len(ref) < 4 or len(test) < 4:
        return None
    lo = max(min(p for _, p in ref), min(p for _, p in test))
    hi = min(max(p for _, p in ref), max(p for _, p in test))
    if hi <= lo:
        return None
    cr = fit3([p for _, p in ref], [math.log10(r) for r, _ in ref])
    ct = fit3([p for _, p in test], [math.log10(r) for r, _ in test])
    if cr is None or ct is None:
        return None
    d = (integral(ct, lo, hi) - integral(cr, lo, hi)) / (hi - lo)
    return (10 ** d - 1) * 100


def bd_psnr(ref, test):
    if len(ref) < 4 or len(test) < 4:
        return None
    lo = max(min(math.log10(r) for r, _ in ref), min(math.log10(r) for r, _ in test))
    hi = min(max(math.log10(r) for r, _ in ref), max(math.log10(r) for r, _ in test))
    if hi <= lo:
        return None
    cr = fit3([math.log10(r) for r, _ in ref], [p for _, p in ref])
    ct = fit3([math.log10(r) for r, _ in test], [p for _, p in test])
    if cr is None or ct is None:
        return None
    return (integral(ct, lo, hi) - integral(cr, lo, hi)) / (hi - lo)


def rate_sources(args, tmp):
    """[(name, y4m, targets)] of rate mode: the command line's files, else the camera content."""
    if args.inputs:
        targets = [int(t) for t in args.targets.split(",")] if args.targets else [250, 500, 1000,
                                                                                   2000]
        return [(os.path.splitext(os.path.basename(p))[0], p, targets) for p in args.inputs]
    foreman = os.path.join(tmp, "foreman.y4m")
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
         os.path.join(SOURCES, "foreman_352x288.y4m"), "-frames:v", str(args.frames), "-strict",
         "-1", foreman])
    camera = os.path.join(tmp, "camera720.y4m")
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", CAMERA_STREAM, "-frames:v",
         str(args.frames), "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", "-strict", "-1", camera])
    return [("foreman", foreman, RATE_TARGETS["foreman"]),
            ("camera720", camera, RATE_TARGETS["camera720"])]


def rate_mode(args, zxhost, tmp):
    """Rate control against x264 medium and veryfast two-pass at the same targets."""
    jobs = []
    for name, y4m, targets in rate_sources(args, tmp):
        for rate in targets:
            for preset in X264_PRESETS:
                jobs.append((name, y4m, rate, "x264 " + preset, preset, None, False))
            for label, road, words, passes in RATE_CONFIGS:
                jobs.append((name, y4m, rate, label, road, words, passes))

    def one(job):
        name, y4m, rate, label, road, words, passes = job
        frames, fps = y4m_info(y4m)
        out = os.path.join(tmp, "%s_%d_%s.264" % (name, rate, label.replace(" ", "_")))
        note = ""
        if label.startswith("x264"):
            stats = out + ".stats"
            base = ["x264", "--quiet", "--preset", road, "--tune", "psnr", "--threads", "1",
                    "--bitrate", str(rate), "--stats", stats, "-o", out, y4m]
            ok1, w1, c1, _ = run_own(base[:1] + ["--pass", "1"] + base[1:])
            ok2, w2, c2, _ = run_own(base[:1] + ["--pass", "2"] + base[1:])
            ok, wall, cpu = ok1 and ok2, w1 + w2, c1 + c2
            for f in os.listdir(tmp):
                if f.startswith(os.path.basename(stats)):
                    os.remove(os.path.join(tmp, f))
        else:
            cmd = [zxhost, "encode", y4m, "-o", out]
            if road == "compressor":
                cmd += ["--bitrate", str(rate)]  # kbit/s
            else:
                cmd += ["--params", "%s -20 %d" % (words, rate * 1000)]
            ok, wall, cpu, printed = run_own(cmd + (["--passes"] if passes else []))
            m = re.search(r"not reached \([^)]*\): (.*)", printed)
            note = m.group(1) if m else ""
        if not ok:
            return None
        py, pyuv = psnr(out, y4m, frames)
        kbps = os.path.getsize(out) * 8 * fps / frames / 1000
        os.remove(out)
        return {"source": name, "rate": rate, "encoder": label, "kbps": kbps,
                "error_pct": (kbps / rate - 1) * 100, "psnr_y": py, "psnr_yuv": pyuv,
                "cpu": cpu, "wall": wall, "zxhost_note": note}

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.parallel) as pool:
        rows = [r for r in pool.map(one, jobs) if r]
    path = write_csv(args.out, "rate_vs_x264", rows)

    def find(source, rate, encoder):
        for x in rows:
            if x["source"] == source and x["rate"] == rate and x["encoder"] == encoder:
                return x
        return None

    def fmt(v, form):
        return "-" if v is None else form % v

    print("| source | target kbit/s | encoder | kbit/s | rate error | PSNR-Y | vs medium "
          "| vs veryfast | CPU s | zxhost says |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        med = find(r["source"], r["rate"], "x264 medium")
        vf = find(r["source"], r["rate"], "x264 veryfast")
        dm = r["psnr_y"] - med["psnr_y"] if med and r["psnr_y"] and med["psnr_y"] else None
        dv = r["psnr_y"] - vf["psnr_y"] if vf and r["psnr_y"] and vf["psnr_y"] else None
        print("| %s | %d | %s | %.1f | %+.1f %% | %s | %s | %s | %.1f | %s |" % (
            r["source"], r["rate"], r["encoder"], r["kbps"], r["error_pct"],
            fmt(r["psnr_y"], "%.2f"), fmt(dm, "%+.2f dB"), fmt(dv, "%+.2f dB"), r["cpu"],
            r["zxhost_note"] or "-"))
    print()
    print("| source | encoder | BD-rate Y vs medium | BD-rate YUV vs medium | BD-PSNR Y vs medium "
          "| BD-rate Y vs veryfast | CPU / medium |")
    print("|---|---|---|---|---|---|---|")
    encoders = ["x264 " + p for p in X264_PRESETS] + [c[0] for c in RATE_CONFIGS]
    for name in sorted({r["source"] for r in rows}):
        def pts(enc, key):
            return [(r["kbps"], r[key]) for r in rows
                    if r["source"] == name and r["encoder"] == enc and r[key] is not None]

        def cpu(enc):
            return sum(r["cpu"] for r in rows if r["source"] == name and r["encoder"] == enc)
        for enc in encoders:
            if not pts(enc, "psnr_y"):
                continue
            med = cpu("x264 medium")
            print("| %s | %s | %s | %s | %s | %s | %s |" % (
                name, enc,
                fmt(bd_rate(pts("x264 medium", "psnr_y"), pts(enc, "psnr_y")), "%+.1f %%"),
                fmt(bd_rate(pts("x264 medium", "psnr_yuv"), pts(enc, "psnr_yuv")), "%+.1f %%"),
                fmt(bd_psnr(pts("x264 medium", "psnr_y"), pts(enc, "psnr_y")), "%+.2f dB"),
                fmt(bd_rate(pts("x264 veryfast", "psnr_y"), pts(enc, "psnr_y")), "%+.1f %%"),
                fmt(cpu(enc) / med if med > 0 else None, "%.2f")))
    print()
    print("CSV: %s" % path)
    return 0


# Camera mode: the streams decoded to y4m, and the encoders compared at each QP.
CAMERA_STREAMS = [("camera720", "camera_720p_cabac.264"), ("camera1080", "camera_1080p_cavlc.264")]
CAMERA_CONFIGS = [
    ("x264 medium", "x264", ["--preset", "medium", "--tune", "psnr"]),
    ("x264 veryfast", "x264", ["--preset", "veryfast", "--tune", "psnr"]),
    ("ours defaults", "ours", []),
    ("ours high cabac refs4 b2", "ours", ["--high", "--cabac", "--refs", "4", "--bframes", "2"]),
]
# ffmpeg's -debug mb_type letters: the kind of a macroblock, then its partition.
MB_INTRA = set("iIAP")
MB_SKIP = set("Sdg")
MB_PARTS = {" ": "16x16", "-": "16x8", "|": "8x16", "+": "8x8"}


def pchip_slopes(xs, ys):
    """Monotone cubic Hermite slopes (Fritsch-Carlson) at each point of increasing xs."""
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    m = [0.0] * n
    for i in range(1, n - 1):
        if d[i - 1] * d[i] > 0:
            w1, w2 = 2 * h[i] + h[i - 1], h[i] + 2 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])

    def end(h0, h1, d0, d1):
        v = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1)
        if v * d0 <= 0:
            return 0.0
        if d0 * d1 <= 0 and abs(v) > 3 * abs(d0):
            return 3 * d0
        return v
    if n == 2:
        m[0] = m[1] = d[0]
    else:
        m[0] = end(h[0], h[1], d[0], d[1])
        m[-1] = end(h[-1], h[-2], d[-1], d[-2])
    return m


def pchip_integral(xs, ys, lo, hi, steps=2000):
    """Integral of the PCHIP interpolant of (xs, ys) over [lo, hi] (Simpson on a fine grid)."""
    m = pchip_slopes(xs, ys)

    def at(x):
        i = 0
        while i < len(xs) - 2 and x > xs[i + 1]:
            i += 1
        hh = xs[i + 1] - xs[i]
        t = (x - xs[i]) / hh
        return ((2 * t ** 3 - 3 * t ** 2 + 1) * ys[i] + (t ** 3 - 2 * t ** 2 + t) * hh * m[i]
                + (-2 * t ** 3 + 3 * t ** 2) * ys[i + 1] + (t ** 3 - t ** 2) * hh * m[i + 1])
    step = (hi - lo) / steps
    total = at(lo) + at(hi)
    for k in range(1, steps):
        total += (4 if k % 2 else 2) * at(lo + k * step)
    return total * step / 3


def bd_rate_pchip(ref, test):
    """BD-rate (%) of test against ref, points (rate, psnr), log rate interpolated over PSNR."""
    def curve(points):
        pts = sorted((p, math.log10(r)) for r, p in points)
        return [p for p, _ in pts], [lr for _, lr in pts]
    if len(ref) < 2 or len(test) < 2:
        return None
    rx, ry = curve(ref)
    tx, ty = curve(test)
    if any(b <= a for a, b in zip(rx, rx[1:])) or any(b <= a for a, b in zip(tx, tx[1:])):
        return None
    lo, hi = max(rx[0], tx[0]), min(rx[-1], tx[-1])
    if hi <= lo:
        return None
    d = (pchip_integral(tx, ty, lo, hi) - pchip_integral(rx, ry, lo, hi)) / (hi - lo)
    return (10 ** d - 1) * 100


def camera_sources(args, tmp):
    if args.inputs:
        return [(os.path.splitext(os.path.basename(p))[0], p) for p in args.inputs]
    out = []
    for name, stream in CAMERA_STREAMS:
        y4m = os.path.join(tmp, name + ".y4m")
        ok, _, _ = run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                        os.path.join(SHARED, "streams", stream), "-frames:v", str(args.frames),
                        "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", "-strict", "-1", y4m])
        if ok:
            out.append((name, y4m))
    return out


def ffmpeg_debug(stream, what):
    """[(picture type, [rows of the per-macroblock text])] of FFmpeg's -debug WHAT.

    FFmpeg's stream probing decodes the first pictures with a decoder instance of its own,
    which prints the same lines: only the instance that decodes the whole stream (the last
    to start a picture) counts."""
    r = subprocess.run(["ffmpeg", "-nostdin", "-threads", "1", "-debug", what, "-i", stream,
                        "-f", "null", "-"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    pics, current = {}, None
    for line in r.stderr.decode(errors="replace").splitlines():
        m = re.match(r"\[h264 @ (0x[0-9a-f]+)\] (.+)$", line)
        if not m:
            continue
        decoder, text = m.groups()
        f = re.search(r"New frame, type: (\w)", text)
        if f:
            pics.setdefault(decoder, []).append((f.group(1), []))
            current = decoder
        elif decoder == current and not re.search(r"[a-z]{4}", text):
            pics[decoder][-1][1].append(text)
    return pics.get(current, [])


def mb_census(stream):
    """Per picture type: macroblocks, and percentages intra / skip / direct / each partition /
    bi-predicted (of the inter ones), read from FFmpeg's -debug mb_type."""
    counts = {}
    for ptype, rows in ffmpeg_debug(stream, "mb_type"):
        c = counts.setdefault(ptype, {"mbs": 0, "intra": 0, "skip": 0, "direct": 0, "bi": 0,
                                      "16x16": 0, "16x8": 0, "8x16": 0, "8x8": 0})
        for row in rows:
            for i in range(0, len(row) - 1, 3):
                kind, part = row[i], row[i + 1]
                c["mbs"] += 1
                if kind in MB_INTRA:
                    c["intra"] += 1
                elif kind in MB_SKIP:
                    c["skip"] += 1
                elif kind == "D":
                    c["direct"] += 1
                else:
                    c[MB_PARTS.get(part, "8x8")] += 1
                    c["bi"] += kind == "X"
    return counts


def mb_qp_spread(stream):
    """Per picture type: (mean, standard deviation) of the coded macroblock QPs (-debug qp)."""
    qps = {}
    for ptype, rows in ffmpeg_debug(stream, "qp"):
        for row in rows:
            if re.fullmatch(r"\d+", row):
                qps.setdefault(ptype, []).extend(int(row[i:i + 2]) for i in range(0, len(row), 2))
    out = {}
    for t, v in qps.items():
        mean = sum(v) / len(v)
        out[t] = (mean, math.sqrt(sum((q - mean) ** 2 for q in v) / len(v)))
    return out


def picture_bits(kind, side):
    """Per picture type: [pictures, bits, QP sum, residual bits, motion bits] from our --stats
    file or x264's first-pass statistics (residual 'tex', motion and modes 'mv')."""
    types = {}
    with open(side) as f:
        for line in f:
            if kind == "ours":
                w = line.split("\t")
                if not w[0].isdigit():
                    continue
                # Slice types 0/5 P, 1/6 B, 2/7 I.
                t = {0: "P", 1: "B", 2: "I"}.get(int(w[2]) % 5, "?")
                qp, bits, tex, mv = int(w[5]), int(w[6]), None, None
            else:
                m = re.search(r"type:(\w).*? q:([0-9.]+).*? tex:(\d+) mv:(\d+) misc:(\d+)", line)
                if not m:
                    continue
                t, qp = m.group(1).upper(), float(m.group(2))
                tex, mv = int(m.group(3)), int(m.group(4))
                bits = tex + mv + int(m.group(5))
            e = types.setdefault(t, [0, 0, 0.0, 0, 0])
            e[0] += 1
            e[1] += bits
            e[2] += qp
            if tex is not None:
                e[3] += tex
                e[4] += mv
    return types


def camera_mode(args, zxhost, tmp):
    """BD-rate at fixed QPs on camera content, and at the middle QP where the bits go."""
    configs = list(CAMERA_CONFIGS)
    for c in args.config or []:
        label, _, flags = c.partition("=")
        kind = "x264" if flags.startswith("x264:") else "ours"
        configs.append((label, kind, shlex.split(flags[5:] if kind == "x264" else flags)))
    qps = [int(q) for q in args.qps.split(",")]
    mid = qps[len(qps) // 2] if len(qps) % 2 else qps[len(qps) // 2 - 1]
    sources = camera_sources(args, tmp)
    jobs = [(n, y, q, c) for n, y in sources for c in configs for q in qps]

    def one(job):
        name, y4m, qp, (label, kind, flags) = job
        frames, fps = y4m_info(y4m)
        tag = "%s_%d_%s" % (name, qp, re.sub(r"\W+", "_", label))
        out = os.path.join(tmp, tag + ".264")
        side = os.path.join(tmp, tag + ".stats")
        if kind == "x264":
            # A first pass with its full settings writes the per-picture statistics.
            cmd = ["x264", "--quiet", "--threads", "1", "--qp", str(qp), "--pass", "1",
                   "--slow-firstpass", "--stats", side] + flags + ["-o", out, y4m]
        else:
            cmd = [zxhost, "encode", y4m, "-o", out, "--road", "library", "--qp", str(qp),
                   "--stats", side] + flags
        ok, wall, cpu, _ = run_own(cmd)
        if not ok:
            return None
        py, _ = psnr(out, y4m, frames)
        row = {"source": name, "encoder": label, "qp": qp,
               "kbps": os.path.getsize(out) * 8 * fps / frames / 1000, "psnr_y": py, "cpu": cpu}
        if qp == mid:
            row["types"] = picture_bits(kind, side)
            row["mbs"] = mb_census(out)
            row["qp_spread"] = mb_qp_spread(out)
        for f in os.listdir(tmp):
            if f.startswith(tag + "."):  # the stream, the statistics and x264's side files
                os.remove(os.path.join(tmp, f))
        return row

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.parallel) as pool:
        rows = [r for r in pool.map(one, jobs) if r]
    path = write_csv(args.out, "camera_vs_x264",
                     [{k: v for k, v in r.items() if k not in ("types", "mbs", "qp_spread")}
                      for r in rows])

    def fmt(v, form):
        return "-" if v is None else form % v

    print("| source | encoder | " + " | ".join("QP %d kbit/s, PSNR-Y" % q for q in qps)
          + " | BD-rate Y vs medium | BD-rate Y vs veryfast | CPU s |")
    print("|---|---|" + "---|" * len(qps) + "---|---|---|")
    for name, _ in sources:
        def pts(enc):
            return [(r["kbps"], r["psnr_y"]) for r in rows
                    if r["source"] == name and r["encoder"] == enc and r["psnr_y"] is not None]
        for label, _, _ in configs:
            mine = {r["qp"]: r for r in rows if r["source"] == name and r["encoder"] == label}
            if not mine:
                continue
            cells = ["%.0f, %s" % (mine[q]["kbps"], fmt(mine[q]["psnr_y"], "%.2f"))
                     if q in mine else "-" for q in qps]
            print("| %s | %s | %s | %s | %s | %.1f |" % (
                name, label, " | ".join(cells),
                fmt(bd_rate_pchip(pts("x264 medium"), pts(label)), "%+.1f %%"),
                fmt(bd_rate_pchip(pts("x264 veryfast"), pts(label)), "%+.1f %%"),
                sum(r["cpu"] for r in mine.values())))
    print()
    print("At QP %d. Per picture type: pictures, kbit per picture, mean QP coded (per picture; "
          "per macroblock mean and spread from the stream), residual / motion-and-mode share "
          "(x264's own statistics); macroblocks: intra, skip, direct, then the inter ones by "
          "partition and the bi-predicted share." % mid)
    print()
    print("| source | encoder | type | pictures | kbit/picture | QP asked-coded | mb QP mean, sd "
          "| residual / motion | intra | skip | direct | 16x16 | 16x8 | 8x16 | 8x8 | bi |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        if "types" not in r:
            continue
        for t in ("I", "P", "B"):
            e = r["types"].get(t)
            if not e:
                continue
            mb = r["mbs"].get(t, {})
            n = mb.get("mbs", 0) or 1
            inter = sum(mb.get(k, 0) for k in ("16x16", "16x8", "8x16", "8x8")) or 1
            spread = r["qp_spread"].get(t)
            split = ("%.0f / %.0f %%" % (100.0 * e[3] / e[1], 100.0 * e[4] / e[1])
                     if e[3] + e[4] and e[1] else "-")
            print("| %s | %s | %s | %d | %.1f | %d-%.2f | %s | %s | %s | %s | %s |" % (
                r["source"], r["encoder"], t, e[0], e[1] / e[0] / 1000, mid, e[2] / e[0],
                "-" if spread is None else "%.2f, %.2f" % spread, split,
                " | ".join("%.1f" % (100.0 * mb.get(k, 0) / n)
                           for k in ("intra", "skip", "direct")),
                " | ".join("%.1f" % (100.0 * mb.get(k, 0) / inter)
                           for k in ("16x16", "16x8", "8x16", "8x8")),
                "%.1f" % (100.0 * mb.get("bi", 0) / inter)))
    print()
    print("CSV: %s" % path)
    return 0


def main():
    ap = argparse.ArgumentParser(usage=__doc__.split("usage: ")[1].strip())
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"),
                    help="the Release build tree that holds zxhost")
    ap.add_argument("--out", default=None, help="results folder (default <build>/bench-results)")
    ap.add_argument("--frames", type=int, default=None,
                    help="pictures: rate mode 60 of each source; fixed QPs 300 (30: unlooped)")
    ap.add_argument("--qps", default="22,26,30,34,38")
    ap.add_argument("--words", default="-37 1 -06 2 -32 3")
    ap.add_argument("--no-threads", action="store_true", help="skip the automatic-thread runs")
    ap.add_argument("--jobs", type=int, default=4, help="build parallelism")
    ap.add_argument("--rates", action="store_true", help="rate control against x264 two-pass")
    ap.add_argument("--targets", default=None, help="rate mode: kbit/s for the given y4m files")
    ap.add_argument("--parallel", type=int, default=4,
                    help="encodes at once with --rates and --camera")
    ap.add_argument("--camera", action="store_true",
                    help="fixed QPs on camera content: BD-rate and where the bits go")
    ap.add_argument("--config", action="append",
                    help="camera mode: another configuration, LABEL=ZXHOST FLAGS or "
                         "LABEL=x264:FLAGS")
    ap.add_argument("inputs", nargs="*")
    args = ap.parse_args()
    if args.camera and args.qps == "22,26,30,34,38":
        args.qps = "22,27,32,37"
    if args.frames is None:
        args.frames = 60 if args.rates else 30 if args.camera else 300
    build = os.path.abspath(args.build)
    args.out = os.path.abspath(args.out or os.path.join(build, "bench-results"))
    for tool in ("ffmpeg", "x264"):
        if not shutil.which(tool):
            print("missing %s: nothing measured" % tool)
            return 0
    zxhost = os.path.join(build, "tools", "zxhost")
    ok, _, _ = run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release"])
    ok = ok and run(["cmake", "--build", build, "-j", str(args.jobs), "--target", "zxhost"])[0]
    if not ok:
        print("build failed: nothing measured")
        return 0
    tmp = tempfile.mkdtemp()
    try:
        if args.rates:
            return rate_mode(args, zxhost, tmp)
        if args.camera:
            return camera_mode(args, zxhost, tmp)
        return fixed_qp_mode(args, zxhost, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def fixed_qp_mode(args, zxhost, tmp):
    rows = []
    inputs = args.inputs or [os.path.join(SOURCES, s + "_352x288.y4m")
                             for s in ("mandel", "pattern", "life")]
    for src in inputs:
        name = os.path.basename(src).split("_")[0]
        y4m = src
        if args.frames > 30 and not args.inputs:
            y4m = os.path.join(tmp, name + "_x10.y4m")
            loops = (args.frames + 29) // 30 - 1
            run(["ffmpeg", "-v", "error", "-y", "-i", src, "-vf",
                 "loop=loop=%d:size=30:start=0" % loops, "-strict", "-1", y4m])
        frames, fps = y4m_info(y4m)
        out = os.path.join(tmp, "out.264")
        for preset in X264_PRESETS:
            for rate in RATES.get(name, [250, 500, 1000, 2000]):
                stats = os.path.join(tmp, "x264.stats")
                base = ["x264", "--quiet", "--preset", preset, "--tune", "psnr", "--threads", "1",
                        "--bitrate", str(rate), "--stats", stats, "-o", out, y4m]
                ok1, w1, c1 = run(base[:1] + ["--pass", "1"] + base[1:])
                ok2, w2, c2 = run(base[:1] + ["--pass", "2"] + base[1:])
                if not (ok1 and ok2):
                    continue
                py, pyuv = psnr(out, y4m, frames)
                rows.append({"source": name, "encoder": "x264-" + preset, "point": rate,
                             "kbps": os.path.getsize(out) * 8 * fps / frames / 1000,
                             "psnr_y": py, "psnr_yuv": pyuv, "wall": w1 + w2, "cpu": c1 + c2,
                             "fps": frames / (w1 + w2)})
        threads = [("ours-1t", ["--threads", "1"], "-35 1")]
        if not args.no_threads:
            threads.append(("ours-auto", [], ""))
        for label, flags, extra in threads:
            for qp in (int(q) for q in args.qps.split(",")):
                words = "%s %s -08 %d" % (args.words, extra, qp)
                ok, wall, cpu = run([zxhost, "encode", y4m, "-o", out, "--params", words] + flags)
                if not ok:
                    continue
                py, pyuv = psnr(out, y4m, frames)
                rows.append({"source": name, "encoder": label, "point": qp,
                             "kbps": os.path.getsize(out) * 8 * fps / frames / 1000,
                             "psnr_y": py, "psnr_yuv": pyuv, "wall": wall, "cpu": cpu,
                             "fps": frames / wall})

    path = write_csv(args.out, "encode_vs_x264", rows)

    print("| source | encoder | BD-rate Y vs medium | BD-rate YUV | BD-PSNR Y | fps | speed / veryfast |")
    print("|---|---|---|---|---|---|---|")
    for name in sorted({r["source"] for r in rows}):
        def pts(enc, key):
            return [(r["kbps"], r[key]) for r in rows
                    if r["source"] == name and r["encoder"] == enc and r[key] is not None]

        def fps_of(enc):
            v = [r["fps"] for r in rows if r["source"] == name and r["encoder"] == enc]
            return sum(v) / len(v) if v else None
        vf = fps_of("x264-veryfast")
        for enc in ("x264-medium", "x264-veryfast", "ours-1t", "ours-auto"):
            f = fps_of(enc)
            if f is None:
                continue
            br = bd_rate(pts("x264-medium", "psnr_y"), pts(enc, "psnr_y"))
            bry = bd_rate(pts("x264-medium", "psnr_yuv"), pts(enc, "psnr_yuv"))
            bp = bd_psnr(pts("x264-medium", "psnr_y"), pts(enc, "psnr_y"))
            fmt = lambda v, s: "-" if v is None else s % v
            print("| %s | %s | %s | %s | %s | %.1f | %s |" % (
                name, enc, fmt(br, "%+.1f %%"), fmt(bry, "%+.1f %%"), fmt(bp, "%+.2f dB"), f,
                fmt(f / vf if vf else None, "%.2f")))
    print()
    print(TARGETS)
    print("CSV: %s" % path)
    return 0


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # a benchmark never fails the build
        print("benchmark stopped: %s" % e)
    sys.exit(0)
