// Intra 4x4 block coders, plain and SSE2 forms side by side.
#include "encoder/transform/intra4x4_coder.h"

#include <emmintrin.h>

#include <array>
#include <cstring>

#include "encoder/transform/forward_transform.h"
#include "encoder/transform/intra_luma_pred.h"
#include "encoder/transform/quant.h"
#include "encoder/transform/transform_impl.h"
#include "recon/residual.h"

namespace zx {

namespace {

// Codes intra 4x4 residual blocks two at a time: forward transform, quantisation, levels in scan
// order, then the reconstructed residual the levels give. A coder prepared once from the QP and
// slice type carries the quantiser, its 16-bit split and the dequantisation scales, and has to be
// filled before the pair or multi-block calls use it. The multi-block call also forms the
// residuals from one shared source and pairs up its candidate blocks, running an odd last one
// alone. Coded flags travel as bit 0 for block A and bit 8 for block B, and become one bit per
// block in the multi-block mask. Squared errors are measured against the clipped picture, not
// against the raw residual.
constexpr int16_t kRound32[8] = {32, 0, 0, 0, 0, 0, 0, 0};
// Passed only to the plain reconstruction kernel, where all eight entries are zero.
constexpr int16_t kNoReplace[8] = {};

// The slice type affects only the rounding offset here; shift and multipliers follow from the QP
// alone. A coder prepared for one slice type therefore must not be reused for another that rounds
// differently.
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
        // The plain kernels work on one 32-entry buffer, block A in entries 0-15 and block B in
        // 16-31, so the levels are split into the two outputs afterwards, 32 bytes each.
        ForwardTransform4x4PairPlain(a, b, coeff);
        QuantizeScan4x4PairPlain(coeff, &p, levels, flags, fieldFlag);
        std::memcpy(levelsA, levels, 32);
        std::memcpy(levelsB, levels + 16, 32);
        // The shift binds tighter than the or, so B's flag moves to bit 1 before the merge: flags
        // {1, 1} give 3 and {0, 1} give 2.
        return flags[0] | flags[1] << 1;
    }
}

// Both kernels write into an area of 16 samples per row with A in columns 0-3 and B in columns
// 4-7; the loop then packs each block to 16 consecutive values. The two outputs may be the same
// buffer only if the levels are the same too, since B's copy lands last.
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
        // Eight bytes are the four 16-bit samples of one block row; for y = 3 A comes from entries
        // 48-51 and B from 52-55.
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

// One block is coded by feeding it to the pair code as both A and B. The second set of levels goes
// to a spare buffer, and the second reconstruction overwrites the first with equal values.
template <bool kSse2>
uint16_t EncodeOne(const int16_t residual[16], uint8_t packedQp, uint8_t sliceType,
                   int16_t reconOut[16], int16_t levelsOut[16], uint32_t fieldFlag) {
    alignas(16) int16_t spare[16];
    const QuantParams4x4 p = Intra4x4Params(packedQp, sliceType);
    // The levels are already stored at this point, so a block without any still leaves valid zero
    // levels behind. Its reconstruction is cleared directly and the inverse transform is skipped.
    if (!QuantizePair<kSse2>(residual, residual, p, levelsOut, spare, fieldFlag)) {
        std::memset(reconOut, 0, 32);
        return 0;
    }
    // The plain form of the coder still reconstructs with SSE2 when SIMD is on; its template
    // argument fixes only the transform and quantiser.
    ReconstructPair(kSse2 || SimdOn(), levelsOut, levelsOut, packedQp, reconOut, reconOut,
                    fieldFlag);
    // Both bytes are set because both halves of the pair held this block, so the value has the
    // same shape as a pair result in which A and B are coded.
    return 0x0101;
}

