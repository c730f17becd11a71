// Sub-sample SATD kernels: the SATD of a partition's prediction at a quarter-sample vector
// through the descriptor, and the quadrant SATDs of a clamped 16x16 prediction read straight
// from a reference picture's planes.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

#include "base/half_pel_cache.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "encoder/motion/kernels/satd.h"
#include "encoder/motion/kernels/search_kernels.h"
#include "encoder/motion/kernels/search_kernels_impl.h"

namespace zx {

using search::LocateSubpel;
using search::SubpelSource;

namespace {

// Takes the low or high 8 prediction bytes by half; the caller must already have moved source to
// the same columns. Differences of 8-bit samples span -255..255, hence the 16-bit lanes.
inline __m128i DiffRow(__m128i prediction, const uint8_t* source, int half) {
    const __m128i p = half ? simd::WidenHi(prediction) : simd::WidenLo(prediction);
    return _mm_sub_epi16(p, simd::WidenLo(simd::Load8(source)));
}

// Differences prediction - source of a quarter-sample case in the packed tile layout that the
// residual SATD kernels read: 8x8 tiles, for a 16-wide block the left column of tiles first.
// Rows r and r + 2 of a tile fill one pair of groups.
template <int W, int H>
void FormDifferenceTiles(const SubpelSource& s, intptr_t stride, const uint8_t* source,
                         int16_t* tiles) {
    // Both planes are read without looking at s.averaged, so the case must be an averaged one;
    // SubpelSatd returns earlier for the others.
    const search::TwoPlanes<W> fetch{s.first, s.second};
    // With row r + 2 joined in, the groups cover rows 0/2, 1/3, 4/6 and 5/7, each of a tile's
    // eight rows once.
    constexpr int kRowOrder[4] = {0, 1, 4, 5};
#pragma GCC unroll 2
    for (int ty = 0; ty < H / 8; ++ty) {
#pragma GCC unroll 4
        for (int g = 0; g < 4; ++g) {
            const int r = 8 * ty + kRowOrder[g];
            const __m128i p0 = fetch.Row(r * stride);
            const __m128i p1 = fetch.Row((r + 2) * stride);
#pragma GCC unroll 2
            for (int tx = 0; tx < W / 8; ++tx) {
                const __m128i d0 = DiffRow(p0, source + 16 * r + 8 * tx, tx);
                const __m128i d1 = DiffRow(p1, source + 16 * (r + 2) + 8 * tx, tx);
                // A tile is 64 values, and tiles run down a column before moving right: in a 16x16
                // block tx = 1, ty = 0 is tile 2, at value 128.
                __m128i* t = reinterpret_cast<__m128i*>(tiles + 64 * (tx * (H / 8) + ty)) + 2 * g;
                _mm_store_si128(t, _mm_unpacklo_epi64(d0, d1));
                _mm_store_si128(t + 1, _mm_unpackhi_epi64(d0, d1));
            }
        }
    }
}

template <int W, int H>
uint32_t SubpelSatd(uint32_t mv, const SearchBlockDesc* d) {
    const SubpelSource s = LocateSubpel(mv, d);
    const uint32_t stride = static_cast<uint32_t>(d->stride);
    const uint8_t* src = d->source;
    if (!s.averaged) {
        // Whole- and half-sample cases: the plane itself is the prediction.
        const uint8_t* p = s.first;
        if constexpr (W == 16 && H == 16) {
            return Satd16x16(p, stride, src, 16);
        } else if constexpr (W == 16) {
            return Satd8x8(p, stride, src, 16) + Satd8x8(p + 8, stride, src + 8, 16);
        } else if constexpr (H == 16) {
            return Satd8x8(p, stride, src, 16) + Satd8x8(p + 8 * stride, stride, src + 128, 16);
        } else {
            return Satd8x8(p, stride, src, 16);
        }
    }
    alignas(16) int16_t tiles[W * H];
    FormDifferenceTiles<W, H>(s, d->stride, src, tiles);
    if constexpr (W * H == 256) {
        return SatdPackedResidual16x16(tiles);
    } else if constexpr (W * H == 128) {
        // One split serves both shapes: the second tile is the right one for 16x8 and the lower
        // one for 8x16.
        return SatdPackedResidual8x8(tiles) + SatdPackedResidual8x8(tiles + 64);
    } else {
        return SatdPackedResidual8x8(tiles);
    }
}

inline int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Quadrant bits (1 top-left, 2 top-right, 4 bottom-left, 8 bottom-right) of a partition.
uint32_t SelectedQuadrants(uint32_t partIndex, uint32_t partSize) {
    // Size 1 splits the block into top and bottom, 2 into left and right, 3 into quadrants. For
    // the halves, an index other than 1 means the first half. A quadrant index above 3 selects
    // nothing, and SatdQpel16x16 then writes no slot.
    switch (partSize) {
        case 1:
            return partIndex == 1 ? 0xCu : 0x3u;
        case 2:
            return partIndex == 1 ? 0xAu : 0x5u;
        case 3:
            return partIndex <= 3 ? 1u << partIndex : 0u;
        default:
            return 0xFu;
    }
}

}  // namespace

// With the switch off the result is the largest 16-bit value and the descriptor is not read.
void SubpelSatd16x16Sse2(uint32_t mv, const SearchBlockDesc* d, uint16_t* result) {
    *result = search::SimdSwitchOn() ? static_cast<uint16_t>(SubpelSatd<16, 16>(mv, d))
                                     : static_cast<uint16_t>(65535);
}
void SubpelSatd16x8Sse2(uint32_t mv, const SearchBlockDesc* d, uint16_t* result) {
    *result = static_cast<uint16_t>(SubpelSatd<16, 8>(mv, d));
}
void SubpelSatd8x16Sse2(uint32_t mv, const SearchBlockDesc* d, uint16_t* result) {
    *result = static_cast<uint16_t>(SubpelSatd<8, 16>(mv, d));
}
void SubpelSatd8x8Sse2(uint32_t mv, const SearchBlockDesc* d, uint16_t* result) {
    *result = static_cast<uint16_t>(SubpelSatd<8, 8>(mv, d));
}

// Writes slots for the quadrants the partition covers and leaves the others as they were. The
// reference picture must already carry its frame half-sample cache.
void SatdQpel16x16(const Picture* ref, const uint32_t* mv, uint32_t mbX, uint32_t mbY,
                   const uint8_t* source, uint16_t* slots, uint32_t partIndex, uint32_t partSize) {
    const uint32_t quadrants = SelectedQuadrants(partIndex, partSize);
    const PictureBuffer& b = ref->pictureBuffer;
    const HalfPelCache* cache = b.halfPelCache[kHalfPelFrame];
    const intptr_t stride = b.lumaStride;
    const int lo = -19;
    const int hiX = static_cast<int>(b.alignedWidth) + 2;
    const int hiY = static_cast<int>(b.alignedHeight) + 2;
    const int mvx = search::MvX(*mv);
    const int mvy = search::MvY(*mv);
    // The clamp keeps every read inside the planes' 32-sample border whatever the vector.
    const int x = Clamp(16 * static_cast<int>(mbX) + (mvx >> 2), lo, hiX);
    const int y = Clamp(16 * static_cast<int>(mbY) + (mvy >> 2), lo, hiY);
    // The next column and row are clamped on their own, so at the upper limit both entries are
    // equal. For mbX = 0 and mvx = -100 the position -25 becomes -19, and the entries are -19 and
    // -18.
    const int xs[2] = {x, Clamp(x + 1, lo, hiX)};
    const int ys[2] = {y, Clamp(y + 1, lo, hiY)};
    const intptr_t halfOrigin = 32 * stride + 32;
    // The order must match the kPlane constants that index it. The half-sample planes need 32 rows
    // and 32 columns of border skipped to reach sample (0, 0), while lumaOrigin is used as it is.
    const uint8_t* const planes[4] = {
        cache->lumaOrigin, cache->planes[kHalfPelHorizontal] + halfOrigin,
        cache->planes[kHalfPelVertical] + halfOrigin, cache->planes[kHalfPelCentre] + halfOrigin};
    const search::CaseSources& c = search::kSubpelCases[(mvx & 3) * 4 + (mvy & 3)];
    auto at = [&](search::PlanePos pos) {
        // kSubpelCases is built from fractions 0..3, so dx and dy are 0 or 1 here and stay inside
        // xs and ys.
        return planes[pos.plane] + ys[pos.dy] * stride + xs[pos.dx];
    };
    const uint8_t* first = at(c.first);
    const uint8_t* second = c.averaged ? at(c.second) : first;

    alignas(16) uint8_t scratch[8 * 16];
    for (int half = 0; half < 2; ++half) {
        // Bits 0 and 1 of mask are the left and right quadrants of this half: quadrants 0xA gives
        // 2 in both halves, so slots 1 and 3 are written.
        const uint32_t mask = quadrants >> (2 * half) & 3u;
        if (!mask) continue;
        for (int r = 0; r < 8; ++r) {
            const intptr_t offset = (8 * half + r) * stride;
            const __m128i a = simd::Load16(first + offset);
            const __m128i p = c.averaged ? simd::AvgU8(a, simd::Load16(second + offset)) : a;
            _mm_store_si128(reinterpret_cast<__m128i*>(scratch + 16 * r), p);
        }
        for (int q = 0; q < 2; ++q) {
            if (!(mask >> q & 1u)) continue;
            // Read afresh for each quadrant.
            slots[2 * half + q] = search::SimdSwitchOn()
                                      ? static_cast<uint16_t>(Satd8x8(
                                            scratch + 8 * q, 16, source + 128 * half + 8 * q, 16))
                                      : static_cast<uint16_t>(65535);
        }
    }
}

}  // namespace zx
