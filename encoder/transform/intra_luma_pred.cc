// Intra 4x4 and 8x8 prediction by mode through the decoder's block predictors.
#include "encoder/transform/intra_luma_pred.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "base/simd.h"
#include "recon/intra_pred.h"

namespace zx {

namespace {

// Forms intra luma predictions, the residuals against them, and the reconstruction and its squared
// error. For 4x4 blocks the neighbours are first gathered into one edge line, which the predictors
// then read in place of the picture; a record or a trial keeps that line with the source so that
// several modes can be tried from one gathering. The single-mode functions do nothing for a mode
// above 8, so their outputs then keep what they held. Functions that take the source from the
// buffer must run before a reconstruction is stored over the block.
constexpr uint32_t kLastMode = 8;

// Rebuilds the line GatherEdge4x4 makes: left samples at 0..3 running from the bottom row up, the
// corner at 4, the top at 5..8 and above-right at 9..12. Adjacent entries are thus neighbours
// along the block's border, which lets the directional filters run straight across the corner.
void EdgeFromRecord(const Intra4x4NeighbourRecord* r, uint8_t edge[kEdge4x4]) {
    std::memcpy(edge, r->left, 4);
    edge[4] = r->corner;
    std::memcpy(edge + 5, r->top, 4);
    std::memcpy(edge + 9, r->aboveRight, 4);
}

// residual = source - prediction for a 4x4 block of the buffer.
void SubtractBlock4x4Sse2(const uint8_t* block, uint32_t stride, const uint8_t prediction[16],
                          int16_t residual[16]) {
    // Both operands are widened to 16 bits before the subtraction, since a difference spans
    // -255..255 and would not fit a byte.
    const __m128i p = simd::Load16(prediction);
    const __m128i s01 = _mm_unpacklo_epi32(simd::Load4(block), simd::Load4(block + stride));
    const __m128i s23 = _mm_unpacklo_epi32(simd::Load4(block + 2 * ptrdiff_t{stride}),
                                           simd::Load4(block + 3 * ptrdiff_t{stride}));
    simd::Store16(residual, _mm_sub_epi16(simd::WidenLo(s01), simd::WidenLo(p)));
    simd::Store16(residual + 8, _mm_sub_epi16(simd::WidenLo(s23), simd::WidenHi(p)));
}

// Reconstructs in place: the edge is copied out first, then prediction plus residual is written
// over the block. The residual is four values per row, hence its stride of 4, whatever the stride
// of the picture.
template <uint32_t kMode>
void ReconModeSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                   const IntraAvailability* availability) {
    uint8_t edge[kEdge4x4];
    GatherEdge4x4(block, stride, availability->bytes, edge);
    PredictAdd4x4Sse2(block, stride, edge, availability->bytes, residual, 4, kMode);
}

}  // namespace

void LoadIntra4x4Neighbours(const uint8_t* block, uint32_t stride,
                            const IntraAvailability* availability,
                            Intra4x4NeighbourRecord* record) {
    // With SIMD on, only the pointer and stride are recorded. Such a record suits the SSE2
    // predictor, which reads the buffer itself, and not the plain one, which needs the copied
    // samples. The buffer must therefore stay unchanged until the prediction is made.
    if (SimdOn()) {
        record->block = block;
        record->stride = stride;
        return;
    }
    uint8_t edge[kEdge4x4];
    GatherEdge4x4(block, stride, availability->bytes, edge);
    std::memcpy(record->left, edge, 4);
    std::memset(record->leftPad, edge[3], sizeof(record->leftPad));
    record->corner = edge[4];
    std::memcpy(record->top, edge + 5, 4);
    std::memcpy(record->aboveRight, edge + 9, 4);
    std::memset(record->cornerPad, edge[4], sizeof(record->cornerPad));
    // The source is copied too, so the plain predictor can form its residual from the record
    // alone.
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) record->source[4 * y + x] = block[y * ptrdiff_t{stride} + x];
    }
}

void PredictIntra4x4ByModePlain(const Intra4x4NeighbourRecord* record, uint8_t prediction[16],
                                int16_t residual[16], const IntraAvailability* availability,
                                uint32_t mode) {
    if (mode > kLastMode) return;
    uint8_t edge[kEdge4x4];
    EdgeFromRecord(record, edge);
    // With no residual to add, the predictor leaves the bare prediction in a packed 4x4 array, and
    // the loop below subtracts that from the source.
    PredictAdd4x4Plain(prediction, 4, edge, availability->bytes, nullptr, 0, mode);
    for (int i = 0; i < 16; ++i)
        residual[i] = static_cast<int16_t>(record->source[i] - prediction[i]);
}

