// Luma 4x4 residual coder of inter macroblocks: plain and SSE2 forms of the pair transform and
// quantiser side by side; the cost rule, the CBP and the reconstruction are shared.
#include "encoder/transform/luma4x4_coder.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/coeff_layout.h"
#include "encoder/transform/forward_transform.h"
#include "encoder/transform/quant.h"
#include "encoder/transform/transform_impl.h"
#include "recon/residual.h"

namespace zx {

namespace {

constexpr int16_t kRound32[8] = {32, 0, 0, 0, 0, 0, 0, 0};
constexpr int16_t kNoReplace[8] = {};

// The largest sum of absolute residuals of a 4x4 block that proves all its levels zero: a
// coefficient is at most m(u) m(v) times the sum (m = 1, 2, 1, 2 by row and column), and level
// 0 needs |coefficient| * MF + rounding below 2^shift. -1 when no sum does.
int32_t ZeroLevelSadBound(const QuantParams4x4& p) {
    static constexpr int64_t kGain[4] = {1, 2, 1, 2};
    const int64_t room = (int64_t{1} << p.shift[0]) - int64_t{p.rounding[0]} - 1;
    if (room < 0) return -1;
    int64_t bound = room;
    for (int u = 0; u < 2; ++u) {
        for (int v = 0; v < 4; ++v) {
            const int64_t mf = p.multipliers[4 * u + v];
            if (mf == 0) continue;
            bound = std::min(bound, room / (kGain[u] * kGain[v] * mf));
        }
    }
    return static_cast<int32_t>(std::min<int64_t>(bound, 0x7FFFFFFF));
}

// ZeroLevelSadBound of the inter quantiser of a packed QP, from a table made once.
int32_t InterZeroLevelSadBound(uint8_t packedQp) {
    static const std::array<int32_t, 54> kTable = [] {
        std::array<int32_t, 54> t{};
        for (int d = 0; d < 9; ++d) {
            for (int m = 0; m < 6; ++m) {
                const auto qp = static_cast<uint8_t>(d | m << 5);
                t[6 * d + m] =
                    ZeroLevelSadBound(MakeQuantParams4x4(qp, InterRounding(QuantShift(qp))));
            }
        }
        return t;
    }();
    return kTable[6 * PackedQpDiv6(packedQp) + PackedQpMod6(packedQp)];
}

// Whether both blocks of a pair's rows (four values of each per row) have sums of absolute
// residuals within the bound. The absolute values saturate, so no sum wraps.
inline bool PairBelowSse2(const __m128i rows[4], __m128i bound) {
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    __m128i acc = zero;
    for (int y = 0; y < 4; ++y) {
        const __m128i a = _mm_max_epi16(rows[y], _mm_subs_epi16(zero, rows[y]));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(a, ones));
    }
    // Lanes 0 + 1 are block A's sum, 2 + 3 block B's.
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    return (_mm_movemask_epi8(_mm_cmpgt_epi32(acc, bound)) & 0x0F0F) == 0;
}

// The SSE2 pair coder's constants, made once per macroblock: the 16-bit-halves quantiser when
// the shift allows it, and zeroBound, the sum of absolute residuals that proves a block's
// levels zero.
struct PairCoderSse2 {
    enc::QuantHighSse2 high;
    bool useHigh;
    __m128i zeroBound;
};

PairCoderSse2 MakePairCoderSse2(const QuantParams4x4& p, uint8_t packedQp) {
    return {enc::MakeQuantHighSse2(p), p.shift[0] >= 16,
            _mm_set1_epi32(InterZeroLevelSadBound(packedQp))};
}

// Blocks 2k and 2k + 1 of the residual: their levels and flags. The SSE2 form skips the
// transform of a pair whose sums of absolute residuals prove every level zero.
template <bool kSse2>
[[gnu::always_inline]] inline void CodePair(const int16_t* area, const QuantParams4x4& p,
                                            [[maybe_unused]] const PairCoderSse2& pc,
                                            uint32_t fieldFlag, int16_t* levels, uint8_t* flags) {
    if constexpr (kSse2) {
        __m128i rows[4], c[4], q[4];
        enc::LoadPairRows16(area, rows);
        if (PairBelowSse2(rows, pc.zeroBound)) {
            const __m128i zero = _mm_setzero_si128();
            for (int i = 0; i < 4; ++i)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(levels) + i, zero);
            flags[0] = flags[1] = 0;
            return;
        }
        enc::ForwardPairSse2(rows, c);
        if (pc.useHigh) {
            enc::QuantPairHighSse2(c, pc.high, q);
        } else {
            enc::QuantPairSse2(c, p, q);
        }
        const int coded = enc::StorePairLevelsSse2(q, fieldFlag, levels, levels + 16);
        flags[0] = static_cast<uint8_t>(coded & 1);
        flags[1] = static_cast<uint8_t>(coded >> 1);
    } else {
        alignas(16) int16_t a[16], b[16], coeff[32];
        for (int y = 0; y < 4; ++y) {
            std::memcpy(a + 4 * y, area + 16 * y, 8);
            std::memcpy(b + 4 * y, area + 16 * y + 4, 8);
        }
        ForwardTransform4x4PairPlain(a, b, coeff);
        QuantizeScan4x4PairPlain(coeff, &p, levels, flags, fieldFlag);
    }
}

