#!/usr/bin/env bash
# Makes tests/encoder/x264_reference.tsv, the reference the encoder's end-to-end table checks
# its PSNR floors and bit bounds against: x264 at fixed QPs on the shared sources, decoded by
# FFmpeg and measured against the source with FFmpeg's psnr filter (the measure the end-to-end
# test applies to its own streams). CI never runs it; run it again when the table's cases
# change, and check in the result.
#
# Rows: kind (ionly: every picture intra; ipb: I, P and B pictures), source, QP, frames, mean
# PSNR-Y of the decoded pictures (dB), stream bytes. The sources of other sizes that the
# option cases code (tests/encoder/derived_sources.tsv: FFmpeg filters of the shared sources)
# get I, P and B rows at QP 26 over 4 frames.
set -euo pipefail
cd "$(dirname "$0")/.."

sources=${SOURCES:-../shared/sources}
out=${OUT:-tests/encoder/x264_reference.tsv}
# The frame counts the table's cases encode (a subset of the 30 frames of each source).
frame_counts=${FRAMES:-"4 30"}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

{
    printf 'kind\tsource\tqp\tframes\tpsnr_y\tbytes\n'
    for kind in ionly ipb; do
        if [[ $kind == ionly ]]; then structure="--keyint 1 --bframes 0"; else structure="--bframes 2"; fi
        for src in life mandel pattern; do
            for qp in 26 32; do
                for frames in $frame_counts; do
                    # shellcheck disable=SC2086
                    x264 --quiet --preset medium --qp "$qp" --ipratio 1.0 --pbratio 1.0 \
                         --no-8x8dct --cqm flat --threads 1 $structure --frames "$frames" \
                         -o "$tmp/out.264" "$sources/${src}_352x288.y4m" 2>/dev/null
                    psnr=$(ffmpeg -nostdin -v info -i "$tmp/out.264" \
                               -i "$sources/${src}_352x288.y4m" \
                               -lavfi "[0:v][1:v]psnr" -frames:v "$frames" -f null - 2>&1 |
                           sed -n 's/.*PSNR y:\([0-9.]*\).*/\1/p' | tail -1)
                    bytes=$(stat -c %s "$tmp/out.264")
                    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$kind" "$src" "$qp" "$frames" "$psnr" "$bytes"
                done
            done
        done
    done
    tail -n +2 tests/encoder/derived_sources.tsv | while IFS=$'\t' read -r name base _ _ filter; do
        ffmpeg -nostdin -v error -y -i "$sources/${base}_352x288.y4m" -frames:v 4 \
               -filter_complex "[0:v]$filter" -strict -1 "$tmp/$name.y4m"
        x264 --quiet --preset medium --qp 26 --ipratio 1.0 --pbratio 1.0 --no-8x8dct --cqm flat \
             --threads 1 --bframes 2 --frames 4 -o "$tmp/out.264" "$tmp/$name.y4m" 2>/dev/null
        psnr=$(ffmpeg -nostdin -v info -i "$tmp/out.264" -i "$tmp/$name.y4m" \
                   -lavfi "[0:v][1:v]psnr" -frames:v 4 -f null - 2>&1 |
               sed -n 's/.*PSNR y:\([0-9.]*\).*/\1/p' | tail -1)
        bytes=$(stat -c %s "$tmp/out.264")
        printf 'ipb\t%s\t26\t4\t%s\t%s\n' "$name" "$psnr" "$bytes"
    done
} > "$out"
echo "wrote $out"
