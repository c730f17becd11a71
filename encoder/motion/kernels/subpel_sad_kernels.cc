// Sub-sample SAD kernels: one quarter-sample vector, the nine partition SADs of a 16x16 block
// (at the zero vector or of a held prediction), the 16x16 SAD that keeps its prediction, and the
// four half-sample neighbours of a centre vector.
#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <type_traits>

#include "encoder/motion/kernels/search_kernels.h"
#include "encoder/motion/kernels/search_kernels_impl.h"

namespace zx {

using search::AddSad;
using search::CaseSources;
using search::FoldSad;
using search::LocateSubpel;
using search::PlanePos;
using search::SadStream;
using search::SourcesAt;
using search::SourceUnits;
using search::WithFetch;

namespace {

// The one-plane or two-plane choice is made once per block in WithFetch, and the row walk is then
// compiled separately for each fetcher.
template <int W, int H>
void SubpelSad(uint32_t mv, const SearchBlockDesc* d, uint16_t* result) {
    const SourceUnits<W> src(d);
    __m128i acc[1] = {_mm_setzero_si128()};
    WithFetch<W>(LocateSubpel(mv, d), [&](const auto& fetch) {
        // The displacements follow Fetch among the template parameters, so Fetch has to be spelled
        // out, and decay_t strips the const reference from the lambda's parameter type. The single
        // displacement 0 makes the walk read exactly H rows.
        SadStream<W, H, std::decay_t<decltype(fetch)>, 0>(fetch, d->stride, src, acc);
    });
    *result = FoldSad(acc[0]);
}

// The nine partition sums from one pass over 16 rows at ref (pitch bytes apart, aligned).
void SadPartitions16x16(const uint8_t* ref, intptr_t pitch, const uint8_t* source,
                        uint16_t* table) {
    search::AssertAligned16(ref);
    search::AssertAligned16(source);
    __m128i top = _mm_setzero_si128();
    __m128i bottom = _mm_setzero_si128();
    // psadbw leaves the SAD of columns 0..7 in the low 64-bit lane and that of columns 8..15 in
    // the high lane, so two accumulators split by rows hold the four quadrants.
    for (int r = 0; r < 8; ++r) {
        const auto* a = reinterpret_cast<const __m128i*>(ref + r * pitch);
        const auto* b = reinterpret_cast<const __m128i*>(ref + (r + 8) * pitch);
        const auto* s = reinterpret_cast<const __m128i*>(source);
        // These loads fault on an unaligned address. The asserts cover the first row alone, so
        // pitch must be a multiple of 16 as well.
        top = AddSad(top, _mm_load_si128(a), _mm_load_si128(s + r));
        bottom = AddSad(bottom, _mm_load_si128(b), _mm_load_si128(s + r + 8));
    }
    const int tl = _mm_cvtsi128_si32(top);
    const int tr = _mm_cvtsi128_si32(_mm_srli_si128(top, 8));
    const int bl = _mm_cvtsi128_si32(bottom);
    const int br = _mm_cvtsi128_si32(_mm_srli_si128(bottom, 8));
    // Slot 0 is the whole block, 4 and 5 the top and bottom halves, 8 and 9 the left and right
    // halves, 12..15 the quadrants; the other slots keep what they held. The largest sum, 256 *
    // 255 = 65280, still fits 16 bits.
    table[12] = static_cast<uint16_t>(tl);
    table[13] = static_cast<uint16_t>(tr);
    table[14] = static_cast<uint16_t>(bl);
    table[15] = static_cast<uint16_t>(br);
    table[8] = static_cast<uint16_t>(tl + bl);
    table[9] = static_cast<uint16_t>(tr + br);
    table[0] = static_cast<uint16_t>(tl + tr + bl + br);
    table[4] = static_cast<uint16_t>(tl + tr);
    table[5] = static_cast<uint16_t>(bl + br);
}

// Neighbour slots in quarter samples: above, below, left, right.
constexpr int kNeighbourDx[4] = {0, 0, -2, 2};
constexpr int kNeighbourDy[4] = {-2, 2, 0, 0};

// For a centre with an odd component, the two even positions (quarter samples from the whole
// sample) whose neighbours pair up, slot by slot, into the samples H.264 averages for the
// centre's neighbours; unused for even centres.
// clang-format off
constexpr int kEvenPair[16][4] = {
    {0, 0, 0, 0}, {0, 0, 0, 2}, {0, 0, 0, 0}, {0, 2, 0, 4},
    {0, 0, 2, 0}, {0, 0, 2, 2}, {0, 2, 2, 2}, {0, 4, 2, 2},
    {0, 0, 0, 0}, {2, 0, 2, 2}, {0, 0, 0, 0}, {2, 2, 2, 4},
    {2, 0, 4, 0}, {2, 2, 4, 0}, {2, 2, 4, 2}, {2, 2, 4, 4},
};
// clang-format on

struct NeighbourCase {
    PlanePos first[4];
    PlanePos second[4];
    bool averaged;
};

constexpr bool SamePos(PlanePos a, PlanePos b) {
    return a.plane == b.plane && a.dx == b.dx && a.dy == b.dy;
}

// Fills the four slots for a centre at fraction (fx, fy). For (1, 0) the even pair is (0, 0) and
// (2, 0); the left slot shifts both by -2, to the whole sample's left half sample (-2, 0) and the
// whole sample (0, 0), whose average is the quarter sample (-1, 0), two left of the centre.
constexpr NeighbourCase BuildNeighbourCase(int fx, int fy) {
    NeighbourCase n{};
    n.averaged = (fx | fy) & 1;
    const int* e = kEvenPair[fx * 4 + fy];
    for (int i = 0; i < 4; ++i) {
        // Taking the first source is enough because a position with two even components comes from
        // one plane, which NeighbourCasesHold checks.
        n.first[i] = n.averaged ? SourcesAt(e[0] + kNeighbourDx[i], e[1] + kNeighbourDy[i]).first
                                : SourcesAt(fx + kNeighbourDx[i], fy + kNeighbourDy[i]).first;
        if (n.averaged)
            n.second[i] = SourcesAt(e[2] + kNeighbourDx[i], e[3] + kNeighbourDy[i]).first;
    }
    return n;
}

constexpr std::array<NeighbourCase, 16> kNeighbourCases = [] {
    std::array<NeighbourCase, 16> t{};
    for (int c = 0; c < 16; ++c) t[c] = BuildNeighbourCase(c >> 2, c & 3);
    return t;
}();

// Every stream is one plane (the neighbours of an even position are whole or half samples);
// for an odd centre each slot pairs the two samples H.264 averages at that neighbour; and the
// slot below is the slot above one row down, so the kernels never read entry 1.
constexpr bool NeighbourCasesHold() {
    for (int c = 0; c < 16; ++c) {
        const NeighbourCase& n = kNeighbourCases[c];
        const int* e = kEvenPair[c];
        for (int i = 0; i < 4; ++i) {
            const int ox = kNeighbourDx[i];
            const int oy = kNeighbourDy[i];
            if (!n.averaged) {
                if (SourcesAt((c >> 2) + ox, (c & 3) + oy).averaged) return false;
                continue;
            }
            if (SourcesAt(e[0] + ox, e[1] + oy).averaged) return false;
            if (SourcesAt(e[2] + ox, e[3] + oy).averaged) return false;
            const CaseSources want = SourcesAt((c >> 2) + ox, (c & 3) + oy);
            // Either order of the two sources is accepted because the rounded average (a + b + 1)
            // >> 1 is symmetric.
            const bool same =
                (SamePos(n.first[i], want.first) && SamePos(n.second[i], want.second)) ||
                (SamePos(n.first[i], want.second) && SamePos(n.second[i], want.first));
            if (!same) return false;
        }
        for (const PlanePos* s : {n.first, n.second}) {
            // An even centre leaves its second entries zero-filled, and these would fail the
            // one-row test below.
            if (!n.averaged && s == n.second) continue;
            // Slots 0 and 1 sit at -2 and +2 quarter samples, 4 apart, which is one whole row in
            // the same plane.
            if (s[1].plane != s[0].plane || s[1].dx != s[0].dx || s[1].dy != s[0].dy + 1) {
                return false;
            }
        }
    }
    return true;
}
// An edit to kEvenPair or to the slot order that breaks these relations stops the build.
static_assert(NeighbourCasesHold());

// Slots 0 and 1 share one stream a row apart; slots 2 and 3 have one stream each.
template <int W, int H, typename Fetch>
[[gnu::always_inline]] inline void NeighbourSads(const Fetch (&f)[4], const SearchBlockDesc* d,
                                                 uint16_t* results) {
    const SourceUnits<W> src(d);
    const intptr_t stride = d->stride;
    __m128i vertical[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    __m128i left[1] = {_mm_setzero_si128()};
    __m128i right[1] = {_mm_setzero_si128()};
    // Reads H + 1 rows from the upper neighbour's position. Stream row r meets source row r for
    // the slot above and source row r - 1 for the slot below, so with H = 16 rows 1..15 serve both
    // sums and rows 0 and 16 one each.
    SadStream<W, H, Fetch, 0, 1>(f[0], stride, src, vertical);
    SadStream<W, H, Fetch, 0>(f[2], stride, src, left);
    SadStream<W, H, Fetch, 0>(f[3], stride, src, right);
    results[0] = FoldSad(vertical[0]);
    results[1] = FoldSad(vertical[1]);
    results[2] = FoldSad(left[0]);
    results[3] = FoldSad(right[0]);
}

template <int W, int H>
void SubpelNeighbourSad(uint32_t mv, const SearchBlockDesc* d, uint16_t* results) {
    const uint8_t* first[4];
    const uint8_t* second[4];
    if (SubpelPlanePointers(mv, d, first, second)) {
        // Entry 1 repeats entry 0 just to fill the array; NeighbourSads takes the slot below from
        // stream 0.
        const search::TwoPlanes<W> f[4] = {{first[0], second[0]},
                                           {first[0], second[0]},
                                           {first[2], second[2]},
                                           {first[3], second[3]}};
        NeighbourSads<W, H>(f, d, results);
    } else {
        const search::OnePlane<W> f[4] = {{first[0]}, {first[0]}, {first[2]}, {first[3]}};
        NeighbourSads<W, H>(f, d, results);
    }
}

}  // namespace

void SubpelSad16x16Sse2(uint32_t mv, const SearchBlockDesc* d, uint16_t* r) {
    SubpelSad<16, 16>(mv, d, r);
}
void SubpelSad16x8Sse2(uint32_t mv, const SearchBlockDesc* d, uint16_t* r) {
    SubpelSad<16, 8>(mv, d, r);
}
// An 8-wide block is compared with the row pairs in sourcePairs, where the fourth unit is at byte
// 48 and the fifth at byte 128.
void SubpelSad8x16Sse2(uint32_t mv, const SearchBlockDesc* d, uint16_t* r) {
    SubpelSad<8, 16>(mv, d, r);
}
void SubpelSad8x8Sse2(uint32_t mv, const SearchBlockDesc* d, uint16_t* r) {
    SubpelSad<8, 8>(mv, d, r);
}

// The prediction must be 16-byte aligned with rows 16 bytes apart, the layout
// SubpelPredictSad16x16Sse2 writes.
void SadPartitions16x16Sse2(const SearchBlockDesc* d, const uint8_t* prediction, uint16_t* table) {
    SadPartitions16x16(prediction, 16, d->source, table);
}

// The reference is read in place with aligned loads, so the block's address in the full plane and
// the stride must both be multiples of 16.
void SadPartitions16x16ZeroMvSse2(const SearchBlockDesc* d, uint16_t* table) {
    SadPartitions16x16(d->full + static_cast<intptr_t>(d->y) * d->stride + d->x, d->stride,
                       d->source, table);
}

void SubpelPredictSad16x16Sse2(uint32_t mv, const SearchBlockDesc* d, uint8_t* prediction,
                               uint16_t* result) {
    search::AssertAligned16(prediction);
    const SourceUnits<16> src(d);
    const intptr_t stride = d->stride;
    __m128i even = _mm_setzero_si128();
    __m128i odd = _mm_setzero_si128();
    WithFetch<16>(LocateSubpel(mv, d), [&](const auto& fetch) {
#pragma GCC unroll 8
        for (int r = 0; r < 16; r += 2) {
            const __m128i p0 = fetch.Row(r * stride);
            const __m128i p1 = fetch.Row((r + 1) * stride);
            // The row is stored after any averaging, so the kept prediction is the very one the
            // SAD measures.
            _mm_store_si128(reinterpret_cast<__m128i*>(prediction + 16 * r), p0);
            _mm_store_si128(reinterpret_cast<__m128i*>(prediction + 16 * r + 16), p1);
            even = AddSad(even, p0, src[r]);
            odd = AddSad(odd, p1, src[r + 1]);
        }
    });
    *result = FoldSad(_mm_add_epi32(even, odd));
}

// Returns 1 when each slot averages first[i] with second[i], and 0 when first[i] alone is the
// prediction, in which case second is not written.
uint32_t SubpelPlanePointers(uint32_t mv, const SearchBlockDesc* d, const uint8_t* first[4],
                             const uint8_t* second[4]) {
    const int mvx = search::MvX(mv);
    const int mvy = search::MvY(mv);
    // The arithmetic shift floors and the mask keeps the matching fraction: mvx = -3 gives whole
    // part -1 and fraction 1, as -4 + 1 = -3.
    const int x = d->x + (mvx >> 2);
    const int y = d->y + (mvy >> 2);
    const NeighbourCase& n = kNeighbourCases[(mvx & 3) * 4 + (mvy & 3)];
    for (int i = 0; i < 4; ++i) first[i] = search::PlaneAt(d, n.first[i], x, y);
    if (!n.averaged) return 0;
    for (int i = 0; i < 4; ++i) second[i] = search::PlaneAt(d, n.second[i], x, y);
    return 1;
}

// The four SADs land in r in slot order: above, below, left, right.
void SubpelNeighbourSad16x16Sse2(uint32_t mv, const SearchBlockDesc* d, uint16_t* r) {
    SubpelNeighbourSad<16, 16>(mv, d, r);
}
void SubpelNeighbourSad16x8Sse2(uint32_t mv, const SearchBlockDesc* d, uint16_t* r) {
    SubpelNeighbourSad<16, 8>(mv, d, r);
}
void SubpelNeighbourSad8x16Sse2(uint32_t mv, const SearchBlockDesc* d, uint16_t* r) {
    SubpelNeighbourSad<8, 16>(mv, d, r);
}
void SubpelNeighbourSad8x8Sse2(uint32_t mv, const SearchBlockDesc* d, uint16_t* r) {
    SubpelNeighbourSad<8, 8>(mv, d, r);
}

}  // namespace zx
