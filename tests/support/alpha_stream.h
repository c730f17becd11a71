// Deterministic generator of H.264 streams with an alpha plane: an SPS with an SPS extension
// (aux_format_idc 1, 8-bit alpha), primary pictures of I_16x16 and simple P macroblocks
// (CAVLC, no residual beyond one Intra 16x16 DC coefficient) and, in every access unit, an
// auxiliary coded picture (NAL unit type 19) of I_PCM macroblocks whose samples are the
// expected alpha plane. Written with the library's own parameter-set and slice-header
// writers and its bit writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zx::test {

struct AlphaStreamConfig {
    uint32_t seed = 1;
    int widthMbs = 4;
    int heightMbs = 3;
    int cropTop = 0;     // frame_crop_top_offset (2-line units)
    int cropBottom = 0;  // frame_crop_bottom_offset (2-line units)
    std::vector<char> types = {'I', 'P', 'P', 'P', 'I', 'P'};  // 'I' an IDR picture
    bool auxiliary = true;  // false: the same stream without type 19 units
};

using NalBytes = std::vector<uint8_t>;

struct AlphaStream {
    NalBytes sps;           // unescaped SPS NAL unit
    NalBytes spsExtension;  // unescaped SPS extension NAL unit (type 13)
    NalBytes pps;           // unescaped PPS NAL unit
    // Per access unit, its unescaped NAL units in order; the first starts with the SPS, the
    // SPS extension and the PPS. The type 19 unit follows the primary slice.
    std::vector<std::vector<NalBytes>> units;
    std::vector<NalBytes> alpha;  // per access unit: codedWidth x codedHeight samples
    int codedWidth = 0;
    int codedHeight = 0;
    int cropTop = 0;  // first visible line
    int visibleHeight = 0;
};

// Empty `units` when a writer refused the content (a generator fault).
AlphaStream MakeAlphaStream(const AlphaStreamConfig& config);

// Access unit i escaped and framed: framing 0 with 4-byte start codes, 3, 4 or 5 with 1-, 2-
// or 4-byte lengths.
NalBytes AlphaSample(const AlphaStream& s, size_t i, uint32_t framing);

// The whole stream as one Annex B byte stream.
NalBytes AlphaAnnexBStream(const AlphaStream& s);

// The SPS unit as an 'avcC' record carries it when the stream has an alpha plane: the SPS
// with the SPS extension following it in the same unit.
NalBytes AlphaSpsWithExtension(const AlphaStream& s);

}  // namespace zx::test
