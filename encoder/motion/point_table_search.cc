// The table stage of the point-table search: the SADs of the table points around a search
// centre, filled once per macroblock, list and reference (in place from the whole-sample plane
// where the blocks lie in it, on demand eight cells at a time for a square of rings), and the
// cheapest point of a partition from them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/half_pel_cache.h"
#include "base/simd.h"
#include "encoder/motion/block_pred.h"
#include "encoder/motion/block_sum_plane.h"
#include "encoder/motion/cost_tables.h"
#include "encoder/motion/point_search_impl.h"
#include "encoder/motion/sad.h"

namespace zx {

namespace point_search {

namespace {

// Whole-macroblock prediction at v into a contiguous block.
void PredictMb(const MotionSearchParams* p, uint32_t v, uint8_t* out) {
    PredictLumaBlockBlocked(p->refPicture, &v, p->mbX, p->mbY, 0, 0, 0x1010, out);
}

}  // namespace

FullSamples FullSamplesOf(const MotionSearchParams* p) {
    HalfPelCache* cache = p->refPicture->pictureBuffer.halfPelCache[0];
    if (!cache || EnsureHalfPelCacheCreated(cache) != Status::kOk) return {};
    planar::EnsurePlanesBuilt(p->refPicture);
    const PlanarLumaPlanes planes = planar::PlanesOf(p->refPicture);
    return {planes.plane[0], planes.stride, planes.xLimit, planes.yLimit, planes};
}

const FullSamples& FullSamplesOf(const MotionSearchParams* p, ReferenceSearchEntry* e) {
    if (!e->planesKnown) {
        e->samples = FullSamplesOf(p);
        e->planesKnown = 1;
    }
    return e->samples;
}

namespace {

// The planes and steps of a quarter-sample phase's one or two operands away from clamps: plane
// k's sample at (x + dx, y + dy), the step 0 (none), 1 (dx) or 2 (dy).
struct PhaseTaps {
    uint8_t plane[2];
    uint8_t step[2];
    bool two;
};

constexpr PhaseTaps TapsOf(QpelSample a, QpelSample b) {
    const auto tap = [](QpelSample s, uint8_t* plane, uint8_t* step) {
        switch (s) {
            case QpelSample::kFullH:
                *step = 1;
                break;
            case QpelSample::kFullM:
                *step = 2;
                break;
            case QpelSample::kHalfB:
                *plane = 1;
                break;
            case QpelSample::kHalfH:
                *plane = 2;
                break;
            case QpelSample::kHalfJ:
                *plane = 3;
                break;
            case QpelSample::kHalfS:
                *plane = 1;
                *step = 2;
                break;
            case QpelSample::kHalfM:
                *plane = 2;
                *step = 1;
                break;
            default:
                break;
        }
    };
    PhaseTaps t{{0, 0}, {0, 0}, b != QpelSample::kNone};
    tap(a, &t.plane[0], &t.step[0]);
    tap(b, &t.plane[1], &t.step[1]);
    return t;
}

constexpr std::array<PhaseTaps, 16> kPhaseTaps = [] {
    std::array<PhaseTaps, 16> t{};
    for (uint32_t p = 0; p < 16; ++p) t[p] = TapsOf(kQpelCases[p].first, kQpelCases[p].second);
    return t;
}();

// planar::OperandsOf of vector v for the macroblock at (mbX, mbY) samples, the position clamped
// as the block prediction clamps it; read from kPhaseTaps where nothing clamps.
inline planar::Operands OperandsAt(const FullSamples& f, int32_t mbX, int32_t mbY, uint32_t v) {
    const int32_t x = mbX + (X(v) >> 2), y = mbY + (Y(v) >> 2);
    const auto phase = static_cast<uint32_t>((X(v) & 3) << 2 | (Y(v) & 3));
    if (x < -19 || x >= f.xLimit || y < -19 || y >= f.yLimit)
        return planar::OperandsOf(f.planes, Clamp(x, -19, f.xLimit), Clamp(y, -19, f.yLimit),
                                  phase);
    const PhaseTaps& t = kPhaseTaps[phase];
    const ptrdiff_t at = ptrdiff_t{y} * f.stride + x;
    const ptrdiff_t steps[3] = {0, 1, static_cast<ptrdiff_t>(f.stride)};
    return {f.planes.plane[t.plane[0]] + at + steps[t.step[0]],
            t.two ? f.planes.plane[t.plane[1]] + at + steps[t.step[1]] : nullptr};
}

// The SADs of every block array from the planar operands of eight blocks (count of them
// distinct, the rest repeating the last): in place when every block is one plane's samples (the
// whole- and half-sample positions), else each block averaged from its operands as its SADs are
// taken, or with the sub-8x8 arrays predicted first.
template <uint32_t kArrays>
void OperandSads(const MotionSearchParams* p, const FullSamples& f, const planar::Operands o[8],
                 uint32_t count, uint16_t* base, size_t stride) {
    const uint8_t* blocks[8];
    bool copies = true;
    for (uint32_t j = 0; j < 8; ++j) copies = copies && !o[j].b;
    if (copies) {
        for (uint32_t j = 0; j < 8; ++j) blocks[j] = o[j].a;
        if constexpr (kArrays == kSadArrayCount)
            Pick(kSadBlocksX8Pair)(blocks, f.stride, p->sourceBlock, base, stride);
        else
            Pick(kSadLargeBlocksX8Pair)(blocks, f.stride, p->sourceBlock, base, stride);
    } else if constexpr (kArrays != kSadArrayCount) {
        // A copy is averaged with itself.
        const uint8_t* second[8];
        for (uint32_t j = 0; j < 8; ++j) {
            blocks[j] = o[j].a;
            second[j] = o[j].b ? o[j].b : o[j].a;
        }
        Pick(kSadLargeBlocksAvgX8Pair)(blocks, second, f.stride, p->sourceBlock, base, stride);
    } else {
        alignas(16) uint8_t pred[8][256];
        for (uint32_t j = 0; j < count; ++j) {
            for (int r = 0; r < 16; ++r)
                _mm_store_si128(reinterpret_cast<__m128i*>(pred[j] + 16 * r),
                                planar::Row(o[j], f.stride, r));
            blocks[j] = pred[j];
        }
        for (uint32_t j = count; j < 8; ++j) blocks[j] = blocks[j - 1];
        Pick(kSadBlocksX8Pair)(blocks, 16, p->sourceBlock, base, stride);
    }
}

// The SADs of every block array of the macroblock at up to eight vectors: lane j of array a
// (at base + a x stride) for vector j; all eight lanes are written, lanes past `count`
// repeating the last vector. kArrays is 1 (only16x16), 9 (noSub8x8) or all of them. A
// whole-sample vector reads its block in place from the full-sample plane (at the clamped
// position of the block prediction, which gives the same samples); any other is predicted.
template <uint32_t kArrays>
void BatchSadsOf(const MotionSearchParams* p, const FullSamples& f, const uint32_t* vs,
                 uint32_t count, uint16_t* base, size_t stride) {
    uint32_t fractions = 0;
    for (uint32_t j = 0; j < count; ++j) fractions |= vs[j];
    const bool whole = f.origin != nullptr && (fractions & 0x00030003u) == 0;
    if (!whole && f.origin && SimdOn()) {
        // From the planar half-sample planes: the same samples as the block prediction, at the
        // same clamped position.
        const int32_t mbX = 16 * p->mbX, mbY = 16 * p->mbY;
        planar::Operands o[8];
        for (uint32_t j = 0; j < 8; ++j)
            o[j] = OperandsAt(f, mbX, mbY, vs[j < count ? j : count - 1]);
        OperandSads<kArrays>(p, f, o, count, base, stride);
        return;
    }
    const uint8_t* blocks[8];
    uint32_t pitch = 16;
    alignas(16) uint8_t pred[8][256];
    if (whole) {
        pitch = f.stride;
        const int32_t mbX = 16 * p->mbX, mbY = 16 * p->mbY;
        for (uint32_t j = 0; j < 8; ++j) {
            const uint32_t v = vs[j < count ? j : count - 1];
            const int32_t x = Clamp(mbX + (X(v) >> 2), -19, f.xLimit);
            const int32_t y = Clamp(mbY + (Y(v) >> 2), -19, f.yLimit);
            blocks[j] = f.origin + ptrdiff_t{y} * f.stride + x;
        }
    } else {
        for (uint32_t j = 0; j < count; ++j) {
            PredictMb(p, vs[j], pred[j]);
            blocks[j] = pred[j];
        }
        for (uint32_t j = count; j < 8; ++j) blocks[j] = blocks[j - 1];
    }
    if constexpr (kArrays == kSadArrayCount) {
        Pick(kSadBlocksX8Pair)(blocks, pitch, p->sourceBlock, base, stride);
    } else {
        // Arrays 1 to 8 are written too (every entry holds all 41), read only without only16x16.
        Pick(kSadLargeBlocksX8Pair)(blocks, pitch, p->sourceBlock, base, stride);
    }
}

// A ring point's operands against the block of its centre: each operand's plane and its offset
// in samples and rows.
struct RingTap {
    uint8_t plane[2];
    int8_t dx[2], dy[2];
    bool two;
};

// The taps of the eight points of kRingPattern x step around a centre of each phase, for steps
// 1, 2 and 4 (quarter samples).
using RingTaps = std::array<std::array<std::array<RingTap, 8>, 3>, 16>;
constexpr RingTaps kRingTaps = [] {
    RingTaps t{};
    for (int32_t phase = 0; phase < 16; ++phase) {
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t step = 1 << k;
            for (uint32_t j = 0; j < 8; ++j) {
                const int32_t qx = (phase >> 2) + step * kRingPattern[j][0];
                const int32_t qy = (phase & 3) + step * kRingPattern[j][1];
                const PhaseTaps& taps = kPhaseTaps[static_cast<uint32_t>((qx & 3) << 2 | (qy & 3))];
                RingTap& r = t[phase][k][j];
                r.two = taps.two;
                for (int i = 0; i < 2; ++i) {
                    r.plane[i] = taps.plane[i];
                    r.dx[i] = static_cast<int8_t>((qx >> 2) + (taps.step[i] == 1));
                    r.dy[i] = static_cast<int8_t>((qy >> 2) + (taps.step[i] == 2));
                }
            }
        }
    }
    return t;
}();

template <uint32_t kArrays>
void BatchRingSadsOf(const MotionSearchParams* p, const FullSamples& f, uint32_t centre,
                     uint32_t step, uint16_t* base, size_t stride) {
    const int32_t cx = X(centre), cy = Y(centre), s = static_cast<int32_t>(step);
    const int32_t mbX = 16 * p->mbX, mbY = 16 * p->mbY;
    // Every point's block at an unclamped position (the points' columns and rows run from the
    // centre's less the step to the centre's plus the step), with vectors that do not wrap.
    const bool inPlace = f.origin && SimdOn() && (step == 1 || step == 2 || step == 4) &&
                         cx - s >= -32768 && cx + s <= 32767 && cy - s >= -32768 &&
                         cy + s <= 32767 && mbX + ((cx - s) >> 2) >= -19 &&
                         mbX + ((cx + s) >> 2) < f.xLimit && mbY + ((cy - s) >> 2) >= -19 &&
                         mbY + ((cy + s) >> 2) < f.yLimit;
    if (!inPlace) {
        uint32_t vs[8];
        for (uint32_t k = 0; k < 8; ++k)
            vs[k] = AddMv(centre, Pack(kRingPattern[k][0] * s, kRingPattern[k][1] * s));
        BatchSadsOf<kArrays>(p, f, vs, 8, base, stride);
        return;
    }
    const auto& taps = kRingTaps[static_cast<uint32_t>((cx & 3) << 2 | (cy & 3))][step >> 1];
    const ptrdiff_t pitch = f.stride;
    const ptrdiff_t at = (mbY + (cy >> 2)) * pitch + mbX + (cx >> 2);
    planar::Operands o[8];
    for (uint32_t j = 0; j < 8; ++j) {
        const RingTap& t = taps[j];
        o[j].a = f.planes.plane[t.plane[0]] + at + t.dy[0] * pitch + t.dx[0];
        o[j].b = t.two ? f.planes.plane[t.plane[1]] + at + t.dy[1] * pitch + t.dx[1] : nullptr;
    }
    OperandSads<kArrays>(p, f, o, 8, base, stride);
}

}  // namespace

void BatchSads(const MotionSearchParams* p, const FullSamples& f, const uint32_t* vs,
               uint32_t count, uint16_t* base, size_t stride) {
    if (p->only16x16) return BatchSadsOf<1>(p, f, vs, count, base, stride);
    if (p->noSub8x8) return BatchSadsOf<9>(p, f, vs, count, base, stride);
    BatchSadsOf<kSadArrayCount>(p, f, vs, count, base, stride);
}

void BatchRingSads(const MotionSearchParams* p, const FullSamples& f, uint32_t centre,
                   uint32_t step, uint16_t* base, size_t stride) {
    if (p->only16x16) return BatchRingSadsOf<1>(p, f, centre, step, base, stride);
    if (p->noSub8x8) return BatchRingSadsOf<9>(p, f, centre, step, base, stride);
    BatchRingSadsOf<kSadArrayCount>(p, f, centre, step, base, stride);
}

namespace {

// d when n is the point count of the whole rings out to d, (2d + 1)^2 (the table's rings are
// complete within its square).
bool SquareRings(const SearchPointTables& t, uint32_t n, uint32_t* d) {
    // The side from the square root (exact in a double for every 32-bit square; any other n
    // fails the check below however it rounds). Rounded inline: no library call per search.
    const auto side = static_cast<uint32_t>(std::sqrt(static_cast<double>(n)) + 0.5);
    if (side % 2 == 0 || side * side != n || (side - 1) / 2 > (t.side - 1) / 2) return false;
    *d = (side - 1) / 2;
    return true;
}

uint32_t ArraysOf(const MotionSearchParams* p) {
    return p->only16x16 ? 1 : p->noSub8x8 ? 9 : kSadArrayCount;
}

// Sets up the fill on demand of a square of rings out to d around centre (whole samples, the
// table's step 1): every block in place in the full-sample plane, none at a clamped position,
// each row's groups of eight cells inside its pitch. The 4x4 sums of the blocks' area give every
// cell's SAD bounds; no SAD is filled yet. False when the square does not qualify.
// The block of the first cell (row and column) of the square of rings out to d around centre,
// when every block of the square lies in place in the full-sample plane (whole samples, the
// table's step 1, none at a clamped position): point (r, c) of the square then has its block at
// that + r x stride + c. Null otherwise.
const uint8_t* SquareBlocksInPlace(const MotionSearchParams* p, const SearchPointTables& t,
                                   const FullSamples& f, uint32_t centre, uint32_t d,
                                   int32_t* at = nullptr) {
    if (!f.origin || t.step != 1) return nullptr;
    const uint32_t half = (t.side - 1) / 2, first = half - d, cols = 2 * d + 1;
    // The block positions of the square's corners, as the batch fill would take them.
    const int32_t mbX = 16 * p->mbX, mbY = 16 * p->mbY;
    const auto lo = static_cast<int32_t>(first) - static_cast<int32_t>(half);
    const auto hi = lo + static_cast<int32_t>(cols) - 1;
    const uint32_t v0 = AddMv(centre, Pack(4 * lo, 4 * lo)),
                   v1 = AddMv(centre, Pack(4 * hi, 4 * hi));
    const int32_t x0 = mbX + (X(v0) >> 2), y0 = mbY + (Y(v0) >> 2);
    const int32_t x1 = mbX + (X(v1) >> 2), y1 = mbY + (Y(v1) >> 2);
    if (x1 - x0 != hi - lo || y1 - y0 != hi - lo || x0 < -19 || y0 < -19 || x1 > f.xLimit ||
        y1 > f.yLimit)
        return nullptr;
    if (at) {
        at[0] = x0;
        at[1] = y0;
    }
    return f.origin + ptrdiff_t{y0} * f.stride + x0;
}

// The bounds of the square's last column (cols - 1) at every row, with the rows' least bounds
// taken over it too. The column's cells are the points of one row of the transposed square: its
// 4x4 sums are the sum window's columns cols - 1 + 4i (i = 0..3) laid out as rows, the source's
// sums transposed, and each array of the transposed square is the transpose of one of the
// square's (the 16x8 and 8x16 swap, and so do the upper right and lower left 8x8).
void BoundLastColumn(ReferenceSearchEntry* e, const uint16_t* window, uint32_t pitch,
                     const uint16_t src[16], uint32_t first, uint32_t cols) {
    constexpr uint32_t kPitch = 40;  // a transposed row of 4x4 sums every 4 x kPitch
    constexpr uint32_t kMaxCols = kLazyFillMaxSide;
    constexpr uint32_t kOut = (kMaxCols + 7) & ~7u;
    static_assert(4 * kPitch >= kOut + 12 + 8, "a transposed row holds what the bounds read");
    alignas(16) uint16_t sums[4 * 4 * kPitch];
    const uint32_t c = cols - 1, read = 12 + ((cols + 7) & ~7u);
    const uint16_t* column = window + c;
    for (uint32_t y = 0; y < cols + 12; ++y, column += pitch) {
        for (uint32_t i = 0; i < 4; ++i) sums[4 * kPitch * i + y] = column[4 * i];
    }
    // Past the window: read by the last group's lanes past the column's end.
    for (uint32_t y = cols + 12; y < read; ++y)
        for (uint32_t i = 0; i < 4; ++i) sums[4 * kPitch * i + y] = 0;
    uint16_t transposed[16];
    for (uint32_t k = 0; k < 16; ++k) transposed[4 * (k % 4) + k / 4] = src[k];
    alignas(16) uint16_t out[9 * kOut];
    uint16_t least[kSadArrayCount];
    Pick(kSadBoundRowsPair)(sums, kPitch, transposed, cols, 1, 9, out, 0, kOut, least, 0, nullptr);
    static constexpr uint8_t kTransposedArray[9] = {0, 3, 4, 1, 2, 5, 7, 6, 8};
    const uint16_t* from[9];
    for (uint32_t a = 0; a < 9; ++a) from[a] = out + kTransposedArray[a] * kOut;
    const SearchPointTables& t = *e->tables;
    const auto cells = static_cast<size_t>(e->boundArray[1] - e->boundArray[0]);
    Pick(kMergeColumnBoundsPair)(from, cols, e->boundArray[0] + size_t{t.pitch} * first + first + c,
                                 t.pitch, cells, e->rowBoundMin + size_t{kSadArrayCount} * first,
                                 kSadArrayCount);
}

// Sets up the fill on demand of a square of rings out to d around centre whose blocks lie in
// place, each row's groups of eight cells inside its pitch. The 4x4 sums of the blocks' area
// give every cell's SAD bounds; no SAD is filled yet. False when the square does not qualify.
bool StartFillOnDemand(const MotionSearchParams* p, ReferenceSearchEntry* e, const FullSamples& f,
                       uint32_t centre, uint32_t d) {
    const SearchPointTables& t = *e->tables;
    // With the sub-8x8 arrays the searches of their many small blocks pay more for the bounds
    // than the fill saves: those tables are filled whole.
    if (!e->boundBlock || ArraysOf(p) > 9) return false;
    const uint32_t half = (t.side - 1) / 2, first = half - d, cols = 2 * d + 1;
    if (cols < 8 || first + ((cols + 7) & ~7u) > t.pitch) return false;
    int32_t at[2];
    const uint8_t* block = SquareBlocksInPlace(p, t, f, centre, d, at);
    if (!block) return false;
    // The sums from the reference's planes of them (4x4 and 8x8) when built and holding every
    // sum the bounds read (columns up to 12 + cols + 7 past the first, rows up to cols + 12),
    // else a window of 4x4 sums.
    const uint16_t* window = e->sumWindow;
    const uint16_t* eights = nullptr;
    uint32_t pitch = e->sumPitch;
    const BlockSumPlane* plane =
        EnsureBlockSums(p->refPicture->pictureBuffer.halfPelCache[0], f.origin, f.stride);
    const auto reach = static_cast<int32_t>(cols);
    if (plane && at[0] >= -kBlockSumMargin && at[1] >= -kBlockSumMargin &&
        at[0] + reach + 19 <= plane->xEnd && at[1] + reach + 12 <= plane->yEnd) {
        window = plane->origin + ptrdiff_t{at[1]} * plane->stride + at[0];
        eights = plane->eights + ptrdiff_t{at[1]} * plane->stride + at[0];
        pitch = plane->stride;
    } else {
        Pick(kSumBlocks4x4WindowPair)(block, f.stride, cols + 12, cols + 12, e->sumWindow,
                                      e->sumPitch);
    }
    uint16_t src[16];
    Pick(kSumSource4x4Pair)(p->sourceBlock, src);
    const auto cells = static_cast<size_t>(e->boundArray[1] - e->boundArray[0]);
    // A last column alone in its group of eight is bounded apart, for every row at once.
    const uint32_t inner = cols % 8 == 1 ? cols - 1 : cols;
    Pick(kSadBoundRowsPair)(
        window, pitch, src, inner, cols, 9, e->boundArray[0] + size_t{t.pitch} * first + first,
        t.pitch, cells, e->rowBoundMin + size_t{kSadArrayCount} * first, kSadArrayCount, eights);
    if (inner < cols) BoundLastColumn(e, window, pitch, src, first, cols);
    std::memset(e->groupFilled, 0, size_t{t.side} * (t.pitch / 8));
    e->lazy = 1;
    e->lazyBlock = block;
    e->lazyStride = f.stride;
    e->lazyFirst = first;
    e->lazyCols = cols;
    e->lazyArrays = ArraysOf(p);
    return true;
}

// The SADs of group g (cells 8g .. 8g + 7) of row r (both within the square) of an entry filled
// on demand.
void FillGroup(const MotionSearchParams* p, const ReferenceSearchEntry* e, uint32_t r, uint32_t g) {
    const SearchPointTables& t = *e->tables;
    const uint8_t* row = e->lazyBlock + ptrdiff_t{r} * e->lazyStride + 8 * g;
    uint16_t* base = e->sadArray[0] + size_t{t.pitch} * (e->lazyFirst + r) + e->lazyFirst + 8 * g;
    const auto cells = static_cast<size_t>(e->sadArray[1] - e->sadArray[0]);
    if (e->lazyArrays == kSadArrayCount) {
        const uint8_t* blocks[8];
        for (uint32_t j = 0; j < 8; ++j) blocks[j] = row + j;
        Pick(kSadBlocksX8Pair)(blocks, e->lazyStride, p->sourceBlock, base, cells);
    } else {
        Pick(kSadLargeBlocksRowX8Pair)(row, e->lazyStride, p->sourceBlock, base, cells);
    }
}

// FillGroup once.
inline void EnsureGroupFilled(const MotionSearchParams* p, const ReferenceSearchEntry* e,
                              uint32_t r, uint32_t g) {
    uint8_t& flag = e->groupFilled[size_t{e->lazyFirst + r} * (e->tables->pitch / 8) + g];
    if (flag) return;
    flag = 1;
    FillGroup(p, e, r, g);
}

// Every SAD of an entry filled on demand (for the readers of the whole table).
void FillAllGroups(const MotionSearchParams* p, const ReferenceSearchEntry* e) {
    for (uint32_t r = 0; r < e->lazyCols; ++r)
        for (uint32_t g = 0; 8 * g < e->lazyCols; ++g) EnsureGroupFilled(p, e, r, g);
}

}  // namespace

// The table SADs of the first n points of the entry.
void FillTableSads(const MotionSearchParams* p, ReferenceSearchEntry* e, uint32_t centre,
                   uint32_t n) {
    const SearchPointTables& t = *e->tables;
    const FullSamples& f = FullSamplesOf(p, e);
    uint32_t vs[8];
    uint32_t d = 0;
    e->lazy = 0;
    if (SquareRings(t, n, &d) && StartFillOnDemand(p, e, f, centre, d)) return;
    if (SquareRings(t, n, &d)) {
        // Row by row of the square: eight neighbouring points of a reference row at a time. A
        // row's last group writes past the square into cells no point reads (the next row's
        // are written again in their turn, the last row's land in the slack).
        const auto half = static_cast<int32_t>((t.side - 1) / 2);
        const auto step = static_cast<int32_t>(4 * t.step);
        const auto rad = static_cast<int32_t>(d);
        const uint32_t arrays = p->only16x16 ? 1 : p->noSub8x8 ? 9 : kSadArrayCount;
        const auto cells = static_cast<size_t>(e->sadArray[1] - e->sadArray[0]);
        // Blocks in place: eight neighbouring blocks of a row straight from the plane (a last
        // group's lanes past the square read blocks to its right, still inside the plane).
        const uint8_t* inPlace = SquareBlocksInPlace(p, t, f, centre, d);
        const auto colsOf = static_cast<uint32_t>(2 * rad + 1);
        for (int32_t r = half - rad; r <= half + rad; ++r) {
            uint16_t* mins = e->rowSadMin + size_t{kSadArrayCount} * static_cast<uint32_t>(r);
            if (inPlace && arrays == kSadArrayCount) {
                // The whole row at once, its least SADs taken as it is filled.
                Pick(kSadBlocksRowPair)(inPlace + ptrdiff_t{r - (half - rad)} * f.stride, f.stride,
                                        p->sourceBlock, colsOf,
                                        e->sadArray[0] +
                                            size_t{t.pitch} * static_cast<uint32_t>(r) +
                                            static_cast<uint32_t>(half - rad),
                                        cells, mins);
                continue;
            }
            for (int32_t c = half - rad; c <= half + rad; c += 8) {
                uint16_t* out = e->sadArray[0] + size_t{t.pitch} * static_cast<uint32_t>(r) +
                                static_cast<uint32_t>(c);
                if (inPlace) {
                    const uint8_t* blocks[8];
                    const uint8_t* row =
                        inPlace + ptrdiff_t{r - (half - rad)} * f.stride + (c - (half - rad));
                    for (uint32_t j = 0; j < 8; ++j) blocks[j] = row + j;
                    Pick(kSadLargeBlocksX8Pair)(blocks, f.stride, p->sourceBlock, out, cells);
                    continue;
                }
                const uint32_t k = static_cast<uint32_t>(std::min(8, half + rad + 1 - c));
                for (uint32_t j = 0; j < k; ++j)
                    vs[j] = AddMv(centre, Pack((c + static_cast<int32_t>(j) - half) * step,
                                               (r - half) * step));
                BatchSads(p, f, vs, k, out, cells);
            }
            // The row's least SAD of every array: taken for the 16x16 and 4x4 ones, the others
            // bounded below by the sum of their blocks' least.
            const ArrayRowMinFn rowMinOf = Pick(kArrayRowMinPair);
            const uint16_t* rowCells =
                e->sadArray[0] + size_t{t.pitch} * static_cast<uint32_t>(r) + half - rad;
            if (arrays < kSadArrayCount) {
                rowMinOf(rowCells, cells, arrays, colsOf, mins);
            } else {
                rowMinOf(rowCells, cells, 1, colsOf, mins);
                rowMinOf(rowCells + 25 * cells, cells, 16, colsOf, mins + 25);
                RowMinsFrom4x4(mins);
            }
        }
        return;
    }
    alignas(16) uint16_t lanes[kSadArrayCount][8];
    const uint32_t arrays = p->only16x16 ? 1 : p->noSub8x8 ? 9 : kSadArrayCount;
    for (uint32_t i = 0; i < n; i += 8) {
        const uint32_t k = n - i < 8 ? n - i : 8;
        for (uint32_t j = 0; j < k; ++j)
            vs[j] = AddMv(centre, Pack(e->xOffsets[i + j], e->yOffsets[i + j]));
        BatchSads(p, f, vs, k, lanes[0], 8);
        for (uint32_t j = 0; j < k; ++j)
            for (uint32_t a = 0; a < arrays; ++a)
                e->sadArray[a][t.cellOfPoint[i + j]] = lanes[a][j];
    }
}

namespace {

// A cost the least cost of the square reaches: the centre point's (d, d), priced as the rows
// price it. Only what lies strictly above it is passed by, so the points at the least cost are
// all priced as without it. Filled on demand, none (65535) while the centre's group has no SADs
// (filling it could be needless).
uint32_t SeedCost(const MotionSearchParams* p, const ReferenceSearchEntry* e,
                  const uint16_t* origin, uint32_t d, const uint16_t* colBits,
                  const uint16_t* rowBits) {
    if (e->lazy && !e->groupFilled[size_t{e->lazyFirst + d} * (e->tables->pitch / 8) + d / 8])
        return 0xFFFF;
    const uint64_t cost = origin[size_t{d} * e->tables->pitch + d] +
                          ((uint64_t{colBits[d]} + rowBits[d]) * p->lambda16 >> 16);
    return static_cast<uint32_t>(std::min<uint64_t>(cost, 0xFFFF));
}

// MvBitCostTable by whole samples: entry i of phase ph is entry 4i + ph.
using WholeSampleTables = std::array<std::array<uint8_t, (2 * kMvCostRange + 1) / 4 + 1>, 4>;
const WholeSampleTables& WholeSampleMvBits() {
    static const WholeSampleTables tables = [] {
        WholeSampleTables t{};
        for (uint32_t i = 0; i < 2 * kMvCostRange + 1; ++i) t[i & 3][i >> 2] = MvBitCostTable[i];
        return t;
    }();
    return tables;
}

// The largest square of rings the row stage takes (2 x 128 + 1 points a side), and its groups of
// eight points a row.
constexpr uint32_t kMaxSide = 2 * 128 + 1;
constexpr uint32_t kMaxGroups = kMaxSide / 8 + 1;

// The motion bits of the cols points of one axis of a square of rings (quarter samples from
// c + lowest in steps of `step`, against the predictor's component pr), `extra` added, into bits,
// zero past the last to the next multiple of 8; *most raised to the most of them, *fewest the
// fewest. The vectors' clamped differences are linear in the point when nothing wraps or clamps
// (*base + k x step, *linear), else held in diff.
[[gnu::always_inline]] inline void AxisBitsOf(int32_t c, int32_t pr, int32_t lowest, int32_t step,
                                              uint32_t cols, uint32_t extra, uint16_t* bits,
                                              int32_t* diff, uint32_t* most, uint32_t* fewest,
                                              int32_t* base, bool* linear) {
    std::memset(bits + cols, 0, 7 * sizeof(uint16_t));
    const int32_t from = c + lowest, to = c - lowest;
    if (from >= -32768 && to <= 32767 && from - pr >= -kMvCostRange && to - pr <= kMvCostRange) {
        // No wrap and no clamp: the table read in place, by whole samples from its phase.
        const auto at = static_cast<uint32_t>(kMvCostRange + (from - pr));
        uint8_t m = 0, l = 0xFF;
        if (step == 4) {
            const uint8_t* table = WholeSampleMvBits()[at & 3].data() + (at >> 2);
            for (uint32_t k = 0; k < cols; ++k) {
                m = std::max(m, table[k]);
                l = std::min(l, table[k]);
                bits[k] = static_cast<uint16_t>(table[k] + extra);
            }
        } else {
            for (uint32_t k = 0; k < cols; ++k) {
                const uint8_t v = MvBitCostTable[at + k * step];
                m = std::max(m, v);
                l = std::min(l, v);
                bits[k] = static_cast<uint16_t>(v + extra);
            }
        }
        *most = std::max<uint32_t>(*most, m + extra);
        *fewest = l + extra;
        *base = from - pr;
        *linear = true;
        return;
    }
    *fewest = 0xFFFF;
    for (uint32_t k = 0; k < cols; ++k) {
        const int32_t v = static_cast<int16_t>(from + static_cast<int32_t>(k) * step);
        diff[k] = Clamp(v - pr, -2047, 2047);
        bits[k] = static_cast<uint16_t>(MvBitCost(diff[k]) + extra);
        *most = std::max<uint32_t>(*most, bits[k]);
        *fewest = std::min<uint32_t>(*fewest, bits[k]);
    }
}

// The rows priced, in order: only they can hold the least cost. For each, its least cost, the
// mask of its groups priced (a group passed by cannot hold it), and each priced group's least
// cost with the mask of its points at that cost.
struct PricedRows {
    uint32_t row[kMaxSide];
    uint16_t least[kMaxSide];
    uint16_t groupMin[kMaxSide][kMaxGroups];
    uint8_t at[kMaxSide][kMaxGroups];
    uint64_t groups[kMaxSide];
};

// The nearest, earliest point at the least cost (its distance, column and row): only in the
// groups whose least cost is the least (a group passed by was bounded above it). dx(c) and dy(r)
// are the vector differences of column c and row r.
struct NearestPoint {
    uint32_t dist, c, r;
};

template <typename Dx, typename Dy>
[[gnu::always_inline]] inline NearestPoint NearestAtLeast(const SearchPointTables& t,
                                                          uint32_t first, const PricedRows& priced,
                                                          uint32_t count, uint32_t least,
                                                          const Dx& dx, const Dy& dy) {
    NearestPoint best{0xFFFFFFFFu, 0, 0};
    uint32_t bestIndex = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; ++i) {
        if (priced.least[i] != least) continue;
        const uint32_t r = priced.row[i];
        for (uint64_t each = priced.groups[i]; each != 0; each &= each - 1) {
            const auto g = static_cast<uint32_t>(__builtin_ctzll(each));
            if (priced.groupMin[i][g] != least) continue;
            for (uint32_t mask = priced.at[i][g]; mask != 0; mask &= mask - 1) {
                const uint32_t c = 8 * g + static_cast<uint32_t>(__builtin_ctz(mask));
                const auto dist = static_cast<uint32_t>(std::abs(dx(c)) + std::abs(dy(r)));
                const auto index =
                    static_cast<uint32_t>(t.pointOfCell[size_t{first + r} * t.pitch + first + c]);
                if (dist < best.dist || (dist == best.dist && index < bestIndex)) {
                    best = {dist, c, r};
                    bestIndex = index;
                }
            }
        }
    }
    return best;
}

}  // namespace