// The reconstruction of a quantised pair from the quantiser's registers: register u is column
// u of both blocks, the layout the decoder's pair kernel gathers from the scan order, so the
// gather is skipped; dequantised by the column scales, DC rounded, transformed and >> 6 as that
// kernel does. y gets the rows [A row | B row]; reconB null: A's reconstruction only.
[[gnu::always_inline]] inline void ReconstructPairFromColumnsSse2(const __m128i q[4],
                                                                  const int16_t scaleColumns[32],
                                                                  int16_t* reconA, int16_t* reconB,
                                                                  __m128i y[4]) {
    using residual::V16;
    const auto* sc = reinterpret_cast<const __m128i*>(scaleColumns);
    // Lanes 0 and 4 of column 0 are the DC coefficients of A and B. The 32 added there spreads to
    // every sample through both passes and rounds the final shift by 6, so it must go in after the
    // multiply and before the first pass. The aligned loads need scaleColumns on a 16-byte
    // boundary.
    V16 c0{_mm_add_epi16(_mm_mullo_epi16(q[0], _mm_load_si128(sc)),
                         _mm_setr_epi16(32, 0, 0, 0, 32, 0, 0, 0))};
    V16 c1{_mm_mullo_epi16(q[1], _mm_load_si128(sc + 1))};
    V16 c2{_mm_mullo_epi16(q[2], _mm_load_si128(sc + 2))};
    V16 c3{_mm_mullo_epi16(q[3], _mm_load_si128(sc + 3))};
    residual::Idct4(c0, c1, c2, c3);  // horizontal: lanes are rows, registers columns
    enc::TransposePairSse2(c0, c1, c2, c3);
    residual::Idct4(c0, c1, c2, c3);  // vertical: registers are rows [A row | B row]
    // All four rows of both blocks are written to y before the early return below, so a caller
    // that wants only A stored can still compute errors from y.
    y[0] = _mm_srai_epi16(c0.v, 6);
    y[1] = _mm_srai_epi16(c1.v, 6);
    y[2] = _mm_srai_epi16(c2.v, 6);
    y[3] = _mm_srai_epi16(c3.v, 6);
    auto* a = reinterpret_cast<__m128i*>(reconA);
    // The low halves of two row registers are A's rows 0 and 1, which makes eight consecutive
    // samples; B's are the high halves.
    _mm_storeu_si128(a, _mm_unpacklo_epi64(y[0], y[1]));
    _mm_storeu_si128(a + 1, _mm_unpacklo_epi64(y[2], y[3]));
    if (reconB == nullptr) return;
    auto* b = reinterpret_cast<__m128i*>(reconB);
    _mm_storeu_si128(b, _mm_unpackhi_epi64(y[0], y[1]));
    _mm_storeu_si128(b + 1, _mm_unpackhi_epi64(y[2], y[3]));
}

// The 16-bit-halves quantiser from the coder's prepared rounding split.
[[gnu::always_inline]] inline void QuantPairHighSse2(const __m128i c[4], const Intra4x4Coder& coder,
                                                     __m128i q[4]) {
    const __m128i mf = _mm_load_si128(reinterpret_cast<const __m128i*>(coder.quant.multipliers));
    // Each group of four multipliers is repeated in both halves of a register, so A and B are
    // quantised alike. The shift count must not be negative: as a register count it would read as
    // a huge unsigned number, which is why callers test highShift first.
    const enc::QuantHighSse2 k{_mm_unpacklo_epi64(mf, mf), _mm_unpackhi_epi64(mf, mf),
                               _mm_load_si128(reinterpret_cast<const __m128i*>(coder.roundingHigh)),
                               _mm_load_si128(reinterpret_cast<const __m128i*>(coder.carryBound)),
                               _mm_cvtsi32_si128(coder.highShift)};
    enc::QuantPairHighSse2(c, k, q);
}

// Totals of lanes 0-1 (block A) and 2-3 (block B) of t.
[[gnu::always_inline]] inline void StorePairErrors(__m128i t, uint32_t errors[2]) {
    // Moving the odd 32-bit lanes down and adding leaves A's total in lane 0 and B's in lane 2;
    // lanes 1 and 3 are not meaningful afterwards.
    t = _mm_add_epi32(t, _mm_srli_epi64(t, 32));
    errors[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(t));
    errors[1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(t, t)));
}

