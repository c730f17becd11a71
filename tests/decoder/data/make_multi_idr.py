#!/usr/bin/env python3
"""Builds the multi-IDR stream: the first 8 access units of every progressive 352x288 corpus
stream, concatenated, so that parameter sets change and buffers flush at each IDR while
earlier pictures are still in flight. The build makes the stream from the shared corpus;
with --md5 the script also writes the expected list from FFmpeg's decode of it (one
'INDEX MD5' line per picture in display order, planar 4:2:0), which is committed beside it as
multi_idr_352x288.md5. With --fields it builds the field-picture one instead: the first 16
access units (single fields mostly) of each 352x288 corpus stream of field pictures, the first
stream again at the end, committed as multi_idr_fields_352x288.md5.

usage: make_multi_idr.py SHARED_STREAMS_DIR OUTPUT.264 [--fields] [--md5 OUTPUT.md5]"""
import hashlib
import re
import subprocess
import sys

STREAMS = ["intra_cavlc", "p_cavlc_slices", "p_cabac", "b_cabac_spatial", "b_cabac_temporal",
           "b_cavlc", "high_8x8", "weightp", "weightb", "cqm_jvt", "cabac_slices",
           "constrained_intra", "hrd_sei", "open_gop"]


def nal_units(data):
    starts = [m.end() for m in re.finditer(b"\x00\x00\x01", data)]
    for i, s in enumerate(starts):
        end = starts[i + 1] - 3 if i + 1 < len(starts) else len(data)
        while end > s and data[end - 1] == 0:
            end -= 1
        yield data[s:end]


def access_units(data):
    """Access units in decode order: a new one at each SPS, PPS or delimiter after a slice, and
    at each slice with first_mb_in_slice 0."""
    units, current, has_slice = [], [], False
    for nal in nal_units(data):
        kind = nal[0] & 31
        first_slice = kind in (1, 5) and len(nal) > 1 and nal[1] & 0x80
        if has_slice and (kind in (6, 7, 8, 9) or first_slice):
            units.append(current)
            current, has_slice = [], False
        current.append(nal)
        has_slice = has_slice or kind in (1, 5)
    if current:
        units.append(current)
    return units


PER_STREAM = 8
FIELD_STREAMS = ["field_pairs", "paff_cabac", "paff_high", "field_pairs"]
PER_FIELD_STREAM = 16


def main():
    shared, path = sys.argv[1], sys.argv[2]
    options = sys.argv[3:]
    fields = "--fields" in options
    if fields:
        options.remove("--fields")
    stream = b""
    for name in FIELD_STREAMS if fields else STREAMS:
        with open(f"{shared}/{name}.264", "rb") as f:
            for unit in access_units(f.read())[:PER_FIELD_STREAM if fields else PER_STREAM]:
                stream += b"".join(b"\x00\x00\x00\x01" + nal for nal in unit)
    with open(path, "wb") as f:
        f.write(stream)
    if len(options) < 2 or options[0] != "--md5":
        return
    # Every decoded picture once, as it comes: no frame-rate conversion.
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f",
                          "rawvideo", "-pix_fmt", "yuv420p", "-"],
                         check=True, capture_output=True).stdout
    size = 352 * 288 * 3 // 2
    with open(options[1], "w") as f:
        for i in range(len(raw) // size):
            f.write(f"{i} {hashlib.md5(raw[i * size:(i + 1) * size]).hexdigest()}\n")


if __name__ == "__main__":
    main()