void PredictIntra4x4ByModeSse2(const uint8_t* block, uint32_t stride, uint8_t prediction[16],
                               int16_t residual[16], const IntraAvailability* availability,
                               uint32_t mode) {
    if (mode > kLastMode) return;
    uint8_t edge[kEdge4x4];
    // The neighbours and the source come from the same buffer here: the samples around the block
    // must already be those to predict from, while the block itself must still hold its source.
    GatherEdge4x4(block, stride, availability->bytes, edge);
    PredictAdd4x4Sse2(prediction, 4, edge, availability->bytes, nullptr, 0, mode);
    SubtractBlock4x4Sse2(block, stride, prediction, residual);
}

// Takes the snapshot that the FromTrial functions work on. After it they no longer read the
// picture, so the block may be overwritten between modes, but a changed neighbour calls for a new
// gathering.
void GatherIntra4x4Trial(const uint8_t* block, uint32_t stride,
                         const IntraAvailability* availability, Intra4x4Trial* trial) {
    GatherEdge4x4(block, stride, availability->bytes, trial->edge);
    for (int y = 0; y < 4; ++y)
        std::memcpy(trial->source + 4 * y, block + y * ptrdiff_t{stride}, 4);
}

void PredictIntra4x4FromTrialPlain(const Intra4x4Trial& trial,
                                   const IntraAvailability* availability, uint32_t mode,
                                   uint8_t prediction[16], int16_t residual[16]) {
    if (mode > kLastMode) return;
    PredictAdd4x4Plain(prediction, 4, trial.edge, availability->bytes, nullptr, 0, mode);
    for (int i = 0; i < 16; ++i)
        residual[i] = static_cast<int16_t>(trial.source[i] - prediction[i]);
}

void PredictIntra4x4FromTrialSse2(const Intra4x4Trial& trial, const IntraAvailability* availability,
                                  uint32_t mode, uint8_t prediction[16], int16_t residual[16]) {
    if (mode > kLastMode) return;
    PredictAdd4x4Sse2(prediction, 4, trial.edge, availability->bytes, nullptr, 0, mode);
    const __m128i p = simd::Load16(prediction), s = simd::Load16(trial.source);
    simd::Store16(residual, _mm_sub_epi16(simd::WidenLo(s), simd::WidenLo(p)));
    simd::Store16(residual + 8, _mm_sub_epi16(simd::WidenHi(s), simd::WidenHi(p)));
}

// Mode m's results start m * stride bytes into each output, and the stride counts bytes for the
// residual as well. With a stride of 64, mode 3 lands 192 bytes in, which is residual element 96.
// When residuals are wanted the stride must be at least 32, or one mode's 16 values would run into
// the next. Slots of modes not in the mask are left alone.
void PredictIntra4x4ModesFromTrialPlain(const Intra4x4Trial& trial,
                                        const IntraAvailability* availability, uint32_t modeMask,
                                        uint8_t* prediction, int16_t* residual, size_t stride) {
    for (uint32_t m = 0; m < 9; ++m) {
        if (!(modeMask >> m & 1)) continue;
        alignas(16) uint8_t p[16];
        int16_t r[16];
        PredictIntra4x4FromTrialPlain(trial, availability, m, p, r);
        std::memcpy(prediction + m * stride, p, 16);
        if (residual != nullptr)
            std::memcpy(reinterpret_cast<uint8_t*>(residual) + m * stride, r, 32);
    }
}

namespace {

// Mask of the low n bytes.
inline __m128i LowBytes(int n) {
    // The sixteen bytes not listed are zero, so a load starting at 16 - n sees n bytes of ones and
    // then zeros. For n = 4 it starts at byte 12 and takes four ones and twelve zeros. n must lie
    // in 0..16 to stay inside the table.
    alignas(16) static constexpr int8_t kRamp[32] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                     -1, -1, -1, -1, -1, -1, -1, -1};
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRamp + 16 - n));
}

