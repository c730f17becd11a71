#include "encoder/motion/search_tables.h"

#include <initializer_list>

#include "base/memory.h"

namespace zx {

namespace {

bool PointTableMode(uint32_t mode) { return mode == 0 || (mode >= 2 && mode <= 5); }

void FreeEntry(ReferenceSearchEntry* e) {
    MemFree(e->sadBlock);
    MemFree(e->ringBlock);
    *e = ReferenceSearchEntry{};
}

void InitEntry(ReferenceSearchEntry* e, const SearchPointTables* t) {
    *e = ReferenceSearchEntry{};
    e->pointCount = t->pointCount;
    e->paddedCount = t->paddedCount;
    e->xOffsets = t->xOffsets;
    e->yOffsets = t->yOffsets;
}

}  // namespace

Status EnsureReferenceSearchEntryBlocks(ReferenceSearchEntry* e) {
    if ((e->sadBlock && e->ringBlock) || e->paddedCount == 0) return Status::kOk;
    // A search visits at most kMaxSearchPoints table points (the per-list counts are 16-bit).
    const uint64_t cells =
        e->paddedCount < kMaxSearchPoints + 1 ? e->paddedCount : kMaxSearchPoints + 1;
    const uint64_t sadBytes = kSadArrayCount * cells * sizeof(uint16_t);
    if (sadBytes > 0xFFFFFFFFu) return Status::kNoMemory;
    if (!e->sadBlock)
        e->sadBlock = static_cast<uint16_t*>(MemCalloc(static_cast<uint32_t>(sadBytes)));
    if (!e->ringBlock)
        e->ringBlock = static_cast<uint16_t*>(
            MemCalloc(kVisitedRings * kSadArrayCount * 8 * sizeof(uint16_t)));
    if (!e->sadBlock || !e->ringBlock) {
        MemFree(e->sadBlock);
        MemFree(e->ringBlock);
        e->sadBlock = e->ringBlock = nullptr;
        return Status::kNoMemory;
    }
    for (uint32_t a = 0; a < kSadArrayCount; ++a) e->sadArray[a] = e->sadBlock + a * cells;
    for (uint32_t r = 0; r < kVisitedRings; ++r)
        for (uint32_t a = 0; a < kSadArrayCount; ++a)
            e->ringCells[r][a] = e->ringBlock + (r * kSadArrayCount + a) * 8;
    return Status::kOk;
}

uint32_t FillRingPoints(uint32_t range, uint32_t step, int16_t* xs, int16_t* ys) {
    uint32_t n = 0;
    const auto put = [&](int32_t x, int32_t y) {
        if (xs) {
            xs[n] = static_cast<int16_t>(x);
            ys[n] = static_cast<int16_t>(y);
        }
        ++n;
    };
    put(0, 0);
    const auto s = static_cast<int32_t>(step ? step : 1);
    for (auto d = s; d <= static_cast<int32_t>(range); d += s) {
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
    *out = SearchPointTables{r, count, padded, xs, ys};
    return Status::kOk;
}

void FreeSearchPointTables(SearchPointTables* tables) {
    MemFree(tables->xOffsets);
    MemFree(tables->yOffsets);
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
    if (!PointTableMode(searchMode)) return Status::kOk;
    for (ReferenceSearchBuffers* b : {*list0, *list1})
        for (ReferenceSearchEntry& e : b->entry) InitEntry(&e, tables);
    return Status::kOk;
}

void ResetReferenceSearchBuffers(ReferenceSearchBuffers* list0, ReferenceSearchBuffers* list1) {
    for (ReferenceSearchBuffers* b : {list0, list1}) {
        if (!b) continue;
        for (ReferenceSearchEntry& e : b->entry) {
            e.filled = 0;
            e.memoCount = 0;
            e.visitedCount = 0;
        }
    }
}

void FreeReferenceSearchBuffers(ReferenceSearchBuffers** list0, ReferenceSearchBuffers** list1,
                                uint32_t) {
    for (ReferenceSearchBuffers** b : {list0, list1}) {
        if (!*b) continue;
        for (ReferenceSearchEntry& e : (*b)->entry) FreeEntry(&e);
        MemFree(*b);
        *b = nullptr;
    }
}

}  // namespace zx
