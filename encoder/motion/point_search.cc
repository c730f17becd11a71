#include "encoder/motion/point_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/half_pel_cache.h"
#include "base/motion_storage.h"
#include "base/partition_setup.h"
#include "base/rounding.h"
#include "base/simd.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/motion/block_pred.h"
#include "encoder/motion/cost_tables.h"
#include "encoder/motion/mv_pred_enc.h"
#include "encoder/motion/mv_word.h"
#include "encoder/motion/sad.h"
#include "encoder/pred/planar_impl.h"
#include "encoder/ratecontrol/coarse_search.h"

namespace zx {

namespace {

using mv_word::Pack;
using mv_word::X;
using mv_word::Y;
// Per-component 16-bit sum.
uint32_t AddMv(uint32_t a, uint32_t b) { return Pack(X(a) + X(b), Y(a) + Y(b)); }
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
uint32_t ClampMv(uint32_t v) { return Pack(Clamp(X(v), -2048, 2047), Clamp(Y(v), -2048, 2047)); }

bool IsBMb(uint8_t mbClass) { return mbClass == kMbB || mbClass == kMbBSkip; }

// First SAD array of each block type.
constexpr uint8_t kFirstArray[7] = {0, 1, 3, 5, 9, 17, 25};

// Top-left sample of a 4x4 block (luma4x4BlkIdx) inside the macroblock.
uint32_t BlockX(uint32_t b) { return 4 * ((b & 1) + 2 * ((b >> 2) & 1)); }
uint32_t BlockY(uint32_t b) { return 4 * (((b >> 1) & 1) + 2 * (b >> 3)); }

uint32_t MotionCost(const MotionSearchParams* p, uint32_t v, uint32_t predictor, uint32_t list) {
    const uint32_t bits = MvBitCost(X(v) - X(predictor)) + MvBitCost(Y(v) - Y(predictor)) +
                          RefIdxBitCostTable[p->refCount[list] & 127];
    return (bits * p->lambda16) >> 16;
}

Picture* RefPicture(const EncoderMbContext* mb, uint32_t list, uint32_t r) {
    Picture** l = list ? mb->refList1 : mb->refList0;
    return l && r < 34 ? l[r] : nullptr;
}

// Whole-macroblock prediction at v into a contiguous block.
void PredictMb(const MotionSearchParams* p, uint32_t v, uint8_t* out) {
    PredictLumaBlockBlocked(p->refPicture, &v, p->mbX, p->mbY, 0, 0, 0x1010, out);
}

// The whole-sample plane of the reference (and its clamp limits), or none when its half-sample
// cache cannot be made: the blocks are then predicted.
struct FullSamples {
    const uint8_t* origin = nullptr;
    uint32_t stride = 0;
    int32_t xLimit = 0, yLimit = 0;
    PlanarLumaPlanes planes{};  // the half-sample planes beside the full-sample one
};

FullSamples FullSamplesOf(const MotionSearchParams* p) {
    HalfPelCache* cache = p->refPicture->pictureBuffer.halfPelCache[0];
    if (!cache || EnsureHalfPelCacheCreated(cache) != Status::kOk) return {};
    planar::EnsurePlanesBuilt(p->refPicture);
    const PlanarLumaPlanes planes = planar::PlanesOf(p->refPicture);
    return {planes.plane[0], planes.stride, planes.xLimit, planes.yLimit, planes};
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
    } else if (f.origin && SimdOn()) {
        // From the planar half-sample planes (the same samples as the block prediction, at the
        // same clamped position): in place when every block is one plane's samples (the
        // half-sample positions), else predicted.
        const int32_t mbX = 16 * p->mbX, mbY = 16 * p->mbY;
        planar::Operands o[8];
        bool copies = true;
        for (uint32_t j = 0; j < 8; ++j) {
            const uint32_t v = vs[j < count ? j : count - 1];
            const int32_t x = Clamp(mbX + (X(v) >> 2), -19, f.xLimit);
            const int32_t y = Clamp(mbY + (Y(v) >> 2), -19, f.yLimit);
            const auto phase = static_cast<uint32_t>((X(v) & 3) << 2 | (Y(v) & 3));
            o[j] = planar::OperandsOf(f.planes, x, y, phase);
            copies = copies && !o[j].b;
        }
        if (copies) {
            pitch = f.stride;
            for (uint32_t j = 0; j < 8; ++j) blocks[j] = o[j].a;
        } else {
            for (uint32_t j = 0; j < count; ++j) {
                for (int r = 0; r < 16; ++r)
                    _mm_store_si128(reinterpret_cast<__m128i*>(pred[j] + 16 * r),
                                    planar::Row(o[j], f.stride, r));
                blocks[j] = pred[j];
            }
            for (uint32_t j = count; j < 8; ++j) blocks[j] = blocks[j - 1];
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

void BatchSads(const MotionSearchParams* p, const FullSamples& f, const uint32_t* vs,
               uint32_t count, uint16_t* base, size_t stride) {
    if (p->only16x16) return BatchSadsOf<1>(p, f, vs, count, base, stride);
    if (p->noSub8x8) return BatchSadsOf<9>(p, f, vs, count, base, stride);
    BatchSadsOf<kSadArrayCount>(p, f, vs, count, base, stride);
}

// d when n is the point count of the whole rings out to d, (2d + 1)^2 (the table's rings are
// complete within its square).
bool SquareRings(const SearchPointTables& t, uint32_t n, uint32_t* d) {
    const uint32_t half = (t.side - 1) / 2;
    for (uint32_t k = 0; k <= half; ++k) {
        if ((2 * k + 1) * (2 * k + 1) == n) {
            *d = k;
            return true;
        }
    }
    return false;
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
                                   const FullSamples& f, uint32_t centre, uint32_t d) {
    if (!f.origin || t.step != 1) return nullptr;
    const uint32_t half = (t.side - 1) / 2, first = half - d, cols = 2 * d + 1;
    // The block positions of the square's corners, as the batch fill would take them.
    const int32_t mbX = 16 * p->mbX, mbY = 16 * p->mbY;
    const auto lo = static_cast<int32_t>(first) - static_cast<int32_t>(half);
    const auto hi = lo + static_cast<int32_t>(cols) - 1;
    const uint32_t v0 = AddMv(centre, Pack(4 * lo, 4 * lo)), v1 = AddMv(centre, Pack(4 * hi, 4 * hi));
    const int32_t x0 = mbX + (X(v0) >> 2), y0 = mbY + (Y(v0) >> 2);
    const int32_t x1 = mbX + (X(v1) >> 2), y1 = mbY + (Y(v1) >> 2);
    if (x1 - x0 != hi - lo || y1 - y0 != hi - lo || x0 < -19 || y0 < -19 || x1 > f.xLimit ||
        y1 > f.yLimit)
        return nullptr;
    return f.origin + ptrdiff_t{y0} * f.stride + x0;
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
    const uint8_t* block = SquareBlocksInPlace(p, t, f, centre, d);
    if (!block) return false;
    Pick(kSumBlocks4x4WindowPair)(block, f.stride, cols + 12, cols + 12, e->sumWindow, e->sumPitch);
    uint16_t src[16];
    for (uint32_t k = 0; k < 16; ++k) {
        uint32_t sum = 0;
        const uint8_t* b = p->sourceBlock + 64 * (k / 4) + 4 * (k % 4);
        for (uint32_t i = 0; i < 4; ++i)
            for (uint32_t j = 0; j < 4; ++j) sum += b[16 * i + j];
        src[k] = static_cast<uint16_t>(sum);
    }
    const uint32_t arrays = ArraysOf(p) == 1 ? 9 : ArraysOf(p);
    const auto cells = static_cast<size_t>(e->boundArray[1] - e->boundArray[0]);
    const SadBoundRowFn boundRow = Pick(kSadBoundRowPair);
    for (uint32_t r = 0; r < cols; ++r)
        boundRow(e->sumWindow + size_t{r} * e->sumPitch, e->sumPitch, src, cols, arrays,
                 e->boundArray[0] + size_t{t.pitch} * (first + r) + first, cells,
                 e->rowBoundMin + size_t{kSadArrayCount} * (first + r));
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
// on demand, once.
void EnsureGroupFilled(const MotionSearchParams* p, const ReferenceSearchEntry* e, uint32_t r,
                       uint32_t g) {
    const SearchPointTables& t = *e->tables;
    uint8_t& flag = e->groupFilled[size_t{e->lazyFirst + r} * (t.pitch / 8) + g];
    if (flag) return;
    flag = 1;
    const uint8_t* blocks[8];
    const uint8_t* row = e->lazyBlock + ptrdiff_t{r} * e->lazyStride + 8 * g;
    for (uint32_t j = 0; j < 8; ++j) blocks[j] = row + j;
    uint16_t* base = e->sadArray[0] + size_t{t.pitch} * (e->lazyFirst + r) + e->lazyFirst + 8 * g;
    const auto cells = static_cast<size_t>(e->sadArray[1] - e->sadArray[0]);
    if (e->lazyArrays == kSadArrayCount) {
        Pick(kSadBlocksX8Pair)(blocks, e->lazyStride, p->sourceBlock, base, cells);
    } else {
        Pick(kSadLargeBlocksX8Pair)(blocks, e->lazyStride, p->sourceBlock, base, cells);
    }
}

// Every SAD of an entry filled on demand (for the readers of the whole table).
void FillAllGroups(const MotionSearchParams* p, const ReferenceSearchEntry* e) {
    for (uint32_t r = 0; r < e->lazyCols; ++r)
        for (uint32_t g = 0; 8 * g < e->lazyCols; ++g) EnsureGroupFilled(p, e, r, g);
}

// The table SADs of the first n points of the entry.
void FillTableSads(const MotionSearchParams* p, ReferenceSearchEntry* e, uint32_t centre,
                   uint32_t n) {
    const SearchPointTables& t = *e->tables;
    const FullSamples f = FullSamplesOf(p);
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
                                        e->sadArray[0] + size_t{t.pitch} * static_cast<uint32_t>(r) +
                                            static_cast<uint32_t>(half - rad),
                                        cells, mins);
                continue;
            }
            for (int32_t c = half - rad; c <= half + rad; c += 8) {
                uint16_t* out = e->sadArray[0] + size_t{t.pitch} * static_cast<uint32_t>(r) +
                                static_cast<uint32_t>(c);
                if (inPlace) {
                    const uint8_t* blocks[8];
                    const uint8_t* row = inPlace + ptrdiff_t{r - (half - rad)} * f.stride +
                                         (c - (half - rad));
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

// The table stage of a partition: EvaluatePointCosts over the first n table points (with the
// tie-break), from the SADs in their cells. For a square of rings the least cost of each row is
// taken eight cells at a time; only the rows that reach the least cost of all are then walked
// for the nearest, earliest point at it.
void EvaluateTablePoints(const MotionSearchParams* p, const ReferenceSearchEntry* e, uint32_t a,
                         uint32_t n, uint32_t centre, uint32_t* bestMv, uint32_t* bestCost,
                         uint32_t* tie) {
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
    constexpr uint32_t kMaxSide = 2 * 128 + 1;
    if (!SquareRings(t, n, &d) || 2 * d + 1 < 8 || 2 * d + 1 > kMaxSide) return scalar();
    const uint32_t list = p->list & 1, pred = p->predictor[list];
    const uint32_t refBits = RefIdxBitCostTable[p->refCount[list] & 127];
    const uint32_t cols = 2 * d + 1, first = (t.side - 1) / 2 - d;
    const auto step = static_cast<int32_t>(4 * t.step);
    const int32_t lowest = -static_cast<int32_t>(d) * step;
    // The vectors' clamped differences by column and by row (linear in the column or row when
    // nothing wraps or clamps: base + k x step), and their motion bits.
    alignas(16) uint16_t colBits[kMaxSide + 7], rowBits[kMaxSide], rowMin[kMaxSide];
    int32_t colDx[kMaxSide], rowDy[kMaxSide];
    uint32_t maxCol = 0, maxRow = 0;
    int32_t colBase = 0, rowBase = 0;
    bool colLinear = false, rowLinear = false;
    const auto differences = [&](int32_t c, int32_t pr, int32_t* diff, uint16_t* bits,
                                 uint32_t extra, uint32_t* most, int32_t* base, bool* linear) {
        const int32_t from = c + lowest, to = c - lowest;
        if (from >= -32768 && to <= 32767 && from - pr >= -kMvCostRange &&
            to - pr <= kMvCostRange) {
            // No wrap and no clamp: the table read in place, by whole samples from its phase.
            const auto at = static_cast<uint32_t>(kMvCostRange + (from - pr));
            uint8_t m = 0;
            if (step == 4) {
                const uint8_t* table = WholeSampleMvBits()[at & 3].data() + (at >> 2);
                for (uint32_t k = 0; k < cols; ++k) m = std::max(m, table[k]);
                for (uint32_t k = 0; k < cols; ++k) bits[k] = static_cast<uint16_t>(table[k] + extra);
            } else {
                for (uint32_t k = 0; k < cols; ++k) {
                    const uint8_t v = MvBitCostTable[at + k * step];
                    m = std::max(m, v);
                    bits[k] = static_cast<uint16_t>(v + extra);
                }
            }
            *most = std::max<uint32_t>(*most, m + extra);
            *base = from - pr;
            *linear = true;
            return;
        }
        for (uint32_t k = 0; k < cols; ++k) {
            const int32_t v = static_cast<int16_t>(from + static_cast<int32_t>(k) * step);
            diff[k] = Clamp(v - pr, -2047, 2047);
            bits[k] = static_cast<uint16_t>(MvBitCost(diff[k]) + extra);
            *most = std::max<uint32_t>(*most, bits[k]);
        }
    };
    differences(X(centre), X(pred), colDx, colBits, 0, &maxCol, &colBase, &colLinear);
    differences(Y(centre), Y(pred), rowDy, rowBits, refBits, &maxRow, &rowBase, &rowLinear);
    const auto dx = [&](uint32_t c) {
        return colLinear ? colBase + static_cast<int32_t>(c) * step : colDx[c];
    };
    const auto dy = [&](uint32_t r) {
        return rowLinear ? rowBase + static_cast<int32_t>(r) * step : rowDy[r];
    };
    for (uint32_t k = cols; k < cols + 7; ++k) colBits[k] = 0;
    if (((uint64_t{maxCol} + maxRow) * p->lambda16 >> 16) > 0xFFFF) return scalar();
    const uint16_t* origin = sads + size_t{first} * t.pitch + first;
    const PointCostRowMinFn rowMinOf = Pick(kPointCostRowMinPair);
    const PointCostGroupMinFn groupMinOf = Pick(kPointCostGroupMinPair);
    // Every row's lower bound: its least SAD (or SAD bound, filled on demand) with its least
    // motion cost. The row of the least bound first; then only the rows whose bound does not
    // exceed the least cost found (a row above it cannot hold the winner nor tie with it).
    const bool lazy = e->lazy && e->lazyFirst == first && e->lazyCols == cols;
    if (e->lazy && !lazy) return scalar();
    uint32_t minCol = colBits[0];
    for (uint32_t c = 1; c < cols; ++c) minCol = std::min<uint32_t>(minCol, colBits[c]);
    const uint16_t* rowSad =
        (lazy ? e->rowBoundMin : e->rowSadMin) + size_t{kSadArrayCount} * first + a;
    uint32_t bound[kMaxSide];
    uint32_t start = 0;
    for (uint32_t r = 0; r < cols; ++r) {
        bound[r] = rowSad[size_t{kSadArrayCount} * r] +
                   static_cast<uint32_t>((uint64_t{minCol} + rowBits[r]) * p->lambda16 >> 16);
        if (bound[r] < bound[start]) start = r;
    }
    const uint32_t groups = (cols + 7) / 8;
    const uint8_t* filled = e->groupFilled + size_t{first} * (t.pitch / 8);
    const uint16_t* boundOrigin = lazy ? e->boundArray[a] + size_t{first} * t.pitch + first : nullptr;
    uint32_t least = 0xFFFF;
    // The rows priced, in order: only they can hold the least cost.
    uint32_t priced[kMaxSide];
    uint32_t pricedCount = 0;
    // Row r's least cost: on demand, over the groups whose bounds reach the least cost found
    // (their SADs filled first); a group passed by cannot hold the winner nor tie with it.
    const auto priceRow = [&](uint32_t r) {
        rowMin[r] = 0xFFFF;
        if (!lazy) {
            rowMinOf(origin + size_t{r} * t.pitch, t.pitch, 1, cols, colBits, rowBits + r,
                     p->lambda16, rowMin + r);
            least = std::min<uint32_t>(least, rowMin[r]);
            priced[pricedCount++] = r;
            return;
        }
        uint16_t m[kMaxSide / 8 + 1];
        groupMinOf(boundOrigin + size_t{r} * t.pitch, cols, colBits, rowBits[r], p->lambda16, m);
        bool any = false;
        uint8_t use[kMaxSide / 8 + 1];
        for (uint32_t g = 0; g < groups; ++g) {
            use[g] = m[g] <= least;
            if (!use[g]) continue;
            EnsureGroupFilled(p, e, r, g);
            any = true;
        }
        if (!any) return;
        groupMinOf(origin + size_t{r} * t.pitch, cols, colBits, rowBits[r], p->lambda16, m);
        for (uint32_t g = 0; g < groups; ++g) {
            if (!use[g]) continue;
            rowMin[r] = std::min(rowMin[r], m[g]);
            least = std::min<uint32_t>(least, m[g]);
        }
        priced[pricedCount++] = r;
    };
    // The row of the least bound first, then every row whose bound does not pass the least
    // cost found.
    priceRow(start);
    for (uint32_t r = 0; r < cols; ++r) {
        if (bound[r] <= least && r != start) priceRow(r);
    }
    // A saturated least cost is not exact.
    if (least == 0xFFFF) return scalar();
    uint32_t bestDist = 0xFFFFFFFFu, bestIndex = 0xFFFFFFFFu, bestC = 0, bestR = 0;
    for (uint32_t i = 0; i < pricedCount; ++i) {
        const uint32_t r = priced[i];
        if (rowMin[r] != least) continue;
        const uint16_t* row = origin + size_t{r} * t.pitch;
        for (uint32_t c = 0; c < cols; ++c) {
            // A SAD above the least cannot reach it (the motion cost is never negative); a
            // cell not filled on demand holds no SAD.
            if (row[c] > least || (lazy && !filled[size_t{r} * (t.pitch / 8) + c / 8])) continue;
            const uint32_t cost =
                row[c] +
                static_cast<uint32_t>((uint64_t{colBits[c]} + rowBits[r]) * p->lambda16 >> 16);
            if (cost != least) continue;
            const auto dist = static_cast<uint32_t>(std::abs(dx(c)) + std::abs(dy(r)));
            const auto index =
                static_cast<uint32_t>(t.pointOfCell[size_t{first + r} * t.pitch + first + c]);
            if (dist < bestDist || (dist == bestDist && index < bestIndex)) {
                bestDist = dist;
                bestIndex = index;
                bestC = c;
                bestR = r;
            }
        }
    }
    if (least < *bestCost || (least == *bestCost && bestDist < *tie)) {
        *bestCost = least;
        *bestMv = Pack(X(centre) + lowest + static_cast<int32_t>(bestC) * step,
                       Y(centre) + lowest + static_cast<int32_t>(bestR) * step);
        *tie = bestDist;
    }
    *bestMv = ClampMv(*bestMv);
}

uint32_t PartitionSad(const MotionSearchParams* p, uint32_t v) {
    alignas(16) uint8_t pred[256];
    PredictLumaBlockBlocked(p->refPicture, &v, p->mbX, p->mbY, p->offsetX, p->offsetY,
                            static_cast<uint16_t>(p->width | p->height << 8), pred);
    return Pick(kSadMvCostPair)(p->partSource, p->sourceStride, pred,
                                static_cast<uint16_t>(p->width | p->height << 8));
}

// The SAD array index of the partition being searched.
uint32_t ArrayIndex(const MotionSearchParams* p) {
    return kFirstArray[p->blockType] + p->shapeIndex;
}

// Fills blockType and shapeIndex of partition `part` from the candidate's class and mb_type.
void ClassifyPartition(MotionSearchParams* p, uint32_t part, uint32_t w, uint32_t h,
                       uint32_t firstBlock) {
    const MbInfo& info = *p->mbContext->mbInfo;
    const MbPredState& ps = *p->mbContext->predState;
    uint8_t t;
    if (info.mbClass == kMbP || info.mbClass == kMbPSkip) {
        static constexpr uint8_t kP[5] = {0, 1, 2, 3, 3};
        t = info.mbType < 5 ? kP[info.mbType] : 0;
    } else if (info.mbType == 0) {
        t = ps.direct8x8Inference ? 3 : 6;
    } else if (info.mbType <= 3) {
        t = 0;
    } else if (info.mbType <= 21) {
        t = (info.mbType & 1) ? 2 : 1;
    } else {
        t = 3;
    }
    if (t == 3) t = w == 8 && h == 4 ? 4 : w == 4 && h == 8 ? 5 : w == 4 && h == 4 ? 6 : 3;
    p->blockType = t;
    if (ps.partCount <= 4) {
        p->shapeIndex = static_cast<uint8_t>(part);
        return;
    }
    const uint32_t b8 = firstBlock >> 2, in = firstBlock & 3;
    switch (t) {
        case 4:
            p->shapeIndex = static_cast<uint8_t>(2 * b8 + (in >> 1));
            break;
        case 5:
            p->shapeIndex = static_cast<uint8_t>(2 * b8 + (in & 1));
            break;
        case 6:
            p->shapeIndex = static_cast<uint8_t>(4 * b8 + in);
            break;
        default:
            p->shapeIndex = static_cast<uint8_t>(b8);
            break;
    }
}

constexpr int8_t kPattern[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                   {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

// Direct partition: the vectors as both predictor and vector, stored.
void StoreDirectPartition(EncoderMbContext* mb, uint32_t i) {
    int16_t mv[4];
    (void)PredictDirectPartitionMv(mb, i, mv);
    const uint32_t v[2] = {Pack(mv[0], mv[1]), Pack(mv[2], mv[3])};
    StorePartition(mb, i, v, v);
}

uint32_t SearchAndStore(MotionSearchParams* p, uint32_t i) {
    uint32_t mv[2] = {0, 0};
    const uint32_t cost = SearchPartitionMotion(i, p, mv);
    const PartitionRecord& r = p->mbContext->predState->parts[i];
    if (r.predCode == kPredDirect || cost == 0xFFFFFFFFu) {
        // A direct partition's vectors are their own predictors.
        const uint32_t pr[2] = {mv[0], mv[1]};
        StorePartition(p->mbContext, i, mv, pr);
    } else {
        StorePartition(p->mbContext, i, mv, p->bestPredictor);
    }
    return cost;
}

}  // namespace

// Motion of partition i into the candidate: vector differences and stored vectors.
void StorePartition(EncoderMbContext* mb, uint32_t i, const uint32_t mv[2],
                    const uint32_t predictor[2]) {
    const PartitionRecord& r = mb->predState->parts[i];
    const int16_t pr[4] = {X(predictor[0]), Y(predictor[0]), X(predictor[1]), Y(predictor[1])};
    const int16_t v[4] = {X(mv[0]), Y(mv[0]), X(mv[1]), Y(mv[1])};
    StoreMvDifferences(i, pr, v, mb);
    StoreCodedMotion(mb, mv[0], mv[1], r.predCode, r.refIdxL0, r.refIdxL1, i);
}

void CopyShapeToMotion(EncoderMbContext* mb) {
    if (mb->curRecord && mb->curRecord->motion)
        mb->curRecord->motion[0].shapeCode = mb->predState->parts[0].shapeCode;
}

uint32_t MotionLambda16(double lambda) {
    const double v = RoundTo1024th(std::sqrt(lambda) * 65536.0) + 0.5;
    if (!(v > 0.0)) return 0;
    return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

void FastMacroblockMotionSearch(EncoderMbContext* mb, uint32_t countL0, uint32_t countL1,
                                uint32_t usePreAnalysis, uint32_t neighbourhoodFlag, uint32_t range,
                                uint32_t, uint32_t verticalMvRange, int16_t centre[4],
                                uint8_t preRefIdx[2], uint16_t pointCount[2]) {
    const bool bMb = IsBMb(mb->mbInfo->mbClass);
    const int lists = bMb ? 2 : 1;
    int16_t mvp[4];
    PredictMv16x16Ref0(mb, mvp);
    uint32_t p[2] = {Pack(mvp[0], mvp[1]), bMb ? Pack(mvp[2], mvp[3]) : 0u};
    preRefIdx[0] = preRefIdx[1] = kRefIdxUnused;
    bool searched[2] = {false, false};
    MbAnalysisRecords& records = mb->picture->mbAnalysis;
    MbMotionRecord* rec =
        records.motion && mb->mbAddr < records.mbCount ? &records.motion[mb->mbAddr] : nullptr;
    uint8_t c = 0;
    uint32_t r[2] = {0, 0};
    if (usePreAnalysis && rec) {
        preRefIdx[0] = rec->refIdxL0;
        preRefIdx[1] = rec->refIdxL1;
        c = rec->predCode;
        r[0] = rec->mvL0;
        r[1] = rec->mvL1;
        const uint32_t lambda16 = MotionLambda16(mb->lambda);
        const uint32_t position = mb->mbX | mb->mbY << 16;
        for (int l = 0; l < lists; ++l) {
            Picture* ref0 = RefPicture(mb, static_cast<uint32_t>(l), 0);
            if (!ref0) continue;
            const uint32_t v = p[l];
            bool search = false;
            uint32_t sad0 = 0;
            if (preRefIdx[l] == kRefIdxUnused) {
                sad0 = UniPredCost(mb->sourceLuma, position, ref0, v);
                search = true;
            } else if (v != r[l] && (c == 4 + l || c == kPredBi)) {
                p[l] = r[l];
                if (preRefIdx[l] == 0) {
                    const int32_t dx = X(v) - X(r[l]), dy = Y(v) - Y(r[l]);
                    if (std::abs(dx) > 8 || std::abs(dy) > 8) {
                        sad0 = UniPredCost(mb->sourceLuma, position, ref0, v);
                        const uint32_t refCount = l ? mb->refCount1 : mb->refCount0;
                        const uint32_t m =
                            ((MvBitCost(dx) + MvBitCost(dy) + RefIdxBitCostTable[refCount & 127]) *
                             lambda16) >>
                            16;
                        const uint32_t cost = (rec->costs[l][1] & 0xFFFF) + m;
                        search = std::abs(dx) > 4000 || std::abs(dy) > 4000 || sad0 < cost;
                    }
                }
            }
            if (search) {
                SquareSearchContext sc{};
                const uint32_t window = verticalMvRange - range < 64 ? verticalMvRange - range : 64;
                sc.rangeSamples = window;
                sc.rangeQuarter = window * 4;
                LoadSearchBlock(&sc, mb->picture, mb->mbX, mb->mbY, mb->mbAddr);
                sc.lambda16 = lambda16;
                uint32_t best = 0, costs[2] = {0, 0};
                SquarePatternSearch(&sc, ref0, v, static_cast<uint16_t>(sad0), &best, costs);
                p[l] = best;
                (l ? rec->refIdxL1 : rec->refIdxL0) = 0;
                (l ? rec->mvL1 : rec->mvL0) = best;
                rec->costs[l][0] = costs[0];
                rec->costs[l][1] = costs[1];
                searched[l] = true;
            }
        }
    }
    for (int l = 0; l < 2; ++l) {
        centre[2 * l] = static_cast<int16_t>(X(p[l]) / 4);
        centre[2 * l + 1] = static_cast<int16_t>(Y(p[l]) / 4);
    }
    if (!bMb && mb->mvLimitOn) {
        int32_t y = Y(p[0]) >> 2;
        const int32_t row16 = 16 * static_cast<int32_t>(mb->mbY);
        const auto rg = static_cast<int32_t>(range);
        const bool edge = mb->subPictureRowEdge != 0;
        const int32_t top = edge ? mb->minRowInt : mb->minRowFrac;
        const int32_t bottom = edge ? mb->maxRowInt : mb->maxRowFrac;
        if (bottom < row16 + rg + 16 + y) y = bottom - row16 - rg - 16;
        if (y + row16 - rg < top) y = rg + top - row16;
        centre[1] = static_cast<int16_t>(y);
    }
    // The counts saturate: a table of more points is searched over its first (nearest) rings.
    pointCount[0] = static_cast<uint16_t>(countL0 < kMaxSearchPoints ? countL0 : kMaxSearchPoints);
    pointCount[1] = static_cast<uint16_t>(countL1 < kMaxSearchPoints ? countL1 : kMaxSearchPoints);
    if (!usePreAnalysis || !rec || mb->mvLimitOn || !neighbourhoodFlag) return;
    if (searched[0] && (!bMb || searched[1])) return;
    const uint32_t n = records.mbWidth * records.mbHeight;
    const int32_t t = n > 1200 ? 16 : n >= 397 ? 8 : n >= 100 ? 4 : 0;
    const auto w = static_cast<int32_t>(records.mbWidth),
               h = static_cast<int32_t>(records.mbHeight);
    const auto x0 = static_cast<int32_t>(mb->mbX), y0 = static_cast<int32_t>(mb->mbY);
    bool agree[2] = {c == kPredL0 || c == kPredBi, bMb && (c == kPredL1 || c == kPredBi)};
    for (int l = 0; l < 2; ++l) agree[l] = agree[l] && !searched[l];
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if ((dx == 0 && dy == 0) || x0 + dx < 0 || x0 + dx >= w || y0 + dy < 0 || y0 + dy >= h)
                continue;
            const MbMotionRecord& nb = records.motion[(y0 + dy) * w + x0 + dx];
            for (int l = 0; l < 2; ++l) {
                const uint32_t v = l ? nb.mvL1 : nb.mvL0;
                if (v != r[l] && (std::abs(X(v) - X(r[l])) > t || std::abs(Y(v) - Y(r[l])) > t))
                    agree[l] = false;
            }
        }
    }
    if (agree[0]) pointCount[0] = 9;
    if (agree[1]) pointCount[1] = 9;
    if (bMb) {
        if (c == kPredL0 && agree[0]) {
            pointCount[1] = 9;
        } else if (c == kPredL1 && agree[1]) {
            pointCount[0] = 9;
        }
    }
}

void SetupMotionSearch(MotionSearchParams* p, uint32_t flags, EncoderMbContext* mb,
                       uint32_t searchMode, uint32_t range, uint32_t gridStep,
                       uint32_t verticalMvRange) {
    p->flags = flags;
    p->searchMode = static_cast<uint8_t>(searchMode);
    p->lambda16 = MotionLambda16(mb->lambda);
    p->noSub8x8 = flags & kSearchNoSub8x8;
    p->only16x16 = flags & kSearchOnly16x16;
    p->usePreAnalysis = searchMode >= 2 && searchMode <= 5 ? 1 : 0;
    p->mbPixelX = static_cast<int16_t>(16 * mb->mbX);
    p->mbPixelY = static_cast<int16_t>(16 * mb->mbY);
    p->mbQuarterX = static_cast<int16_t>(64 * mb->mbX);
    p->mbQuarterY = static_cast<int16_t>(64 * mb->mbY);
    p->mbX = static_cast<int16_t>(mb->mbX);
    p->mbY = static_cast<int16_t>(mb->mbY);
    const PictureBuffer& b = mb->picture->pictureBuffer;
    p->mbSource = b.lumaOrigin + 16 * ptrdiff_t{mb->mbX} + 16 * ptrdiff_t{mb->mbY} * b.lumaStride;
    p->sourceStride = b.lumaStride;
    p->sourceBlock = mb->sourceLuma;
    const uint32_t c0 = mb->searchL0 ? mb->searchL0->entry[0].pointCount : 0;
    const uint32_t c1 = mb->searchL1 ? mb->searchL1->entry[0].pointCount : 0;
    int16_t centre[4];
    FastMacroblockMotionSearch(mb, c0, c1, p->usePreAnalysis, mb->interiorMb, range, gridStep,
                               verticalMvRange, centre, p->preRefIdx, p->pointCount);
    std::memcpy(p->centre, centre, sizeof centre);
    p->refCount[0] = static_cast<uint8_t>(mb->refCount0);
    p->refCount[1] = static_cast<uint8_t>(mb->refCount1);
    p->buffers[0] = mb->searchL0;
    p->buffers[1] = mb->searchL1;
    p->mbContext = mb;
    p->mvLimit = 4 * verticalMvRange;
    p->bandEdgeRow = mb->subPictureRowEdge;
}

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

uint32_t SelectAndRefinePartitionMotion(MotionSearchParams* p, ReferenceSearchEntry* e,
                                        uint32_t* mv) {
    const uint32_t list = p->list & 1;
    uint32_t best = Pack(4 * p->centre[list][0], 4 * p->centre[list][1]);
    uint32_t bestCost = 0xFFFFFFFFu, tie = 0xFFFFFFFFu;
    const uint32_t a = ArrayIndex(p);
    if (p->pointCount[list] != 0 && e->xOffsets && e->sadBlock && e->filled) {
        const uint32_t n =
            p->pointCount[list] < e->pointCount ? p->pointCount[list] : e->pointCount;
        EvaluateTablePoints(p, e, a, n, best, &best, &bestCost, &tie);
    }
    if (p->bandEdgeRow) {
        *mv = best;
        return bestCost;
    }
    const bool coarseFirst = p->searchMode == 3 || p->searchMode == 4;
    uint32_t step = coarseFirst ? 4 : 2;
    const auto limit = static_cast<int32_t>(p->mvLimit);
    while (step > 0) {
        const uint32_t centre = best;
        if (step == 4 && coarseFirst &&
            (X(centre) - 4 <= -limit || X(centre) + 4 >= limit || Y(centre) - 4 <= -limit ||
             Y(centre) + 4 >= limit)) {
            step >>= 1;
            continue;
        }
        int16_t xs[8], ys[8];
        for (int k = 0; k < 8; ++k) {
            xs[k] = static_cast<int16_t>(kPattern[k][0] * static_cast<int32_t>(step));
            ys[k] = static_cast<int16_t>(kPattern[k][1] * static_cast<int32_t>(step));
        }
        const uint16_t* sads = nullptr;
        uint16_t local[8];
        uint32_t row = kVisitedRings;
        for (uint32_t v = 0; v < e->visitedCount; ++v) {
            if (e->visited[v].centre == centre && e->visited[v].step == step) {
                row = v;
                break;
            }
        }
        if (row == kVisitedRings && e->visitedCount < kVisitedRings && e->ringBlock) {
            row = e->visitedCount++;
            e->visited[row] = {centre, static_cast<uint8_t>(step)};
            uint32_t vs[8];
            for (uint32_t k = 0; k < 8; ++k) vs[k] = AddMv(centre, Pack(xs[k], ys[k]));
            BatchSads(p, FullSamplesOf(p), vs, 8, e->ringCells[row][0], 8);
        }
        if (row != kVisitedRings) {
            sads = e->ringCells[row][a];
        } else {
            for (uint32_t k = 0; k < 8; ++k)
                local[k] =
                    static_cast<uint16_t>(PartitionSad(p, AddMv(centre, Pack(xs[k], ys[k]))));
            sads = local;
        }
        EvaluatePointCosts(p, sads, xs, ys, centre, 8, &best, &bestCost, nullptr);
        if (step != 4 || best == centre) step >>= 1;
    }
    *mv = best;
    return bestCost;
}

uint32_t SearchPartitionInReference(MotionSearchParams* p, ReferenceSearchEntry* e, uint32_t* mv) {
    const uint8_t cls = p->mbContext->mbInfo->mbClass;
    const bool memo = cls == kMbB || cls == kMbBSkip || p->blockType == 3;
    const uint32_t key =
        uint32_t{p->shapeIndex} | uint32_t{p->width} << 16 | uint32_t{p->height} << 24;
    const uint32_t pred = p->predictor[p->list & 1];
    if (memo) {
        for (uint32_t i = 0; i < e->memoCount; ++i) {
            if (e->memo[i].key == key && e->memo[i].predictor == pred) {
                *mv = e->memo[i].vector;
                return e->memo[i].cost;
            }
        }
    }
    // Without its blocks (no table points, or memory ran out) the entry searches no table
    // points and refines without caching its rings.
    const bool blocks = EnsureReferenceSearchEntryBlocks(e) == Status::kOk && e->sadBlock;
    if (!e->filled && blocks) {
        const uint32_t list = p->list & 1;
        const uint32_t n =
            p->pointCount[list] < e->pointCount ? p->pointCount[list] : e->pointCount;
        FillTableSads(p, e, Pack(4 * p->centre[list][0], 4 * p->centre[list][1]), n);
        e->filled = 1;
    }
    const uint32_t cost = SelectAndRefinePartitionMotion(p, e, mv);
    if (memo && e->memoCount < kSearchMemoSize) e->memo[e->memoCount++] = {key, pred, cost, *mv};
    return cost;
}

uint32_t SearchPartitionMotion(uint32_t part, MotionSearchParams* p, uint32_t mv[2]) {
    EncoderMbContext* mb = p->mbContext;
    MbPredState& ps = *mb->predState;
    PartitionRecord& rec = ps.parts[part & 15];
    rec.refIdxL0 = rec.refIdxL1 = kRefIdxUnused;
    const uint8_t c = rec.predCode;
    const PartitionShapeRecord& shape =
        PartitionShapeTable[ps.parts[0].shapeCode % kShapeCodeCount];
    const uint32_t w = shape.size[part & 15][0], h = shape.size[part & 15][1];
    const uint32_t first = shape.firstBlock[part & 15] & 15;
    const uint32_t x = BlockX(first), y = BlockY(first);
    ClassifyPartition(p, part, w, h, first);
    p->partX = static_cast<int16_t>(p->mbPixelX + x);
    p->partY = static_cast<int16_t>(p->mbPixelY + y);
    p->partQx = static_cast<int16_t>(p->mbQuarterX + 4 * x);
    p->partQy = static_cast<int16_t>(p->mbQuarterY + 4 * y);
    p->offsetX = static_cast<uint16_t>(x);
    p->offsetY = static_cast<uint16_t>(y);
    p->width = static_cast<uint8_t>(w);
    p->height = static_cast<uint8_t>(h);
    p->partSource = p->mbSource + x + ptrdiff_t{y} * p->sourceStride;
    mv[0] = mv[1] = 0;
    const uint16_t size = static_cast<uint16_t>(w | h << 8);
    if (c == kPredDirect) {
        int16_t d[4];
        if (PredictDirectPartitionMv(mb, part, d) != Status::kOk) return 0xFFFFFFFFu;
        mv[0] = Pack(d[0], d[1]);
        mv[1] = Pack(d[2], d[3]);
        const uint8_t c2 = rec.predCode;
        if (c2 != kPredL0 && c2 != kPredL1 && c2 != kPredBi) return 0xFFFFFFFFu;
        alignas(16) uint8_t a[256], b[256];
        uint8_t* out = c2 == kPredL1 ? b : a;
        if (c2 != kPredL1) {
            Picture* r0 = RefPicture(mb, 0, rec.refIdxL0);
            if (!r0) return 0xFFFFFFFFu;
            PredictLumaBlockBlocked(r0, &mv[0], p->mbX, p->mbY, p->offsetX, p->offsetY, size, a);
        }
        if (c2 != kPredL0) {
            Picture* r1 = RefPicture(mb, 1, rec.refIdxL1);
            if (!r1) return 0xFFFFFFFFu;
            PredictLumaBlockBlocked(r1, &mv[1], p->mbX, p->mbY, p->offsetX, p->offsetY, size, b);
        }
        if (c2 == kPredBi) AverageBlocks16(a, a, b, size);
        return Pick(kSadMvCostPair)(p->partSource, p->sourceStride, out, size);
    }
    if (c != kPredL0 && c != kPredL1 && c != kPredBi) return 0xFFFFFFFFu;
    uint32_t bestCost[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    for (uint32_t l = 0; l < 2; ++l) {
        if (!(c == kPredBi || c == 4 + l) || !p->buffers[l]) continue;
        uint32_t lo = 0, hi = p->refCount[l];
        if (p->usePreAnalysis) {
            lo = p->preRefIdx[l] == kRefIdxUnused ? 0 : p->preRefIdx[l];
            hi = lo + 1;
        } else if (w < 8 || h < 8) {
            hi = hi ? 1 : 0;
        }
        if (hi > 32) hi = 32;
        uint32_t bestRef = 0, bestMv = 0, bestPred = 0;
        bool found = false;
        for (uint32_t r = lo; r < hi; ++r) {
            Picture* ref = RefPicture(mb, l, r);
            if (!ref) continue;
            p->list = l;
            p->refIdx = static_cast<uint8_t>(r);
            p->refPicture = ref;
            (l ? rec.refIdxL1 : rec.refIdxL0) = static_cast<uint8_t>(r);
            int16_t mvp[4];
            PredictPartitionMv(mb, part, mvp);
            p->predictor[l] = Pack(mvp[2 * l], mvp[2 * l + 1]);
            uint32_t v = 0;
            const uint32_t cost = SearchPartitionInReference(p, &p->buffers[l]->entry[r], &v);
            // The first reference stands until a strictly cheaper one.
            if (!found || cost < bestCost[l]) {
                found = true;
                bestCost[l] = cost;
                bestRef = r;
                bestMv = v;
                bestPred = p->predictor[l];
            }
        }
        // No reference with a finite cost keeps reference 0 at the predicted vector.
        if (!found || bestCost[l] == 0xFFFFFFFFu) {
            (l ? rec.refIdxL1 : rec.refIdxL0) = 0;
            int16_t mvp[4];
            PredictPartitionMv(mb, part, mvp);
            bestRef = 0;
            bestPred = Pack(mvp[2 * l], mvp[2 * l + 1]);
            bestMv = ClampMv(bestPred);
        }
        (l ? rec.refIdxL1 : rec.refIdxL0) = static_cast<uint8_t>(bestRef);
        mv[l] = bestMv;
        p->bestPredictor[l] = bestPred;
        p->predictor[l] = bestPred;
    }
    if (c == kPredL0) return bestCost[0];
    if (c == kPredL1) return bestCost[1];
    if (bestCost[0] == 0xFFFFFFFFu || bestCost[1] == 0xFFFFFFFFu) return 0xFFFFFFFFu;
    Picture* r0 = RefPicture(mb, 0, rec.refIdxL0);
    Picture* r1 = RefPicture(mb, 1, rec.refIdxL1);
    if (!r0 || !r1) return 0xFFFFFFFFu;
    alignas(16) uint8_t a[256], b[256];
    PredictLumaBlockBlocked(r0, &mv[0], p->mbX, p->mbY, p->offsetX, p->offsetY, size, a);
    PredictLumaBlockBlocked(r1, &mv[1], p->mbX, p->mbY, p->offsetX, p->offsetY, size, b);
    AverageBlocks16(a, a, b, size);
    const uint32_t sad = Pick(kSadMvCostPair)(p->partSource, p->sourceStride, a, size);
    return sad + MotionCost(p, mv[0], p->bestPredictor[0], 0) +
           MotionCost(p, mv[1], p->bestPredictor[1], 1);
}

uint32_t DecideSubMacroblockModes(MotionSearchParams* p, uint32_t partitionCost[16]) {
    EncoderMbContext* mb = p->mbContext;
    MbInfo& info = *mb->mbInfo;
    MbPredState& ps = *mb->predState;
    const bool pClass = info.mbClass == kMbP || info.mbClass == kMbPSkip;
    const bool bClass = info.mbClass == kMbB || info.mbClass == kMbBSkip;
    const bool eight = (pClass && (info.mbType == kMbTypeP8x8 || info.mbType == kMbTypeP8x8Ref0)) ||
                       (bClass && info.mbType == kMbTypeB8x8);
    const uint32_t chromaFormat = ps.chromaFormat;
    uint32_t total = 0;
    const auto searchAll = [&]() {
        CopyShapeToMotion(mb);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < ps.partCount && i < 16; ++i) {
            partitionCost[i] = SearchAndStore(p, i);
            sum += partitionCost[i];
            if (partitionCost[i] == 0xFFFFFFFFu) return 0xFFFFFFFFu;
        }
        return sum;
    };
    if (!eight || (pClass && (p->flags & kSearchNoSub8x8))) {
        if (eight) {
            for (uint32_t& t : info.subMbType) t = 0;
        }
        if (SetupMbPartitions(ps.direct8x8Inference, chromaFormat, &info, &ps) != Status::kOk)
            return 0xFFFFFFFFu;
        return searchAll();
    }
    info.mbClass = pClass ? kMbP : kMbB;
    info.mbType = pClass ? kMbTypeP8x8 : kMbTypeB8x8;
    uint32_t types;
    if (pClass) {
        types = (p->flags & kSearchQuick8x8) ? 1 : 4;
    } else if (p->flags & (kSearchNoSub8x8 | kSearchQuick8x8)) {
        types = (p->flags & kSearchNoBi8x8) ? 3 : 4;
    } else {
        types = 13;
    }
    // The layout of block 0's predecessors: none. Blocks after b count as type 1 for now.
    for (uint32_t b = 0; b < 4; ++b) {
        uint32_t best = 0xFFFFFFFFu, bestType = 0;
        PartitionRecord keptParts[4], keptMotion[4];
        uint32_t keptCount = 0;
        bool allow[3] = {true, true, true};  // list 0, list 1, bi
        uint32_t costA = 0xFFFFFFFFu, costB = 0xFFFFFFFFu, costC = 0xFFFFFFFFu;
        for (uint32_t t = 0; t < types; ++t) {
            // Without the 8x8 inference a direct block splits into 4x4 partitions, which the
            // 8x8 transform cannot code (the flag would not be sent).
            if (bClass && t == 0 && info.transformSize8x8 && !ps.direct8x8Inference) continue;
            if (bClass && t > 3) {
                static constexpr uint8_t kCode[13] = {3, 4, 5, 6, 4, 4, 5, 5, 6, 6, 4, 5, 6};
                if (!allow[kCode[t] - 4]) continue;
            }
            info.subMbType[b] = t;
            for (uint32_t k = b + 1; k < 4; ++k) info.subMbType[k] = 1;
            if (SetupSubMbPartitions(ps.direct8x8Inference, info.mbClass, info.subMbType,
                                     info.subPredCode, info.subCount, &ps, b, 3) != Status::kOk)
                continue;
            CopyShapeToMotion(mb);
            uint32_t first = 0;
            for (uint32_t k = 0; k < b; ++k) first += info.subCount[k];
            const uint32_t n = info.subCount[b];
            ClearPartitionRecords(mb->curRecord->motion, first, first + n);
            uint32_t sum = 0;
            for (uint32_t i = first; i < first + n; ++i) {
                const uint32_t c = SearchAndStore(p, i);
                sum = c == 0xFFFFFFFFu || sum == 0xFFFFFFFFu ? 0xFFFFFFFFu : sum + c;
            }
            if (bClass) {
                if (t == 1) costA = sum;
                if (t == 2) costB = sum;
                if (t == 3) costC = sum;
            }
            if (sum < best) {
                best = sum;
                bestType = t;
                keptCount = n;
                for (uint32_t i = 0; i < n; ++i) {
                    keptParts[i] = ps.parts[first + i];
                    keptMotion[i] = mb->curRecord->motion[first + i];
                    partitionCost[first + i] = sum / n;
                }
            }
            if (bClass && t == 3) {
                allow[0] = costA < 3200 && costA <= 2 * uint64_t{costB};
                allow[1] = costB < 3200 && costB <= 2 * uint64_t{costA};
                allow[2] =
                    costC < 3200 && (12 * uint64_t{costC}) / 10 <= (costA < costB ? costA : costB);
            }
        }
        total = total == 0xFFFFFFFFu || best == 0xFFFFFFFFu ? 0xFFFFFFFFu : total + best;
        info.subMbType[b] = bestType;
        (void)SetupSubMbPartitions(ps.direct8x8Inference, info.mbClass, info.subMbType,
                                   info.subPredCode, info.subCount, &ps, b, b);
        uint32_t first = 0;
        for (uint32_t k = 0; k < b; ++k) first += info.subCount[k];
        // The blocks after b keep their provisional layout until their own turn.
        (void)SetupSubMbPartitions(ps.direct8x8Inference, info.mbClass, info.subMbType,
                                   info.subPredCode, info.subCount, &ps, b, 3);
        CopyShapeToMotion(mb);
        for (uint32_t i = 0; i < keptCount && i < 4; ++i) {
            const uint16_t shapeCode = ps.parts[0].shapeCode;
            ps.parts[first + i] = keptParts[i];
            mb->curRecord->motion[first + i] = keptMotion[i];
            if (first + i == 0) {
                ps.parts[0].shapeCode = shapeCode;
                mb->curRecord->motion[0].shapeCode = shapeCode;
            }
        }
        if (keptCount) info.subPredCode[b] = keptParts[0].predCode;
        if (total == 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    if (bClass) {
        // The derivation takes the macroblock's neighbours from the partitions still marked
        // direct: every direct block is marked again before its vectors are derived.
        uint32_t k = 0;
        for (uint32_t b = 0; b < 4; ++b) {
            for (uint32_t i = 0; i < info.subCount[b]; ++i, ++k)
                if (info.subMbType[b] == 0) ps.parts[k].predCode = kPredDirect;
        }
        k = 0;
        for (uint32_t b = 0; b < 4; ++b) {
            for (uint32_t i = 0; i < info.subCount[b]; ++i, ++k)
                if (info.subMbType[b] == 0) StoreDirectPartition(mb, k);
        }
    }
    return total;
}

}  // namespace zx