// Squared errors of a pair reconstructed over its predictions, from the residual rows and the
// reconstructed residual rows ([A row | B row]): the source is the prediction plus the
// residual, the picture the prediction plus the reconstruction, clipped by the saturating pack.
[[gnu::always_inline]] inline void PairReconErrorsSse2(const uint8_t* predictionA,
                                                       const uint8_t* predictionB,
                                                       const __m128i rows[4], const __m128i y[4],
                                                       uint32_t errors[2]) {
    const __m128i pa = simd::Load16(predictionA), pb = simd::Load16(predictionB);
    // Prediction rows 0, 1 and 2, 3 of both blocks, as bytes [A row | B row].
    const __m128i p01 = _mm_unpacklo_epi32(pa, pb), p23 = _mm_unpackhi_epi32(pa, pb);
    __m128i t = _mm_setzero_si128();
    for (int h = 0; h < 2; ++h) {
        const __m128i pp = h ? p23 : p01;
        const __m128i p0 = simd::WidenLo(pp), p1 = simd::WidenHi(pp);
        // The pack clips to 0..255 as a picture sample is clipped. With prediction 250 and
        // reconstructed residual 10 the sum 260 becomes 255; if the residual was 2, the source is
        // 252 and the error is -3, adding 9.
        const __m128i pic =
            _mm_packus_epi16(_mm_adds_epi16(p0, y[2 * h]), _mm_adds_epi16(p1, y[2 * h + 1]));
        const __m128i d0 = _mm_sub_epi16(_mm_add_epi16(p0, rows[2 * h]), simd::WidenLo(pic));
        const __m128i d1 = _mm_sub_epi16(_mm_add_epi16(p1, rows[2 * h + 1]), simd::WidenHi(pic));
        // Each madd sums the squares of two neighbouring words, so words 0-3 of block A end up in
        // 32-bit lanes 0-1 and words 4-7 of B in lanes 2-3, as the final totals expect.
        t = _mm_add_epi32(t, _mm_add_epi32(_mm_madd_epi16(d0, d0), _mm_madd_epi16(d1, d1)));
    }
    StorePairErrors(t, errors);
}

// The squared residuals of both blocks of a pair's rows (lanes 0-3 A, 4-7 B): the errors of a
// pair with no level, whose picture is its prediction.
[[gnu::always_inline]] inline void PairResidualErrorsSse2(const __m128i rows[4],
                                                          uint32_t errors[2]) {
    __m128i t = _mm_setzero_si128();
    // For 8-bit samples a block's total is at most 16 * 255 * 255 = 1040400, well inside a 32-bit
    // lane.
    for (int y = 0; y < 4; ++y) t = _mm_add_epi32(t, _mm_madd_epi16(rows[y], rows[y]));
    StorePairErrors(t, errors);
}

