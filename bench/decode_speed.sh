#!/usr/bin/env bash
# Decoding speed of zxhost against FFmpeg on the 720p corpus stream and on a set of streams made
# here once: 720p and 1080p, 60 frames each, High profile CABAC with B pyramid, 8x8 transform
# and weighted P (one slice and eight), the same and Main CAVLC without weighted prediction
# (pictures the row pipeline takes), Main CAVLC and Baseline CAVLC, coded by x264 from an
# FFmpeg lavfi mix of a Mandelbrot zoom, a moving test card and noise (kept under
# build/bench-streams, never committed), plus any further streams given as arguments.
#
# Roads: zxhost's default road (at one thread single-slice pictures on the row pipeline, two
# threads even then; at the default thread count, one per processor, above two the macroblock
# loops with a picture in flight per thread up to eight) and its slices road (every slice on the slice decoders), each on one thread and
# at the default thread count, and its multi-picture roads
# (`--road mpt:N`, the macroblock loops, and `mpt-general:N`, the general slice decoders; N
# pictures in flight, N the processor count up to 16) (all writing '2vuy' to a discarding device), FFmpeg with -threads 1 and with its default threading (-f null), and FFmpeg
# -threads 1 converting to packed 4:2:2 (the work our output always does). Runs are
# interleaved over the roads; each figure is the median of the runs: frames per second, wall
# and CPU (user + system) seconds, peak resident memory, the wall-time ratio of each road to
# FFmpeg -threads 1 and to FFmpeg's default threading (below 1: faster than FFmpeg), and the
# CPU-time ratio to FFmpeg -threads 1 (steadier than wall time on a loaded machine).
# A benchmark, not a test: it never fails a build.
#   usage: bench/decode_speed.sh [--runs N] [--zxhost PATH] [--no-made] [STREAM.264 ...]
#   needs: ../shared/streams/hd_720p.264 beside the repository, ffmpeg, /usr/bin/time (Debian
#          package 'time'), x264 for the made streams (written to build/bench-streams), cmake
#          and ninja unless --zxhost is given; prints its table, writes nothing else
set -uo pipefail
cd "$(dirname "$0")/.."

runs=5
zxhost=""
made=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --zxhost) zxhost="$2"; shift 2 ;;
    --no-made) made=0; shift ;;
    *) break ;;
  esac
done
streams=(../shared/streams/hd_720p.264)

bash tools/setup.sh ffmpeg >/dev/null || echo "note: could not install ffmpeg"
if [ -z "$zxhost" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build build/release -j "$(nproc)" --target zxhost >/dev/null || {
    echo "build failed"
    exit 0
  }
  zxhost=build/release/tools/zxhost
fi
if [ ! -x /usr/bin/time ]; then
  echo "note: /usr/bin/time is missing (Debian package 'time'); nothing measured"
  exit 0
fi

# The made streams. x264's defaults weight P pictures explicitly and B pictures implicitly.
if [ "$made" = 1 ] && command -v x264 >/dev/null && command -v ffmpeg >/dev/null; then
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
fi
streams+=("$@")

# Where the pictures go: /dev/null where it is the null device; some sandboxes have a regular
# file there, whose writes would be measured as decoding time, and /dev/zero discards as well.
sink=/dev/null
[ -c /dev/null ] || sink=/dev/zero

# The roads: a name and a command line with STREAM in place of the stream.
road_names=("zx 1" "zx all" "ff 1" "ff all" "ff 1 uyvy" "zx mpt" "zx mpt-gen" "zx slices 1"
  "zx slices all")
slots=$(nproc)
[ "$slots" -gt 16 ] && slots=16
road_command() {
  local s="$2"
  case "$1" in
    0) echo "$zxhost decode $s --threads 1 --format 2vuy -o $sink" ;;
    1) echo "$zxhost decode $s --format 2vuy -o $sink" ;;
    2) echo "ffmpeg -nostdin -v error -threads 1 -i $s -f null -" ;;
    3) echo "ffmpeg -nostdin -v error -i $s -f null -" ;;
    4) echo "ffmpeg -nostdin -v error -threads 1 -i $s -pix_fmt uyvy422 -f null -" ;;
    5) echo "$zxhost decode $s --threads 1 --road mpt:$slots --format 2vuy -o $sink" ;;
    6) echo "$zxhost decode $s --threads 1 --road mpt-general:$slots --format 2vuy -o $sink" ;;
    7) echo "$zxhost decode $s --threads 1 --road slices --format 2vuy -o $sink" ;;
    8) echo "$zxhost decode $s --road slices --format 2vuy -o $sink" ;;
  esac
}

# One run of a command: "wall cpu peakKiB", or nothing when it failed.
measure() {
  local out
  out=$(mktemp)
  # shellcheck disable=SC2086
  if /usr/bin/time -f "%e %U %S %M" -o "$out" $1 >/dev/null 2>&1; then
    awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' "$out"
  fi
  rm -f "$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-30s %-10s %8s %8s %8s %9s %8s %8s %8s\n' stream road fps wall cpu "peak MiB" "/ff 1" "/ff all" \
  "cpu/ff 1"
for s in "${streams[@]}"; do
  [ -f "$s" ] || { echo "missing: $s"; continue; }
  pictures=$("$zxhost" decode "$s" --md5 2>/dev/null | wc -l)
  [ "$pictures" -gt 0 ] || { echo "$(basename "$s"): zxhost decoded nothing"; continue; }
  results=$(mktemp)
  for _ in $(seq "$runs"); do
    for r in "${!road_names[@]}"; do
      m=$(measure "$(road_command "$r" "$s")")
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
    if [ -z "${wall[$r]}" ]; then
      printf '%-30s %-10s %8s\n' "$(basename "$s")" "${road_names[$r]}" failed
      continue
    fi
    awk -v n="$(basename "$s")" -v road="${road_names[$r]}" -v p="$pictures" -v w="${wall[$r]}" \
      -v c="${cpu[$r]}" -v m="${peak[$r]}" -v f1="${wall[2]}" -v fa="${wall[3]}" \
      -v c1="${cpu[2]}" 'BEGIN {
      fps = w > 0 ? p / w : 0
      printf "%-30s %-10s %8.1f %8.2f %8.2f %9.1f", n, road, fps, w, c, m / 1024
      if (f1 == "" || f1 == 0) printf " %8s", "-"; else printf " %8.2f", w / f1
      if (fa == "" || fa == 0) printf " %8s", "-"; else printf " %8.2f", w / fa
      if (c1 == "" || c1 == 0) printf " %8s\n", "-"; else printf " %8.2f\n", c / c1 }'
  done
done
exit 0