// Rows 0-3 of a 4x4 prediction from the low four bytes of four registers.
inline __m128i Rows4(__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
    // Bytes above the low four of each register are discarded, so callers may pass shifted lines
    // without masking them.
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(r0, r1), _mm_unpacklo_epi32(r2, r3));
}

// The DC prediction of a 4x4 edge held in x (lane i is edge sample i).
inline int EdgeDc4x4Sse2(__m128i x, const uint8_t avail[4]) {
    // A sum of absolute differences against zero adds up the bytes of each half: the four left
    // samples in the low half, the four top samples in the high half. With left samples of 100 and
    // top samples of 60 the sums are 400 and 240, and (400 + 240 + 4) >> 3 gives 80.
    const __m128i m4 = LowBytes(4);
    const __m128i sums = _mm_sad_epu8(
        _mm_unpacklo_epi64(_mm_and_si128(x, m4), _mm_and_si128(_mm_srli_si128(x, 5), m4)),
        _mm_setzero_si128());
    const int sl = _mm_cvtsi128_si32(sums), st = _mm_extract_epi16(sums, 4);
    const bool l = avail[kAvailLeft] != 0, t = avail[kAvailTop] != 0;
    if (l && t) return (sl + st + 4) >> 3;
    if (l) return (sl + 2) >> 2;
    if (t) return (st + 2) >> 2;
    // With neither edge present the prediction is mid-grey and the edge samples play no part.
    return 128;
}