// The table stage of a partition: EvaluatePointCosts over the first n table points (with the
// tie-break), from the SADs in their cells. For a square of rings the least cost of each row is
// taken eight cells at a time; only the rows that reach the least cost of all are then walked
// for the nearest, earliest point at it.
void EvaluateTablePoints(const MotionSearchParams* p, const ReferenceSearchEntry* e, uint32_t a,
                         uint32_t n, uint32_t centre, uint32_t* bestMv, uint32_t* bestCost,
                         uint32_t* tie, bool seeded) {
    const SearchPointTables& t = *e->tables;
    const uint16_t* sads = e->sadArray[a];
    const auto scalar = [&] {
        if (e->lazy) FillAllGroups(p, e);
        std::vector<uint16_t> ordered(n);
        for (uint32_t i = 0; i < n; ++i) ordered[i] = sads[t.cellOfPoint[i]];
        EvaluatePointCosts(p, ordered.data(), e->xOffsets, e->yOffsets, centre, n, bestMv, bestCost,
                           tie);
    };
    uint32_t d = 0;
    if (!SquareRings(t, n, &d) || 2 * d + 1 < 8 || 2 * d + 1 > kMaxSide) return scalar();
    const uint32_t list = p->list & 1, pred = p->predictor[list];
    const uint32_t refBits = RefIdxBitCostTable[p->refCount[list] & 127];
    const uint32_t cols = 2 * d + 1, first = (t.side - 1) / 2 - d;
    const auto step = static_cast<int32_t>(4 * t.step);
    const int32_t lowest = -static_cast<int32_t>(d) * step;
    // The vectors' clamped differences by column and by row, and their motion bits (the rows'
    // with the reference index's bits).
    alignas(16) uint16_t colBits[kMaxSide + 7], rowBits[kMaxSide + 7];
    int32_t colDx[kMaxSide], rowDy[kMaxSide];
    uint32_t maxCol = 0, maxRow = 0, minCol = 0, minRow = 0;
    int32_t colBase = 0, rowBase = 0;
    bool colLinear = false, rowLinear = false;
    AxisBitsOf(X(centre), X(pred), lowest, step, cols, 0, colBits, colDx, &maxCol, &minCol,
               &colBase, &colLinear);
    AxisBitsOf(Y(centre), Y(pred), lowest, step, cols, refBits, rowBits, rowDy, &maxRow, &minRow,
               &rowBase, &rowLinear);
    const auto dx = [&](uint32_t c) {
        return colLinear ? colBase + static_cast<int32_t>(c) * step : colDx[c];
    };
    const auto dy = [&](uint32_t r) {
        return rowLinear ? rowBase + static_cast<int32_t>(r) * step : rowDy[r];
    };
    if (((uint64_t{maxCol} + maxRow) * p->lambda16 >> 16) > 0xFFFF) return scalar();
    const uint16_t* origin = sads + size_t{first} * t.pitch + first;
    // Every row's lower bound: its least SAD (or SAD bound, filled on demand) with its least
    // motion cost. The row of the least bound first; then only the rows whose bound does not
    // exceed the least cost found (a row above it cannot hold the winner nor tie with it).
    const bool lazy = e->lazy && e->lazyFirst == first && e->lazyCols == cols;
    if (e->lazy && !lazy) return scalar();
    const uint16_t* rowSad =
        (lazy ? e->rowBoundMin : e->rowSadMin) + size_t{kSadArrayCount} * first + a;
    // (The bounds are held at 65535: a row held there may be priced needlessly, never passed by
    // wrongly.)
    alignas(16) uint16_t bound[kMaxSide + 7];
    const uint32_t start = Pick(kPointCostLeastPair)(rowSad, kSadArrayCount, cols, rowBits, minCol,
                                                     p->lambda16, bound);
    // A point's cell bounds its SAD: the bounds filled on demand, else the SADs themselves.
    const uint16_t* boundOrigin =
        lazy ? e->boundArray[a] + size_t{first} * t.pitch + first : origin;
    // (Seeded from a point's cost, the least cost passes fewer rows and groups by.)
    uint32_t least = seeded ? SeedCost(p, e, origin, d, colBits, rowBits) : 0xFFFF;
    PricedRows priced;
    uint32_t pricedCount = 0;
    const PointCostRowBoundsFn rowBoundsOf = Pick(kPointCostRowBoundsPair);
    const PointCostGroupLeastFn groupLeastOf = Pick(kPointCostGroupLeastPair);
    alignas(16) uint16_t motion[kMaxSide + 7];
    // The row of the least bound first, then every row whose bound does not pass the least
    // cost found, outwards from it, the row below before the row above at the same distance
    // (the rows near it tend to be cheap, which lowers the least cost early and passes more
    // rows and groups by). The least cost only falls: the rows whose bounds pass the start
    // row's least cost are left out at once.
    const PointCostAtMostFn atMostOf = Pick(kPointCostAtMostPair);
    uint16_t belowRows[kMaxSide], aboveRows[kMaxSide];
    uint32_t belowCount = 0, aboveCount = 0, nextAbove = 0;
    for (uint32_t i = 0; i <= cols; ++i) {
        uint32_t r = start;
        if (i == 1) {
            // The rows left, below the start row's ascending, above it ascending.
            uint64_t atMost[(kMaxSide + 63) / 64];
            atMostOf(bound, cols, least, atMost);
            for (uint32_t w = 0; 64 * w < cols; ++w)
                for (uint64_t bits = atMost[w]; bits != 0; bits &= bits - 1) {
                    const uint32_t k = 64 * w + static_cast<uint32_t>(__builtin_ctzll(bits));
                    if (k < start) belowRows[belowCount++] = static_cast<uint16_t>(k);
                    if (k > start) aboveRows[aboveCount++] = static_cast<uint16_t>(k);
                }
        }
        if (i > 0) {
            const bool takeBelow =
                belowCount > 0 && (nextAbove == aboveCount || start - belowRows[belowCount - 1] <=
                                                                  aboveRows[nextAbove] - start);
            if (takeBelow)
                r = belowRows[--belowCount];
            else if (nextAbove < aboveCount)
                r = aboveRows[nextAbove++];
            else
                break;
            if (bound[r] > least) continue;
        }
        // Row r: over the groups whose bounds reach the least cost found (their SADs filled
        // first); a group passed by cannot hold the winner nor tie with it. The group of the
        // least bound first, then the others against the least cost found so far: each group
        // priced may lower it and pass the next by.
        uint16_t groupBound[kMaxGroups];
        uint64_t pass = 0;
        const uint32_t lead =
            rowBoundsOf(boundOrigin + size_t{r} * t.pitch, cols, colBits, rowBits[r], p->lambda16,
                        least, motion, groupBound, &pass);
        if (pass == 0) continue;
        uint8_t* filled = lazy ? e->groupFilled + size_t{first + r} * (t.pitch / 8) : nullptr;
        const uint16_t* sadRow = origin + size_t{r} * t.pitch;
        uint16_t* kept = priced.groupMin[pricedCount];
        uint8_t* at = priced.at[pricedCount];
        uint32_t rowLeast = 0xFFFF;
        uint64_t groupsPriced = 0;
        const auto priceGroup = [&](uint32_t g) {
            if (filled && !filled[g]) {
                filled[g] = 1;
                FillGroup(p, e, r, g);
            }
            uint32_t mask = 0;
            const uint32_t cost =
                groupLeastOf(sadRow + 8 * g, motion + 8 * g, std::min(8u, cols - 8 * g), &mask);
            kept[g] = static_cast<uint16_t>(cost);
            at[g] = static_cast<uint8_t>(mask);
            groupsPriced |= uint64_t{1} << g;
            rowLeast = std::min(rowLeast, cost);
            least = std::min(least, cost);
        };
        priceGroup(lead);
        for (pass &= ~(uint64_t{1} << lead); pass != 0; pass &= pass - 1) {
            const auto g = static_cast<uint32_t>(__builtin_ctzll(pass));
            if (groupBound[g] <= least) priceGroup(g);
        }
        priced.least[pricedCount] = static_cast<uint16_t>(rowLeast);
        priced.groups[pricedCount] = groupsPriced;
        priced.row[pricedCount++] = r;
    }
    // A saturated least cost is not exact.
    if (least == 0xFFFF) return scalar();
    const NearestPoint best = NearestAtLeast(t, first, priced, pricedCount, least, dx, dy);
    if (least < *bestCost || (least == *bestCost && best.dist < *tie)) {
        *bestCost = least;
        *bestMv = Pack(X(centre) + lowest + static_cast<int32_t>(best.c) * step,
                       Y(centre) + lowest + static_cast<int32_t>(best.r) * step);
        *tie = best.dist;
    }
    *bestMv = ClampMv(*bestMv);
}

}  // namespace point_search