// kFast: the levels only (the fast path inspects them itself): no weighting, no macroblock
// total rule, no CBP, no reconstruction.
template <bool kSse2, bool kFast = false>
uint32_t Encode(const int16_t residual[256], uint8_t packedQp, int16_t reconOut[256],
                int16_t levelsOut[256], uint32_t fieldFlag, uint32_t scalingFlag,
                const uint8_t weights[16]) {
    const QuantParams4x4 p = MakeQuantParams4x4(packedQp, InterRounding(QuantShift(packedQp)));
    alignas(16) uint8_t flagsAndCbp[20] = {};
    uint8_t* const flags = flagsAndCbp;
    alignas(16) int16_t weighted[256];
    uint32_t total = 0;
    PairCoderSse2 pc{};
    if constexpr (kSse2) pc = MakePairCoderSse2(p, packedQp);
    for (int q = 0; q < 4; ++q) {
        for (int k = 2 * q; k < 2 * q + 2; ++k) {
            CodePair<kSse2>(residual + Block4x4PairOffset[k], p, pc, fieldFlag, levelsOut + 32 * k,
                            flags + 2 * k);
            if (!kFast && scalingFlag) {
                for (int i = 0; i < 32; ++i)
                    weighted[32 * k + i] =
                        static_cast<int16_t>(levelsOut[32 * k + i] * weights[i & 15]);
            }
        }
        uint8_t* f = flags + 4 * q;
        if ((f[0] | f[1] | f[2] | f[3]) == 0) continue;
        uint32_t cost = 0;
        for (int b = 0; b < 4; ++b)
            if (f[b]) cost += BlockCoefficientCost(levelsOut + 16 * (4 * q + b), 0);
        if (cost <= 4) {
            std::memset(levelsOut + 64 * q, 0, 64 * sizeof(int16_t));
            std::memset(f, 0, 4);
        } else {
            total += cost;
        }
    }
    if constexpr (kFast) return 0;
    if (total >= 1 && total <= 5) std::memset(flags, 0, 16);
    uint32_t words[4];
    std::memcpy(words, flags, 16);
    const uint32_t cbp = LumaCbpFromFlags(words);
    std::memcpy(flagsAndCbp + 16, &cbp, 4);
    ReconstructLuma4x4Residual(scalingFlag ? weighted : levelsOut, flagsAndCbp, &packedQp, reconOut,
                               fieldFlag, scalingFlag, 0);
    return cbp;
}

}  // namespace

