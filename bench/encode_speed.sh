#!/usr/bin/env bash
# Encoding speed of zxhost encode against x264 (--preset medium, one thread) on the shared
# sources, every picture intra at one fixed QP: frames per second of each and the ratio. A
# benchmark, not a test: it never fails a build.
#   usage: bench/encode_speed.sh [--runs N] [--qp Q] [--params "WORDS"]
#   needs: the shared sources ../shared/sources/*_352x288.y4m beside the repository, cmake and
#          ninja (it builds build/release/tools/zxhost), x264 for its column; its scratch files
#          go to a temporary directory
#   e.g.   bench/encode_speed.sh --params "-37 1 -153 100 -152 1"   (CABAC, 8x8 transform)
set -uo pipefail
cd "$(dirname "$0")/.."

runs=3
qp=26
extra=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --qp) qp="$2"; shift 2 ;;
    --params) extra="$2"; shift 2 ;;
    *) echo "unknown argument: $1"; exit 0 ;;
  esac
done

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null &&
  cmake --build build/release -j "$(nproc)" --target zxhost >/dev/null || {
  echo "build failed"
  exit 0
}
zxhost=build/release/tools/zxhost
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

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

printf '%-10s %8s %12s %12s %10s\n' source frames "zxhost fps" "x264 fps" "zx/x264"
for src in life mandel pattern; do
  y4m=../shared/sources/${src}_352x288.y4m
  [ -f "$y4m" ] || { echo "missing: $y4m"; continue; }
  frames=$(grep -c FRAME "$y4m")
  ours=$(best_time "$zxhost" encode "$y4m" -o "$tmp/zx.264" --threads 1 \
           --params "-22 1 -06 0 -08 $qp $extra") || { echo "$src: zxhost failed"; continue; }
  theirs=""
  if command -v x264 >/dev/null; then
    theirs=$(best_time x264 --quiet --preset medium --qp "$qp" --ipratio 1.0 --keyint 1 \
               --bframes 0 --threads 1 -o "$tmp/x264.264" "$y4m") || theirs=""
  fi
  awk -v n="$src" -v f="$frames" -v a="$ours" -v b="$theirs" 'BEGIN {
    if (b == "") printf "%-10s %8d %12.1f %12s %10s\n", n, f, f / a, "-", "-"
    else printf "%-10s %8d %12.1f %12.1f %10.2f\n", n, f, f / a, f / b, b / a }'
done
exit 0