using namespace point_search;

void StoreBlockSads(const uint16_t s[16], uint32_t i, uint32_t noSub8x8,
                    uint16_t* const arrays[kSadArrayCount]) {
    uint32_t b8[4];
    for (uint32_t j = 0; j < 4; ++j) {
        b8[j] = uint32_t{s[4 * j]} + s[4 * j + 1] + s[4 * j + 2] + s[4 * j + 3];
        arrays[5 + j][i] = static_cast<uint16_t>(b8[j]);
    }
    arrays[0][i] = static_cast<uint16_t>(b8[0] + b8[1] + b8[2] + b8[3]);
    arrays[1][i] = static_cast<uint16_t>(b8[0] + b8[1]);
    arrays[2][i] = static_cast<uint16_t>(b8[2] + b8[3]);
    arrays[3][i] = static_cast<uint16_t>(b8[0] + b8[2]);
    arrays[4][i] = static_cast<uint16_t>(b8[1] + b8[3]);
    if (noSub8x8) return;
    for (uint32_t j = 0; j < 4; ++j) {
        for (uint32_t k = 0; k < 4; ++k) arrays[25 + 4 * j + k][i] = s[4 * j + k];
        arrays[9 + 2 * j][i] = static_cast<uint16_t>(s[4 * j] + s[4 * j + 1]);
        arrays[10 + 2 * j][i] = static_cast<uint16_t>(s[4 * j + 2] + s[4 * j + 3]);
        arrays[17 + 2 * j][i] = static_cast<uint16_t>(s[4 * j] + s[4 * j + 2]);
        arrays[18 + 2 * j][i] = static_cast<uint16_t>(s[4 * j + 1] + s[4 * j + 3]);
    }
}

