// The fixed point patterns of the point-table motion searches and the per-slice-worker caches
// that keep, for the current macroblock, the SADs of every block of every table point and of
// every refinement ring already evaluated, one cache per list and reference index. Offsets are
// quarter samples (full-sample offsets times 4).
#pragma once

#include <cstdint>

#include "base/status.h"
#include "encoder/pred/planar_pred.h"

namespace zx {

namespace point_search {

// The whole-sample plane of the reference (and its clamp limits), or none when its half-sample
// cache cannot be made: the blocks are then predicted.
struct FullSamples {
    const uint8_t* origin = nullptr;
    uint32_t stride = 0;
    int32_t xLimit = 0, yLimit = 0;
    PlanarLumaPlanes planes{};  // the half-sample planes beside the full-sample one
};

}  // namespace point_search

// The encoder's table points: `pointCount` real points padded with (0, 0) to `paddedCount`, a
// multiple of 8. Shared read-only by every slice worker.
//
// The SADs of the points a search can visit (the first kMaxSearchPoints) are kept by position,
// not by table order: cell (row, column) of a square of `side` x `side` grid positions, rows
// `pitch` cells apart (a multiple of 8), holds the point at offset ((column - half) x step,
// (row - half) x step) full samples, with half = (side - 1) / 2. A row of cells is then a row of
// the reference, and the motion costs of a row differ only by the column's bits. `cellOfPoint`
// maps a table index to its cell; `pointOfCell` a cell to its table index (-1: no point).
struct SearchPointTables {
    uint32_t range;
    uint32_t pointCount;
    uint32_t paddedCount;
    int16_t* xOffsets;
    int16_t* yOffsets;
    uint32_t step;
    uint32_t side;
    uint32_t pitch;
    int32_t* cellOfPoint;
    int32_t* pointOfCell;
};

inline constexpr uint32_t kSadArrayCount = 41;
inline constexpr uint32_t kVisitedRings = 64;
inline constexpr uint32_t kSearchMemoSize = 20;
// The most table points one search visits: the per-list counts are 16-bit, and a larger table
// (a radius above 127) is searched over its first rings only.
inline constexpr uint32_t kMaxSearchPoints = 65535;

struct VisitedRing {
    uint32_t centre;
    uint8_t step;
};

struct SearchMemoEntry {
    uint32_t key;  // shapeIndex low 16 bits, width and height bytes high
    uint32_t predictor;
    uint32_t cost;
    uint32_t vector;
};

// The caches of one list and reference index. Array a of sadArray holds one SAD per cell of the
// tables' square (the cell of each table point) of block a: 0 the 16x16; 1, 2 the 16x8; 3, 4 the
// 8x16; 5..8 the 8x8; 9..16 the 8x4; 17..24 the 4x8; 25..40 the 4x4 (block j's at 25 + 4j..28 +
// 4j). ringCells[i][a] holds the eight SADs of block a at the points of visited ring i.
struct ReferenceSearchEntry {
    // The macroblock's state, cleared by ResetReferenceSearchBuffers: kept together so that a
    // reset writes one cache line per entry. `lazy` is the fill on demand below; `planesKnown`
    // says `samples` holds the reference's planes, looked up once per macroblock.
    uint32_t filled;
    uint32_t lazy;
    uint32_t memoCount;
    uint32_t visitedCount;
    uint32_t planesKnown;
    uint32_t pointCount;
    uint32_t paddedCount;
    uint16_t* sadBlock;
    uint16_t* sadArray[kSadArrayCount];
    // The least SAD of each row of the square by array ([row][array]; with the sub-8x8 arrays
    // a bound below it for those between 16x16 and 4x4), made with a fill of whole rings: a row
    // whose least SAD and least motion cost exceed a cost already found is not priced.
    uint16_t* rowSadMin;
    // The fill on demand of a square of rings whose blocks lie in place in the full-sample plane
    // (lazy): every cell's SADs are bounded below from 4x4 block sums (boundArray, rowBoundMin
    // as rowSadMin), and a group of eight cells of a row gets its SADs when a search cannot
    // pass it by on its bounds (groupFilled, one flag per group).
    uint16_t* boundBlock;
    uint16_t* boundArray[kSadArrayCount];
    uint16_t* rowBoundMin;
    uint16_t* sumWindow;
    uint32_t sumPitch;
    uint8_t* groupFilled;
    const uint8_t* lazyBlock;  // the block of the square's first cell (its first row and column)
    uint32_t lazyStride;
    uint32_t lazyFirst;  // first row and column of the square's cells
    uint32_t lazyCols;   // its side
    uint32_t lazyArrays;
    VisitedRing visited[kVisitedRings];
    uint16_t* ringBlock;
    uint16_t* ringCells[kVisitedRings][kSadArrayCount];
    const int16_t* xOffsets;
    const int16_t* yOffsets;
    const SearchPointTables* tables;
    SearchMemoEntry memo[kSearchMemoSize];
    point_search::FullSamples samples;
};

// One list's caches: an entry per reference index.
struct ReferenceSearchBuffers {
    ReferenceSearchEntry entry[32];
    // Entries [0, touched) may hold state since the last reset; the rest are clear.
    uint32_t touched;
};

// Modes 0 and 2 to 5 build their points (range1 is option "-25" for mode 0, range2 option
// "-26" for the others; step 2 in modes 3 and 4); every other mode gets no points. kNoMemory
// when a table cannot be allocated (nothing is then kept).
Status BuildSearchPointTables(uint32_t searchMode, uint32_t range1, uint32_t range2,
                              SearchPointTables* out);
void FreeSearchPointTables(SearchPointTables* tables);
// The offsets of the ring construction out to distance `range` by `step` (full samples, not
// scaled): (0, 0), then each ring's top and bottom rows without corners, then its columns.
// Returns the number of points written; `out` holds room for them (null only counts).
uint32_t FillRingPoints(uint32_t range, uint32_t step, int16_t* xs, int16_t* ys);

// The largest square side filled on demand: a larger table is filled whole.
inline constexpr uint32_t kLazyFillMaxSide = 129;

// Both lists' caches of one slice worker; kNoMemory frees what was made. An entry's SAD and ring
// blocks are made by EnsureReferenceSearchEntryBlocks when its reference is first searched (a
// radius of 2047 asks for 1.4 GB per entry, and most entries are never used).
Status AllocReferenceSearchBuffers(ReferenceSearchBuffers** list0, ReferenceSearchBuffers** list1,
                                   uint32_t searchMode, const SearchPointTables* tables);
Status EnsureReferenceSearchEntryBlocks(ReferenceSearchEntry* e);
// At the start of every inter macroblock: every entry empty (those searched since the last
// reset are cleared, the rest already are).
void ResetReferenceSearchBuffers(ReferenceSearchBuffers* list0, ReferenceSearchBuffers* list1);
void FreeReferenceSearchBuffers(ReferenceSearchBuffers** list0, ReferenceSearchBuffers** list1,
                                uint32_t searchMode);

}  // namespace zx
