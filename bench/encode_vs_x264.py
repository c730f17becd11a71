#!/usr/bin/env python3
"""Rate-distortion and speed of our encoder against x264 on the shared sources.

A benchmark, never a test: it always exits 0. For each source (looped to 300 frames by FFmpeg,
or as it is with --frames 30, or any y4m given on the command line) it encodes
  - x264 --preset medium --tune psnr and --preset veryfast --tune psnr, two-pass ABR at the
    source's rate points;
  - ours on the default path ("-37 1 -06 2 -32 3") at fixed QPs, with one thread ("-35 1")
    and with automatic threads;
measures the rate from the file size and PSNR-Y and PSNR-YUV (6:1:1) of FFmpeg's decoding
against the source with FFmpeg's psnr filter, wall and CPU time, and reports per source the
BD-rate and BD-PSNR of each of our configurations against x264 medium and the speed ratio
against x264 veryfast (frames per second, averaged over the points). Output: a markdown table
on standard output and a CSV in build/bench-results/ (never in the source tree).

With --rates it measures rate control instead: at the rate points of the rate tests (mandel
400 and 1600, pattern 200 and 800, life 6000 kbit/s) ours single pass with rate models A, B and
C and two-pass ("--passes", "-10 3"), one thread each, against x264 --preset medium --tune psnr
two-pass ABR at the same rate, one thread; per point the rate error, PSNR-Y and the ratios of
PSNR-Y and CPU time to x264's, and for ours two-pass the rate error of each pass.

usage: bench/encode_vs_x264.py [--frames 30|300] [--qps 22,26,30,34,38] [--words "..."]
                               [--no-threads] [--jobs 4] [--rates [--parallel 6]] [y4m ...]
needs: ffmpeg and x264 on the PATH, cmake and ninja (it builds build/release/tools/zxhost),
       and without y4m arguments the shared sources, ../shared/sources/*_352x288.y4m beside
       the repository
"""
import concurrent.futures
import argparse
import csv
import math
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCES = os.path.join(ROOT, "..", "shared", "sources")
# kbit/s at 25 frames/s, chosen so that x264 medium spans a useful PSNR range.
RATES = {"mandel": [200, 400, 800, 1600], "pattern": [100, 200, 400, 800],
         "life": [3000, 6000, 9000, 12000]}
TARGETS = "targets: BD-rate <= +5 % against x264 medium at x264 veryfast's speed"
# The rate points of the single-pass and two-pass rate tests.
RATE_POINTS = {"mandel": [400, 1600], "pattern": [200, 800], "life": [6000]}
RATE_CONFIGS = [("model A", "-30 1", False), ("model B", "-30 32", False),
                ("model C", "-30 2", False), ("two-pass", "-10 3", True)]


def write_csv(prefix, rows):
    """Writes rows under build/bench-results as PREFIX_<time>.csv; returns the path."""
    os.makedirs(os.path.join(ROOT, "build", "bench-results"), exist_ok=True)
    path = os.path.join(ROOT, "build", "bench-results",
                        "%s_%s.csv" % (prefix, time.strftime("%Y%m%d_%H%M%S")))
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
    """As run, with the CPU time of this child alone (safe with other encodes running)."""
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.stderr.write("failed: %s\n%s\n" % (" ".join(cmd), err.decode()[-400:]))
    return p.returncode == 0, wall, usage.ru_utime + usage.ru_stime


def frame_count(y4m):
    with open(y4m, "rb") as f:
        return f.read().count(b"FRAME")


def psnr(stream, source, frames):
    """(PSNR-Y, PSNR-YUV 6:1:1) of FFmpeg's decoding against the source."""
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "info", "-i", stream, "-i", source,
                        "-lavfi", "[0:v][1:v]psnr", "-frames:v", str(frames), "-f", "null", "-"],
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


def pass_bytes(log):
    """The bytes of each pass of a multipass encode that coded every picture (zxhost's pass
    log; a repair pass that keeps pictures of the pass before it is left out)."""
    out = []
    try:
        with open(log) as f:
            next(f, None)
            for line in f:
                fields = line.split("\t")
                if len(fields) > 4 and int(fields[2]) > 0 and int(fields[3]) == 0:
                    out.append(int(fields[4]))
    except (OSError, ValueError):
        pass
    return out