void EvaluatePointCosts(const MotionSearchParams* p, const uint16_t* sads, const int16_t* xOffsets,
                        const int16_t* yOffsets, uint32_t centre, uint32_t count, uint32_t* bestMv,
                        uint32_t* bestCost, uint32_t* tie) {
    const uint32_t pred = p->predictor[p->list & 1];
    const uint32_t refBits = RefIdxBitCostTable[p->refCount[p->list & 1] & 127];
    const int32_t cx = X(centre), cy = Y(centre);
    // The motion cost by bit count (at most 2 x 23 + 13 bits), made once for a long table.
    uint32_t byBits[64];
    const bool table = count > 32;
    if (table)
        for (uint32_t b = 0; b < 64; ++b) byBits[b] = (b * p->lambda16) >> 16;
    for (uint32_t j = 0; j < count; ++j) {
        // The motion cost is never negative: a SAD above the best cannot win or tie.
        if (sads[j] > *bestCost) continue;
        const int32_t vx = static_cast<int16_t>(cx + xOffsets[j]);
        const int32_t vy = static_cast<int16_t>(cy + yOffsets[j]);
        const int32_t dx = Clamp(vx - X(pred), -2047, 2047);
        const int32_t dy = Clamp(vy - Y(pred), -2047, 2047);
        const uint32_t bits = MvBitCost(dx) + MvBitCost(dy) + refBits;
        const uint32_t cost =
            sads[j] + (table && bits < 64 ? byBits[bits] : (bits * p->lambda16) >> 16);
        const auto dist = static_cast<uint32_t>(std::abs(dx) + std::abs(dy));
        bool win = cost < *bestCost;
        if (tie && cost == *bestCost && dist < *tie) win = true;
        if (!win) continue;
        *bestCost = cost;
        *bestMv = Pack(vx, vy);
        if (tie) *tie = dist;
    }
    *bestMv = ClampMv(*bestMv);
}

}  // namespace zx
