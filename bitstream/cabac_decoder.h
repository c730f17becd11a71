// The binary arithmetic decoding engine of the general slice path (H.264 clause 9.3.3.2:
// DecodeDecision, DecodeBypass, DecodeTerminate, RenormD, with the initialisation of 9.3.1.2),
// working directly on the slice's BitReader so that its position is exact after every bin.
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.h"
#include "bitstream/cabac_tables.h"

namespace zx {

struct CabacDecoder {
    uint32_t codIRange;   // 256..510 between decisions
    uint32_t codIOffset;  // 9 significant bits
    BitReader* reader;    // the slice data; the engine advances it
    CabacContext contexts[kCabacContextCount];
};

void CabacDecoderInit(CabacDecoder* d, BitReader* reader);
void CabacDecoderInitSlice(CabacDecoder* d, uint32_t sliceType, uint32_t cabacInitIdc,
                           int8_t sliceQp);

namespace cabac_detail {

// Moves n (0..8) bits from the reader into the low end of codIOffset.
inline void ShiftInBits(CabacDecoder* d, uint32_t n) {
    BitReader* r = d->reader;
    d->codIOffset = (d->codIOffset << n) | static_cast<uint32_t>((uint64_t{r->cache} << n) >> 32);
    const uint32_t bits = r->bitOffset + n;
    if (bits >= 8) {
        r->cur += bits >> 3;
        r->bitOffset = static_cast<uint8_t>(bits & 7);
        r->cache = LoadBe32Bounded(r->cur, r->base + r->size) << r->bitOffset;
    } else {
        r->bitOffset = static_cast<uint8_t>(bits);
        r->cache <<= n;
    }
}

// RenormD: doubles codIRange until it is at least 256, one bit into codIOffset per step.
inline void Renormalise(CabacDecoder* d) {
    const uint32_t n = static_cast<uint32_t>(__builtin_clz(d->codIRange)) - 23;  // range >= 2
    if (n == 0 || d->codIRange >= 256) return;
    d->codIRange <<= n;
    ShiftInBits(d, n);
}

}  // namespace cabac_detail

inline uint32_t CabacDecodeDecision(CabacDecoder* d, CabacContext* ctx) {
    const uint32_t lps = kRangeTabLps[ctx->pStateIdx][(d->codIRange >> 6) & 3];
    const uint32_t mps = d->codIRange - lps;
    uint32_t bin;
    if (d->codIOffset >= mps) {
        bin = 1u - ctx->valMPS;
        d->codIOffset -= mps;
        d->codIRange = lps;
        if (ctx->pStateIdx == 0) ctx->valMPS = static_cast<uint8_t>(1 - ctx->valMPS);
        ctx->pStateIdx = static_cast<uint8_t>(kTransIdxLps[ctx->pStateIdx]);
    } else {
        bin = ctx->valMPS;
        d->codIRange = mps;
        ctx->pStateIdx = static_cast<uint8_t>(kTransIdxMps[ctx->pStateIdx]);
    }
    cabac_detail::Renormalise(d);
    return bin;
}

inline uint32_t CabacDecodeBypass(CabacDecoder* d) {
    cabac_detail::ShiftInBits(d, 1);
    if (d->codIOffset >= d->codIRange) {
        d->codIOffset -= d->codIRange;
        return 1;
    }
    return 0;
}

inline uint32_t CabacDecodeTerminate(CabacDecoder* d) {
    const uint32_t r = d->codIRange - 2;
    if (d->codIOffset >= r) return 1;
    d->codIRange = r;
    cabac_detail::Renormalise(d);
    return 0;
}

}  // namespace zx