def rate_mode(args, zxhost, tmp):
    """Rate control against x264 two-pass at the same rates: a markdown table and a CSV."""
    jobs = []
    for name, points in RATE_POINTS.items():
        src = os.path.join(SOURCES, name + "_352x288.y4m")
        y4m = src
        if args.frames > 30:
            y4m = os.path.join(tmp, name + "_x10.y4m")
            loops = (args.frames + 29) // 30 - 1
            run(["ffmpeg", "-v", "error", "-y", "-i", src, "-vf",
                 "loop=loop=%d:size=30:start=0" % loops, "-strict", "-1", y4m])
        for rate in points:
            jobs.append((name, y4m, rate, "x264", None, False))
            for label, words, passes in RATE_CONFIGS:
                jobs.append((name, y4m, rate, label, words, passes))

    def one(job):
        name, y4m, rate, label, words, passes = job
        out = os.path.join(tmp, "%s_%d_%s.264" % (name, rate, label.replace(" ", "_")))
        frames = frame_count(y4m)
        if label == "x264":
            stats = out + ".stats"
            base = ["x264", "--quiet", "--preset", "medium", "--tune", "psnr", "--threads", "1",
                    "--bitrate", str(rate), "--stats", stats, "-o", out, y4m]
            ok1, w1, c1 = run_own(base[:1] + ["--pass", "1"] + base[1:])
            ok2, w2, c2 = run_own(base[:1] + ["--pass", "2"] + base[1:])
            ok, wall, cpu = ok1 and ok2, w1 + w2, c1 + c2
        else:
            params = "%s -35 1 -20 %d %s" % (args.words, rate * 1000, words)
            cmd = [zxhost, "encode", y4m, "-o", out, "--threads", "1", "--params", params]
            log = out + ".passes"
            ok, wall, cpu = run_own(cmd + (["--passes", "--pass-log", log] if passes else []))
        if not ok:
            return None
        py, _ = psnr(out, y4m, frames)
        kbps = os.path.getsize(out) * 8 * 25 / frames / 1000
        os.remove(out)
        per_pass = ""
        if label != "x264" and passes:
            per_pass = "/".join("%+.1f" % (b * 8 * 25 / frames / 1000 / rate * 100 - 100)
                                for b in pass_bytes(log))
            os.remove(log)
        return {"source": name, "rate": rate, "encoder": label, "kbps": kbps,
                "error_pct": (kbps / rate - 1) * 100, "psnr_y": py, "cpu": cpu, "wall": wall,
                "pass_errors": per_pass}

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.parallel) as pool:
        rows = [r for r in pool.map(one, jobs) if r]
    path = write_csv("rate_vs_x264", rows)
    print("| source | kbit/s | encoder | actual kbit/s | rate error | PSNR-Y | PSNR-Y / x264 "
          "| CPU s | CPU / x264 | per pass (%) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        ref = [x for x in rows if x["source"] == r["source"] and x["rate"] == r["rate"]
               and x["encoder"] == "x264"]
        ref = ref[0] if ref else None
        pr = "%.3f" % (r["psnr_y"] / ref["psnr_y"]) if ref and r["psnr_y"] and ref["psnr_y"] \
            else "-"
        cr = "%.1f" % (r["cpu"] / ref["cpu"]) if ref and ref["cpu"] > 0 else "-"
        print("| %s | %d | %s | %.1f | %+.1f %% | %s | %s | %.1f | %s | %s |" % (
            r["source"], r["rate"], r["encoder"], r["kbps"], r["error_pct"],
            "-" if r["psnr_y"] is None else "%.2f" % r["psnr_y"], pr, r["cpu"], cr,
            r["pass_errors"] or "-"))
    print()
    print("CSV: %s" % path)
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--frames", type=int, default=300, help="30: the sources as they are")
    ap.add_argument("--qps", default="22,26,30,34,38")
    ap.add_argument("--words", default="-37 1 -06 2 -32 3")
    ap.add_argument("--no-threads", action="store_true", help="skip the automatic-thread runs")
    ap.add_argument("--jobs", type=int, default=4, help="build parallelism")
    ap.add_argument("--rates", action="store_true", help="rate control against x264 two-pass")
    ap.add_argument("--parallel", type=int, default=6, help="encodes at once with --rates")
    ap.add_argument("inputs", nargs="*")
    args = ap.parse_args()
    for tool in ("ffmpeg", "x264"):
        if not shutil.which(tool):
            print("missing %s: nothing measured" % tool)
            return 0
    zxhost = os.path.join(ROOT, "build", "release", "tools", "zxhost")
    ok, _, _ = run(["cmake", "-S", ROOT, "-B", os.path.join(ROOT, "build", "release"), "-G",
                    "Ninja", "-DCMAKE_BUILD_TYPE=Release"])
    ok = ok and run(["cmake", "--build", os.path.join(ROOT, "build", "release"), "-j",
                     str(args.jobs), "--target", "zxhost"])[0]
    if not ok:
        print("build failed: nothing measured")
        return 0
    tmp = tempfile.mkdtemp()
    if args.rates:
        rate_mode(args, zxhost, tmp)
        shutil.rmtree(tmp, ignore_errors=True)
        return 0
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
        frames = frame_count(y4m)
        out = os.path.join(tmp, "out.264")
        for preset in ("medium", "veryfast"):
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
                             "kbps": os.path.getsize(out) * 8 * 25 / frames / 1000,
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
                             "kbps": os.path.getsize(out) * 8 * 25 / frames / 1000,
                             "psnr_y": py, "psnr_yuv": pyuv, "wall": wall, "cpu": cpu,
                             "fps": frames / wall})
    shutil.rmtree(tmp, ignore_errors=True)

    path = write_csv("encode_vs_x264", rows)

    print("| source | encoder | BD-rate Y vs medium | BD-rate YUV | BD-PSNR Y | fps | speed / veryfast |")
    print("|---|---|---|---|---|---|---|")
    for name in sorted({r["source"] for r in rows}):
        def pts(enc, key):
            return [(r["kbps"], r[key]) for r in rows
                    if r["source"] == name and r["encoder"] == enc and r[key] is not None]

        def fps(enc):
            v = [r["fps"] for r in rows if r["source"] == name and r["encoder"] == enc]
            return sum(v) / len(v) if v else None
        vf = fps("x264-veryfast")
        for enc in ("x264-medium", "x264-veryfast", "ours-1t", "ours-auto"):
            f = fps(enc)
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