// predictionA null: no errors.
template <bool kSse2>
[[gnu::always_inline]] inline uint16_t EncodeTwoWith(
    const Intra4x4Coder& coder, const uint8_t* predictionA, const uint8_t* predictionB,
    const int16_t residualA[16], const int16_t residualB[16], int16_t reconA[16],
    int16_t reconB[16], int16_t levelsA[16], int16_t levelsB[16], uint32_t fieldFlag,
    uint32_t* errors) {
    int coded;
    if constexpr (kSse2) {
        __m128i rows[4], c[4], q[4];
        enc::LoadPairRows4(residualA, residualB, rows);
        enc::ForwardPairSse2(rows, c);
        // A quantiser shift of 16 or more allows the form that works on 16-bit halves; a smaller
        // shift makes highShift negative and needs the 32-bit form.
        if (coder.highShift >= 0) {
            QuantPairHighSse2(c, coder, q);
        } else {
            enc::QuantPairSse2(c, coder.quant, q);
        }
        coded = enc::StorePairLevelsSse2(q, fieldFlag, levelsA, levelsB);
        // One coded block is enough to reconstruct both. The other then has only the rounding 32
        // as input, and 32 >> 6 is 0, so its reconstruction comes out zero without a separate
        // case.
        if (coded != 0) {
            __m128i y[4];
            ReconstructPairFromColumnsSse2(q, coder.scaleColumns, reconA, reconB, y);
            if (predictionA != nullptr)
                PairReconErrorsSse2(predictionA, predictionB, rows, y, errors);
        } else if (predictionA != nullptr) {
            PairResidualErrorsSse2(rows, errors);
        }
    } else {
        // This branch leaves the predictions and errors alone; the out-of-line plain caller works
        // out the errors once the reconstruction is there.
        coded = QuantizePair<false>(residualA, residualB, coder.quant, levelsA, levelsB, fieldFlag);
        if (coded != 0)
            ReconstructPairScaled(SimdOn(), levelsA, levelsB, coder.scale, reconA, reconB,
                                  fieldFlag);
    }
    if (coded == 0) {
        std::memset(reconA, 0, 32);
        std::memset(reconB, 0, 32);
        return 0;
    }
    // B's bit moves from position 1 to position 8: coded 1 gives 0x0001, 2 gives 0x0100 and 3
    // gives 0x0101.
    return static_cast<uint16_t>((coded & 1) | (coded & 2) << 7);
}

// Out of line, so that the SSE2 form's caller needs no frame for the plain one.
[[gnu::noinline]] uint16_t EncodeTwoWithPlain(
    const Intra4x4Coder& coder, const uint8_t predictionA[16], const uint8_t predictionB[16],
    const int16_t residualA[16], const int16_t residualB[16], int16_t reconA[16],
    int16_t reconB[16], int16_t levelsA[16], int16_t levelsB[16], uint32_t fieldFlag,
    uint32_t errors[2]) {
    const uint16_t nz = EncodeTwoWith<false>(coder, nullptr, nullptr, residualA, residualB, reconA,
                                             reconB, levelsA, levelsB, fieldFlag, nullptr);
    const int16_t* residuals[2] = {residualA, residualB};
    const int16_t* recons[2] = {reconA, reconB};
    const uint8_t* predictions[2] = {predictionA, predictionB};
    for (int k = 0; k < 2; ++k) {
        uint8_t source[16];
        // The source is rebuilt as prediction plus residual because the pair call does not receive
        // it. The narrowing is exact only when the residual really is an 8-bit source minus this
        // prediction.
        for (int i = 0; i < 16; ++i)
            source[i] = static_cast<uint8_t>(predictions[k][i] + residuals[k][i]);
        errors[k] = Intra4x4ReconErrorPlain(source, predictions[k], recons[k]);
    }
    return nz;
}

