/*
 * Looks a picture-type code up in a constant table and writes the row's flags, with fixed and
 * derived bytes, into the caller's descriptor.
 */
#include "encoder/motion/coding_descriptor.h"

namespace zx {

namespace {

struct CodeRow {
    uint8_t sliceType, isIdr, isReference, lookaheadMark;
};

// clang-format off
constexpr CodeRow kCodes[19] = {
    {2, 1, 1, 1}, {2, 1, 1, 1}, {2, 0, 1, 1}, {2, 0, 0, 1},
    {0, 0, 1, 1}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 0, 0},
    {1, 0, 1, 1}, {1, 0, 1, 0}, {1, 0, 0, 1}, {1, 0, 0, 0},
    {1, 0, 1, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 0, 0, 0},
    {2, 0, 1, 1}, {2, 0, 0, 1}, {2, 1, 1, 1},
};
// clang-format on

}  // namespace

void SetPictureCodingDescriptor(PictureCodingDescriptor* d, int32_t code, uint8_t a, uint8_t b) {
    const CodeRow row = code >= 0 && code <= 18 ? kCodes[code] : CodeRow{0, 0, 0, 0};
    d->sliceType = row.sliceType;
    d->isIdr = row.isIdr;
    d->isSync = row.isIdr;
    d->isReference = row.isReference;
    d->zero0 = 0;
    d->byteFF = 0xFF;
    d->zero1 = 0;
    d->lookaheadMark = row.lookaheadMark;
    // Code 1 has the same table row as code 0 and is stored as it; a code outside the table is
    // kept, so -1 becomes 0xFFFFFFFF.
    d->typeCode = code == 1 ? 0 : static_cast<uint32_t>(code);
    // The shift binds before the or: a = 3 and b = 20 give 0xF3.
    d->packedCounts = static_cast<uint8_t>((a < 15 ? a : 15) | (b < 15 ? b : 15) << 4);
    d->isCode16or17 = code == 16 || code == 17;
}

}  // namespace zx
