// Building blocks of the search kernels (included by their .cc files only): source units,
// reference row fetchers, the row walk that accumulates SADs of displaced blocks, and the
// plane choice of every quarter-sample case.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>

#include "base/shape.h"
#include "base/simd.h"
#include "encoder/motion/kernels/search_kernels.h"

namespace zx::search {

// The kernels that read the switch themselves do so from worker threads.
inline bool SimdSwitchOn() {
    return std::atomic_ref<int32_t>(UseSimdKernels).load(std::memory_order_relaxed) == 1;
}

inline void AssertAligned16(const void* p) {
    assert((reinterpret_cast<uintptr_t>(p) & 15) == 0);
    static_cast<void>(p);
}

inline int MvX(uint32_t mv) { return static_cast<int16_t>(mv & 0xFFFFu); }
inline int MvY(uint32_t mv) { return static_cast<int16_t>(mv >> 16); }

// Total of the two 64-bit partial sums of psadbw accumulations; exact in 16 bits for SADs.
inline uint16_t FoldSad(__m128i acc) {
    return static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_srli_si128(acc, 8))));
}
inline __m128i AddSad(__m128i acc, __m128i ref, __m128i src) {
    return _mm_add_epi32(acc, _mm_sad_epu8(ref, src));
}

// A 16-wide block is walked one row per 16-byte unit, an 8-wide block two rows per unit.
template <int W>
inline constexpr int kRowsPerUnit = W == 16 ? 1 : 2;

// The block's source, 16-byte units read with aligned loads: rows of `source` (pitch 16) for
// 16-wide blocks, row pairs of `sourcePairs` for 8-wide ones (rows 8..15 in the quadrant 128
// bytes on).
template <int W>
struct SourceUnits {
    const uint8_t* p;
    explicit SourceUnits(const SearchBlockDesc* d) : p(W == 16 ? d->source : d->sourcePairs) {
        AssertAligned16(p);
    }
    __m128i operator[](int k) const {
        const int offset = W == 16 ? 16 * k : (k < 4 ? 16 * k : 64 + 16 * k);
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p + offset));
    }
};

// One reference row of a W-wide block: 16 bytes, or 8 bytes in the low half.
template <int W>
inline __m128i LoadRow(const uint8_t* p) {
    if constexpr (W == 16) {
        return simd::Load16(p);
    } else {
        return simd::Load8(p);
    }
}

// A reference unit: one row (16-wide) or rows p and p + stride joined (8-wide).
template <int W>
inline __m128i LoadUnit(const uint8_t* p, intptr_t stride) {
    if constexpr (W == 16) {
        return simd::Load16(p);
    } else {
        return _mm_unpacklo_epi64(simd::Load8(p), simd::Load8(p + stride));
    }
}

// Prediction rows read from one plane, or averaged from two as H.264 forms quarter samples.
template <int W>
struct OnePlane {
    const uint8_t* a;
    __m128i Row(intptr_t offset) const { return LoadRow<W>(a + offset); }
};
template <int W>
struct TwoPlanes {
    const uint8_t* a;
    const uint8_t* b;
    __m128i Row(intptr_t offset) const {
        return simd::AvgU8(LoadRow<W>(a + offset), LoadRow<W>(b + offset));
    }
};

// Adds to acc[k] the SAD of the W x H source block against the stream's block displaced D[k]
// rows down. Each stream row is read once (rows 0 .. H - 1 + max D) and compared while held
// with every source row it meets.
template <int W, int H, typename Fetch, int... D>
[[gnu::always_inline]] inline void SadStream(const Fetch& f, intptr_t stride,
                                             const SourceUnits<W>& src, __m128i* acc) {
    constexpr int kDisp[] = {D...};
    constexpr int kCount = sizeof...(D);
    constexpr int kRows = H + std::max({D...});
    if constexpr (W == 16) {
#pragma GCC unroll 32
        for (int r = 0; r < kRows; ++r) {
            const __m128i row = f.Row(r * stride);
#pragma GCC unroll 4
            for (int k = 0; k < kCount; ++k) {
                const int j = r - kDisp[k];
                if (j >= 0 && j < H) acc[k] = AddSad(acc[k], row, src[j]);
            }
        }
    } else {
        __m128i rows[kRows];
#pragma GCC unroll 32
        for (int r = 0; r < kRows; ++r) rows[r] = f.Row(r * stride);
#pragma GCC unroll 4
        for (int k = 0; k < kCount; ++k) {
#pragma GCC unroll 8
            for (int u = 0; u < H / 2; ++u) {
                const int r = 2 * u + kDisp[k];
                acc[k] = AddSad(acc[k], _mm_unpacklo_epi64(rows[r], rows[r + 1]), src[u]);
            }
        }
    }
}

