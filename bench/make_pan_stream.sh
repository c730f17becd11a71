#!/usr/bin/env bash
# A slow pan over one still camera picture, the measuring stream for cheap pictures (few bits a
# picture, most macroblocks skipped or nearly so, where the per-picture serial work of a decoder
# weighs most): one picture of the corpus's 1080p camera stream, scaled up by a tenth and cropped
# one sample further each picture (back and forth over the margin), 900 pictures at 60 frames/s,
# coded by `x264 --preset medium --crf 30 --keyint 600 --fps 60`. Made once and kept; the
# cropping is done on RGB samples so that every step is one luma sample, odd ones included.
#
#   usage: bench/make_pan_stream.sh [--height 1080|720] [--frames N] OUT.264
#   needs: the shared corpus (../shared/streams) beside the repository, ffmpeg and x264.
set -uo pipefail
cd "$(dirname "$0")/.."

height=1080
frames=900
while [ $# -gt 0 ]; do
  case "$1" in
    --height) height="$2"; shift 2 ;;
    --frames) frames="$2"; shift 2 ;;
    *) break ;;
  esac
done
out="${1:?usage: bench/make_pan_stream.sh [--height 1080|720] [--frames N] OUT.264}"
[ -s "$out" ] && exit 0
case "$height" in
  1080) width=1920 ;;
  720) width=1280 ;;
  *) echo "height 1080 or 720"; exit 1 ;;
esac
for tool in ffmpeg x264; do
  command -v "$tool" >/dev/null || { echo "note: $tool is missing; $out not made"; exit 1; }
done
camera=../shared/streams/camera_1080p_cavlc.264
[ -f "$camera" ] || { echo "note: $camera is missing; $out not made"; exit 1; }

# The scaled picture is a tenth larger (even sizes); the pan runs over its margin and back.
big_w=$(( (width * 11 / 10 + 1) / 2 * 2 ))
big_h=$(( (height * 11 / 10 + 1) / 2 * 2 ))
margin=$(( big_w - width ))
mkdir -p "$(dirname "$out")"
still=$(mktemp --suffix=.png)
trap 'rm -f "$still" "$out.part"' EXIT
# The tenth picture of the camera stream, one full picture (not the first, often softer).
ffmpeg -nostdin -v error -y -i "$camera" -vf "select=eq(n\,10)" -frames:v 1 "$still" || exit 1
ffmpeg -nostdin -v error -loop 1 -i "$still" -frames:v "$frames" -r 60 \
    -vf "format=rgb24,scale=${big_w}:${big_h}:flags=bicubic,crop=${width}:${height}:x='abs(mod(n+${margin}\,2*${margin})-${margin})':y=$(( (big_h - height) / 2 )),format=yuv420p" \
    -f yuv4mpegpipe - |
  x264 --quiet --preset medium --crf 30 --keyint 600 --fps 60 --demuxer y4m -o "$out.part" - \
    >/dev/null 2>&1 || { echo "note: could not make $out"; exit 1; }
mv "$out.part" "$out"
