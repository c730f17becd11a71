// What zxhost says about a failure: the meaning of a status code of the codec library, and the
// coding format an SPS announces (profile, chroma format, bit depth), so that a stream the
// decoder does not take is named for what it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/picture.h"

namespace zxhost {

// "status -8969, bad data": the code and what it means.
std::string StatusText(int32_t status);
// The failure of an access unit in words: StatusText, and for the library's generic status
// that a slice gave (place.status equal to it), where: the slice, its kind, its first
// macroblock and the macroblock where its data stopped making sense; for a picture refused
// outside its slices' data (place.refusal), why.
std::string FailureText(int32_t status, const zx::SliceFailurePlace& place);

struct SpsFormat {
    int32_t profile = 0;
    bool constraintSet1 = false;
    bool constraintSet3 = false;
    uint32_t chromaFormat = 1;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
    uint32_t lumaDepth = 8;
    uint32_t chromaDepth = 8;
    bool separatePlanes = false;
    bool lossless = false;  // qpprime_y_zero_transform_bypass_flag
};

// The format fields at the head of an SPS NAL unit (header byte first, emulation prevention
// removed); false when the unit is too short or not an SPS.
bool ReadSpsFormat(const uint8_t* nal, size_t size, SpsFormat* out);
// 8-bit 4:2:0 or monochrome without lossless coding: what the decoder decodes.
bool SpsFormatSupported(const SpsFormat& f);
// "High 10 profile (110), 4:2:0, 10-bit".
std::string DescribeSpsFormat(const SpsFormat& f);

}  // namespace zxhost
