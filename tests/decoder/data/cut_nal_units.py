#!/usr/bin/env python3
"""Cuts an Annex B stream down to some of its NAL units, to make small damaged fixtures: the
units kept, by index from 0 in stream order, and optionally one of them cut short (its first
BYTES bytes kept). The output has a 4-byte start code before each unit.

usage: cut_nal_units.py INPUT.264 OUTPUT.264 INDICES [--short INDEX:BYTES]
  INDICES: a comma-separated list of indices and ranges, e.g. 0,1,3-8,10

The fixtures of tests/decoder/data it made:
  field_lone_reference_128x96.264: field_refs16_128x96.264 0-8,10-23 (the second field of
    the reference pair of access unit 4 lost)
  concealed_lost_slices_128x96.264: an x264 stream of four 128x96 pictures of four slices,
    CAVLC, no B pictures (x264 --slices 4 --bframes 0 --keyint 10 --qp 28 --no-cabac, the
    first frames of foreman scaled), 0,1,3-8,10-16 (its SEI dropped, the third slice of the
    second picture and the last two of the last picture lost)
  cut_slices_cavlc_128x96.264: the same x264 stream, 0,1,3-10 --short 10:20 (the last slice of
    the second picture cut to 20 bytes: its data stops making sense at macroblock 43, where
    FFmpeg reports "error while decoding MB 3 5")
  cut_slices_cabac_128x96.264: the same pictures coded with CABAC (the same x264 line without
    --no-cabac), 0,1,3-10 --short 10:25: the arithmetic decoder reads past the slice's data at
    macroblock 43 (FFmpeg: "error while decoding MB 3 5, bytestream -8")
  cut_slice_cabac_200x120.264: crop_odd of the corpus, 0,1,3-5 --short 5:400 (the third
    picture's one slice cut to 400 bytes: past its data at macroblock 56, FFmpeg's "MB 4 4")
  marking_and_slice_fail_352x288.264: shared/repro/mpt8-nondeterministic-output.264 1,2,12,20
    (its SPS, PPS and two P pictures, the units a search kept that still show it): the second
    picture's slice fails at macroblock 69 and its sliding-window marking fails too (-8969)"""
import re
import sys


def nal_units(data):
    starts = [m.end() for m in re.finditer(b"\x00\x00\x01", data)]
    for i, s in enumerate(starts):
        end = starts[i + 1] - 3 if i + 1 < len(starts) else len(data)
        while end > s and data[end - 1] == 0:
            end -= 1
        yield data[s:end]


def indices(text):
    out = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        out.extend(range(int(first), int(last or first) + 1))
    return out


def main(argv):
    if len(argv) not in (4, 6) or (len(argv) == 6 and argv[4] != "--short"):
        sys.exit(__doc__)
    units = list(nal_units(open(argv[1], "rb").read()))
    short = {}
    if len(argv) == 6:
        index, _, size = argv[5].partition(":")
        short[int(index)] = int(size)
    kept = []
    for i in indices(argv[3]):
        unit = units[i]
        kept.append(unit[:short[i]] if i in short else unit)
    with open(argv[2], "wb") as out:
        out.write(b"".join(b"\x00\x00\x00\x01" + u for u in kept))


if __name__ == "__main__":
    main(sys.argv)
