// Intra 4x4 block coders, plain and SSE2 forms side by side.
#include "encoder/transform/intra4x4_coder.h"

#include <emmintrin.h>

#include <cstring>

#include "encoder/transform/forward_transform.h"
#include "encoder/transform/quant.h"
#include "encoder/transform/transform_impl.h"
#include "recon/residual.h"

namespace zx {

namespace {

constexpr int16_t kRound32[8] = {32, 0, 0, 0, 0, 0, 0, 0};
constexpr int16_t kNoReplace[8] = {};

QuantParams4x4 Intra4x4Params(uint8_t packedQp, uint8_t sliceType) {
    const int qbits = QuantShift(packedQp);
    const uint32_t f = IntraRoundingSlice(sliceType) ? IntraRounding(qbits) : InterRounding(qbits);
    return MakeQuantParams4x4(packedQp, f);
}

// Transform and quantisation of blocks A and B; bit 0 set when A has a level, bit 1 for B.
template <bool kSse2>
int QuantizePair(const int16_t* a, const int16_t* b, const QuantParams4x4& p, int16_t* levelsA,
                 int16_t* levelsB, uint32_t fieldFlag) {
    if constexpr (kSse2) {
        __m128i rows[4], c[4], q[4];
        enc::LoadPairRows4(a, b, rows);
        enc::ForwardPairSse2(rows, c);
        enc::QuantPairSse2(c, p, q);
        return enc::StorePairLevelsSse2(q, fieldFlag, levelsA, levelsB);
    } else {
        alignas(16) int16_t coeff[32];
        alignas(16) int16_t levels[32];
        uint8_t flags[2];
        ForwardTransform4x4PairPlain(a, b, coeff);
        QuantizeScan4x4PairPlain(coeff, &p, levels, flags, fieldFlag);
        std::memcpy(levelsA, levels, 32);
        std::memcpy(levelsB, levels + 16, 32);
        return flags[0] | flags[1] << 1;
    }
}

void ReconstructPairScaled(bool sse2, const int16_t* levelsA, const int16_t* levelsB,
                           const int16_t scale[8], int16_t* reconA, int16_t* reconB,
                           uint32_t fieldFlag) {
    alignas(16) int16_t area[64];
    if (sse2) {
        DequantIdct4x4PairSse2(levelsA, levelsB, kRound32, scale, area, fieldFlag);
    } else {
        DequantIdct4x4PairC(levelsA, levelsB, kRound32, kRound32, kNoReplace, scale, area,
                            fieldFlag, 0, 0, 0, 0, 0);
    }
    for (int y = 0; y < 4; ++y) {
        std::memcpy(reconA + 4 * y, area + 16 * y, 8);
        std::memcpy(reconB + 4 * y, area + 16 * y + 4, 8);
    }
}

void ReconstructPair(bool sse2, const int16_t* levelsA, const int16_t* levelsB, uint8_t packedQp,
                     int16_t* reconA, int16_t* reconB, uint32_t fieldFlag) {
    alignas(16) int16_t scale[8];
    FlatDequant4x4(packedQp, scale);
    ReconstructPairScaled(sse2, levelsA, levelsB, scale, reconA, reconB, fieldFlag);
}

template <bool kSse2>
uint16_t EncodeOne(const int16_t residual[16], uint8_t packedQp, uint8_t sliceType,
                   int16_t reconOut[16], int16_t levelsOut[16], uint32_t fieldFlag) {
    alignas(16) int16_t spare[16];
    const QuantParams4x4 p = Intra4x4Params(packedQp, sliceType);
    if (!QuantizePair<kSse2>(residual, residual, p, levelsOut, spare, fieldFlag)) {
        std::memset(reconOut, 0, 32);
        return 0;
    }
    ReconstructPair(kSse2 || SimdOn(), levelsOut, levelsOut, packedQp, reconOut, reconOut,
                    fieldFlag);
    return 0x0101;
}

template <bool kSse2>
uint16_t EncodeTwoWith(const QuantParams4x4& p, const int16_t scale[8], const int16_t residualA[16],
                       const int16_t residualB[16], int16_t reconA[16], int16_t reconB[16],
                       int16_t levelsA[16], int16_t levelsB[16], uint32_t fieldFlag) {
    const int coded = QuantizePair<kSse2>(residualA, residualB, p, levelsA, levelsB, fieldFlag);
    if (coded == 0) {
        std::memset(reconA, 0, 32);
        std::memset(reconB, 0, 32);
        return 0;
    }
    ReconstructPairScaled(kSse2 || SimdOn(), levelsA, levelsB, scale, reconA, reconB, fieldFlag);
    return static_cast<uint16_t>((coded & 1) | (coded & 2) << 7);
}

template <bool kSse2>
uint16_t EncodeTwo(const int16_t residualA[16], const int16_t residualB[16], uint8_t packedQp,
                   uint8_t sliceType, int16_t reconA[16], int16_t reconB[16], int16_t levelsA[16],
                   int16_t levelsB[16], uint32_t fieldFlag) {
    Intra4x4Coder coder;
    PrepareIntra4x4Coder(packedQp, sliceType, &coder);
    return EncodeTwoWith<kSse2>(coder.quant, coder.scale, residualA, residualB, reconA, reconB,
                                levelsA, levelsB, fieldFlag);
}

}  // namespace

uint16_t EncodeIntra4x4BlockPlain(const int16_t residual[16], uint8_t packedQp, uint8_t sliceType,
                                  int16_t reconOut[16], int16_t levelsOut[16], uint32_t fieldFlag) {
    return EncodeOne<false>(residual, packedQp, sliceType, reconOut, levelsOut, fieldFlag);
}

uint16_t EncodeIntra4x4BlockSse2(const int16_t residual[16], uint8_t packedQp, uint8_t sliceType,
                                 int16_t reconOut[16], int16_t levelsOut[16], uint32_t fieldFlag) {
    return EncodeOne<true>(residual, packedQp, sliceType, reconOut, levelsOut, fieldFlag);
}

uint16_t EncodeIntra4x4Block(const int16_t residual[16], uint8_t packedQp, uint8_t sliceType,
                             int16_t reconOut[16], int16_t levelsOut[16], uint32_t fieldFlag) {
    return Pick(kEncodeIntra4x4BlockPair)(residual, packedQp, sliceType, reconOut, levelsOut,
                                          fieldFlag);
}

uint16_t EncodeIntra4x4BlockAltPlain(const int16_t residualA[16], const int16_t residualB[16],
                                     uint8_t packedQp, uint8_t sliceType, int16_t reconA[16],
                                     int16_t reconB[16], int16_t levelsA[16], int16_t levelsB[16],
                                     uint32_t fieldFlag) {
    return EncodeTwo<false>(residualA, residualB, packedQp, sliceType, reconA, reconB, levelsA,
                            levelsB, fieldFlag);
}

uint16_t EncodeIntra4x4BlockAltSse2(const int16_t residualA[16], const int16_t residualB[16],
                                    uint8_t packedQp, uint8_t sliceType, int16_t reconA[16],
                                    int16_t reconB[16], int16_t levelsA[16], int16_t levelsB[16],
                                    uint32_t fieldFlag) {
    return EncodeTwo<true>(residualA, residualB, packedQp, sliceType, reconA, reconB, levelsA,
                           levelsB, fieldFlag);
}

uint16_t EncodeIntra4x4BlockAlt(const int16_t residualA[16], const int16_t residualB[16],
                                uint8_t packedQp, uint8_t sliceType, int16_t reconA[16],
                                int16_t reconB[16], int16_t levelsA[16], int16_t levelsB[16],
                                uint32_t fieldFlag) {
    return Pick(kEncodeIntra4x4BlockAltPair)(residualA, residualB, packedQp, sliceType, reconA,
                                             reconB, levelsA, levelsB, fieldFlag);
}

void PrepareIntra4x4Coder(uint8_t packedQp, uint8_t sliceType, Intra4x4Coder* coder) {
    coder->quant = Intra4x4Params(packedQp, sliceType);
    FlatDequant4x4(packedQp, coder->scale);
    coder->packedQp = packedQp;
}

uint16_t EncodeIntra4x4PairWith(const Intra4x4Coder& coder, const int16_t residualA[16],
                                const int16_t residualB[16], int16_t reconA[16], int16_t reconB[16],
                                int16_t levelsA[16], int16_t levelsB[16], uint32_t fieldFlag) {
    const auto two = SimdOn() ? EncodeTwoWith<true> : EncodeTwoWith<false>;
    return two(coder.quant, coder.scale, residualA, residualB, reconA, reconB, levelsA, levelsB,
               fieldFlag);
}

void ReconstructIntra4x4Pair(const int16_t levelsA[16], const int16_t levelsB[16],
                             const uint8_t* packedQp, int16_t reconA[16], int16_t reconB[16],
                             uint32_t fieldFlag) {
    ReconstructPair(SimdOn(), levelsA, levelsB, *packedQp, reconA, reconB, fieldFlag);
}

}  // namespace zx
