// In-loop deblocking filter (H.264 clause 8.7): the loop-filter context with its per-macroblock
// inputs and status bytes, boundary strengths, the luma and chroma edge kernels, the row drivers
// (with the fused conversion to packed 4:2:2) and the row claiming shared by several threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/block_pool.h"
#include "base/mb_types.h"
#include "base/output_convert.h"
#include "base/picture_buffer.h"
#include "base/simd.h"
#include "base/thread.h"

namespace zx {

// Per-macroblock progress values of LoopFilterContext::mbStatus.
enum : uint8_t {
    kMbNotReconstructed = 0,
    kMbReconstructed = 10,
    kMbStrengthClaimed = 11,
    kMbStrengthDone = 20,
    kMbFilterClaimed = 21,
    kMbFiltered = 30,
};

// Flags in the strength entries. bS itself is in bits 0..2.
inline constexpr uint8_t kEdgeOff = 0x20;       // first entry of an edge: edge not filtered
inline constexpr uint8_t kDirectionOff = 0x40;  // entry 0 / 16: no edge of that direction
inline constexpr uint8_t kMbOff = 0x80;         // entry 0: macroblock not filtered at all

// Entries 0..15 vertical edges (4 per edge, top to bottom), 16..31 horizontal edges (4 per edge,
// left to right), 32..39 the second strengths of mixed MBAFF edges.
struct alignas(16) MbEdgeStrength {
    uint8_t entry[48];
};
static_assert(sizeof(MbEdgeStrength) == 48);

struct SliceFilterInfo {
    uint32_t decoderSum;  // owned by the decoder
    uint32_t decoderCount;
    uint8_t sliceType;
    uint8_t disableIdc;
    int8_t filterOffsetA;  // 2 x slice_alpha_c0_offset_div2
    int8_t filterOffsetB;  // 2 x slice_beta_offset_div2
};

inline constexpr uint32_t kSliceInfoInitialCapacity = 64;
inline constexpr uint32_t kRetiredSliceTables = 16;

// The owner allocates the record zero-filled and frees it after LoopFilterDestroy.
struct LoopFilterContext {
    // The record covering each 4x4 luma block (mbRows x mbCols macroblocks).
    BlockMotionGrid blockMotion;
    uint32_t mbRows;
    uint32_t mbCols;
    uint32_t mbCount;
    uint32_t* nonzeroMask;
    SliceFilterInfo* sliceInfo;
    uint32_t sliceInfoCapacity;
    Mutex* sliceInfoMutex;
    uint16_t* mbSliceIndex;
    PictureBuffer* picture;
    uint8_t* mbQpY;
    uint8_t* mbQpCb;
    uint8_t* mbQpCr;
    uint8_t* mbTransform8x8;
    uint8_t* mbFieldMode;  // 0 no MBAFF; 1 frame, 2 field macroblock of an MBAFF picture
    MbEdgeStrength* edgeStrength;
    Mutex* statusMutex;
    uint8_t* mbStatus;
    uint8_t* outputBase;
    int32_t outputStride;
    uint32_t fieldPicture;
    uint32_t cropLeft;
    uint32_t cropRight;
    uint32_t cropTop;
    uint32_t cropBottom;
    uint32_t frameMbsOnly;
    uint32_t monochrome;  // crop units of half the rows
    uint32_t referencePicture;
    uint8_t outputFused;
    // Picture decoding points the output target at the decoded picture's own packed plane.
    uint8_t ownPlane;
    uint8_t forceIntraStrength;
    uint8_t outputDither;
    uint8_t* rowScratch;
    uint8_t* outputTable;
    ConvertPacked422Fn outputConverter;
    ConvertPacked422LutFn outputConverterLut;
    uint32_t skipQpThreshold;
    // Macroblocks the per-macroblock arrays were allocated for: the worker never takes more
    // rows from a picture than fit.
    uint32_t mbCapacity;
    // Slice tables replaced by larger ones, kept until LoopFilterDestroy because passes on other
    // threads may still read them (each growth at least doubles the table).
    SliceFilterInfo* retiredSliceInfo[kRetiredSliceTables];
    uint32_t retiredSliceInfoCount;
};

// Thresholds of one chroma edge slot (ComputeChromaThresholds); alpha and beta bytes are Cb, Cr,
// Cb, Cr; tcPair[bS] holds tc0 + 1 of Cb in its low byte and of Cr in its high byte (bS 1..3).
struct ChromaThresholdRecord {
    uint32_t indexACb;
    uint8_t alpha[4];
    uint8_t beta[4];
    uint32_t indexACr;
    uint16_t tcPair[4];
};

struct alignas(16) ChromaThresholdCache {
    ChromaThresholdRecord record[8];
    uint32_t keyCb;
    uint32_t keyCr;
};

inline constexpr uint32_t kChromaCacheInvalid = 0xFFFFFFFFu;
inline constexpr uint32_t kMaxSseSliceIndex = 16384;
inline constexpr uint32_t kLumaScratchBytes = 320;

// Threshold tables (H.264 Tables 8-16 and 8-17), indices 52..63 repeat index 51.
extern const uint8_t FilterAlphaTable[64];
extern const uint8_t FilterBetaTable[64];
extern const uint8_t FilterTc0Table[64][4];  // column 0 is bS 0
// Per slice_type 0..9: bit 0 I, 1 P, 2 B, 3 SI, 4 SP, 5 intra-only, 6 inter, 7 no list 1.
extern const uint8_t SliceTypeFlags[10];

// ---- Context and macroblock inputs ----

// kNoMemory (after freeing what was allocated) when an array cannot be allocated.
Status LoopFilterCreate(LoopFilterContext* ctx, uint32_t mbCols, uint32_t mbRows);
// Safe on a context whose creation failed. The record itself stays with the owner.
void LoopFilterDestroy(LoopFilterContext* ctx);
void LoopFilterClearMasks(LoopFilterContext* ctx);
// counts: one coefficient count per 4x4 luma block in luma4x4BlkIdx order, 16-byte aligned.
void BuildNonzeroMaskSse2(LoopFilterContext* ctx, uint32_t mbX, uint32_t mbY,
                          const uint8_t counts[16]);
void BuildNonzeroMaskC(LoopFilterContext* ctx, uint32_t mbX, uint32_t mbY,
                       const uint8_t counts[16]);
using BuildNonzeroMaskFn = void (*)(LoopFilterContext* ctx, uint32_t mbX, uint32_t mbY,
                                    const uint8_t counts[16]);
inline constexpr KernelPair<BuildNonzeroMaskFn> kBuildNonzeroMaskPair{
    "BuildNonzeroMask", BuildNonzeroMaskC, BuildNonzeroMaskSse2};
// kParam when sliceIndex cannot have a record (it is not below the context's macroblock
// capacity), kNoMemory when the table cannot grow; the table is unchanged then.
Status StoreSliceFilterInfo(LoopFilterContext* ctx, uint32_t sliceIndex, uint8_t sliceType,
                            uint8_t disableIdc, int32_t alphaOffsetDiv2, int32_t betaOffsetDiv2);

// ---- Boundary strength ----

// Records of rows rowFirst..rowEnd-1, columns colFirst..colEnd-1; field picture by fieldPicture.
void ComputeBoundaryStrengthSse2(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t colFirst,
                                 uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd);
void ComputeBoundaryStrengthFastSse2(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t colFirst,
                                     uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd);
// Frame forms: fieldPicture taken as 0.
void ComputeBoundaryStrengthFrameSse2(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t colFirst,
                                      uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd);
void ComputeBoundaryStrengthFrameFastSse2(LoopFilterContext* ctx, MbArenaSet* motion,
                                          uint32_t colFirst, uint32_t colEnd, uint32_t rowFirst,
                                          uint32_t rowEnd);
// Plain forms over whole rows; return 0.
int32_t ComputeBoundaryStrengthC(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t rowFirst,
                                 uint32_t rowEnd);
int32_t ComputeBoundaryStrengthFrameC(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t rowFirst,
                                      uint32_t rowEnd);
// Plain form over a column range (the encoder's per-slice deblocking).
void ComputeBoundaryStrengthRangeC(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t colFirst,
                                   uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd,
                                   bool frameForm);
// MBAFF pictures, whole pair rows; returns 0.
int32_t ComputeBoundaryStrengthMbaffC(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t rowFirst,
                                      uint32_t rowEnd);
// The same strengths, the motion tests in 16-bit lanes.
int32_t ComputeBoundaryStrengthMbaffSse2(LoopFilterContext* ctx, MbArenaSet* motion,
                                         uint32_t rowFirst, uint32_t rowEnd);
using StrengthMbaffFn = int32_t (*)(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t rowFirst,
                                    uint32_t rowEnd);
inline constexpr KernelPair<StrengthMbaffFn> kComputeBoundaryStrengthMbaffPair{
    "ComputeBoundaryStrengthMbaff", ComputeBoundaryStrengthMbaffC,
    ComputeBoundaryStrengthMbaffSse2};
// Motion part of a strength when both partitions use the same two reference pictures: 0 or 1.
uint32_t EdgeStrengthFromMotion(const PartitionRecord* q, const PartitionRecord* p, int32_t limitY,
                                uint32_t fieldMb, uint32_t mixedEdge);

// ---- Edge kernels ----

// src: the macroblock's samples; dst: where the filtered macroblock goes (the neighbours above
// and to the left are read there). src == dst filters in place.
void FilterLumaMbC(LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t mbX, uint32_t mbY,
                   uint32_t stride, const MbEdgeStrength* rec, uint32_t topMixed,
                   uint32_t leftMixed);
// Frame and field pictures; src, dst and stride multiples of 16; scratch 320 bytes, 16-aligned.
int32_t FilterLumaMbSse2(LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t mbX,
                         uint32_t mbY, uint32_t stride, const MbEdgeStrength* rec,
                         uint8_t* scratch);
// Macroblocks of MBAFF pictures (field macroblocks at twice the picture pitch; topMixed and
// leftMixed as FilterMbaffPairRow derives them), the same samples as FilterLumaMbC; src, dst
// and stride multiples of 16.
void FilterLumaMbMbaffSse2(LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t mbX,
                           uint32_t mbY, uint32_t stride, const MbEdgeStrength* rec,
                           uint32_t topMixed, uint32_t leftMixed);
using FilterMbaffMbFn = void (*)(LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t mbX,
                                 uint32_t mbY, uint32_t stride, const MbEdgeStrength* rec,
                                 uint32_t topMixed, uint32_t leftMixed);
inline constexpr KernelPair<FilterMbaffMbFn> kFilterLumaMbMbaffPair{
    "FilterLumaMbMbaff", FilterLumaMbC, FilterLumaMbMbaffSse2};
// One line across an edge: q0..q3 at q0 + 0..3 step, p0..p3 at q0 - 1..4 step.
void FilterLumaEdge(uint8_t* q0, int32_t step, uint32_t bS, uint32_t alpha, uint32_t beta,
                    uint32_t tc0);

void FilterChromaMbC(LoopFilterContext* ctx, const uint8_t* source, uint8_t* destination,
                     uint32_t mbX, uint32_t mbY, uint32_t stride, const MbEdgeStrength* record,
                     uint32_t topMixed, uint32_t leftMixed);
// As FilterLumaMbMbaffSse2, for the interleaved chroma plane; the same samples as
// FilterChromaMbC.
void FilterChromaMbMbaffSse2(LoopFilterContext* ctx, const uint8_t* source, uint8_t* destination,
                             uint32_t mbX, uint32_t mbY, uint32_t stride,
                             const MbEdgeStrength* record, uint32_t topMixed, uint32_t leftMixed);
using FilterChromaMbaffMbFn = void (*)(LoopFilterContext* ctx, const uint8_t* source,
                                       uint8_t* destination, uint32_t mbX, uint32_t mbY,
                                       uint32_t stride, const MbEdgeStrength* record,
                                       uint32_t topMixed, uint32_t leftMixed);
inline constexpr KernelPair<FilterChromaMbaffMbFn> kFilterChromaMbMbaffPair{
    "FilterChromaMbMbaff", FilterChromaMbC, FilterChromaMbMbaffSse2};
// -1 (nothing touched) when the macroblock's slice index is 16384 or more; the cache is left
// untouched (the thresholds are built per macroblock).
int32_t FilterChromaMbSse2(LoopFilterContext* ctx, const uint8_t* source, uint8_t* destination,
                           uint32_t mbX, uint32_t mbY, uint32_t stride,
                           const MbEdgeStrength* record, ChromaThresholdCache* cache);
// One interleaved line across an edge for Cb (at q0, step 2s apart) and Cr (q0 + s).
void FilterChromaEdge(uint8_t* q0, int32_t step, uint32_t bS, uint8_t alphaCb, uint8_t betaCb,
                      uint8_t tc0Cb, uint8_t alphaCr, uint8_t betaCr, uint8_t tc0Cr);
int32_t ComputeChromaThresholds(LoopFilterContext* ctx, uint32_t sliceIndex,
                                ChromaThresholdCache* cache, uint32_t qpCb, uint32_t leftAvgCb,
                                uint32_t topAvgCb, uint32_t qpCr, uint32_t leftAvgCr,
                                uint32_t topAvgCr);

// ---- Row drivers ----

int32_t DeblockLumaRows(LoopFilterContext* ctx, uint32_t lumaStride, uint32_t colFirst,
                        uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd);
int32_t DeblockLumaRowsFast(LoopFilterContext* ctx, uint32_t lumaStride, uint32_t colFirst,
                            uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd);
int32_t DeblockChromaRows(LoopFilterContext* ctx, uint32_t chromaStride, uint32_t colFirst,
                          uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd);
int32_t DeblockChromaRowsFast(LoopFilterContext* ctx, uint32_t chromaStride, uint32_t colFirst,
                              uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd);
int32_t DeblockRowsWithOutputC(LoopFilterContext* ctx, uint32_t colFirst, uint32_t colEnd,
                               uint32_t rowFirst, uint32_t rowEnd, uint32_t mbRows);
int32_t DeblockRowsWithOutputSse2(LoopFilterContext* ctx, uint32_t colFirst, uint32_t colEnd,
                                  uint32_t rowFirst, uint32_t rowEnd, uint32_t mbRows);
int32_t DeblockRowsSse2(LoopFilterContext* ctx, uint8_t* luma, uint32_t lumaStride, uint8_t* chroma,
                        uint32_t chromaStride, uint32_t colFirst, uint32_t colEnd,
                        uint32_t rowFirst, uint32_t rowEnd, uint8_t* dest, uint32_t destStride,
                        uint32_t mbRows);
int32_t DeblockRowsFastSse2(LoopFilterContext* ctx, uint8_t* luma, uint32_t lumaStride,
                            uint8_t* chroma, uint32_t chromaStride, uint32_t colFirst,
                            uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd, uint8_t* dest,
                            uint32_t destStride, uint32_t mbRows);
// Filters one MBAFF pair row (rows pairTop and pairTop + 1, columns [colFirst, colEnd)) in
// place: luma of every macroblock, and chroma when withChroma is set. The plain form runs the
// plain kernels plane by plane; the SSE2 form the same samples macroblock by macroblock.
void FilterMbaffPairRowPlain(LoopFilterContext* ctx, uint32_t colFirst, uint32_t colEnd,
                             uint32_t pairTop, bool withChroma);
void FilterMbaffPairRowSse2(LoopFilterContext* ctx, uint32_t colFirst, uint32_t colEnd,
                            uint32_t pairTop, bool withChroma);
using FilterMbaffPairRowFn = void (*)(LoopFilterContext* ctx, uint32_t colFirst, uint32_t colEnd,
                                      uint32_t pairTop, bool withChroma);
inline constexpr KernelPair<FilterMbaffPairRowFn> kFilterMbaffPairRowPair{
    "FilterMbaffPairRow", FilterMbaffPairRowPlain, FilterMbaffPairRowSse2};
int32_t DeblockRowsMbaffC(LoopFilterContext* ctx, uint8_t* luma, uint32_t lumaStride,
                          uint8_t* chroma, uint32_t chromaStride, uint32_t colFirst,
                          uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd, uint8_t* dest,
                          uint32_t destStride, uint32_t mbRows);

// Bytes of the row band of the fused-output drivers in band mode: four luma and two chroma
// rows above one macroblock row, room for field addressing (doubled pitches) included.
uint32_t DeblockBandBytes(const PictureBuffer* picture);

// Deblocking deferred to output (fused output with forced intra strengths): rows [rowFirst,
// rowEnd), which come in order from row 0, are filtered in the band and written into the
// output target only; the picture's planes keep the unfiltered samples its stream predicts
// from. 0 and nothing written without an output target; -108 without memory for the band.
int32_t DeblockRowsIntoOutput(LoopFilterContext* ctx, uint32_t rowFirst, uint32_t rowEnd);
// Whether the context's fused output is deblocking deferred to output.
inline bool DeblocksIntoOutput(const LoopFilterContext* ctx) {
    return ctx->outputFused && ctx->forceIntraStrength;
}

// ---- Row claiming ----

int32_t LoopFilterWorker(LoopFilterContext* ctx, PictureBuffer* picture, MbArenaSet* motion,
                         int32_t alphaMode, uint32_t auxPicture);
// -1 when afterwards some macroblock is not filtered; clears the masks in every case.
int32_t LoopFilterFinishPicture(LoopFilterContext* ctx, PictureBuffer* picture, MbArenaSet* motion,
                                int32_t alphaMode, uint32_t auxPicture);
// Worker-pool job: argsAddress is the address of uintptr_t args[4] with args[1] the context,
// args[2] the PictureBuffer and args[3] the MbArenaSet; the result is also stored in args[0].
uint32_t LoopFilterThreadEntry(uintptr_t argsAddress);
// Marks the slice reconstructed (the caller must not mark it first: the mark would set back rows
// filtered meanwhile) and takes a share of the picture's deblocking; the thread that
// completes the picture clears the masks and resets every status to 0 for the next picture.
// A picture abandoned before completion needs LoopFilterResetStatus before the next one.
int32_t DeblockSliceRows(LoopFilterContext* ctx, PictureBuffer* picture, MbArenaSet* motion,
                         uint32_t firstMb, uint32_t sliceMbCount, int32_t alphaMode,
                         uint32_t auxPicture);

// The picture and its macroblock rows (as many as the arrays hold; no macroblocks when noRows)
// under statusMutex, each field written only when it changes.
void LoopFilterTakePictureGeometry(LoopFilterContext* ctx, PictureBuffer* picture, bool noRows);
// Every status back to 0 (not reconstructed) under statusMutex, when a picture starts.
void LoopFilterResetStatus(LoopFilterContext* ctx);

}  // namespace zx
