#!/usr/bin/env bash
# Decoding speed of zxhost against FFmpeg: the camera streams of the corpus first (the speed
# reference: synthetic content flatters a decoder; MBAFF and one slice per macroblock among
# them), the 1080p camera pictures made into one slice per macroblock and a slow pan over one
# still camera picture at 1080p and 720p (cheap pictures, bench/make_pan_stream.sh), then the
# 720p corpus stream and the synthetic streams made here once: 720p and 1080p, 60 frames each, High profile CABAC with
# B pyramid, 8x8 transform and weighted P (one slice and eight), the same and Main CAVLC
# without weighted prediction (pictures the row pipeline takes), Main CAVLC and Baseline CAVLC,
# coded by x264 from an FFmpeg lavfi mix of a Mandelbrot zoom, a moving test card and noise
# (kept under build/bench-streams, never committed), plus any further streams given as
# arguments.
#
# Every road runs pinned (taskset) to a set of processors that FFmpeg's comparison run shares:
#   one core   `--road slices --threads 1` against ffmpeg -threads 1, both on one processor;
#   two        the default road at --threads 1 (the macroblock loops with two pictures in
#              flight, two threads) and the row pipeline at --threads 1 (single-slice pictures
#              parsed and reconstructed row by row on two threads) against ffmpeg -threads 1,
#              all on the same two processors;
#   all        the default road at --threads 0 (one thread per processor: from three, the
#              macroblock loops with one picture more in flight than threads up to twelve,
#              three at two), the slices
#              road at --threads 0 and the
#              multi-picture roads (`--road mpt:N`, the macroblock loops, and `mpt-general:N`,
#              the general slice decoders; N pictures in flight, N the processor count up to
#              16) against ffmpeg -threads 1 and its default threading on every processor;
# plus ffmpeg -threads 1 converting to packed 4:2:2 (the work our output always does) on one
# processor, and ffmpeg -threads 1 held to SSE2 and below (-cpuflags; our kernels' widest set)
# on the one-core and two-processor sets. zxhost writes '2vuy' to a discarding device, FFmpeg to its null muxer.
# Runs are interleaved over the roads; each figure is the median of the runs: frames per
# second, wall and CPU (user + system) seconds, peak resident memory, the wall-time ratio of
# each road to ffmpeg -threads 1 on the same processors and to FFmpeg's default threading
# (below 1: faster than FFmpeg), and the CPU-time ratio to ffmpeg -threads 1 on the same
# processors (steadier than wall time on a loaded machine), and for the roads at one thread the
# wall and CPU ratios to FFmpeg held to SSE2 on the same processors. The table also goes to a file
# under the results directory (outside the source tree), with the load average before and
# after. A benchmark, not a test: it never fails a build.
#
#   usage: bench/decode_speed.sh [--runs N] [--zxhost PATH] [--no-made] [--no-camera]
#                                [--cpus LIST] [--out DIR] [STREAM.264 ...]
#   needs: the shared corpus (../shared/streams) beside the repository, ffmpeg,
#   /usr/bin/time (Debian package 'time') and taskset (util-linux); x264 to make the
#   synthetic set; cmake and ninja when no --zxhost is given (it builds build/release). --cpus: the processors of the one-core and two-processor roads (default
#   the last two, the first of them for one core); --out: the results directory (default
#   ${TMPDIR:-/tmp}/zx-bench).
set -uo pipefail
cd "$(dirname "$0")/.."

runs=5
zxhost=""
made=1
camera=1
cpus=""
outdir="${TMPDIR:-/tmp}/zx-bench"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --zxhost) zxhost="$2"; shift 2 ;;
    --no-made) made=0; shift ;;
    --no-camera) camera=0; shift ;;
    --cpus) cpus="$2"; shift 2 ;;
    --out) outdir="$2"; shift 2 ;;
    *) break ;;
  esac
done

bash tools/setup.sh ffmpeg >/dev/null || echo "note: could not install ffmpeg"
for tool in /usr/bin/time taskset ffmpeg; do
  command -v "$tool" >/dev/null || { echo "note: $tool is missing; nothing measured"; exit 0; }
done
if [ -z "$zxhost" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build build/release -j "$(nproc)" --target zxhost >/dev/null || {
    echo "build failed"
    exit 0
  }
  zxhost=build/release/tools/zxhost
fi

# Processor sets: one, two, and all that this process may use.
all=$(taskset -pc $$ | sed 's/.*: //')
if [ -z "$cpus" ]; then
  list=$(awk -v s="$all" 'BEGIN { n = split(s, p, ","); for (i = 1; i <= n; ++i) {
    if (split(p[i], r, "-") == 2) { for (c = r[1]; c <= r[2]; ++c) printf "%d\n", c }
    else printf "%d\n", p[i] } }' | tail -2 | paste -sd, -)
  cpus=$list
fi
one=${cpus%%,*}
two=$cpus

