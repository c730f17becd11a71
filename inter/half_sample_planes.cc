/*
 * Computes the horizontal, vertical and centre half-sample planes of a luma picture with the 6-tap
 * filter. BuildRows splits a band of macroblock rows into line ranges and hands them to the line
 * kernel chosen by Pick; a plain and an SSE2 kernel are defined here. The filters read outside the
 * picture, so the border has to be padded first. EnsureHalfPelPlanesBuilt does this under a lock
 * and then has the upper and lower halves built, while the NoPad, Picture and Whole entry points
 * expect a finished border.
 */
#include "inter/half_sample_planes.h"

#include <emmintrin.h>

#include <cstddef>

#include "base/atomics.h"
#include "base/half_pel_cache.h"
#include "base/picture_buffer.h"
#include "inter/border_pad.h"

namespace zx {

namespace {

constexpr int32_t kBorder = 32;
// With 24 columns on each side the width w + 48 is a multiple of 16, so no strip is partial. The
// taps reach 2 samples left and 3 right, from column -26 to w + 26, which stays inside the
// 32-sample border.
constexpr int32_t kMargin = 24;       // computed columns left and right of the picture
// The vertical taps reach lines -21 to h + 21, also within the border.
constexpr int32_t kRegionLines = 19;  // computed lines above and below the picture
constexpr int32_t kStrip = 16;

// The weights add up to 32, so one pass is normalised by a shift of 5 and two passes by a shift of
// 10. A flat area of 100 gives 3200, and (3200 + 16) >> 5 is 100 again.
inline int32_t Tap(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}
inline uint8_t Clip255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// withAbove false leaves the region above to the upper half: in a picture one macroblock row
// high both halves start at row 0, and the lower one must not write what the upper one writes.
void BuildRows(const uint8_t* regionStart, uint8_t* planeH, uint8_t* planeV, uint8_t* planeC,
               uint32_t pitch, uint32_t mbWidth, uint32_t mbRows, uint32_t firstMbRow,
               uint32_t endMbRow, bool withAbove = true) {
    if (mbWidth == 0 || mbRows == 0) return;
    // An end beyond the picture counts as the last row, so the lines below the picture are still
    // produced for that band.
    if (endMbRow > mbRows) endMbRow = mbRows;
    const ptrdiff_t p = pitch;
    // Offsets are signed because the kernels work at negative lines and columns relative to sample
    // (0, 0).
    const ptrdiff_t toOrigin = kBorder * p + kBorder;
    const uint8_t* origin = regionStart + toOrigin;
    uint8_t* oH = planeH + toOrigin;
    uint8_t* oV = planeV + toOrigin;
    uint8_t* oC = planeC + toOrigin;
    const int32_t w = static_cast<int32_t>(16 * mbWidth);
    const int32_t h = static_cast<int32_t>(16 * mbRows);
    if (firstMbRow == 0 && withAbove)
        Pick(kHalfSampleLinesPair)(origin, p, oH, oV, oC, w, -kRegionLines, 0);
    if (firstMbRow < endMbRow) {
        Pick(kHalfSampleLinesPair)(origin, p, oH, oV, oC, w, static_cast<int32_t>(16 * firstMbRow),
                                   static_cast<int32_t>(16 * endMbRow));
    }
    // The band that reaches the last row also makes the lines below, as the band starting at row 0
    // makes those above. Adjacent bands that cover the picture therefore write each line once.
    if (endMbRow == mbRows)
        Pick(kHalfSampleLinesPair)(origin, p, oH, oV, oC, w, h, h + kRegionLines);
}

void BuildHalf(HalfPelCache* c, bool upper) {
    const HalfPelLines l = HalfPelCacheLines(c);
    if (l.fieldAddressing || !HalfPelCacheFits(c)) return;
    if (c->planeBuildArg) return;  // pad-only: the border is padded already
    const uint32_t mbRows = c->picture->alignedHeight / 16;
    // A height of 80 has 5 macroblock rows and splits at 2: rows 0 and 1, then 2 to 4. A height of
    // 16 splits at 0, so the upper half makes just the lines above and the lower half makes the
    // rest.
    const uint32_t split = c->picture->alignedHeight / 32;
    BuildRows(l.first - kBorder * l.pitch - kBorder, c->planes[0], c->planes[1], c->planes[2],
              l.pitch, c->picture->alignedWidth / 16, mbRows, upper ? 0 : split,
              upper ? split : mbRows, upper);
}

void PadOnce(HalfPelCache* c) {
    // The first test avoids the lock once padding is done, and the second catches a thread that
    // padded during the wait. Clearing the flag with release order comes last, so whoever sees 0
    // also sees the border samples. The flag is cleared even when the picture does not qualify for
    // padding.
    if (!LoadAcquire(c->borderPending)) return;
    MutexGuard lock(c->planeLock[0]);
    if (!c->borderPending) return;
    const HalfPelLines l = HalfPelCacheLines(c);
    if (!l.fieldAddressing && HalfPelCacheFits(c)) {
        PadLumaPlaneBorder(l.first - kBorder * l.pitch - kBorder, l.pitch,
                           c->picture->alignedWidth / 16, c->picture->alignedHeight / 16);
    }
    StoreRelease(c->borderPending, 0u);
}

}  // namespace

// H, V and C for columns -24 .. W + 23 of lines [y0, y1), strip by strip with a rolling window
// of the six unrounded horizontal sums that the centre needs.
void HalfSampleLinesPlain(const uint8_t* origin, ptrdiff_t pitch, uint8_t* oH, uint8_t* oV,
                          uint8_t* oC, int32_t w, int32_t y0, int32_t y1) {
    for (int32_t x0 = -kMargin; x0 < w + kMargin; x0 += kStrip) {
        int32_t ring[6][kStrip];
        auto hsums = [&](int32_t y, int32_t* out) {
            const uint8_t* l = origin + y * pitch + x0;
            for (int32_t i = 0; i < kStrip; ++i) {
                out[i] = Tap(l[i - 2], l[i - 1], l[i], l[i + 1], l[i + 2], l[i + 3]);
            }
        };
        // Primes the sums of lines y0 - 2 to y0 + 2; each pass of the loop then adds line y + 3.
        for (int32_t k = 0; k < 5; ++k) hsums(y0 - 2 + k, ring[k]);
        for (int32_t y = y0; y < y1; ++y) {
            const int32_t base = y - y0;
            // The new line replaces the oldest. For y0 slot 5 receives y0 + 3; for y0 + 1 slot 0,
            // which held y0 - 2, receives y0 + 4. Reading from slot base % 6 onward keeps r[0] at
            // line y - 2 and r[2] at line y.
            hsums(y + 3, ring[(base + 5) % 6]);
            const int32_t* r[6];
            for (int32_t j = 0; j < 6; ++j) r[j] = ring[(base + j) % 6];
            const uint8_t* p = origin + y * pitch + x0;
            const ptrdiff_t o = y * pitch + x0;
            for (int32_t i = 0; i < kStrip; ++i) {
                oH[o + i] = Clip255((r[2][i] + 16) >> 5);
                const int32_t tv = Tap(p[i - 2 * pitch], p[i - pitch], p[i], p[i + pitch],
                                       p[i + 2 * pitch], p[i + 3 * pitch]);
                oV[o + i] = Clip255((tv + 16) >> 5);
                const int32_t s = Tap(r[0][i], r[1][i], r[2][i], r[3][i], r[4][i], r[5][i]);
                // The centre filters the unrounded horizontal sums and rounds once at the end.
                // Using the finished oH samples would round and clip twice and change the result.
                oC[o + i] = Clip255((s + 512) >> 10);
            }
        }
    }
}

namespace {

// a - 5b + 20c + 20d - 5e + f of six 16-bit vectors (fits 16 bits for 8-bit samples).
inline __m128i Tap16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
    const __m128i cd = _mm_add_epi16(c, d), be = _mm_add_epi16(b, e);
    const __m128i t = _mm_sub_epi16(_mm_slli_epi16(cd, 2), be);  // 4(c + d) - (b + e)
    // a + f + 5t with t = 4(c + d) - (b + e) equals the 6-tap sum without a multiplication. For
    // 8-bit samples the result lies between -2550 and 10710.
    return _mm_add_epi16(_mm_add_epi16(a, f), _mm_add_epi16(t, _mm_slli_epi16(t, 2)));
}

// (Tap + 512) >> 10 of six vectors of unrounded horizontal sums, in 32 bits, as 16-bit values.
inline __m128i Centre16(const __m128i* r) {
    // Pairs with equal weights are added first; two sums reach at most 21420 and still fit 16
    // bits.
    const __m128i af = _mm_add_epi16(r[0], r[5]), be = _mm_add_epi16(r[1], r[4]),
                  cd = _mm_add_epi16(r[2], r[3]);
    // The arguments run from the highest lane down, so 20 meets cd and -5 meets be in the
    // interleaved pairs, and each 32-bit lane gets 20cd - 5be.
    const __m128i k = _mm_set_epi16(-5, 20, -5, 20, -5, 20, -5, 20);
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(cd, be), k);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(cd, be), k);
    // Doubling each value into a 32-bit lane and shifting right by 16 extends its sign.
    const __m128i afLo = _mm_srai_epi32(_mm_unpacklo_epi16(af, af), 16);
    const __m128i afHi = _mm_srai_epi32(_mm_unpackhi_epi16(af, af), 16);
    const __m128i round = _mm_set1_epi32(512);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(lo, afLo), round), 10),
                           _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(hi, afHi), round), 10));
}

