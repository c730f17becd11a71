#!/usr/bin/env bash
# The out-of-process road against the in-process component road, on a 720p and a 1080p stream
# that x264 makes from FFmpeg's test source (kept in build/bench-streams, never committed), and
# on corpus streams of 352x288 and 720x480 field pairs and of frames of the same size.
# Prints pictures per second and draw latency. A benchmark, not a test: it never fails a build.
#   usage: bench/fork_road.sh [seconds of video, default 10]
#   needs: ffmpeg and x264 (the streams go to build/bench-streams), libbenchmark-dev, cmake and
#          ninja (it builds build/release/bench/zx_bench)
set -uo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-10}"
bash tools/setup.sh ffmpeg benchmark >/dev/null || echo "note: could not install ffmpeg"
dir=build/bench-streams
mkdir -p "$dir"
streams=()
for size in 1280x720 1920x1080; do
  out="$dir/testsrc2_${size}_${seconds}s.264"
  if [ ! -s "$out" ]; then
    ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=${size}:rate=30" -t "$seconds" \
           -pix_fmt yuv420p -f yuv4mpegpipe - |
      x264 --quiet --preset medium --profile high --bframes 3 --output "$out" --demuxer y4m - ||
      { echo "could not make $out"; continue; }
  fi
  streams+=("$out")
done
for name in field_pairs paff_cabac field_720x480 b_cabac_spatial p_cabac; do
  [ -s "../shared/streams/$name.264" ] && streams+=("../shared/streams/$name.264")
done
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZX_BUILD_BENCH=ON >/dev/null &&
  cmake --build build/release -j "${JOBS:-6}" --target zx_bench h264_decode_helper >/dev/null || {
  echo "build failed"
  exit 0
}
ZX_FORK_BENCH_STREAMS="$(IFS=:; echo "${streams[*]}")" build/release/bench/zx_bench \
  --benchmark_filter='ForkRoad/' --benchmark_counters_tabular=true || true
exit 0