// The nine predictions from the edge in one register: with E(i) the edge sample i (both ends
// repeated), lanes i of f2 and f3 hold (E(i) + E(i+1) + 1) >> 1 and
// (E(i-1) + 2 E(i) + E(i+1) + 2) >> 2, and each mode's rows are byte shifts and interleaves of
// those lines.
template <bool kResidual>
[[gnu::always_inline]] inline void PredictModesSse2(const Intra4x4Trial& trial,
                                                    const IntraAvailability* availability,
                                                    uint32_t modeMask, uint8_t* prediction,
                                                    int16_t* residual, size_t stride) {
    const __m128i lane0 = LowBytes(1), keep = LowBytes(kEdge4x4);
    // This is an aligned load of 16 bytes although the edge has fewer samples, so the trial's
    // array must be 16-byte aligned with readable bytes after the edge. Those extra lanes are
    // replaced by the last sample just below.
    const __m128i raw = _mm_load_si128(reinterpret_cast<const __m128i*>(trial.edge));
    const __m128i x = _mm_or_si128(
        _mm_and_si128(raw, keep),
        _mm_andnot_si128(keep, _mm_set1_epi8(static_cast<char>(trial.edge[kEdge4x4 - 1]))));
    const __m128i e0 = _mm_and_si128(x, lane0);
    // Lane 0 of prev repeats E(0), as the shift alone would bring in a zero there. The zero that
    // enters next at lane 15 is harmless, because no mode reads a filtered lane beyond 12.
    const __m128i prev = _mm_or_si128(_mm_slli_si128(x, 1), e0), next = _mm_srli_si128(x, 1);
    const __m128i f2 = _mm_avg_epu8(x, next);
    // (a + 2b + c + 2) >> 2 is the rounded mean of b and the floor of the mean of a and c.
    const __m128i floorAc = _mm_sub_epi8(
        _mm_avg_epu8(prev, next), _mm_and_si128(_mm_xor_si128(prev, next), _mm_set1_epi8(1)));
    // The floor is needed because two upward roundings can overshoot. For a = 0, b = 0, c = 1 the
    // filter gives 3 >> 2 = 0; a rounded mean of a and c would be 1 and the final result 1,
    // whereas the floor 0 keeps it at 0.
    const __m128i f3 = _mm_avg_epu8(x, floorAc);

    const __m128i s = simd::Load16(trial.source);
    const __m128i sLo = simd::WidenLo(s), sHi = simd::WidenHi(s);
    const auto emit = [&](uint32_t m, __m128i rows) {
        // The test is at run time, so the line for a mode not asked for may be computed but is not
        // stored.
        if (!(modeMask >> m & 1)) return;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(prediction + m * stride), rows);
        // The prediction-only form must leave here, as it is called with a null residual.
        if constexpr (!kResidual) return;
        auto* r = reinterpret_cast<__m128i*>(reinterpret_cast<uint8_t*>(residual) + m * stride);
        _mm_storeu_si128(r, _mm_sub_epi16(sLo, simd::WidenLo(rows)));
        _mm_storeu_si128(r + 1, _mm_sub_epi16(sHi, simd::WidenHi(rows)));
    };
    // Vertical: the top row; horizontal: left sample 3 - y (lane 3 - y) on row y.
    emit(0, _mm_shuffle_epi32(_mm_srli_si128(x, 5), 0));
    const __m128i pairs = _mm_unpacklo_epi8(x, x);
    // After the two interleaves, dword k holds E(k) four times. The shuffle reverses the dwords
    // because the left samples run upward: row 0 takes E(3), row 3 takes E(0).
    emit(1, _mm_shuffle_epi32(_mm_unpacklo_epi16(pairs, pairs), 0x1b));
    if (modeMask & 4u)
        emit(2, _mm_set1_epi8(static_cast<char>(EdgeDc4x4Sse2(x, availability->bytes))));
    // Diagonal down left: row y is F3(6 + y ..); down right: row y is F3(4 - y ..).
    const __m128i a = _mm_srli_si128(f3, 6);
    // The last sample, row 3 column 3, is F3(12). Its right neighbour is the repeated E(12), so it
    // becomes (E(11) + 3 E(12) + 2) >> 2, the special corner case of this mode without a branch.
    emit(3, Rows4(a, _mm_srli_si128(a, 1), _mm_srli_si128(a, 2), _mm_srli_si128(a, 3)));
    const __m128i b = _mm_srli_si128(f3, 1);
    // The shifts shrink as the rows go down, so F3(4), centred on the corner sample, stays on the
    // main diagonal.
    emit(4, Rows4(_mm_srli_si128(b, 3), _mm_srli_si128(b, 2), _mm_srli_si128(b, 1), b));
    // Vertical right: rows 0 and 1 are F2(4 ..) and F3(4 ..); rows 2 and 3 continue them one
    // sample to the right after F3(3) and F3(2).
    const __m128i vr0 = _mm_srli_si128(f2, 4), vr1 = _mm_srli_si128(f3, 4);
    // The left shift frees lane 0 with a zero, and the mask keeps a single byte of the other line,
    // so the or joins them without mixing samples.
    const __m128i vr2 =
        _mm_or_si128(_mm_slli_si128(vr0, 1), _mm_and_si128(_mm_srli_si128(f3, 3), lane0));
    const __m128i vr3 =
        _mm_or_si128(_mm_slli_si128(vr1, 1), _mm_and_si128(_mm_srli_si128(f3, 2), lane0));
    emit(5, Rows4(vr0, vr1, vr2, vr3));
    // Horizontal down: F2(k) and F3(k + 1) interleaved, row y from pair 3 - y; row 0 ends
    // with F3(5) and F3(6).
    const __m128i hd = _mm_unpacklo_epi8(f2, b);
    const __m128i m2 = LowBytes(2);
    // Pair 3 supplies only F2(3) and F3(4). Pair 4 would continue with F2(4), but this row runs on
    // along the top with F3(5) and F3(6), which sit in lanes 2 and 3 of f3 shifted by 3.
    const __m128i hd0 = _mm_or_si128(_mm_and_si128(_mm_srli_si128(hd, 6), m2),
                                     _mm_andnot_si128(m2, _mm_srli_si128(f3, 3)));
    emit(6, Rows4(hd0, _mm_srli_si128(hd, 4), _mm_srli_si128(hd, 2), hd));
    // Vertical left: F2(5 ..), F3(6 ..), F2(6 ..), F3(7 ..).
    emit(7, Rows4(_mm_srli_si128(f2, 5), _mm_srli_si128(f3, 6), _mm_srli_si128(f2, 6),
                  _mm_srli_si128(f3, 7)));
    // Horizontal up: pairs w(k) = (F2(k), F3(k)) with w(-1) = (E0, E0); rows are
    // (w2 w1), (w1 w0), (w0 w-1), (w-1 w-1).
    const __m128i hu = _mm_unpacklo_epi8(_mm_or_si128(_mm_slli_si128(f2, 1), e0),
                                         _mm_or_si128(_mm_slli_si128(f3, 1), e0));
    // The words of hu are w(-1), w0, w1, w2 in that order. The first shuffle gives w2 w1 w0 w(-1)
    // and the second w1 w0 w(-1) w(-1); interleaving their dwords yields rows 0 to 3.
    emit(8, _mm_unpacklo_epi32(_mm_shufflelo_epi16(hu, 0x1b), _mm_shufflelo_epi16(hu, 0x06)));
}

}  // namespace

