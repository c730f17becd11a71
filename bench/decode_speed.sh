#!/usr/bin/env bash
# Decoding speed of zxhost against FFmpeg (one thread) on the 720p corpus stream and on any
# further streams given as arguments. A benchmark, not a test: it never fails a build.
#   usage: bench/decode_speed.sh [--runs N] [STREAM.264 ...]
set -uo pipefail
cd "$(dirname "$0")/.."

runs=5
if [ "${1:-}" = "--runs" ]; then
  runs="$2"
  shift 2
fi
streams=(../shared/streams/hd_720p.264 "$@")

bash tools/setup.sh ffmpeg >/dev/null || echo "note: could not install ffmpeg"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null &&
  cmake --build build/release -j "$(nproc)" --target zxhost >/dev/null || {
  echo "build failed"
  exit 0
}
zxhost=build/release/tools/zxhost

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

printf '%-28s %8s %12s %12s %10s\n' stream pictures "zxhost fps" "ffmpeg fps" "zx/ffmpeg"
for s in "${streams[@]}"; do
  [ -f "$s" ] || { echo "missing: $s"; continue; }
  pictures=$("$zxhost" decode "$s" --md5 2>/dev/null | wc -l)
  [ "$pictures" -gt 0 ] || { echo "$(basename "$s"): zxhost decoded nothing"; continue; }
  ours=$(best_time "$zxhost" decode "$s" -o /dev/null) || { echo "$(basename "$s"): zxhost failed"; continue; }
  theirs=""
  if command -v ffmpeg >/dev/null; then
    theirs=$(best_time ffmpeg -nostdin -v error -threads 1 -i "$s" -f null -) || theirs=""
  fi
  awk -v n="$(basename "$s")" -v p="$pictures" -v a="$ours" -v b="$theirs" 'BEGIN {
    if (b == "") printf "%-28s %8d %12.1f %12s %10s\n", n, p, p / a, "-", "-"
    else printf "%-28s %8d %12.1f %12.1f %10.2f\n", n, p, p / a, p / b, b / a }'
done
exit 0