streams=()
if [ "$camera" = 1 ]; then
  for name in camera_720p_cabac camera_1080p_cavlc camera_1080p_high camera_1080i_mbaff \
      camera_720p_slice_per_mb; do
    streams+=("../shared/streams/$name.264")
  done
  # The 1080p camera pictures again with one slice per macroblock (8,160 slices a picture), as
  # the 720p one was made: Main, B pictures (made once, kept with the synthetic set).
  if [ "$made" = 1 ] && command -v x264 >/dev/null; then
    name=build/bench-streams/1080p_camera_slice_per_mb.264
    mkdir -p build/bench-streams
    [ -f "$name" ] ||
      ffmpeg -nostdin -v error -i ../shared/streams/camera_1080p_cavlc.264 -frames:v 20 \
          -f yuv4mpegpipe - |
      x264 --quiet --preset medium --profile main --bframes 3 --slice-max-mbs 1 --demuxer y4m \
          -o "$name" - >/dev/null 2>&1 || echo "note: could not make $name"
    [ -f "$name" ] && streams+=("$name")
  fi
  # Cheap pictures: a slow pan over one still camera picture, 900 pictures at 60 frames/s in
  # 1080p and 720p (bench/make_pan_stream.sh; made once, kept with the synthetic set), where
  # the per-picture serial work weighs most.
  if [ "$made" = 1 ] && command -v x264 >/dev/null; then
    for height in 1080 720; do
      name=build/bench-streams/${height}p_camera_pan.264
      bash bench/make_pan_stream.sh --height "$height" "$name" || echo "note: could not make $name"
      [ -f "$name" ] && streams+=("$name")
    done
  fi
fi
streams+=(../shared/streams/hd_720p.264)

# The made streams. x264's defaults weight P pictures explicitly and B pictures implicitly.
if [ "$made" = 1 ] && command -v x264 >/dev/null; then
  dir=build/bench-streams
  mkdir -p "$dir"
  for size in 1280x720 1920x1080; do
    source="mandelbrot=s=$size:r=25[a];testsrc2=s=$size:r=25[b];"
    source+="[a][b]blend=all_mode=average,noise=alls=6:allf=t+u,format=yuv420p"
    for kind in high_cabac_1slice high_cabac_8slice high_cabac_1slice_nowp main_cavlc \
        main_cavlc_nowp baseline_cavlc; do
      name="$dir/${size#*x}p_$kind.264"
      streams+=("$name")
      [ -f "$name" ] && continue
      case "$kind" in
        high_cabac_1slice) opts=(--profile high --bframes 3 --b-pyramid normal --8x8dct) ;;
        high_cabac_8slice) opts=(--profile high --bframes 3 --b-pyramid normal --8x8dct --slices 8) ;;
        high_cabac_1slice_nowp)
          opts=(--profile high --bframes 3 --b-pyramid normal --8x8dct --weightp 0 --no-weightb) ;;
        main_cavlc) opts=(--profile main --bframes 3 --no-cabac) ;;
        main_cavlc_nowp) opts=(--profile main --bframes 3 --no-cabac --weightp 0 --no-weightb) ;;
        baseline_cavlc) opts=(--profile baseline) ;;
      esac
      ffmpeg -nostdin -v error -f lavfi -i "$source" -frames:v 60 -f yuv4mpegpipe - |
        x264 --quiet --preset medium "${opts[@]}" --demuxer y4m -o "$name" - >/dev/null 2>&1 ||
        echo "note: could not make $name"
    done
  done
elif [ "$made" = 1 ]; then
  echo "note: x264 is missing; the synthetic set is not made"
fi
streams+=("$@")

# Where the pictures go: /dev/null where it is the null device; some sandboxes have a regular
# file there, whose writes would be measured as decoding time, and /dev/zero discards as well.
sink=/dev/null
[ -c /dev/null ] || sink=/dev/zero

# The roads: a name, the processor set and a command line; ratios against the FFmpeg road of
# the same set (`ref`) and against FFmpeg's default threading (road 8).
slots=$(nproc)
[ "$slots" -gt 16 ] && slots=16
road_names=("zx slices 1" "ff 1" "zx 1" "ff 1" "zx all" "zx slices" "zx mpt" "zx mpt-gen"
  "ff all" "ff 1 uyvy" "ff 1 sse2" "ff 1 sse2" "zx pipeline 1")
