#!/usr/bin/env python3
"""Writes the decode fuzz target's seed inputs (tests/fuzz/seeds/decode_fuzzer): heads of small
corpus streams cut into one packet per access unit (both fields of a frame apart), each with a
configuration that picks a road, an SPS edit or the SPS handed over out of band (the layout is
in tests/support/decode_fuzz_input.h).  usage: make_decode_seeds.py SHARED_DIR SOURCE_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'decoder', 'data'))
from make_multi_idr import access_units  # noqa: E402  the same cut into access units


def packet(au):
    return b''.join(b'\x00\x00\x00\x01' + u for u in au)


def seed(aus, config, control=0):
    body = b'ZXPACKET'.join(packet(a) for a in aus)
    return body + b'ZXCONFIG' + bytes(config) + bytes([control])


def main():
    shared, source = sys.argv[1], sys.argv[2]
    corpus = lambda n: open(os.path.join(shared, 'streams', n + '.264'), 'rb').read()
    data = lambda n: open(os.path.join(source, 'tests/decoder/data', n + '.264'), 'rb').read()
    out = os.path.join(source, 'tests/fuzz/seeds/decode_fuzzer')
    tiny = access_units(data('tiny_intra_32x32'))
    seeds = {
        # road byte: road + 8 x (threads or slots - 1); SPS edit: field + 1, then the pick
        'tiny_slices_4': seed(tiny, [1 + 8 * 3]),
        'direct4x4_mpt_loops_3': seed(access_units(data('direct4x4_cabac_spatial'))[:8], [4 + 8 * 2]),
        'mbaff_mpt_general_2_mbaff_toggled':
            seed(access_units(data('mbaff_slices_352x288'))[:3], [5 + 8 * 1, 4, 0, 0]),
        'paff_forced_pipeline': seed(access_units(corpus('paff_high'))[:4], [3 + 8 * 1]),
        'field_pairs_no_pipeline_thread': seed(access_units(corpus('field_pairs'))[:4], [2 + 8 * 1]),
        'crop_single_call_cropping': seed(access_units(corpus('crop_odd'))[:5], [6, 9, 0, 7]),
        'tiny_then_crop_second_sps': seed(tiny[:2] + access_units(corpus('crop_odd'))[:3], [0, 0, 1]),
        'high_8x8_width_edit': seed(access_units(corpus('high_8x8'))[:2], [0, 1, 0, 3], 0x0A),
    }
    for name, bytes_ in seeds.items():
        assert len(bytes_) < 65536, name
        with open(os.path.join(out, name), 'wb') as f:
            f.write(bytes_)


if __name__ == '__main__':
    main()
