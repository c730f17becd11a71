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

// The context's state and the engine's registers are read once and written last: a store to
// the byte-wide state may alias the decoder's fields and would make them reload.
inline uint32_t CabacDecodeDecision(CabacDecoder* d, CabacContext* ctx) {
    const uint32_t state = ctx->pStateIdx;
    const uint32_t valMps = ctx->valMPS;
    uint32_t range = d->codIRange;
    uint32_t offset = d->codIOffset;
    const uint32_t lps = kRangeTabLps[state][(range >> 6) & 3];
    const uint32_t mps = range - lps;
    uint32_t bin, next, nextMps = valMps;
    if (offset >= mps) {
        bin = 1u - valMps;
        offset -= mps;
        range = lps;
        if (state == 0) nextMps = 1u - valMps;
        next = kTransIdxLps[state];
    } else {
        bin = valMps;
        range = mps;
        next = kTransIdxMps[state];
    }
    if (range < 256) {
        const uint32_t n = static_cast<uint32_t>(__builtin_clz(range)) - 23;
        range <<= n;
        d->codIRange = range;
        d->codIOffset = offset;
        cabac_detail::ShiftInBits(d, n);
    } else {
        d->codIRange = range;
        d->codIOffset = offset;
    }
    ctx->pStateIdx = static_cast<uint8_t>(next);
    ctx->valMPS = static_cast<uint8_t>(nextMps);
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

// The engine's registers and the reader's position held in locals over a run of bins (a
// block's significance map and levels), written back by Store: the context states are bytes,
// and a store to one may alias any field reached through the decoder, so bins decoded through
// it reload them all. The same arithmetic as the functions above.
struct CabacLocalEngine {
    uint32_t range, offset, cache, bitOffset;
    const uint8_t* cur;
    const uint8_t* end;
    CabacContext* contexts;

    explicit CabacLocalEngine(CabacDecoder* d)
        : range(d->codIRange),
          offset(d->codIOffset),
          cache(d->reader->cache),
          bitOffset(d->reader->bitOffset),
          cur(d->reader->cur),
          end(d->reader->base + d->reader->size),
          contexts(d->contexts) {}

    void Store(CabacDecoder* d) const {
        d->codIRange = range;
        d->codIOffset = offset;
        BitReader* r = d->reader;
        r->cur = cur;
        r->cache = cache;
        r->bitOffset = static_cast<uint8_t>(bitOffset);
    }

    void ShiftIn(uint32_t n) {
        offset = (offset << n) | static_cast<uint32_t>((uint64_t{cache} << n) >> 32);
        const uint32_t bits = bitOffset + n;
        if (bits >= 8) {
            cur += bits >> 3;
            bitOffset = bits & 7;
            cache = LoadBe32Bounded(cur, end) << bitOffset;
        } else {
            bitOffset = bits;
            cache <<= n;
        }
    }

    uint32_t Decision(int ctxIdx) {
        CabacContext& c = contexts[ctxIdx];
        const uint32_t state = c.pStateIdx;
        const uint32_t lps = kRangeTabLps[state][(range >> 6) & 3];
        const uint32_t mps = range - lps;
        uint32_t bin;
        if (offset >= mps) {
            bin = 1u - c.valMPS;
            offset -= mps;
            range = lps;
            if (state == 0) c.valMPS = static_cast<uint8_t>(1 - c.valMPS);
            c.pStateIdx = static_cast<uint8_t>(kTransIdxLps[state]);
        } else {
            bin = c.valMPS;
            range = mps;
            c.pStateIdx = static_cast<uint8_t>(kTransIdxMps[state]);
        }
        if (range < 256) {
            const uint32_t n = static_cast<uint32_t>(__builtin_clz(range)) - 23;
            range <<= n;
            ShiftIn(n);
        }
        return bin;
    }

    uint32_t Bypass() {
        ShiftIn(1);
        if (offset >= range) {
            offset -= range;
            return 1;
        }
        return 0;
    }
};

inline uint32_t CabacDecodeTerminate(CabacDecoder* d) {
    const uint32_t r = d->codIRange - 2;
    if (d->codIOffset >= r) return 1;
    d->codIRange = r;
    cabac_detail::Renormalise(d);
    return 0;
}

}  // namespace zx