// Prepares a coder on every call and asks for no errors, which is why null predictions and a null
// error pointer are acceptable here.
template <bool kSse2>
uint16_t EncodeTwo(const int16_t residualA[16], const int16_t residualB[16], uint8_t packedQp,
                   uint8_t sliceType, int16_t reconA[16], int16_t reconB[16], int16_t levelsA[16],
                   int16_t levelsB[16], uint32_t fieldFlag) {
    Intra4x4Coder coder;
    PrepareIntra4x4Coder(packedQp, sliceType, &coder);
    return EncodeTwoWith<kSse2>(coder, nullptr, nullptr, residualA, residualB, reconA, reconB,
                                levelsA, levelsB, fieldFlag, nullptr);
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
    // Pick chooses between the two forms held in the kernel pair, so callers need not know whether
    // SIMD is in use.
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

// Does all the work that depends on QP and slice type once, so that many blocks can share it. The
// later fields are derived from quant and scale, so those two are filled first.
void PrepareIntra4x4Coder(uint8_t packedQp, uint8_t sliceType, Intra4x4Coder* coder) {
    coder->quant = Intra4x4Params(packedQp, sliceType);
    FlatDequant4x4(packedQp, coder->scale);
    // Rows 2 and 3 of the flat scale repeat rows 0 and 1: column u is the word pair
    // (row 0, row 1) four times.
    for (int u = 0; u < 4; ++u) {
        // The casts to unsigned 16 bits stop a sign extension from spilling into the other half.
        // For u = 1 the pair is scale[1] in the low word and scale[5] in the high word, copied
        // over scaleColumns[8..15]: rows 0-3 of A, then rows 0-3 of B.
        const uint32_t pair = static_cast<uint16_t>(coder->scale[u]) |
                              uint32_t{static_cast<uint16_t>(coder->scale[4 + u])} << 16;
        for (int k = 0; k < 4; ++k) std::memcpy(coder->scaleColumns + 8 * u + 2 * k, &pair, 4);
    }
    // The first rounding and shift entries stand for the whole block, so the split below relies on
    // every coefficient position sharing them.
    const uint32_t f = coder->quant.rounding[0];
    const auto high = static_cast<int16_t>(f >> 16);
    // Adding the low half of f to an unsigned 16-bit value carries exactly when that value exceeds
    // 0xffff minus the low half. Flipping the top bit lets a signed compare, the only 16-bit
    // ordering SSE2 has, make that test. For f = 0x2AAAA the high part is 2, the limit is 0x5555
    // and the stored bound 0xD555: 0x5556 + 0xAAAA carries, 0x5555 + 0xAAAA does not.
    const auto bound = static_cast<int16_t>((0xffffu - (f & 0xffffu)) ^ 0x8000u);
    for (int i = 0; i < 8; ++i) {
        coder->roundingHigh[i] = high;
        coder->carryBound[i] = bound;
    }
    // Shifting a 32-bit product right by 16 + k equals shifting its high half by k, so only the
    // excess over 16 is kept: a shift of 17 gives 1, while 15 gives -1 and marks the halves form
    // as unusable.
    coder->highShift = static_cast<int32_t>(coder->quant.shift[0]) - 16;
    coder->packedQp = packedQp;
}

uint16_t EncodeIntra4x4PairWith(const Intra4x4Coder& coder, const uint8_t predictionA[16],
                                const uint8_t predictionB[16], const int16_t residualA[16],
                                const int16_t residualB[16], int16_t reconA[16], int16_t reconB[16],
                                int16_t levelsA[16], int16_t levelsB[16], uint32_t fieldFlag,
                                uint32_t errors[2]) {
    // Both predictions and the error array must be given: the plain branch reads the predictions
    // without a null test.
    if (!SimdOn())
        return EncodeTwoWithPlain(coder, predictionA, predictionB, residualA, residualB, reconA,
                                  reconB, levelsA, levelsB, fieldFlag, errors);
    return EncodeTwoWith<true>(coder, predictionA, predictionB, residualA, residualB, reconA,
                               reconB, levelsA, levelsB, fieldFlag, errors);
}

namespace {

// The widened source of a blocks call: rows 0-1 and 2-3, and for the pair layout each row
// [row | row] with the same less 255, the bounds of the error below.
struct SourceSse2 {
    __m128i lo, hi;
    // Kept in aligned memory, each source row doubled, so that one load serves as a clamp bound
    // for A and B together.
    alignas(16) int16_t rows[4][8];
    alignas(16) int16_t rowsLess255[4][8];
};
[[gnu::always_inline]] inline void LoadSourceSse2(const uint8_t source[16], SourceSse2* s) {
    const __m128i v = simd::Load16(source);
    s->lo = simd::WidenLo(v);
    s->hi = simd::WidenHi(v);
    // lo holds rows 0 and 1 as words, so its low half doubled is row 0 and its high half doubled
    // is row 1; hi gives rows 2 and 3 likewise.
    const __m128i rows[4] = {_mm_unpacklo_epi64(s->lo, s->lo), _mm_unpackhi_epi64(s->lo, s->lo),
                             _mm_unpacklo_epi64(s->hi, s->hi), _mm_unpackhi_epi64(s->hi, s->hi)};
    for (int y = 0; y < 4; ++y) {
        _mm_store_si128(reinterpret_cast<__m128i*>(s->rows[y]), rows[y]);
        _mm_store_si128(reinterpret_cast<__m128i*>(s->rowsLess255[y]),
                        _mm_sub_epi16(rows[y], _mm_set1_epi16(255)));
    }
}

// A block's residual, source minus its prediction, stored (rows 0-1 to lo, 2-3 to hi).
struct ResidualSse2 {
    __m128i lo, hi;
};
[[gnu::always_inline]] inline ResidualSse2 ResidualFromSourceSse2(const SourceSse2& s,
                                                                  const uint8_t* prediction,
                                                                  int16_t* residual) {
    const __m128i p = simd::Load16(prediction);
    const ResidualSse2 r{_mm_sub_epi16(s.lo, simd::WidenLo(p)),
                         _mm_sub_epi16(s.hi, simd::WidenHi(p))};
    simd::Store16(residual, r.lo);
    simd::Store16(residual + 8, r.hi);
    return r;
}

// Block A's levels of a quantised pair as StorePairLevelsSse2 stores them, and 1 when it has
// one.
[[gnu::always_inline]] inline int StoreLevelsOfASse2(const __m128i q[4], uint32_t fieldFlag,
                                                     int16_t* levels) {
    const __m128i any = _mm_or_si128(_mm_or_si128(q[0], q[1]), _mm_or_si128(q[2], q[3]));
    const int zero = _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128()));
    // The low eight mask bits cover the four words of block A in each column register. Levels of B
    // show up only in the upper eight bits and must not make A look coded.
    if ((zero & 0xff) == 0xff) {
        simd::Store16(levels, _mm_setzero_si128());
        simd::Store16(levels + 8, _mm_setzero_si128());
        return 0;
    }
    if (!fieldFlag) {
        // Interleaving the low halves picks out A's columns alone, as row-by-row pairs of columns
        // 0, 1 and of columns 2, 3.
        enc::ZigzagFromColumnPairsSse2(_mm_unpacklo_epi16(q[0], q[1]),
                                       _mm_unpacklo_epi16(q[2], q[3]), levels);
        return 1;
    }
    // The field scan goes through memory: column u of both blocks lies at t[8 u], A in the first
    // four entries. Only the first 16 gather indices, those of block A, are used.
    alignas(16) int16_t t[32];
    for (int u = 0; u < 4; ++u) _mm_store_si128(reinterpret_cast<__m128i*>(t + 8 * u), q[u]);
    constexpr std::array<uint8_t, 32> g = enc::kTransposedGather[1];
    for (int i = 0; i < 16; ++i) levels[i] = t[g[i]];
    return 1;
}

