/*
 * Builds the ring-ordered list of search offsets, maps the reachable points onto a square grid,
 * and manages the per-list SAD caches laid out on that grid. BuildSearchPointTables must run
 * first, because AllocReferenceSearchBuffers copies its pointers into every entry without taking
 * ownership. An entry's large blocks are made later by EnsureReferenceSearchEntryBlocks, and
 * ResetReferenceSearchBuffers then empties the entry between macroblocks without freeing them. The
 * tables must outlive every search that uses the buffers.
 */
#include "encoder/motion/search_tables.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "base/memory.h"

namespace zx {

namespace {

bool PointTableMode(uint32_t mode) { return mode == 0 || (mode >= 2 && mode <= 5); }

// The entry's blocks freed; the entry itself is freed with its buffer next, unread.
void FreeEntry(ReferenceSearchEntry* e) {
    // These three blocks are all an entry owns: sadArray, rowSadMin, ringCells, boundArray,
    // sumWindow and groupFilled point inside them, and the offsets belong to the tables.
    MemFree(e->sadBlock);
    MemFree(e->ringBlock);
    MemFree(e->boundBlock);
    e->sadBlock = e->ringBlock = nullptr;
    e->boundBlock = nullptr;
}

// An entry of a buffer just allocated zeroed: only the table's fields are set.
void InitEntry(ReferenceSearchEntry* e, const SearchPointTables* t) {
    e->pointCount = t->pointCount;
    e->paddedCount = t->paddedCount;
    e->xOffsets = t->xOffsets;
    e->yOffsets = t->yOffsets;
    e->tables = t;
}

}  // namespace

Status EnsureReferenceSearchEntryBlocks(ReferenceSearchEntry* e) {
    // A zeroed entry of a mode without points stops here on its paddedCount of 0. An entry that
    // has both blocks also returns at once, so a failed bound block is not tried again.
    if ((e->sadBlock && e->ringBlock) || e->paddedCount == 0 || !e->tables) return Status::kOk;
    // One SAD per cell of the square, and a vector's worth of slack after the last row: a row
    // is read eight cells at a time.
    const uint64_t cells = uint64_t{e->tables->pitch} * e->tables->side + 8;
    // Each array takes its cells plus one least value per row. With side 33 and pitch 40, cells is
    // 1328 and the block is 41 x (1328 + 33) x 2 = 111602 bytes. The product is formed in 64 bits
    // so that the check below precedes the narrowing to 32.
    const uint64_t sadBytes = kSadArrayCount * (cells + e->tables->side) * sizeof(uint16_t);
    if (sadBytes > 0xFFFFFFFFu) return Status::kNoMemory;
    if (!e->sadBlock)
        e->sadBlock = static_cast<uint16_t*>(MemCalloc(static_cast<uint32_t>(sadBytes)));
    if (!e->ringBlock)
        e->ringBlock = static_cast<uint16_t*>(
            MemCalloc(kVisitedRings * kSadArrayCount * 8 * sizeof(uint16_t)));
    if (!e->sadBlock || !e->ringBlock) {
        // Both pointers go back to null, so a later call starts over instead of meeting half an
        // entry.
        MemFree(e->sadBlock);
        MemFree(e->ringBlock);
        e->sadBlock = e->ringBlock = nullptr;
        return Status::kNoMemory;
    }
    for (uint32_t a = 0; a < kSadArrayCount; ++a) e->sadArray[a] = e->sadBlock + a * cells;
    e->rowSadMin = e->sadBlock + kSadArrayCount * cells;
    for (uint32_t r = 0; r < kVisitedRings; ++r)
        for (uint32_t a = 0; a < kSadArrayCount; ++a)
            e->ringCells[r][a] = e->ringBlock + (r * kSadArrayCount + a) * 8;
    // The bounds of the fill on demand, laid out as the SADs, with the 4x4 sums of the square's
    // blocks (side + 12 rows and columns, rows read eight cells past the last group) and a flag
    // per group. Without them the entry fills whole.
    const uint32_t side = e->tables->side;
    if (side <= kLazyFillMaxSide && !e->boundBlock) {
        // The last 8 are the cells a read may run past the final group: side 33 gives 48 + 8 = 56.
        e->sumPitch = ((side + 12 + 7) & ~7u) + 8;
        const uint64_t windowCells = uint64_t{side + 12} * e->sumPitch + 16;
        const uint64_t groups = uint64_t{side} * (e->tables->pitch / 8);
        const uint64_t bytes =
            (kSadArrayCount * (cells + side) + windowCells) * sizeof(uint16_t) + groups;
        e->boundBlock = static_cast<uint16_t*>(MemCalloc(static_cast<uint32_t>(bytes)));
        // Failure here is not an error: boundBlock stays null and the call still returns kOk. The
        // byte flags come last, after all 16-bit cells, so they disturb no alignment.
        if (e->boundBlock) {
            for (uint32_t a = 0; a < kSadArrayCount; ++a)
                e->boundArray[a] = e->boundBlock + a * cells;
            e->rowBoundMin = e->boundBlock + kSadArrayCount * cells;
            e->sumWindow = e->rowBoundMin + kSadArrayCount * side;
            e->groupFilled = reinterpret_cast<uint8_t*>(e->sumWindow + windowCells);
        }
    }
    return Status::kOk;
}

uint32_t FillRingPoints(uint32_t range, uint32_t step, int16_t* xs, int16_t* ys) {
    uint32_t n = 0;
    // With null xs nothing is stored but n still advances, so the counting and the writing pass
    // agree by construction.
    const auto put = [&](int32_t x, int32_t y) {
        if (xs) {
            xs[n] = static_cast<int16_t>(x);
            ys[n] = static_cast<int16_t>(y);
        }
        ++n;
    };
    put(0, 0);
    // A step of 0 would never advance the loops, so it counts as 1.
    const auto s = static_cast<int32_t>(step ? step : 1);
    for (auto d = s; d <= static_cast<int32_t>(range); d += s) {
        // Starting at s - d and stopping before d leaves the corners to the column loop, so no
        // point appears twice. Range 1 and step 1 give the centre, 2 points here and 6 below, 9 in
        // all.
        for (int32_t e = s - d; e < d; e += s) {
            put(e, -d);
            put(e, d);
        }
        for (int32_t e = -d; e <= d; e += s) {
            put(-d, e);
            put(d, e);
        }
    }
    return n;
}

Status BuildSearchPointTables(uint32_t searchMode, uint32_t range1, uint32_t range2,
                              SearchPointTables* out) {
    if (!PointTableMode(searchMode)) {
        out->pointCount = 0;
        out->xOffsets = out->yOffsets = nullptr;
        return Status::kOk;
    }
    // The radii are u32 options; the points are 16-bit quarter samples, and a radius above 2047
    // would also overflow the 32-bit point count.
    const uint32_t wanted = searchMode == 0 ? range1 : range2;
    const uint32_t r = wanted < 2047 ? wanted : 2047;
    const uint32_t step = searchMode == 3 || searchMode == 4 ? 2 : 1;
    const uint32_t count = FillRingPoints(r, step, nullptr, nullptr);
    // The zeroed allocation supplies the (0, 0) padding: 9 points take 16 slots, and only the
    // first 9 are filled.
    const uint32_t padded = (count + 7) & ~7u;
    auto* xs = static_cast<int16_t*>(MemCalloc(padded * sizeof(int16_t)));
    auto* ys = static_cast<int16_t*>(MemCalloc(padded * sizeof(int16_t)));
    if (!xs || !ys) {
        MemFree(xs);
        MemFree(ys);
        return Status::kNoMemory;
    }
    (void)FillRingPoints(r, step, xs, ys);
    for (uint32_t i = 0; i < count; ++i) {
        xs[i] = static_cast<int16_t>(4 * xs[i]);
        ys[i] = static_cast<int16_t>(4 * ys[i]);
    }
    // The square of cells around the points a search can visit (the counts are 16-bit).
    const uint32_t used = count < kMaxSearchPoints ? count : kMaxSearchPoints;
    // Half is measured from the points kept, not from r. For radius 200 and step 1, rings up to
    // 127 hold 65025 points, and the remaining 510 are ring 128's top and bottom rows without
    // corners, so half is 128 and side 257.
    uint32_t half = 0;
    for (uint32_t i = 0; i < used; ++i) {
        const uint32_t ax = static_cast<uint32_t>(std::abs(xs[i] / 4)) / step;
        const uint32_t ay = static_cast<uint32_t>(std::abs(ys[i] / 4)) / step;
        half = std::max({half, ax, ay});
    }
    const uint32_t side = 2 * half + 1, pitch = (side + 7) & ~7u;
    auto* cellOfPoint = static_cast<int32_t*>(MemCalloc(used * sizeof(int32_t)));
    auto* pointOfCell = static_cast<int32_t*>(MemCalloc(pitch * side * sizeof(int32_t)));
    if (!cellOfPoint || !pointOfCell) {
        for (void* b : {static_cast<void*>(xs), static_cast<void*>(ys),
                        static_cast<void*>(cellOfPoint), static_cast<void*>(pointOfCell)})
            MemFree(b);
        return Status::kNoMemory;
    }
    // Zero is the index of the centre point, so empty cells need -1. They are the padding columns
    // past side and the places of a last ring cut short.
    for (uint32_t c = 0; c < pitch * side; ++c) pointOfCell[c] = -1;
    for (uint32_t i = 0; i < used; ++i) {
        // The step is cast to signed because offsets can be negative; an unsigned division would
        // wreck them. With half 2, step 1 and pitch 8, the point (-1, 1) is stored as (-4, 4) and
        // lands in column 1, row 3, cell 25.
        const auto col = static_cast<uint32_t>(xs[i] / 4 / static_cast<int32_t>(step) +
                                               static_cast<int32_t>(half));
        const auto row = static_cast<uint32_t>(ys[i] / 4 / static_cast<int32_t>(step) +
                                               static_cast<int32_t>(half));
        cellOfPoint[i] = static_cast<int32_t>(row * pitch + col);
        pointOfCell[row * pitch + col] = static_cast<int32_t>(i);
    }
    *out = SearchPointTables{r, count, padded, xs, ys, step, side, pitch, cellOfPoint, pointOfCell};
    return Status::kOk;
}

// Search entries still hold these pointers, so no search may run on them afterwards.
void FreeSearchPointTables(SearchPointTables* tables) {
    MemFree(tables->xOffsets);
    MemFree(tables->yOffsets);
    MemFree(tables->cellOfPoint);
    MemFree(tables->pointOfCell);
    *tables = SearchPointTables{};
}

Status AllocReferenceSearchBuffers(ReferenceSearchBuffers** list0, ReferenceSearchBuffers** list1,
                                   uint32_t searchMode, const SearchPointTables* tables) {
    *list0 = static_cast<ReferenceSearchBuffers*>(MemCalloc(sizeof(ReferenceSearchBuffers)));
    *list1 = static_cast<ReferenceSearchBuffers*>(MemCalloc(sizeof(ReferenceSearchBuffers)));
    if (!*list0 || !*list1) {
        MemFree(*list0);
        MemFree(*list1);
        *list0 = *list1 = nullptr;
        return Status::kNoMemory;
    }
    // Other modes leave the entries zeroed, which EnsureReferenceSearchEntryBlocks takes as
    // nothing to allocate.
    if (!PointTableMode(searchMode)) return Status::kOk;
    for (ReferenceSearchBuffers* b : {*list0, *list1})
        for (ReferenceSearchEntry& e : b->entry) InitEntry(&e, tables);
    return Status::kOk;
}

void ResetReferenceSearchBuffers(ReferenceSearchBuffers* list0, ReferenceSearchBuffers* list1) {
    for (ReferenceSearchBuffers* b : {list0, list1}) {
        if (!b) continue;
        // Whoever puts state in an entry must raise touched above its index, or that state
        // survives into the next macroblock.
        for (uint32_t r = 0; r < b->touched; ++r) {
            ReferenceSearchEntry& e = b->entry[r];
            // Clearing the counts and flags is enough to drop the cached values; the SADs and memo
            // records stay in memory as stale data.
            e.filled = 0;
            e.lazy = 0;
            e.memoCount = 0;
            e.visitedCount = 0;
            e.planesKnown = 0;
        }
        b->touched = 0;
    }
}

void FreeReferenceSearchBuffers(ReferenceSearchBuffers** list0, ReferenceSearchBuffers** list1,
                                uint32_t) {
    for (ReferenceSearchBuffers** b : {list0, list1}) {
        if (!*b) continue;
        // The entries live inside the buffer, so their blocks must go before it. Entries never
        // searched hold null pointers, and the mode is not needed to tell them apart.
        for (ReferenceSearchEntry& e : (*b)->entry) FreeEntry(&e);
        MemFree(*b);
        *b = nullptr;
    }
}

}  // namespace zx
