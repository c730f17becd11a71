#!/usr/bin/env bash
# Encoding speed of zxhost encode against x264 (--preset medium and --preset veryfast) at one and
# at five processors: pictures per second, CPU seconds and the ratio of our wall time to x264's.
# A benchmark, not a test: it never fails a build.
#
# Roads: "compressor" (the component's default usage preset, the processor count from the
# affinity mask) and "library" (zxhost's library road at its defaults, --qp 27, the exhaustive
# point table of radius 16; --threads follows the processor count). Sources: 720p camera content
# decoded from the shared camera_720p_cabac.264 (made once in the work directory, outside the
# source tree) and the shared 352x288 sources.
#
# Both programs run pinned to the same processors (taskset), in interleaved runs; the figures are
# medians. The machine's load average is printed before and after: on a shared machine, compare
# only ratios taken in one run.
#
#   usage: bench/encode_speed.sh [--runs N] [--frames N] [--roads "compressor library"]
#                                [--threads "1 5"] [--sources "camera720 foreman mandel ..."]
#                                [--first-cpu K] [--work DIR] [--zxhost PATH]
set -uo pipefail
cd "$(dirname "$0")/.."

runs=3
frames=100
roads="compressor library"
threadCounts="1 5"
sources="camera720 foreman life mandel pattern"
firstCpu=0
work=${TMPDIR:-/tmp}/zx_encode_speed
zxhost=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --frames) frames="$2"; shift 2 ;;
    --roads) roads="$2"; shift 2 ;;
    --threads) threadCounts="$2"; shift 2 ;;
    --sources) sources="$2"; shift 2 ;;
    --first-cpu) firstCpu="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --zxhost) zxhost="$2"; shift 2 ;;
    *) echo "unknown argument: $1"; exit 0 ;;
  esac
done

if [ -z "$zxhost" ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build build/release -j 8 --target zxhost >/dev/null || {
    echo "build failed"
    exit 0
  }
  zxhost=build/release/tools/zxhost
fi
command -v x264 >/dev/null || { echo "no x264 binary"; exit 0; }
command -v ffmpeg >/dev/null || { echo "no ffmpeg binary"; exit 0; }
mkdir -p "$work"

# The source file of a name: the 720p camera content is decoded once into the work directory.
source_of() {
  case "$1" in
    camera720)
      local y4m=$work/camera_720p.y4m
      if [ ! -s "$y4m" ]; then
        ffmpeg -nostdin -v error -y -i ../shared/streams/camera_720p_cabac.264 \
          -pix_fmt yuv420p -strict -1 "$y4m" || return 1
      fi
      echo "$y4m" ;;
    *) echo "../shared/sources/$1_352x288.y4m" ;;
  esac
}

# "wall cpu" of one run of a command (CPU = user + system).
timed() {
  /usr/bin/time -o "$work/time.one" -f "%e %U %S" "$@" >/dev/null 2>&1 || return 1
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time.one"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %-10s %3s %6s | %8s %8s | %8s %8s %6s | %8s %8s %6s\n' source road thr frames \
  "zx fps" "zx cpu" "med fps" "med cpu" "ratio" "vf fps" "vf cpu" "ratio"
for name in $sources; do
  src=$(source_of "$name") || { echo "$name: no source"; continue; }
  [ -f "$src" ] || { echo "missing: $src"; continue; }
  have=$(grep -c FRAME "$src")
  n=$((frames < have ? frames : have))
  clip=$work/${name}_$n.y4m
  [ -s "$clip" ] || ffmpeg -nostdin -v error -y -i "$src" -frames:v "$n" -strict -1 "$clip"
  for road in $roads; do
    for t in $threadCounts; do
      cpus=$firstCpu
      [ "$t" -gt 1 ] && cpus=$firstCpu-$((firstCpu + t - 1))
      ours=(taskset -c "$cpus" "$zxhost" encode "$clip" -o "$work/zx.264")
      [ "$road" = library ] && ours+=(--road library --qp 27 --threads "$t")
      medium=(taskset -c "$cpus" x264 --quiet --preset medium --threads "$t" -o "$work/x.264" "$clip")
      veryfast=(taskset -c "$cpus" x264 --quiet --preset veryfast --threads "$t" -o "$work/x.264"
                "$clip")
      : >"$work/t.zx"; : >"$work/t.med"; : >"$work/t.vf"
      for _ in $(seq "$runs"); do
        timed "${ours[@]}" >>"$work/t.zx"
        timed "${medium[@]}" >>"$work/t.med"
        timed "${veryfast[@]}" >>"$work/t.vf"
      done
      zw=$(cut -d' ' -f1 "$work/t.zx" | median); zc=$(cut -d' ' -f2 "$work/t.zx" | median)
      mw=$(cut -d' ' -f1 "$work/t.med" | median); mc=$(cut -d' ' -f2 "$work/t.med" | median)
      vw=$(cut -d' ' -f1 "$work/t.vf" | median); vc=$(cut -d' ' -f2 "$work/t.vf" | median)
      awk -v s="$name" -v r="$road" -v t="$t" -v n="$n" -v zw="$zw" -v zc="$zc" -v mw="$mw" \
        -v mc="$mc" -v vw="$vw" -v vc="$vc" 'BEGIN {
          printf "%-10s %-10s %3d %6d | %8.2f %8.2f | %8.2f %8.2f %6.2f | %8.2f %8.2f %6.2f\n",
            s, r, t, n, n / zw, zc, n / mw, mc, zw / mw, n / vw, vc, zw / vw }'
    done
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit 0
