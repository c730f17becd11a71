// The picture coding descriptor: a picture-type code 0..18 of the frame-type decision expanded
// into slice type, IDR, sync and reference flags and the lookahead's bookkeeping bytes.
#pragma once

#include <cstdint>

namespace zx {

struct PictureCodingDescriptor {
    uint32_t sliceType;  // 2 I, 0 P, 1 B
    uint8_t isIdr;
    uint8_t isSync;
    uint8_t isReference;
    uint8_t zero0;          // always 0
    uint8_t callerByte;     // left as the caller set it
    uint8_t byteFF;         // always 0xFF
    uint8_t zero1;          // always 0
    uint8_t lookaheadMark;  // set for codes that need no later reference picture
    uint32_t typeCode;      // the code, with 1 stored as 0
    uint8_t packedCounts;   // min(a, 15) | min(b, 15) << 4
    uint8_t isCode16or17;
};

// Fills every field but callerByte. Codes outside 0..18 give slice type 0 and no flags.
void SetPictureCodingDescriptor(PictureCodingDescriptor* d, int32_t code, uint8_t a, uint8_t b);

}  // namespace zx
