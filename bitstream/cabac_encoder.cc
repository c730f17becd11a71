// CABAC encoder set-up, flush, bit count and copy.
#include "bitstream/cabac_encoder.h"

#include <cstring>

namespace zx {

// Brings an arithmetic coder to its start state on a byte boundary, loads slice contexts, and
// later drains the low register or clones the coder for trial coding. Init binds the writer that
// the flush and the bit count dereference, so it, or a copy, must come first.
void CabacEncoderInit(CabacEncoder* e, BitWriter* writer) {
    e->writer = writer;
    while (writer->bitOffset != 0) WriteBits(writer, 1, 1);  // cabac_alignment_one_bit
    e->codILow = 0;
    e->codIRange = 510;
    e->bitsOutstanding = 0;
    e->firstBitFlag = 1;
}

void CabacEncoderInitSlice(CabacEncoder* e, uint32_t sliceType, uint32_t cabacInitIdc,
                           int8_t sliceQp) {
    const uint32_t intraSet = CabacInitSetOf(sliceType, cabacInitIdc) == 0 ? 1 : 0;
    CabacInitContexts(intraSet, static_cast<int16_t>(cabacInitIdc), sliceQp, e->contexts);
}

void CabacEncoderFlush(CabacEncoder* e) {
    // PutBit also releases the outstanding bits, so they land before bit 8.
    cabac_enc_detail::PutBit(e, (e->codILow >> 9) & 1);
    WriteBits(e->writer, 1, (e->codILow >> 8) & 1);
}

uint32_t CabacEncoderBitCount(const CabacEncoder* e) {
    const BitWriter& w = *e->writer;
    return static_cast<uint32_t>(w.cur - w.base) * 8 + w.bitOffset + e->bitsOutstanding;
}

void CabacEncoderCopy(const CabacEncoder* src, CabacEncoder* dst, BitWriter* writer) {
    std::memcpy(dst, src, sizeof(CabacEncoder));
    dst->writer = writer;
}

}  // namespace zx
