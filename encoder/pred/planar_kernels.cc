// The planar luma partition kernel and the chroma tile kernels.
#include <emmintrin.h>

#include <cstring>

#include "base/simd.h"
#include "encoder/pred/planar_impl.h"
#include "encoder/pred/planar_pred.h"

namespace zx {

namespace {

// h rows of the operands (their average when kAvg) stored W bytes wide, or whole 16-byte rows
// when kWhole; a 4-wide copy reads 4 bytes per row.
template <int W, bool kAvg, bool kWhole>
void LumaRows(const uint8_t* a, const uint8_t* b, uint32_t stride, uint32_t h, uint8_t* d,
              uint32_t dstPitch) {
    // A plain copy leaves b standing still and never reads it, so the second pointer only has to
    // be valid when kAvg is set.
    for (uint32_t r = 0; r < h; ++r, a += stride, b += kAvg ? stride : 0, d += dstPitch) {
        if constexpr (W == 4 && !kWhole && !kAvg) {
            std::memcpy(d, a, 4);
            continue;
        }
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        if constexpr (kAvg)
            v = _mm_avg_epu8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
        // The aligned store needs d and dstPitch to be multiples of 16. With kWhole an 8- or
        // 4-wide block also overwrites the bytes to its right, up to 16 per row, so a whole-row
        // destination must have nothing there yet that is still needed.
        if constexpr (W == 16 || kWhole) {
            _mm_store_si128(reinterpret_cast<__m128i*>(d), v);
        } else if constexpr (W == 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
        } else {
            simd::Store4(d, v);
        }
    }
}

// Turns the run-time choices, average or copy and whole or narrow rows, into template arguments
// once per block, so the row loop carries no such branches. A null o.b means copy, and o.a is then
// passed twice to avoid stepping a null pointer.
template <int W>
void LumaRowsOf(const planar::Operands& o, uint32_t stride, uint32_t h, uint8_t* dst,
                uint32_t dstPitch, bool whole) {
    if (o.b) {
        if (whole) {
            LumaRows<W, true, true>(o.a, o.b, stride, h, dst, dstPitch);
        } else {
            LumaRows<W, true, false>(o.a, o.b, stride, h, dst, dstPitch);
        }
    } else if (whole) {
        LumaRows<W, false, true>(o.a, o.a, stride, h, dst, dstPitch);
    } else {
        LumaRows<W, false, false>(o.a, o.a, stride, h, dst, dstPitch);
    }
}

inline int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void PredictLumaPartitionPlanar(const PlanarLumaPlanes* planes, int32_t x, int32_t y, uint32_t p,
                                uint32_t w, uint32_t h, uint8_t* dst, uint32_t dstPitch,
                                uint32_t rowWidth) {
    const planar::Operands o = planar::OperandsOf(*planes, x, y, p);
    // Only the exact value 16 selects whole rows. For w 16 the flag changes nothing, since those
    // rows are stored whole either way.
    const bool whole = rowWidth == 16;
    switch (w) {
        case 16:
            LumaRowsOf<16>(o, planes->stride, h, dst, dstPitch, whole);
            break;
        case 8:
            LumaRowsOf<8>(o, planes->stride, h, dst, dstPitch, whole);
            break;
        // Any width other than 16 or 8 is predicted as 4 wide.
        default:
            LumaRowsOf<4>(o, planes->stride, h, dst, dstPitch, whole);
            break;
    }
}

void ChromaBilinear2x2EdgeU8(uint8_t* dst, uint32_t dstPitch, const uint8_t* origin,
                             uint32_t stride, uint32_t dx, uint32_t dy, int32_t x, int32_t y,
                             int32_t w, int32_t h) {
    // The four weights add up to 64 for every fraction. With fx 2 and fy 4 they are 24, 8, 24 and
    // 8.
    const int32_t fx = static_cast<int32_t>(dx & 7), fy = static_cast<int32_t>(dy & 7);
    const int32_t wa = (8 - fx) * (8 - fy), wb = fx * (8 - fy), wc = (8 - fx) * fy, wd = fx * fy;
    // Columns are clamped as CbCr pairs, not bytes, so a clamped Cb never turns into a Cr. With w
    // 16 there are 8 pairs: at x 14 the first output pair takes pair 7 for both taps, as pair 8 is
    // clamped back.
    const int32_t cx = x >> 1;
    const int32_t pairs = w >> 1;
    for (int32_t r = 0; r < 2; ++r) {
        // Each row is clamped separately. At y -1 the first output row uses row 0 twice, the
        // second uses rows 0 and 1.
        const uint8_t* r0 = origin + ptrdiff_t{ClampInt(y + r, 0, h - 1)} * stride;
        const uint8_t* r1 = origin + ptrdiff_t{ClampInt(y + r + 1, 0, h - 1)} * stride;
        for (int32_t i = 0; i < 2; ++i) {
            const int32_t c0 = 2 * ClampInt(cx + i, 0, pairs - 1);
            const int32_t c1 = 2 * ClampInt(cx + i + 1, 0, pairs - 1);
            for (int32_t k = 0; k < 2; ++k) {
                // At most 64 * 255 + 32 = 16352, which shifts down to 255, so the narrowing cast
                // loses nothing.
                const int32_t v =
                    wa * r0[c0 + k] + wb * r0[c1 + k] + wc * r1[c0 + k] + wd * r1[c1 + k] + 32;
                dst[ptrdiff_t{r} * dstPitch + 2 * i + k] = static_cast<uint8_t>(v >> 6);
            }
        }
    }
}

void ChromaBilinear2x2U8(uint8_t* dst, uint32_t dstPitch, const uint8_t* src, uint32_t stride,
                         uint32_t dx, uint32_t dy) {
    const auto fx = static_cast<int16_t>(dx & 7), fy = static_cast<int16_t>(dy & 7);
    const auto wa = static_cast<int16_t>((8 - fx) * (8 - fy));
    const auto wb = static_cast<int16_t>(fx * (8 - fy));
    const auto wc = static_cast<int16_t>((8 - fx) * fy);
    const auto wd = static_cast<int16_t>(fx * fy);
    // Lanes: pair 0 (A) and pair 1 (B) of output pair 0, then pair 1 and pair 2 of output pair 1.
    const __m128i upper = _mm_setr_epi16(wa, wa, wb, wb, wa, wa, wb, wb);
    const __m128i lower = _mm_setr_epi16(wc, wc, wd, wd, wc, wc, wd, wd);
    const __m128i zero = _mm_setzero_si128();
    const auto row = [&](int r) {
        uint8_t b[8] = {};
        // Copying exactly 6 bytes keeps the read within the three pairs needed, where an 8-byte
        // load could run past the plane's last column.
        std::memcpy(b, src + ptrdiff_t{r} * stride, 6);
        // p0 p1 p1 p2 as bytes Cb Cr pairs.
        const uint8_t arranged[8] = {b[0], b[1], b[2], b[3], b[2], b[3], b[4], b[5]};
        return _mm_unpacklo_epi8(simd::Load8(arranged), zero);
    };
    const __m128i round = _mm_set1_epi16(32);
    __m128i top = row(0);
    for (int r = 0; r < 2; ++r) {
        const __m128i bottom = row(r + 1);
        const __m128i s =
            _mm_add_epi16(_mm_mullo_epi16(top, upper), _mm_mullo_epi16(bottom, lower));
        // Adjacent products: lanes 0 + 2 and 1 + 3 give output pair 0, 4 + 6 and 5 + 7 pair 1.
        const __m128i t =
            _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(s, _mm_srli_si128(s, 4)), round), 6);
        // Only lanes 0, 1, 4 and 5 hold finished samples. The others mix products of different
        // output pairs or lack a partner, and are dropped.
        alignas(16) int16_t lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), t);
        uint8_t* d = dst + ptrdiff_t{r} * dstPitch;
        d[0] = static_cast<uint8_t>(lanes[0]);
        d[1] = static_cast<uint8_t>(lanes[1]);
        d[2] = static_cast<uint8_t>(lanes[4]);
        d[3] = static_cast<uint8_t>(lanes[5]);
        // The lower row becomes the next upper row, so two output rows cost three row loads.
        top = bottom;
    }
}