// The unrounded horizontal sums of 16 samples of a line, low and high 8.
inline void HorizontalSums(const uint8_t* l, __m128i* lo, __m128i* hi) {
    const __m128i z = _mm_setzero_si128();
    __m128i v[6];
    // Vector k holds the 16 samples starting at l + k - 2, so lane i of the six vectors supplies
    // the taps of sample i.
    for (int k = 0; k < 6; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + k - 2));
    *lo = Tap16(_mm_unpacklo_epi8(v[0], z), _mm_unpacklo_epi8(v[1], z), _mm_unpacklo_epi8(v[2], z),
                _mm_unpacklo_epi8(v[3], z), _mm_unpacklo_epi8(v[4], z), _mm_unpacklo_epi8(v[5], z));
    *hi = Tap16(_mm_unpackhi_epi8(v[0], z), _mm_unpackhi_epi8(v[1], z), _mm_unpackhi_epi8(v[2], z),
                _mm_unpackhi_epi8(v[3], z), _mm_unpackhi_epi8(v[4], z), _mm_unpackhi_epi8(v[5], z));
}

// The arithmetic shift keeps negative sums negative, and the unsigned saturating pack that follows
// in the kernel turns them into 0 and values above 255 into 255.
inline __m128i Round5(__m128i v) { return _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(16)), 5); }

}  // namespace