// Blocks a and b over one source: the residuals are formed here and stored, then coded as
// EncodeTwoWith codes them, the quantiser's form chosen by kHigh; b null codes a alone (in both
// halves, with only a's results stored; kSingle says which). A sample's error as reconstructed,
// source minus clip(prediction + reconstructed residual), is the residual less the reconstructed
// residual clamped to source - 255..source.
template <bool kHigh, bool kSingle>
[[gnu::always_inline]] inline uint16_t EncodeTwoFromSourceSse2(
    const Intra4x4Coder& coder, const SourceSse2& s, Intra4x4BlockCoding* a, Intra4x4BlockCoding* b,
    uint32_t fieldFlag, uint32_t errors[2]) {
    const ResidualSse2 ra = ResidualFromSourceSse2(s, a->prediction, a->residual);
    // With a single block B's half repeats A's, so the pair kernels run on defined data and b is
    // not dereferenced.
    ResidualSse2 rb = ra;
    if constexpr (!kSingle) rb = ResidualFromSourceSse2(s, b->prediction, b->residual);
    __m128i rows[4], c[4], q[4];
    rows[0] = _mm_unpacklo_epi64(ra.lo, rb.lo);
    rows[1] = _mm_unpackhi_epi64(ra.lo, rb.lo);
    rows[2] = _mm_unpacklo_epi64(ra.hi, rb.hi);
    rows[3] = _mm_unpackhi_epi64(ra.hi, rb.hi);
    enc::ForwardPairSse2(rows, c);
    if constexpr (kHigh) {
        QuantPairHighSse2(c, coder, q);
    } else {
        enc::QuantPairSse2(c, coder.quant, q);
    }
    const int coded = kSingle ? StoreLevelsOfASse2(q, fieldFlag, a->levels)
                              : enc::StorePairLevelsSse2(q, fieldFlag, a->levels, b->levels);
    if (coded == 0) {
        const __m128i z = _mm_setzero_si128();
        simd::Store16(a->recon, z);
        simd::Store16(a->recon + 8, z);
        if constexpr (!kSingle) {
            simd::Store16(b->recon, z);
            simd::Store16(b->recon + 8, z);
        }
        // Both error entries are written even for a single block, so errors must have room for
        // two. The same holds for the coded path below.
        PairResidualErrorsSse2(rows, errors);
        return 0;
    }
    __m128i y[4];
    ReconstructPairFromColumnsSse2(q, coder.scaleColumns, a->recon, kSingle ? nullptr : b->recon,
                                   y);
    __m128i t = _mm_setzero_si128();
    for (int v = 0; v < 4; ++v) {
        // With prediction = source - residual, source - clip(prediction + y) is residual - y
        // limited to source - 255..source, so the predictions need not be loaded again. Source
        // 252, residual 2 and y 10 give -8, limited to 252 - 255 = -3, the error of a picture
        // sample clipped to 255.
        const __m128i d = _mm_max_epi16(
            _mm_min_epi16(_mm_sub_epi16(rows[v], y[v]),
                          _mm_load_si128(reinterpret_cast<const __m128i*>(s.rows[v]))),
            _mm_load_si128(reinterpret_cast<const __m128i*>(s.rowsLess255[v])));
        t = _mm_add_epi32(t, _mm_madd_epi16(d, d));
    }
    StorePairErrors(t, errors);
    // In the single form coded is 0 or 1, so bit 8 stays clear.
    return static_cast<uint16_t>((coded & 1) | (coded & 2) << 7);
}

