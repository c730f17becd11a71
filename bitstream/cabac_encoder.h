// The encoder's binary arithmetic coder (H.264 clause 9.3.4: InitEncoder, EncodeDecision,
// RenormE, PutBit, EncodeBypass, EncodeTerminate, EncodeFlush) writing into a BitWriter. The
// record is flat: copying it (and rebinding `writer`) gives an independent coder in the same
// state, which is how rate-distortion trials cost a candidate.
#pragma once

#include <cstdint>

#include "bitstream/bit_writer.h"
#include "bitstream/cabac_tables.h"

namespace zx {

struct CabacEncoder {
    uint32_t codILow;          // 10 significant bits between bins
    uint32_t codIRange;        // 256..510 between bins
    uint32_t bitsOutstanding;  // bits whose value waits for the next resolved bit
    BitWriter* writer;
    uint8_t firstBitFlag;  // the first resolved bit is never written
    CabacContext contexts[kCabacContextCount];
};

// InitEncoder at the writer's position, after the cabac_alignment_one_bits.
void CabacEncoderInit(CabacEncoder* e, BitWriter* writer);
// Contexts of a slice: set 0 for I and SI slices, else the set of cabacInitIdc.
void CabacEncoderInitSlice(CabacEncoder* e, uint32_t sliceType, uint32_t cabacInitIdc,
                           int8_t sliceQp);
// After a terminate bin of 1: the last bits of EncodeFlush except the final 1, which is the
// rbsp_stop_one_bit of the trailing bits written next.
void CabacEncoderFlush(CabacEncoder* e);
// Bits produced so far: the writer's position plus the outstanding bits. Bits still held in
// codILow are not counted; only differences of counts are meaningful.
uint32_t CabacEncoderBitCount(const CabacEncoder* e);
// Copies the whole record onto dst and binds dst to writer.
void CabacEncoderCopy(const CabacEncoder* src, CabacEncoder* dst, BitWriter* writer);

namespace cabac_enc_detail {

inline void PutOutstanding(BitWriter& w, uint32_t count, uint32_t bit) {
    const uint32_t pattern = bit ? 0xFFFFFFu : 0;
    while (count > 0) {
        const uint32_t n = count < 24 ? count : 24;
        PutBits(w, n, pattern);
        count -= n;
    }
}

inline void PutBit(CabacEncoder* e, uint32_t b) {
    BitWriter& w = *e->writer;
    if (e->firstBitFlag) {
        e->firstBitFlag = 0;
    } else {
        PutBits(w, 1, b);
    }
    if (e->bitsOutstanding) {
        PutOutstanding(w, e->bitsOutstanding, 1 - b);
        e->bitsOutstanding = 0;
    }
}

inline void RenormE(CabacEncoder* e) {
    while (e->codIRange < 256) {
        if (e->codILow < 256) {
            PutBit(e, 0);
        } else if (e->codILow >= 512) {
            e->codILow -= 512;
            PutBit(e, 1);
        } else {
            e->codILow -= 256;
            ++e->bitsOutstanding;
        }
        e->codIRange <<= 1;
        e->codILow <<= 1;
    }
}

}  // namespace cabac_enc_detail

inline void CabacEncodeDecision(CabacEncoder* e, uint8_t bin, CabacContext* ctx) {
    const uint32_t lps = kRangeTabLps[ctx->pStateIdx][(e->codIRange >> 6) & 3];
    e->codIRange -= lps;
    if ((bin != 0) != (ctx->valMPS != 0)) {
        e->codILow += e->codIRange;
        e->codIRange = lps;
        if (ctx->pStateIdx == 0) ctx->valMPS = static_cast<uint8_t>(1 - ctx->valMPS);
        ctx->pStateIdx = static_cast<uint8_t>(kTransIdxLps[ctx->pStateIdx]);
    } else {
        ctx->pStateIdx = static_cast<uint8_t>(kTransIdxMps[ctx->pStateIdx]);
    }
    cabac_enc_detail::RenormE(e);
}

inline void CabacEncodeBypass(CabacEncoder* e, uint8_t bin) {
    e->codILow <<= 1;
    if (bin) e->codILow += e->codIRange;
    if (e->codILow >= 1024) {
        cabac_enc_detail::PutBit(e, 1);
        e->codILow -= 1024;
    } else if (e->codILow < 512) {
        cabac_enc_detail::PutBit(e, 0);
    } else {
        e->codILow -= 512;
        ++e->bitsOutstanding;
    }
}

// With bin 1 also the first steps of EncodeFlush (codIRange = 2 and its renormalisation).
inline void CabacEncodeTerminate(CabacEncoder* e, uint8_t bin) {
    e->codIRange -= 2;
    if (bin) {
        e->codILow += e->codIRange;
        e->codIRange = 2;
    }
    cabac_enc_detail::RenormE(e);
}

}  // namespace zx