road_cpus=("$one" "$one" "$two" "$two" "$all" "$all" "$all" "$all" "$all" "$one" "$one" "$two" "$two")
road_ref=(1 1 3 3 1 1 1 1 1 1 1 3 3)
# FFmpeg held to the instruction sets our kernels use (up to SSE2), the reference of the roads
# at one thread: the widest instruction set is a design constraint here, not FFmpeg's.
road_sse2=(10 "" 11 "" "" "" "" "" "" "" "" "" 11)
road_command() {
  local s="$2"
  case "$1" in
    0) echo "$zxhost decode $s --road slices --threads 1 --format 2vuy -o $sink" ;;
    1 | 3) echo "ffmpeg -nostdin -v error -threads 1 -i $s -f null -" ;;
    2) echo "$zxhost decode $s --threads 1 --format 2vuy -o $sink" ;;
    4) echo "$zxhost decode $s --format 2vuy -o $sink" ;;
    5) echo "$zxhost decode $s --road slices --format 2vuy -o $sink" ;;
    6) echo "$zxhost decode $s --threads 1 --road mpt:$slots --format 2vuy -o $sink" ;;
    7) echo "$zxhost decode $s --threads 1 --road mpt-general:$slots --format 2vuy -o $sink" ;;
    8) echo "ffmpeg -nostdin -v error -i $s -f null -" ;;
    9) echo "ffmpeg -nostdin -v error -threads 1 -i $s -pix_fmt uyvy422 -f null -" ;;
    10 | 11) echo "ffmpeg -nostdin -v error -cpuflags mmx+mmxext+sse+sse2 -threads 1 -i $s -f null -" ;;
    12) echo "$zxhost decode $s --road pipeline --threads 1 --format 2vuy -o $sink" ;;
  esac
}

# One run of a command on a processor set: "wall cpu peakKiB", or nothing when it failed.
measure() {
  local out
  out=$(mktemp)
  # shellcheck disable=SC2086
  if /usr/bin/time -f "%e %U %S %M" -o "$out" taskset -c "$1" $2 >/dev/null 2>&1; then
    awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' "$out"
  fi
  rm -f "$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

mkdir -p "$outdir"
report="$outdir/decode_speed_$(date +%Y%m%d_%H%M%S).txt"
{
  echo "# $(date -u "+%F %T UTC") zxhost $zxhost ($(git rev-parse --short HEAD 2>/dev/null))"
  echo "# runs $runs; one core: processor $one; two: $two; all: $all"
  echo "# load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-30s %-16s %8s %8s %8s %9s %8s %8s %8s %8s %8s\n' stream road fps wall cpu "peak MiB" \
    "/ff 1" "/ff all" "cpu/ff 1" "/sse2 1" "cpu/sse2"
} | tee "$report"
for s in "${streams[@]}"; do
  [ -f "$s" ] || { echo "missing: $s" | tee -a "$report"; continue; }
  pictures=$("$zxhost" decode "$s" --md5 2>/dev/null | wc -l)
  [ "$pictures" -gt 0 ] || { echo "$(basename "$s"): zxhost decoded nothing" | tee -a "$report"; continue; }
  results=$(mktemp)
  for _ in $(seq "$runs"); do
    for r in "${!road_names[@]}"; do
      m=$(measure "${road_cpus[$r]}" "$(road_command "$r" "$s")")
      [ -n "$m" ] && echo "$r $m" >>"$results"
    done
  done
  declare -A wall=() cpu=() peak=()
  for r in "${!road_names[@]}"; do
    wall[$r]=$(awk -v r="$r" '$1 == r { print $2 }' "$results" | median)
    cpu[$r]=$(awk -v r="$r" '$1 == r { print $3 }' "$results" | median)
    peak[$r]=$(awk -v r="$r" '$1 == r { print $4 }' "$results" | median)
  done
  rm -f "$results"
  for r in "${!road_names[@]}"; do
    label="${road_names[$r]} @$(awk -F, -v c="${road_cpus[$r]}" 'BEGIN { print (c ~ /-/) ? "all" : split(c, p, ",") }')"
    if [ -z "${wall[$r]}" ]; then
      printf '%-30s %-16s %8s\n' "$(basename "$s")" "$label" failed
      continue
    fi
    ref=${road_ref[$r]}
    sref=${road_sse2[$r]}
    awk -v n="$(basename "$s")" -v road="$label" -v p="$pictures" -v w="${wall[$r]}" \
      -v c="${cpu[$r]}" -v m="${peak[$r]}" -v f1="${wall[$ref]}" -v fa="${wall[8]}" \
      -v c1="${cpu[$ref]}" -v s1="${sref:+${wall[$sref]}}" -v sc="${sref:+${cpu[$sref]}}" -v self="$([[ ${road_names[$r]} == ff* ]] && echo 1 || echo 0)" 'BEGIN {
      fps = w > 0 ? p / w : 0
      printf "%-30s %-16s %8.1f %8.2f %8.2f %9.1f", n, road, fps, w, c, m / 1024
      if (self || f1 == "" || f1 == 0) printf " %8s", "-"; else printf " %8.2f", w / f1
      if (self || fa == "" || fa == 0) printf " %8s", "-"; else printf " %8.2f", w / fa
      if (self || c1 == "" || c1 == 0) printf " %8s", "-"; else printf " %8.2f", c / c1
      if (self || s1 == "" || s1 == 0) printf " %8s", "-"; else printf " %8.2f", w / s1
      if (self || sc == "" || sc == 0) printf " %8s\n", "-"; else printf " %8.2f\n", c / sc }'
  done | tee -a "$report"
done
echo "# load average after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$report"
echo "results: $report"
exit 0