void PredictIntra4x4ModesFromTrialSse2(const Intra4x4Trial& trial,
                                       const IntraAvailability* availability, uint32_t modeMask,
                                       uint8_t* prediction, int16_t* residual, size_t stride) {
    // The choice is made once per call, so the prediction-only form carries no residual work for
    // each mode.
    if (residual == nullptr) {
        PredictModesSse2<false>(trial, availability, modeMask, prediction, nullptr, stride);
    } else {
        PredictModesSse2<true>(trial, availability, modeMask, prediction, residual, stride);
    }
}

uint32_t Intra4x4ModeMask(const IntraAvailability* availability) {
    // DC always; vertical and the two down-left modes (0, 3, 7) need the top, horizontal and
    // horizontal-up (1, 8) the left, the three down-right modes (4, 5, 6) all three edges.
    const bool left = availability->left() != 0, top = availability->top() != 0;
    // The bits follow the mode numbers. Top alone gives 0x8d, left alone 0x106, both without the
    // corner 0x18f, and all three 0x1ff.
    uint32_t mask = 1u << 2;
    if (top) mask |= 0x89u;
    if (left) mask |= 0x102u;
    if (left && top && availability->topLeft() != 0) mask |= 0x70u;
    return mask;
}

uint32_t Intra4x4ReconErrorPlain(const uint8_t source[16], const uint8_t prediction[16],
                                 const int16_t residual[16]) {
    uint32_t d = 0;
    for (int i = 0; i < 16; ++i) {
        const int v = prediction[i] + residual[i];
        // The clip comes before the difference, so the error is that of the stored picture:
        // prediction 250 plus residual 10 counts as 255, and a source of 255 then costs nothing.
        const int32_t e = source[i] - (v < 0 ? 0 : v > 255 ? 255 : v);
        d += static_cast<uint32_t>(e * e);
    }
    return d;
}

uint32_t Intra4x4ReconErrorSse2(const uint8_t source[16], const uint8_t prediction[16],
                                const int16_t residual[16]) {
    const __m128i p = simd::Load16(prediction), s = simd::Load16(source);
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8));
    // The reconstruction clipped by the saturating pack, then widened again.
    const __m128i rec = _mm_packus_epi16(_mm_adds_epi16(simd::WidenLo(p), r0),
                                         _mm_adds_epi16(simd::WidenHi(p), r1));
    const __m128i d0 = _mm_sub_epi16(simd::WidenLo(s), simd::WidenLo(rec));
    const __m128i d1 = _mm_sub_epi16(simd::WidenHi(s), simd::WidenHi(rec));
    // Each multiply-add lane sums two squares, and the two shifts below fold four lanes into one.
    // The total is at most 16 * 255 * 255 = 1040400, far inside 32 bits.
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(d0, d0), _mm_madd_epi16(d1, d1));
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

void StoreIntra4x4ReconPlain(uint8_t* block, uint32_t stride, const uint8_t prediction[16],
                             const int16_t residual[16]) {
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            const int v = prediction[4 * y + x] + residual[4 * y + x];
            block[y * stride + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

void StoreIntra4x4ReconSse2(uint8_t* block, uint32_t stride, const uint8_t prediction[16],
                            const int16_t residual[16]) {
    const __m128i p = simd::Load16(prediction);
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8));
    // The saturating sums stay beyond 0..255 wherever the true sums are, and the pack clips.
    __m128i rec = _mm_packus_epi16(_mm_adds_epi16(simd::WidenLo(p), r0),
                                   _mm_adds_epi16(simd::WidenHi(p), r1));
    // Each pass writes just four bytes and moves the next row into the low lane, so samples to the
    // right of the block are untouched.
    for (uint32_t y = 0; y < 4; ++y) {
        const int32_t row = _mm_cvtsi128_si32(rec);
        std::memcpy(block + y * stride, &row, 4);
        rec = _mm_srli_si128(rec, 4);
    }
}