// The plain road: each block's residual formed, then the pair coder (b null: a paired with
// itself, the copy's results dropped).
uint16_t EncodeTwoFromSourcePlain(const Intra4x4Coder& coder, const uint8_t source[16],
                                  Intra4x4BlockCoding* a, Intra4x4BlockCoding* b,
                                  uint32_t fieldFlag, uint32_t errors[2]) {
    // Takes the results of the second half when there is no b. Its own prediction is left unset,
    // so predictionB points to a's instead.
    Intra4x4BlockCoding copy;
    Intra4x4BlockCoding* second = b ? b : &copy;
    const uint8_t* predictionB = b ? b->prediction : a->prediction;
    for (int i = 0; i < 16; ++i) {
        a->residual[i] = static_cast<int16_t>(source[i] - a->prediction[i]);
        second->residual[i] = static_cast<int16_t>(source[i] - predictionB[i]);
    }
    // Errors are collected locally because the pair coder writes two entries, while errors[1] is
    // to stay untouched when b is null.
    uint32_t both[2];
    const uint16_t nz =
        EncodeTwoWithPlain(coder, a->prediction, predictionB, a->residual, second->residual,
                           a->recon, second->recon, a->levels, second->levels, fieldFlag, both);
    errors[0] = both[0];
    if (b) errors[1] = both[1];
    // Without b the upper byte describes the copy and is masked off.
    return b ? nz : static_cast<uint16_t>(nz & 0xff);
}

