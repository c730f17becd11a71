// Luma 8x8 coders: transforms in plain or SSE2 form, quantisation and dequantisation scalar in
// both.
#include "encoder/transform/luma8x8_coder.h"

#include <algorithm>
#include <cstring>

#include "encoder/transform/forward_transform.h"
#include "encoder/transform/quant.h"
#include "encoder/transform/transform_impl.h"

namespace zx {

namespace {

// Turns 8x8 luma residuals into quantised levels and rebuilds the residual from those same levels.
// All the entry points end in CodeBlock: the block functions call it once with a reconstruction
// pitch of 8, the macroblock functions go through CodeMb, which calls it for four tiles with a
// pitch of 16. The Form argument changes only the transforms, so both forms share one set of
// quantiser arithmetic. Levels and dequantised coefficients both saturate to 16 bits here, and
// nothing is kept between calls.
inline int16_t Clamp16(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// Quantises and dequantises in one pass over raster positions, then inverse transforms the result.
// reconPitch counts int16_t values, not bytes. The return value is exactly 0 or 1, since it ORs
// comparison results.
template <residual::Form F>
uint32_t CodeBlock(const int16_t residual[64], uint8_t qpPacked, int16_t* recon, int reconPitch,
                   int16_t levels[64], uint32_t fieldFlag, uint32_t scalingFlag,
                   const uint8_t weights[64]) {
    const int qp6 = PackedQpDiv6(qpPacked);
    const int qpm = PackedQpMod6(qpPacked);
    alignas(16) int16_t coef[64];
    if constexpr (F == residual::Form::kSse2) {
        ForwardTransform8x8Sse2(residual, coef);
    } else {
        ForwardTransform8x8Plain(residual, coef);
    }
    // Maps a raster position to its scan index, the reverse of the 4x4 scan tables. Coefficients,
    // weights and scales are therefore read at pos, while levels and dq are written at index[pos].
    const uint8_t* index = fieldFlag ? FieldScan8x8Position.data() : Zigzag8x8Position.data();
    const uint16_t* mf = QuantMf8x8[qpm].data();
    const int16_t* ls = LevelScale8x8[qpm];
    // The offset is about a third of 2^shift, which widens the zero zone. With qp / 6 = 0 and
    // multiplier 13107, f is 21844 and shift 16: a coefficient of 3 gives 61165 and level 0, while
    // 4 gives 74272 and level 1.
    const uint64_t f = 2 * uint64_t{IntraRounding(15 + qp6)};
    const int shift = 16 + qp6;
    alignas(16) int16_t dq[64];
    uint32_t any = 0;
    for (int pos = 0; pos < 64; ++pos) {
        const int w = scalingFlag && weights[pos] != 0 ? weights[pos] : 16;
        const uint64_t m = static_cast<uint64_t>(coef[pos] < 0 ? -coef[pos] : coef[pos]);
        // Weight 32 turns 13107 into (209712 + 16) / 32 = 6554, half the multiplier. Weight 1
        // gives 209712, whose product with a 16-bit magnitude can exceed 32 bits, hence the 64-bit
        // arithmetic.
        const uint64_t mult = w == 16 ? mf[pos] : (uint64_t{mf[pos]} * 16 + w / 2) / w;
        const int64_t mag = static_cast<int64_t>((m * mult + f) >> shift);
        // Small weights can overflow a level: 16320 * 209712 >> 16 is 52223, stored as 32767.
        // Dequantisation below must use this clamped value, because it is the one written to
        // levels.
        const int16_t level = Clamp16(coef[pos] < 0 ? -mag : mag);
        const int k = index[pos];
        levels[k] = level;
        any |= level != 0;
        // H.264 8.5.13.1 with LevelScale8x8 = w * normAdjust8x8.
        const int64_t c = int64_t{level} * w * ls[pos];
        // The split at qp / 6 = 6 keeps both shift counts non-negative. Below it the product is
        // rounded: level 1, weight 16 and scale 20 at qp / 6 = 0 give (320 + 32) >> 6 = 5.
        dq[k] = level == 0 ? 0
                           : Clamp16(qp6 >= 6 ? c * (int64_t{1} << (qp6 - 6))
                                              : (c + (int64_t{1} << (5 - qp6))) >> (6 - qp6));
    }
    alignas(16) int16_t rows[128];
    enc::Idct8x8FromScan<F>(dq, fieldFlag, rows);
    // The inverse transform's rows lie 16 values apart, so the first 8 values (16 bytes) of each
    // are copied.
    for (int y = 0; y < 8; ++y) std::memcpy(recon + reconPitch * y, rows + 16 * y, 16);
    return any;
}

template <residual::Form F>
uint8_t CodeMb(const int16_t residual[256], uint8_t qpPacked, int16_t recon[256],
               int16_t levels[256], uint32_t fieldFlag, uint32_t scalingFlag,
               const uint8_t weights[64]) {
    uint32_t flags[4];
    for (uint8_t b = 0; b < 4; ++b) {
        alignas(16) int16_t block[64];
        alignas(16) int16_t lv[64];
        LoadBlock8x8FromMb(residual, block, b);
        // Block 3 starts at 128 + 8 = 136, which is row 8, column 8.
        int16_t* rec = recon + 128 * (b >> 1) + 8 * (b & 1);
        flags[b] = CodeBlock<F>(block, qpPacked, rec, 16, lv, fieldFlag, scalingFlag, weights);
        // Levels go through lv because CodeBlock writes 64 contiguous values, whereas a tile's
        // rows are 16 apart in the macroblock array.
        StoreBlock8x8ToMb(lv, levels, b);
    }
    return LumaCbpFromFlags(flags);
}

}  // namespace

uint32_t EncodeIntra8x8BlockPlain(const int16_t residual[64], uint8_t qpPacked, int16_t recon[64],
                                  int16_t levels[64], uint32_t fieldFlag, uint32_t scalingFlag,
                                  const uint8_t weights[64]) {
    return CodeBlock<residual::Form::kPlain>(residual, qpPacked, recon, 8, levels, fieldFlag,
                                             scalingFlag, weights);
}

uint32_t EncodeIntra8x8BlockSse2(const int16_t residual[64], uint8_t qpPacked, int16_t recon[64],
                                 int16_t levels[64], uint32_t fieldFlag, uint32_t scalingFlag,
                                 const uint8_t weights[64]) {
    return CodeBlock<residual::Form::kSse2>(residual, qpPacked, recon, 8, levels, fieldFlag,
                                            scalingFlag, weights);
}

uint32_t EncodeIntra8x8Block(const int16_t residual[64], uint8_t qpPacked, int16_t recon[64],
                             int16_t levels[64], uint32_t fieldFlag, uint32_t scalingFlag,
                             const uint8_t weights[64]) {
    return PickNotOff(kEncodeIntra8x8BlockPair)(residual, qpPacked, recon, levels, fieldFlag,
                                                scalingFlag, weights);
}

uint8_t EncodeLumaResidual8x8Plain(const int16_t residual[256], uint8_t qpPacked,
                                   int16_t recon[256], int16_t levels[256], uint32_t fieldFlag,
                                   uint32_t scalingFlag, const uint8_t weights[64]) {
    return CodeMb<residual::Form::kPlain>(residual, qpPacked, recon, levels, fieldFlag, scalingFlag,
                                          weights);
}

uint8_t EncodeLumaResidual8x8Sse2(const int16_t residual[256], uint8_t qpPacked, int16_t recon[256],
                                  int16_t levels[256], uint32_t fieldFlag, uint32_t scalingFlag,
                                  const uint8_t weights[64]) {
    return CodeMb<residual::Form::kSse2>(residual, qpPacked, recon, levels, fieldFlag, scalingFlag,
                                         weights);
}

uint8_t EncodeLumaResidual8x8(const int16_t residual[256], uint8_t qpPacked, int16_t recon[256],
                              int16_t levels[256], uint32_t fieldFlag, uint32_t scalingFlag,
                              const uint8_t weights[64]) {
    return PickNotOff(kEncodeLumaResidual8x8Pair)(residual, qpPacked, recon, levels, fieldFlag,
                                                  scalingFlag, weights);
}

}  // namespace zx