// Applies the same formulas as HalfSampleLinesPlain, 16 columns at a time, so the two must be
// changed together.
void HalfSampleLinesSse2(const uint8_t* origin, ptrdiff_t pitch, uint8_t* oH, uint8_t* oV,
                         uint8_t* oC, int32_t w, int32_t y0, int32_t y1) {
    const __m128i z = _mm_setzero_si128();
    for (int32_t x0 = -kMargin; x0 < w + kMargin; x0 += kStrip) {
        // The horizontal sums of lines y - 2 .. y + 3, low and high halves, rolling down.
        __m128i lo[6], hi[6];
        // Fills entries 1 to 5, because the line loop moves every entry down by one before it adds
        // line y + 3 at entry 5.
        for (int k = 0; k < 5; ++k)
            HorizontalSums(origin + (y0 - 2 + k) * pitch + x0, &lo[k + 1], &hi[k + 1]);
        for (int32_t y = y0; y < y1; ++y) {
            for (int k = 0; k < 5; ++k) {
                lo[k] = lo[k + 1];
                hi[k] = hi[k + 1];
            }
            HorizontalSums(origin + (y + 3) * pitch + x0, &lo[5], &hi[5]);
            const ptrdiff_t o = y * pitch + x0;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(oH + o),
                             _mm_packus_epi16(Round5(lo[2]), Round5(hi[2])));
            const uint8_t* p = origin + o;
            __m128i v[6];
            for (int k = 0; k < 6; ++k)
                v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (k - 2) * pitch));
            const __m128i vLo = Tap16(_mm_unpacklo_epi8(v[0], z), _mm_unpacklo_epi8(v[1], z),
                                      _mm_unpacklo_epi8(v[2], z), _mm_unpacklo_epi8(v[3], z),
                                      _mm_unpacklo_epi8(v[4], z), _mm_unpacklo_epi8(v[5], z));
            const __m128i vHi = Tap16(_mm_unpackhi_epi8(v[0], z), _mm_unpackhi_epi8(v[1], z),
                                      _mm_unpackhi_epi8(v[2], z), _mm_unpackhi_epi8(v[3], z),
                                      _mm_unpackhi_epi8(v[4], z), _mm_unpackhi_epi8(v[5], z));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(oV + o),
                             _mm_packus_epi16(Round5(vLo), Round5(vHi)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(oC + o),
                             _mm_packus_epi16(Centre16(lo), Centre16(hi)));
        }
    }
}