// Codes a and b (b null: a alone): kRoad 0 plain, 1 SSE2 with the 32-bit quantiser, 2 SSE2 with
// the 16-bit-halves one.
template <int kRoad>
[[gnu::always_inline]] inline uint16_t EncodeTwoFromSource(
    const Intra4x4Coder& coder, const uint8_t source[16], const SourceSse2& s,
    Intra4x4BlockCoding* a, Intra4x4BlockCoding* b, uint32_t fieldFlag, uint32_t* errors) {
    if constexpr (kRoad == 0) {
        return EncodeTwoFromSourcePlain(coder, source, a, b, fieldFlag, errors);
    } else {
        // The null test on b is turned into a template argument here, so the coder below compiles
        // to separate single and pair forms without branches on it.
        if (b == nullptr)
            return EncodeTwoFromSourceSse2<kRoad == 2, true>(coder, s, a, b, fieldFlag, errors);
        return EncodeTwoFromSourceSse2<kRoad == 2, false>(coder, s, a, b, fieldFlag, errors);
    }
}

// Walks the blocks in pairs and gathers one coded bit per block, bit i for blocks[i]. The 32-bit
// mask limits n to 32; with n = 0 nothing is coded and the result is 0.
template <int kRoad>
uint32_t EncodeBlocks(const Intra4x4Coder& coder, const uint8_t source[16],
                      Intra4x4BlockCoding* const* blocks, int n, uint32_t fieldFlag,
                      uint32_t* errors) {
    SourceSse2 s;
    // On road 0 s stays unfilled; it is merely passed along by reference, and the plain road reads
    // source itself.
    if constexpr (kRoad != 0) LoadSourceSse2(source, &s);
    uint32_t coded = 0;
    int i = 0;
    for (; i + 1 < n; i += 2) {
        const uint32_t nz = EncodeTwoFromSource<kRoad>(coder, source, s, blocks[i], blocks[i + 1],
                                                       fieldFlag, errors + i);
        // Bit 8 of nz shifted down by 7 lands on bit 1, next to A's bit 0. At i = 2, nz = 0x0101
        // gives 3 << 2 = 12, marking blocks 2 and 3.
        coded |= ((nz & 1u) | (nz >> 7 & 2u)) << i;
    }
    if (i < n) {
        // The last block of an odd n goes through a local pair of errors, since the single SSE2
        // form writes two entries and errors + i may have room for just one.
        uint32_t e[2];
        coded |=
            (EncodeTwoFromSource<kRoad>(coder, source, s, blocks[i], nullptr, fieldFlag, e) & 1u)
            << i;
        errors[i] = e[0];
    }
    return coded;
}

}  // namespace

uint32_t EncodeIntra4x4Blocks(const Intra4x4Coder& coder, const uint8_t source[16],
                              Intra4x4BlockCoding* const* blocks, int n, uint32_t fieldFlag,
                              uint32_t* errors) {
    // The road is settled once per call, so the loop over the blocks carries no test of SIMD or
    // quantiser form. SimdOn comes first because highShift matters only to the SSE2 roads.
    if (!SimdOn()) return EncodeBlocks<0>(coder, source, blocks, n, fieldFlag, errors);
    if (coder.highShift >= 0) return EncodeBlocks<2>(coder, source, blocks, n, fieldFlag, errors);
    return EncodeBlocks<1>(coder, source, blocks, n, fieldFlag, errors);
}

void ReconstructIntra4x4Pair(const int16_t levelsA[16], const int16_t levelsB[16],
                             const uint8_t* packedQp, int16_t reconA[16], int16_t reconB[16],
                             uint32_t fieldFlag) {
    // Rebuilds from levels alone, deriving the flat scales from the QP on each call. There is no
    // shortcut for blocks without levels; they go through the transform like the others.
    ReconstructPair(SimdOn(), levelsA, levelsB, *packedQp, reconA, reconB, fieldFlag);
}

}  // namespace zx