// Planes of a SearchBlockDesc, in the order of the table entries below.
enum : uint8_t { kPlaneFull = 0, kPlaneHalfH = 1, kPlaneHalfV = 2, kPlaneHalfHV = 3 };

// A plane and a whole-sample offset from the block's position.
struct PlanePos {
    uint8_t plane;
    int8_t dx;
    int8_t dy;
};

constexpr PlanePos PlanePosOf(QpelSample s) {
    switch (s) {
        case QpelSample::kFullH:
            return {kPlaneFull, 1, 0};
        case QpelSample::kFullM:
            return {kPlaneFull, 0, 1};
        case QpelSample::kHalfB:
            return {kPlaneHalfH, 0, 0};
        case QpelSample::kHalfH:
            return {kPlaneHalfV, 0, 0};
        case QpelSample::kHalfJ:
            return {kPlaneHalfHV, 0, 0};
        case QpelSample::kHalfS:
            return {kPlaneHalfH, 0, 1};
        case QpelSample::kHalfM:
            return {kPlaneHalfV, 1, 0};
        default:
            return {kPlaneFull, 0, 0};
    }
}

// The one plane, or the two planes to average, of the luma sample a quarter-sample offset
// (qx, qy) from a whole sample (H.264 8.4.2.2.1 on precomputed half-sample planes).
struct CaseSources {
    PlanePos first;
    PlanePos second;
    bool averaged;
};

constexpr CaseSources SourcesAt(int qx, int qy) {
    const QpelCaseInfo& c = kQpelCases[(qx & 3) * 4 + (qy & 3)];
    PlanePos a = PlanePosOf(c.first);
    PlanePos b = PlanePosOf(c.second);
    a.dx = static_cast<int8_t>(a.dx + (qx >> 2));
    a.dy = static_cast<int8_t>(a.dy + (qy >> 2));
    b.dx = static_cast<int8_t>(b.dx + (qx >> 2));
    b.dy = static_cast<int8_t>(b.dy + (qy >> 2));
    return {a, b, c.second != QpelSample::kNone};
}

// Indexed by the sub-sample case 4 (mvx & 3) + (mvy & 3).
inline constexpr std::array<CaseSources, 16> kSubpelCases = [] {
    std::array<CaseSources, 16> t{};
    for (int c = 0; c < 16; ++c) t[c] = SourcesAt(c >> 2, c & 3);
    return t;
}();

struct SubpelSource {
    const uint8_t* first;
    const uint8_t* second;  // null unless averaged
    bool averaged;
};

inline const uint8_t* PlaneAt(const SearchBlockDesc* d, PlanePos pos, int x, int y) {
    const uint8_t* const planes[4] = {d->full, d->halfH, d->halfV, d->halfHV};
    return planes[pos.plane] + static_cast<intptr_t>(y + pos.dy) * d->stride + (x + pos.dx);
}

// The prediction streams of the block at a quarter-sample vector.
inline SubpelSource LocateSubpel(uint32_t mv, const SearchBlockDesc* d) {
    const int mvx = MvX(mv);
    const int mvy = MvY(mv);
    const int x = d->x + (mvx >> 2);
    const int y = d->y + (mvy >> 2);
    const CaseSources& c = kSubpelCases[(mvx & 3) * 4 + (mvy & 3)];
    return {PlaneAt(d, c.first, x, y), c.averaged ? PlaneAt(d, c.second, x, y) : nullptr,
            c.averaged};
}

// Runs body(fetch) with the case's one-plane or two-plane row fetcher.
template <int W, typename Body>
[[gnu::always_inline]] inline void WithFetch(const SubpelSource& s, Body&& body) {
    if (s.averaged) {
        body(TwoPlanes<W>{s.first, s.second});
    } else {
        body(OnePlane<W>{s.first});
    }
}

}  // namespace zx::search