void ReconstructLuma4x4Residual(const int16_t weightedLevels[256], const uint8_t flagsAndCbp[20],
                                const uint8_t* packedQp, int16_t reconOut[256], uint32_t fieldFlag,
                                uint32_t scalingFlag, uint32_t kernelSelector) {
    std::memset(reconOut, 0, 256 * sizeof(int16_t));
    uint32_t cbp;
    std::memcpy(&cbp, flagsAndCbp + 16, 4);
    if (cbp == 0) return;
    const int qp6 = PackedQpDiv6(*packedQp);
    alignas(16) int16_t scale[8];
    if (scalingFlag) {
        std::memcpy(scale, LevelScale4x4[PackedQpMod6(*packedQp)], sizeof scale);
    } else {
        FlatDequant4x4(*packedQp, scale);
    }
    const uint32_t up = qp6 >= 4 ? 1 : 0;
    const auto left = static_cast<uint16_t>(qp6 >= 4 ? qp6 - 4 : 0);
    const auto right = static_cast<uint16_t>(qp6 < 4 ? 4 - qp6 : 0);
    const auto rounding = static_cast<int16_t>(qp6 < 4 ? 1 << (3 - qp6) : 0);
    for (int k = 0; k < 8; ++k) {
        if ((flagsAndCbp[2 * k] | flagsAndCbp[2 * k + 1]) == 0) continue;
        const int16_t* a = weightedLevels + 32 * k;
        const int16_t* b = a + 16;
        int16_t* dst = reconOut + Block4x4PairOffset[k];
        if (!scalingFlag) {
            if (SimdOn()) {
                DequantIdct4x4PairSse2(a, b, kRound32, scale, dst, fieldFlag);
            } else {
                DequantIdct4x4PairC(a, b, kRound32, kRound32, kNoReplace, scale, dst, fieldFlag, 0,
                                    0, 0, 0, 0);
            }
        } else if (SimdOn() && kernelSelector != 2 && !fieldFlag) {
            // The SSE2 matrix kernel reads zig-zag levels only: field-scan levels take the plain
            // kernel.
            DequantIdct4x4PairMatrixSse2(a, b, kRound32, scale, dst, up, left, right, rounding);
        } else if (!fieldFlag) {
            DequantIdct4x4PairMatrixFrameC(a, b, kRound32, kRound32, kNoReplace, scale, dst, up,
                                           left, right, rounding, 1);
        } else {
            DequantIdct4x4PairC(a, b, kRound32, kRound32, kNoReplace, scale, dst, 1, up, left,
                                right, rounding, 1);
        }
    }
}

uint32_t EncodeLumaResidual4x4Plain(const int16_t residual[256], uint8_t packedQp,
                                    int16_t reconOut[256], int16_t levelsOut[256],
                                    uint32_t fieldFlag, uint32_t scalingFlag,
                                    const uint8_t weights[16]) {
    return Encode<false>(residual, packedQp, reconOut, levelsOut, fieldFlag, scalingFlag, weights);
}

uint32_t EncodeLumaResidual4x4Sse2(const int16_t residual[256], uint8_t packedQp,
                                   int16_t reconOut[256], int16_t levelsOut[256],
                                   uint32_t fieldFlag, uint32_t scalingFlag,
                                   const uint8_t weights[16]) {
    return Encode<true>(residual, packedQp, reconOut, levelsOut, fieldFlag, scalingFlag, weights);
}

void EncodeLumaResidual4x4FastPlain(const int16_t residual[256], uint8_t packedQp, int16_t*,
                                    int16_t levelsOut[256], uint32_t fieldFlag, uint32_t,
                                    const uint8_t*) {
    (void)Encode<false, true>(residual, packedQp, nullptr, levelsOut, fieldFlag, 0, nullptr);
}

void EncodeLumaResidual4x4FastSse2(const int16_t residual[256], uint8_t packedQp, int16_t*,
                                   int16_t levelsOut[256], uint32_t fieldFlag, uint32_t,
                                   const uint8_t*) {
    (void)Encode<true, true>(residual, packedQp, nullptr, levelsOut, fieldFlag, 0, nullptr);
}

void EncodeLumaResidual4x4Fast(const int16_t residual[256], uint8_t packedQp, int16_t* reconOut,
                               int16_t levelsOut[256], uint32_t fieldFlag, uint32_t scalingFlag,
                               const uint8_t* weights) {
    Pick(kEncodeLumaResidual4x4FastPair)(residual, packedQp, reconOut, levelsOut, fieldFlag,
                                         scalingFlag, weights);
}

uint32_t EncodeLumaResidual4x4(const int16_t residual[256], uint8_t packedQp, int16_t reconOut[256],
                               int16_t levelsOut[256], uint32_t fieldFlag, uint32_t scalingFlag,
                               const uint8_t weights[16]) {
    return PickNotOff(kEncodeLumaResidual4x4Pair)(residual, packedQp, reconOut, levelsOut,
                                                  fieldFlag, scalingFlag, weights);
}

}  // namespace zx