// The named wrappers from here on fix the mode number as a template argument. The mode must be one
// its neighbours permit; none of them checks this.
void ReconIntra4x4VerticalSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                               const IntraAvailability* availability) {
    ReconModeSse2<0>(block, stride, residual, availability);
}
void ReconIntra4x4DcSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                         const IntraAvailability* availability) {
    ReconModeSse2<2>(block, stride, residual, availability);
}
// This mode reads the above-right samples, as does vertical-left, so that part of the edge must be
// filled even where those neighbours are absent.
void ReconIntra4x4DiagDownLeftSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                   const IntraAvailability* availability) {
    ReconModeSse2<3>(block, stride, residual, availability);
}
void ReconIntra4x4DiagDownRightSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                    const IntraAvailability* availability) {
    ReconModeSse2<4>(block, stride, residual, availability);
}
void ReconIntra4x4VerticalRightSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                    const IntraAvailability* availability) {
    ReconModeSse2<5>(block, stride, residual, availability);
}
void ReconIntra4x4HorizontalDownSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                     const IntraAvailability* availability) {
    ReconModeSse2<6>(block, stride, residual, availability);
}
void ReconIntra4x4VerticalLeftSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                   const IntraAvailability* availability) {
    ReconModeSse2<7>(block, stride, residual, availability);
}
void ReconIntra4x4HorizontalUpSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                   const IntraAvailability* availability) {
    ReconModeSse2<8>(block, stride, residual, availability);
}

void ReconIntra4x4BlockForRd(uint8_t* block, uint32_t stride, const int16_t residual[16],
                             const IntraAvailability* availability, uint32_t mode) {
    // The check also guards the table lookup below, which has entries for modes 0..8 only.
    if (mode > kLastMode) return;
    if (!SimdOn()) {
        ReconIntra4x4BlockC(block, stride, residual, availability->bytes, mode);
        return;
    }
    using Kernel = void (*)(uint8_t*, uint32_t, const int16_t*, const IntraAvailability*);
    // The entries stand in mode order, since the mode is the index. Horizontal has no named
    // wrapper, so its template instance is listed directly.
    static constexpr Kernel kKernels[9] = {ReconIntra4x4VerticalSse2,
                                           ReconModeSse2<1>,
                                           ReconIntra4x4DcSse2,
                                           ReconIntra4x4DiagDownLeftSse2,
                                           ReconIntra4x4DiagDownRightSse2,
                                           ReconIntra4x4VerticalRightSse2,
                                           ReconIntra4x4HorizontalDownSse2,
                                           ReconIntra4x4VerticalLeftSse2,
                                           ReconIntra4x4HorizontalUpSse2};
    kKernels[mode](block, stride, residual, availability);
}

void LoadIntra8x8Source(const uint8_t* block, Intra8x8WorkBlock* work) {
    // Source rows are read 32 bytes apart whatever the picture's stride, so row 7 starts at byte
    // 224. The block must lie in a buffer of that layout.
    for (int y = 0; y < 8; ++y) std::memcpy(work->source + 8 * y, block + 32 * y, 8);
}

// Writes only the prediction in work. The source must be loaded separately, in either order,
// before SubtractPrediction8x8 combines the two.
void PredictIntra8x8ByMode(const uint8_t* block, uint32_t stride,
                           const IntraAvailability* availability, uint8_t mode,
                           Intra8x8WorkBlock* work) {
    if (mode > kLastMode) return;
    // The decoder's plain and SSE2 roads give the same samples; the SSE2 one is faster.
    uint8_t edge[kEdge8x8];
    // The 8x8 edge is smoothed while it is gathered, so the predictor must be given this filtered
    // line and not raw neighbours.
    const uint8_t* a = availability->bytes;
    if (SimdOn()) {
        GatherFilteredEdge8x8Sse2(block, stride, a, edge);
        PredictAdd8x8Sse2(work->prediction, 8, edge, a, nullptr, 0, mode);
    } else {
        GatherFilteredEdge8x8Plain(block, stride, a, edge);
        PredictAdd8x8Plain(work->prediction, 8, edge, a, nullptr, 0, mode);
    }
}

void SubtractPrediction8x8(const Intra8x8WorkBlock* work, int16_t residual[64]) {
    for (int i = 0; i < 64; ++i)
        residual[i] = static_cast<int16_t>(work->source[i] - work->prediction[i]);
}

}  // namespace zx
