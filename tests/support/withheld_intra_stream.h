// A tiny damaged stream whose pictures code intra modes that read samples not available to
// them: three IDR pictures of one row of three macroblocks (48x16, CAVLC). Picture
// 1 codes vertical Intra 16x16 luma in its second macroblock and vertical chroma in its third,
// both reading the row above that is not there; picture 2 codes modes that read only what is
// available; picture 3 a vertical 4x4 block in the top row of its second macroblock.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/bit_builder.h"

namespace zx::test {

// Intra 4x4 macroblock whose first block is vertical (IntraRowPicture).
inline constexpr uint32_t kNxN = 4;

// Luma mode 0 vertical, 1 horizontal, 2 DC, 3 plane, or kNxN; chroma 0 DC, 1 horizontal, 2
// vertical; `dc` a luma DC level of +1, so that the samples are not the substitutes'.
struct IntraMb {
    uint32_t luma, chroma;
    bool dc;
};

inline std::vector<uint8_t> IntraRowPicture(const std::vector<IntraMb>& mbs, uint32_t idrId) {
    BitBuilder b;
    b.u(8, 0x65).ue(0).ue(7).ue(0).u(4, 0).ue(idrId);  // I slice, frame_num 0
    b.u(1, 0).u(1, 0).se(0).ue(1);                     // marking, slice_qp_delta 0, no deblocking
    for (const IntraMb& m : mbs) {
        if (m.luma == kNxN) {
            // I_NxN: the first 4x4 block vertical (rem 0 under the predicted DC), the others
            // their predicted modes; DC chroma; no coded block.
            b.ue(0).u(1, 0).u(3, 0);
            for (int k = 1; k < 16; ++k) b.u(1, 1);
            b.ue(0).ue(3);
            continue;
        }
        // I_16x16 without AC or chroma residual; its DC block's coeff_token (nC 0) with no
        // coefficient, or one trailing +1 with total_zeros 0.
        b.ue(1 + m.luma).ue(m.chroma).se(0);
        if (m.dc) {
            b.u(2, 1).u(1, 0).u(1, 1);
        } else {
            b.u(1, 1);
        }
    }
    return b.Rbsp();
}

inline std::vector<uint8_t> WithheldIntraStream() {
    const std::vector<uint8_t> sps = BitBuilder()
                                         .u(8, 0x67)
                                         .u(8, 66)
                                         .u(8, 0)
                                         .u(8, 10)
                                         .ue(0)    // seq_parameter_set_id
                                         .ue(0)    // log2_max_frame_num_minus4
                                         .ue(2)    // pic_order_cnt_type
                                         .ue(1)    // num_ref_frames
                                         .u(1, 0)  // gaps
                                         .ue(2)
                                         .ue(0)  // 48x16
                                         .u(1, 1)
                                         .u(1, 1)
                                         .u(1, 0)
                                         .u(1, 0)
                                         .Rbsp();
    const std::vector<uint8_t> pps = BitBuilder()
                                         .u(8, 0x68)
                                         .ue(0)
                                         .ue(0)
                                         .u(1, 0)
                                         .u(1, 0)
                                         .ue(0)
                                         .ue(0)
                                         .ue(0)
                                         .u(1, 0)
                                         .u(2, 0)
                                         .se(0)
                                         .se(0)
                                         .se(0)
                                         .u(1, 1)  // deblocking control present
                                         .u(1, 0)
                                         .u(1, 0)
                                         .Rbsp();
    const std::vector<uint8_t> damaged =
        IntraRowPicture({{2, 0, true}, {0, 0, false}, {2, 2, false}}, 0);
    const std::vector<uint8_t> clean =
        IntraRowPicture({{2, 0, true}, {1, 1, false}, {2, 1, false}}, 1);
    const std::vector<uint8_t> damaged4x4 =
        IntraRowPicture({{2, 0, true}, {kNxN, 0, false}, {2, 0, false}}, 0);
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>* nal : {&sps, &pps, &damaged, &clean, &damaged4x4}) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nal->begin(), nal->end());
    }
    return out;
}

}  // namespace zx::test
