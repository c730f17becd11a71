#!/usr/bin/env bash
# Decoding speed of zxhost against FFmpeg (one thread) on the 720p corpus stream, on High
# profile CABAC streams with B pictures made here once (720p and 1080p, one slice and eight;
# x264 from an FFmpeg lavfi source, kept under build/bench-streams and never committed) and on
# any further streams given as arguments. Then the decode roads (zxhost --road) on two 1080p
# one-slice streams, High CABAC with B pictures and 8x8 transforms and Main CAVLC: pictures
# per second, CPU seconds and peak memory of each road and of FFmpeg with one thread and with
# its default frame threading. A benchmark, not a test: it never fails a build.
#   usage: bench/decode_speed.sh [--runs N] [--zxhost PATH] [--no-made] [STREAM.264 ...]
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

# The made streams: testsrc2 moves everywhere, so most macroblocks are inter predicted. x264's
# defaults weight P pictures explicitly and B pictures implicitly; the "nowp" variants do not.
if [ "$made" = 1 ] && command -v x264 >/dev/null && command -v ffmpeg >/dev/null; then
  dir=build/bench-streams
  mkdir -p "$dir"
  for size in 1280x720 1920x1080; do
    for slices in 1 8; do
      for wp in wp nowp; do
        name="$dir/${size#*x}p_high_cabac_b_${slices}slice_$wp.264"
        streams+=("$name")
        [ -f "$name" ] && continue
        extra=()
        [ "$wp" = nowp ] && extra=(--weightp 0 --no-weightb)
        ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 100 \
          -pix_fmt yuv420p -f yuv4mpegpipe - |
          x264 --quiet --profile high --preset medium --bframes 3 --b-pyramid normal \
            --slices "$slices" "${extra[@]}" --demuxer y4m -o "$name" - >/dev/null 2>&1 ||
          echo "note: could not make $name"
      done
    done
  done
  name="$dir/1080p_main_cavlc_1slice_nowp.264"
  [ -f "$name" ] ||
    ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v 100 \
      -pix_fmt yuv420p -f yuv4mpegpipe - |
    x264 --quiet --profile main --no-cabac --preset medium --bframes 3 --weightp 0 \
      --no-weightb --demuxer y4m -o "$name" - >/dev/null 2>&1 ||
    echo "note: could not make $name"
fi
streams+=("$@")

# Best wall time in seconds of `runs` runs of a command.
best_time() {
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || return 1
    t1=$(date +%s.%N)
    best=$(awk -v a="$t0" -v b="$t1" -v m="$best" 'BEGIN { t = b - a; print (m == "" || t < m) ? t : m }')
  done
  echo "$best"
}

printf '%-38s %8s %10s %10s %10s %10s\n' stream pictures "zx 1 thr" "zx all" "ffmpeg 1" \
  "ff/zx 1"
for s in "${streams[@]}"; do
  [ -f "$s" ] || { echo "missing: $s"; continue; }
  pictures=$("$zxhost" decode "$s" --md5 2>/dev/null | wc -l)
  [ "$pictures" -gt 0 ] || { echo "$(basename "$s"): zxhost decoded nothing"; continue; }
  one=$(best_time "$zxhost" decode "$s" --threads 1 -o /dev/null) || { echo "$(basename "$s"): zxhost failed"; continue; }
  all=$(best_time "$zxhost" decode "$s" -o /dev/null) || all=""
  theirs=""
  if command -v ffmpeg >/dev/null; then
    theirs=$(best_time ffmpeg -nostdin -v error -threads 1 -i "$s" -f null -) || theirs=""
  fi
  awk -v n="$(basename "$s")" -v p="$pictures" -v a="$one" -v c="$all" -v b="$theirs" 'BEGIN {
    printf "%-38s %8d %10.1f %10.1f", n, p, p / a, p / c
    if (b == "") printf " %10s %10s\n", "-", "-"
    else printf " %10.1f %10.2f\n", p / b, b / a }'
done

# The roads: the best of `runs` runs by wall time, with that run's CPU seconds (user + system)
# and peak resident memory.
measure() {
  local best="" out
  out=$(mktemp)
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$out" -f "%e %U %S %M" "$@" >/dev/null 2>&1 || { rm -f "$out"; return 1; }
    best=$(awk -v l="$(tail -1 "$out")" -v b="$best" 'BEGIN { split(l, x, " "); split(b, y, " ");
      print (b == "" || x[1] < y[1]) ? l : b }')
  done
  rm -f "$out"
  echo "$best"
}
if [ "$made" = 1 ] && [ -x /usr/bin/time ]; then
  echo
  printf '%-34s %-16s %8s %8s %8s %8s\n' stream road pic/s wall cpu "peak MB"
  for s in build/bench-streams/1080p_high_cabac_b_1slice_nowp.264 \
           build/bench-streams/1080p_main_cavlc_1slice_nowp.264; do
    [ -f "$s" ] || continue
    pictures=$("$zxhost" decode "$s" --md5 2>/dev/null | wc -l)
    [ "$pictures" -gt 0 ] || continue
    cpus=$(nproc)
    for road in "slices --threads 1" "slices" "mpt:2 --threads 1" "mpt:4 --threads 1" \
                "mpt:8 --threads 1" "mpt:$((cpus < 16 ? cpus : 16)) --threads 1" \
                "mpt-general:4 --threads 1" "mpt-general:8 --threads 1" ffmpeg-1 ffmpeg; do
      case "$road" in
        ffmpeg-1) r=$(measure ffmpeg -nostdin -v error -threads 1 -i "$s" -f null -) ;;
        ffmpeg) r=$(measure ffmpeg -nostdin -v error -i "$s" -f null -) ;;
        *) read -r -a words <<<"$road"
           r=$(measure "$zxhost" decode "$s" -o /dev/null --road "${words[@]}") ;;
      esac
      [ -n "$r" ] || { echo "$(basename "$s") $road: failed"; continue; }
      awk -v n="$(basename "$s")" -v road="$road" -v p="$pictures" -v r="$r" 'BEGIN {
        split(r, x, " "); printf "%-34s %-16s %8.1f %8.2f %8.2f %8.0f\n", n, road, p / x[1],
        x[1], x[2] + x[3], x[4] / 1024 }'
    done
  done
fi
exit 0
