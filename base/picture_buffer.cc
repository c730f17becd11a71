/*
 * Lays out and allocates the sample planes, interpolation caches and lookup tables of one picture.
 * AllocPictureGeometry computes the sizes and makes the tables and caches; AllocPlaneStorage adds
 * the planes from those sizes, either at once through AllocPictureBuffer or in a separate later
 * call. Sizes are computed in 64 bits and checked before they are narrowed for the allocator.
 * FillPictureBorders needs existing planes and pads the visible picture to whole macroblocks.
 */
#include "base/picture_buffer.h"

#include <cstring>

#include "base/half_pel_cache.h"
#include "base/memory.h"
#include "base/shape.h"
#include "base/thread.h"

namespace zx {

namespace {

constexpr uint32_t AlignUp16(uint32_t v) { return (v + 15) & ~15u; }

// Row numbers of the six interpolation tap patterns, each multiplied by the stride when the
// table is filled.
constexpr int kTapRows = 6;
// Rows -2 to 18: the 16 rows of a macroblock with the two above and three below that a six-tap
// filter reads.
constexpr int kTapEntries = 21;

// Case 2 takes the rows as they lie. Case 3 repeats row 0 in place of the rows above it, case 4
// repeats row 15 in place of the rows below it, and the default does both.
constexpr int TapRow(int row, int i) {
    switch (row) {
        case 0:
            return i < 19 ? 0 : i - 18;  // nineteen 0, then 1, 2
        case 1:
            return i == 0 ? -2 : -1;  // -2, then twenty -1
        case 2:
            return i - 2;  // -2 .. 18
        case 3:
            return i < 3 ? 0 : i - 2;  // 0, 0, 0, 1 .. 18
        case 4:
            return i < 18 ? i - 2 : 15;  // -2 .. 15, then 15, 15, 15
        default:
            return i < 3 ? 0 : (i < 18 ? i - 2 : 15);  // 0, 0, 0, 1 .. 15, 15, 15, 15
    }
}

// Entry kChromaRowClampRows + r holds the offset of chroma row r, clamped to the picture, for r up
// to kChromaRowClampRows rows outside either edge. With 3 rows and stride 100 the middle reads 0,
// 100, 200, with zeros before it and 200s after it.
void FillChromaRowTable(uint32_t* table, uint32_t capacityBytes, uint32_t rows, uint32_t stride) {
    const uint32_t capacity = capacityBytes / 4;
    if (capacity < 2 * kChromaRowClampRows + 1) return;
    // At least one row, or rows - 1 would wrap in the run at the end.
    if (rows == 0) rows = 1;
    if (rows > capacity - 2 * kChromaRowClampRows) rows = capacity - 2 * kChromaRowClampRows;
    uint32_t* t = table;
    for (uint32_t i = 0; i < kChromaRowClampRows; ++i) *t++ = 0;
    for (uint32_t r = 0; r < rows; ++r) *t++ = r * stride;
    for (uint32_t i = 0; i < kChromaRowClampRows; ++i) *t++ = (rows - 1) * stride;
}

}  // namespace

void InitTapOffsetTable(int32_t table[6][21], uint32_t stride) {
    const int32_t s = static_cast<int32_t>(stride);
    for (int row = 0; row < kTapRows; ++row) {
        for (int i = 0; i < kTapEntries; ++i) table[row][i] = TapRow(row, i) * s;
    }
}

// Index k of the column table stands for macroblock column k - 1, so entry 0 lies left of the
// picture. With m = 4, entries 1 to 3 hold columns 0 to 2 with more to their right, and entries 4
// and 5 both hold column 3 as the edge.
void InitPictureClampTables(PictureBuffer* b, uint32_t chromaStride) {
    const uint32_t m = b->chromaAlignedWidth / 16;
    if (b->columnTable && m > 0) {
        uint16_t* col = b->columnTable;
        col[0] = kColumnEdge;
        for (uint32_t k = 1; k < m; ++k) {
            col[k] = static_cast<uint16_t>((k - 1) | kColumnMoreRight | kColumnInside);
        }
        col[m] = static_cast<uint16_t>((m - 1) | kColumnEdge | kColumnInside);
        col[m + 1] = col[m];  // spare entry: clamps like the right edge
    }
    const uint32_t h = b->chromaAlignedHeight;
    if (b->chromaRowTable) {
        FillChromaRowTable(b->chromaRowTable, b->chromaRowTableBytes, h, chromaStride);
    }
    if (b->chromaFieldRowTable) {
        FillChromaRowTable(b->chromaFieldRowTable, b->chromaFieldRowTableBytes,
                           b->fieldView ? h : h / 2, chromaStride);
    }
}

Status AllocPlaneStorage(PictureBuffer* b) {
    if (b->buffer) return Status::kOk;
    const uint32_t s = b->lumaStride;
    // The output plane is sized at twice the luma plane, so half of it gives the offset at which
    // chroma follows luma in the buffer.
    const uint32_t l = b->outputPlane.bytes / 2;
    b->buffer = static_cast<uint8_t*>(MemCalloc(b->bufferSize));
    // Zero-filled, the planes too: a picture that never reached its deblocking (nor its
    // concealment) shows black, not stale memory, and the same on every road: a draw may pack
    // straight from the planes.
    b->outputPlane.base = b->buffer ? static_cast<uint8_t*>(MemCalloc(2 * l)) : nullptr;
    if (!b->outputPlane.base) {
        // Both blocks or neither: the test at the top takes a non-null buffer as proof that the
        // planes exist.
        MemFree(b->buffer);
        b->buffer = nullptr;
        return Status::kNoMemory;
    }
    b->lumaHome = b->lumaOrigin = b->buffer + kPlaneMarginRows * s + kPlaneMarginColumns;
    b->chromaHome = b->chromaOrigin = b->buffer + l + kPlaneMarginRows * s + kPlaneMarginColumns;
    return Status::kOk;
}

Status AllocPictureGeometry(uint32_t w, uint32_t h, PictureBuffer* b, uint32_t structure) {
    if (w == 0 || h == 0) return Status::kParam;
    // AlignUp16 works in 32 bits and wraps to 0 above 0xFFFFFFF0; the size test below refuses such
    // a width or height.
    const uint64_t aw = AlignUp16(w);
    const uint64_t ah = AlignUp16(h);
    const uint64_t stride = aw + kPlaneStridePadding;
    const uint64_t factor = HasDoubledPlanes(structure) ? 2 : 1;
    const uint64_t lumaBytes = (ah + kLumaExtraRows) * stride * factor;
    const uint64_t chromaBytes = (ah / 2 + kChromaExtraRows) * stride * factor;
    // Every size below must fit the allocator's 32-bit argument.
    if (w > 0xFFFFFFF0u || h > 0xFFFFFFF0u || 2 * lumaBytes > 0xFFFFFFFFu ||
        lumaBytes + chromaBytes > 0xFFFFFFFFu) {
        return Status::kNoMemory;
    }
    const uint32_t s = static_cast<uint32_t>(stride);
    const uint32_t l = static_cast<uint32_t>(lumaBytes);

    // Cleared before the first allocation, so FreePictureBuffer can run after a later failure.
    // Storage that b owned before would be lost here, so b must own none.
    b->buffer = nullptr;
    b->outputPlane = {};
    b->outputPending = 0;
    b->columnTable = nullptr;
    b->chromaRowTable = nullptr;
    b->chromaFieldRowTable = nullptr;
    for (HalfPelCache*& c : b->halfPelCache) c = nullptr;

    b->bufferSize = static_cast<uint32_t>(lumaBytes + chromaBytes);
    b->outputPlane.bytes = 2 * l;
    b->outputPlane.pitch = 2 * s;
    b->lumaHome = b->lumaOrigin = nullptr;
    b->chromaHome = b->chromaOrigin = nullptr;
    b->width = w;
    b->alignedWidth = static_cast<uint32_t>(aw);
    b->lumaStride = s;
    b->chromaWidth = w + (w & 1);
    b->chromaAlignedWidth = static_cast<uint32_t>(aw);
    b->chromaStride = s;
    b->height = h;
    b->alignedHeight = static_cast<uint32_t>(ah);
    b->chromaHeight = h >> 1;
    b->chromaAlignedHeight = static_cast<uint32_t>(ah / 2);

    // Entry 0 is the frame cache; MBAFF pictures add one cache per field (parities 2, then 1).
    const uint32_t cacheCount = structure == kStructureMbaff ? 3 : 1;
    static constexpr uint32_t kParity[3] = {0, 2, 1};
    for (uint32_t i = 0; i < cacheCount; ++i) {
        b->halfPelCache[i] = NewHalfPelCache(b, structure);
        if (!b->halfPelCache[i]) {
            FreePictureBuffer(b);
            return Status::kNoMemory;
        }
        b->halfPelCache[i]->parity = kParity[i];
    }

    for (int i = 0; i < 16; ++i) {
        const uint32_t x = 4u * kBlock4x4X[i];
        const uint32_t y = 4u * kBlock4x4Y[i];
        b->blockOffsetFrame[i] = y * s + x;
        // Rows of one field lie two strides apart: a block at x 4, y 8 starts at 8 * s + 4 in a
        // frame and at 16 * s + 4 in a field.
        b->blockOffsetField[i] = 2 * y * s + x;
    }
    const int32_t iaw = static_cast<int32_t>(aw);
    const int32_t iah = static_cast<int32_t>(ah);
    // Horizontal pair first, then vertical. A 16-sample block at -19 ends at -1 even with three
    // more samples after it; one at iaw + 2 starts at iaw even with two more before it. For
    // 1920x1080 the high bounds are 1922, 1919, 1090 and 1087.
    const int32_t low[4] = {-19, -16, -19, -16};
    const int32_t high[4] = {iaw + 2, iaw - 1, iah + 2, iah - 1};
    std::memcpy(b->refLowBounds, low, sizeof low);
    std::memcpy(b->refHighBounds[0], high, sizeof high);
    std::memcpy(b->refHighBounds[1], high, sizeof high);
    InitTapOffsetTable(b->tapOffsets, s);

    const uint32_t chromaRows = static_cast<uint32_t>(ah / 2);
    b->columnTable = static_cast<uint16_t*>(MemAlloc(2 * static_cast<uint32_t>(aw / 16) + 4));
    // The 76 bytes are 19 entries beyond the rows, for the clamped runs at the two ends. A luma
    // height of 1088 gives 544 chroma rows and 2252 bytes, or 4428 with doubled planes.
    b->chromaRowTableBytes = (HasDoubledPlanes(structure) ? 8 : 4) * chromaRows + 76;
    b->chromaRowTable = static_cast<uint32_t*>(MemAlloc(b->chromaRowTableBytes));
    b->chromaFieldRowTableBytes = 4 * chromaRows + 76;
    b->chromaFieldRowTable = static_cast<uint32_t*>(MemAlloc(b->chromaFieldRowTableBytes));
    if (!b->columnTable || !b->chromaRowTable || !b->chromaFieldRowTable) {
        FreePictureBuffer(b);
        return Status::kNoMemory;
    }
    InitPictureClampTables(b, s);
    return Status::kOk;
}

Status AllocPictureBuffer(uint32_t w, uint32_t h, PictureBuffer* b, uint32_t structure) {
    // A failed geometry has either left b untouched or freed what it made, so only the plane step
    // needs clean-up here.
    if (Status s = AllocPictureGeometry(w, h, b, structure); s != Status::kOk) return s;
    const Status s = AllocPlaneStorage(b);
    if (s != Status::kOk) FreePictureBuffer(b);
    return s;
}

void FreePictureBuffer(PictureBuffer* b) {
    if (!b) return;
    for (HalfPelCache*& c : b->halfPelCache) {
        if (c) {
            DisposeHalfPelCache(c);
            MemFree(c);
            c = nullptr;
        }
    }
    MemFree(b->buffer);
    MemFree(b->outputPlane.base);
    MemFree(b->columnTable);
    MemFree(b->chromaRowTable);
    MemFree(b->chromaFieldRowTable);
    b->buffer = nullptr;
    // Also clears the byte count from which AllocPlaneStorage finds the luma size, so new planes
    // need AllocPictureGeometry first.
    b->outputPlane = {};
    b->outputPending = 0;
    b->columnTable = nullptr;
    b->chromaRowTable = nullptr;
    b->chromaFieldRowTable = nullptr;
    b->lumaOrigin = b->lumaHome = nullptr;
    b->chromaOrigin = b->chromaHome = nullptr;
}

// Pads from the visible to the aligned size at the current origins: a height of 1080 fills luma
// rows 1080 to 1087 and chroma rows 540 to 543.
void FillPictureBorders(PictureBuffer* b) {
    const uint32_t w = b->width;
    const uint32_t h = b->height;
    const uint32_t aw = b->alignedWidth;
    const uint32_t ah = b->alignedHeight;
    const uint32_t ls = b->lumaStride;
    if (aw > w) {
        for (uint32_t y = 0; y < h; ++y) std::memset(b->lumaOrigin + y * ls + w, kGrey, aw - w);
    }
    for (uint32_t y = h; y < ah; ++y) std::memset(b->lumaOrigin + y * ls, kGrey, aw);

    const uint32_t cs = b->chromaStride;
    const uint32_t cw = b->chromaWidth;
    const uint32_t ch = h >> 1;
    if (aw > cw) {
        for (uint32_t y = 0; y < ch; ++y)
            std::memset(b->chromaOrigin + y * cs + cw, kGrey, aw - cw);
    }
    if (b->chromaAlignedHeight > b->chromaHeight) {
        uint8_t* first = b->chromaOrigin + ch * cs;
        // The first padding row repeats the last visible row; with no visible chroma row at
        // all it is grey like the rest.
        if (ch > 0) {
            // Copies the full aligned width, including the grey columns set above, so the right
            // border must be filled first.
            std::memcpy(first, first - cs, aw);
        } else {
            std::memset(first, kGrey, aw);
        }
        for (uint32_t y = ch + 1; y < b->chromaAlignedHeight; ++y) {
            std::memset(b->chromaOrigin + y * cs, kGrey, aw);
        }
    }
}

Status CreateHalfPelCache(HalfPelCache* c, const PictureBuffer* b, uint32_t structure) {
    for (Mutex*& m : c->blockedLock) m = MutexCreate();
    for (Mutex*& m : c->planeLock) m = MutexCreate();
    bool ok = c->blockedLock[0] && c->blockedLock[1] && c->planeLock[0] && c->planeLock[1];
    MarkHalfPelCacheUnbuilt(c);
    c->lumaOrigin = b->lumaOrigin;
    const uint64_t w = b->alignedWidth;
    const uint64_t v = HasDoubledPlanes(structure) ? 2ull * b->alignedHeight : b->alignedHeight;
    // Sizes carry 64 extra samples in each direction: 1920x1088 without doubled planes gives 1984
    // * 1152 = 2285568 bytes for a plane, and 72 bands of 126976 bytes, 9142272 in total, for the
    // blocked store.
    const uint64_t planeBytes = (w + 64) * (v + 64);
    const uint64_t rowBytes = ((w >> 4) + 4) * 1024;
    const uint64_t blockedBytes = ((v >> 4) + 4) * rowBytes;
    ok = ok && planeBytes <= 0xFFFFFFFFu && blockedBytes <= 0xFFFFFFFFu;
    // Once a step fails, the remaining pointers become null instead of staying unset, so
    // FreeHalfPelCache can undo a partial result.
    for (uint8_t*& p : c->planes) {
        p = ok ? static_cast<uint8_t*>(MemCallocBlocks(static_cast<uint32_t>(planeBytes)))
               : nullptr;
        ok = ok && p;
    }
    c->blockedRowBytes = static_cast<uint32_t>(rowBytes);
    c->blocked =
        ok ? static_cast<uint8_t*>(MemCallocBlocks(static_cast<uint32_t>(blockedBytes))) : nullptr;
    c->blockedBandCount = static_cast<uint32_t>(v >> 4);
    c->blockedBandBuilt =
        ok && c->blocked
            ? static_cast<uint32_t*>(MemCalloc(sizeof(uint32_t) * (c->blockedBandCount + 1)))
            : nullptr;
    if (ok && c->blocked && c->blockedBandBuilt) return Status::kOk;
    FreeHalfPelCache(c);
    return Status::kNoMemory;
}

// Frees what the cache holds but not the record itself, and destroys its locks, so no thread may
// still be using it.
void FreeHalfPelCache(HalfPelCache* c) {
    for (uint8_t*& p : c->planes) {
        MemFree(p);
        p = nullptr;
    }
    MemFree(c->blocked);
    c->blocked = nullptr;
    MemFree(c->blockedBandBuilt);
    c->blockedBandBuilt = nullptr;
    c->blockedBandCount = 0;
    for (Mutex*& m : c->blockedLock) {
        MutexDestroy(m);
        m = nullptr;
    }
    for (Mutex*& m : c->planeLock) {
        MutexDestroy(m);
        m = nullptr;
    }
}

}  // namespace zx
