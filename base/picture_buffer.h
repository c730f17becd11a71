// Picture buffers: the padded 8-bit luma plane and interleaved CbCr plane of one picture, the
// clamp and block-offset tables the interpolation kernels use, and the storage of its
// half-sample caches.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace zx {

struct HalfPelCache;

// Picture structure codes.
enum PictureStructure : uint32_t {
    kStructureEncoder = 0,
    kStructureFrame = 1,
    kStructurePlaceholder = 2,
    kStructureFieldPair = 3,
    kStructureMbaff = 4,
};

constexpr bool HasDoubledPlanes(uint32_t structure) {
    return structure == kStructureFieldPair || structure == kStructureMbaff;
}

// Margins around the coded area: luma and chroma origins lie 40 rows and 32 bytes in.
inline constexpr uint32_t kPlaneMarginRows = 40;
inline constexpr uint32_t kPlaneMarginColumns = 32;
inline constexpr uint32_t kPlaneStridePadding = 64;
inline constexpr uint32_t kLumaExtraRows = 80;
inline constexpr uint32_t kChromaExtraRows = 64;
inline constexpr uint8_t kGrey = 128;

// The picture as packed 4:2:2 (Cb Y0 Cr Y1), written by deblocking fused with output: row 0 at
// base, pitch bytes from one row to the next, 2 bytes per luma sample.
struct PackedPlane {
    uint8_t* base;
    uint32_t bytes;
    uint32_t pitch;
};

struct PictureBuffer {
    uint8_t fieldView;         // addressed as one field of a field pair
    uint8_t fieldBaseHeights;  // the base heights describe one field
    uint8_t pairedSecond;      // shares its partner's planes
    uint8_t decoderOwned;
    uint8_t companion;
    uint8_t bottomField;
    uint8_t ownParity;
    // The picture's packed form is not in outputPlane yet: its draw packs it from the planes.
    // (In the byte before the first pointer, so that no other field moves.)
    uint8_t outputPending;
    uint8_t* buffer;  // both planes
    uint32_t bufferSize;
    uint8_t* lumaOrigin;  // sample (0,0) in the current view
    uint8_t* chromaOrigin;
    uint8_t* lumaHome;  // sample (0,0) as allocated
    uint8_t* chromaHome;
    uint32_t height;
    uint32_t alignedHeight;
    uint32_t baseHeight;
    uint32_t baseAlignedHeight;
    uint32_t chromaHeight;
    uint32_t chromaAlignedHeight;
    uint32_t baseChromaHeight;
    uint32_t baseChromaAlignedHeight;
    uint32_t width;
    uint32_t alignedWidth;
    uint32_t lumaStride;
    uint32_t chromaWidth;  // bytes of CbCr pairs in a visible row
    uint32_t chromaAlignedWidth;
    uint32_t chromaStride;
    PackedPlane outputPlane;        // owned; twice the luma plane's bytes
    HalfPelCache* halfPelCache[3];  // frame cache, then the two field caches of MBAFF pictures
    // Offsets from a macroblock's luma origin to its 4x4 blocks in luma4x4BlkIdx order, with the
    // frame pitch S and the field pitch 2S. 32-bit so that they stay exact for every stride.
    uint32_t blockOffsetFrame[16];
    uint32_t blockOffsetField[16];
    int32_t refLowBounds[4];
    int32_t refHighBounds[2][4];  // row 0 follows the current view, row 1 the allocation
    int32_t tapOffsets[6][21];
    uint16_t* columnTable;
    uint32_t* chromaRowTable;
    uint32_t chromaRowTableBytes;
    uint32_t* chromaFieldRowTable;
    uint32_t chromaFieldRowTableBytes;
};

// Bit fields of a columnTable entry: the low 13 bits are a macroblock column index.
inline constexpr uint16_t kColumnInside = 0x2000;
inline constexpr uint16_t kColumnEdge = 0x4000;
inline constexpr uint16_t kColumnMoreRight = 0x8000;
// Rows of clamping before and after the coded rows of a chroma row table.
inline constexpr uint32_t kChromaRowClampRows = 9;

// kNoMemory when an allocation fails (every pointer is then null), kParam for a zero size.
Status AllocPictureBuffer(uint32_t width, uint32_t height, PictureBuffer* buffer,
                          uint32_t structure);
// AllocPictureBuffer without the planes and the packed plane (buffer, outputPlane.base and the
// origins stay null): a record that shows another picture's planes (a frame's bottom-field
// companion) needs only the geometry. Free it with FreePictureBuffer.
Status AllocPictureGeometry(uint32_t width, uint32_t height, PictureBuffer* buffer,
                            uint32_t structure);
// Allocates the planes and the packed plane of a buffer made by AllocPictureGeometry, homes and
// origins at sample (0,0); nothing when they exist. kNoMemory leaves them null.
Status AllocPlaneStorage(PictureBuffer* buffer);
// Safe on a buffer whose allocation failed or never ran (pointers null).
void FreePictureBuffer(PictureBuffer* buffer);
// Rebuilds the column table and both chroma row tables for the current view. A view larger
// than the tables were allocated for is clamped to their capacity (the picture set-up refuses
// such views before it gets here).
void InitPictureClampTables(PictureBuffer* buffer, uint32_t chromaStride);
void InitTapOffsetTable(int32_t table[6][21], uint32_t stride);
// Grey between the visible and the aligned size; the margins are left alone.
void FillPictureBorders(PictureBuffer* buffer);

Status CreateHalfPelCache(HalfPelCache* cache, const PictureBuffer* buffer, uint32_t structure);
void FreeHalfPelCache(HalfPelCache* cache);

}  // namespace zx