void ChromaBilinear4x2U8(uint8_t* dst, uint32_t dstPitch, const uint8_t* src, uint32_t stride,
                         const int16_t* weights) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi16(32);
    const auto* w = reinterpret_cast<const __m128i*>(weights);
    // b is the same row one pair further right, which lines up each sample with its right
    // neighbour of the same component. Both loads happen even when the horizontal fraction is
    // zero, so the window must cover the extra pair.
    const auto widen = [&](const uint8_t* p, __m128i* a, __m128i* b) {
        *a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        *b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2)), zero);
    };
    __m128i a0, b0;
    widen(src, &a0, &b0);
    for (int r = 0; r < 2; ++r) {
        __m128i a1, b1;
        widen(src + ptrdiff_t{r + 1} * stride, &a1, &b1);
        __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a0, w[0]), _mm_mullo_epi16(b0, w[1]));
        sum = _mm_add_epi16(_mm_add_epi16(sum, round),
                            _mm_add_epi16(_mm_mullo_epi16(a1, w[2]), _mm_mullo_epi16(b1, w[3])));
        // With weights adding up to 64 no lane exceeds 255 after the shift, so the pack only
        // narrows and its saturation never acts.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ptrdiff_t{r} * dstPitch),
                         _mm_packus_epi16(_mm_srli_epi16(sum, 6), zero));
        a0 = a1;
        b0 = b1;
    }
}

}  // namespace zx