void InterpolateHalfPelPlanesBandNoPad(const uint8_t* regionStart, uint8_t* planeH, uint8_t* planeV,
                                       uint8_t* planeCentre, uint32_t pitch, uint32_t mbWidth,
                                       uint32_t mbRows, uint32_t firstMbRow, uint32_t endMbRow) {
    BuildRows(regionStart, planeH, planeV, planeCentre, pitch, mbWidth, mbRows, firstMbRow,
              endMbRow);
}

void InterpolateHalfPelPlanesBand(uint8_t* regionStart, uint8_t* planeH, uint8_t* planeV,
                                  uint8_t* planeCentre, uint32_t pitch, uint32_t mbWidth,
                                  uint32_t mbRows, uint32_t firstMbRow, uint32_t endMbRow,
                                  uint32_t padOnly) {
    // Pads the border of the whole picture whichever band is requested, which is why regionStart
    // is writable here.
    PadLumaPlaneBorder(regionStart, pitch, mbWidth, mbRows);
    if (padOnly) return;
    BuildRows(regionStart, planeH, planeV, planeCentre, pitch, mbWidth, mbRows, firstMbRow,
              endMbRow);
}

void InterpolateHalfPelPlanesUpper(HalfPelCache* c) { BuildHalf(c, true); }
void InterpolateHalfPelPlanesLower(HalfPelCache* c) { BuildHalf(c, false); }

void EnsureHalfPelPlanesBuilt(HalfPelCache* c) {
    // Padding must finish before either half is built, since both read the side borders and each
    // reads lines above or below the picture.
    PadOnce(c);
    static constexpr HalfPelHalfBuilder kBuilders[2] = {InterpolateHalfPelPlanesUpper,
                                                        InterpolateHalfPelPlanesLower};
    RunTwoHalfBuild(c, c->planeLock, c->planesPendingHalf, &c->planesPending, kBuilders);
}

void InterpolateHalfPelPlanesPicture(HalfPelCache* c, uint32_t firstMbRow, uint32_t endMbRow) {
    const PictureBuffer* b = c->picture;
    // Leaves the planes untouched when the picture does not fit the allocated storage. This path
    // addresses full frame lines and does not change the pending flags.
    if (!HalfPelCacheFits(c) || b->alignedHeight > c->allocHeight16) return;
    const ptrdiff_t s = b->lumaStride;
    BuildRows(b->lumaOrigin - kBorder * s - kBorder, c->planes[0], c->planes[1], c->planes[2],
              b->lumaStride, b->alignedWidth / 16, b->alignedHeight / 16, firstMbRow, endMbRow);
}

void InterpolateHalfPelPlanesWhole(HalfPelCache* c) {
    InterpolateHalfPelPlanesPicture(c, 0, c->picture->alignedHeight / 16);
}

}  // namespace zx
