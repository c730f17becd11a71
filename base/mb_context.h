// Per-macroblock context records kept in row buffers, the slice's macroblock working context,
// and the derivation of a macroblock's neighbours (H.264 6.4.9, and 6.4.10 / Table 6-4 at the
// macroblock-pair level for MBAFF frames).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/mb_types.h"

namespace zx {

struct MbPredState;
struct CabacDecoder;
struct Picture;
struct MbCoeffLevels;
struct RefView;
struct RefListMarking;
struct OutsideMotion;

// The part of a record from `skipped` on. The CABAC decoder writes it for the current
// macroblock and reads it from the neighbours; the other parsers and the encoder fill the
// class, type and coded block pattern too.
struct MbCabacFields {
    uint8_t skipped;
    uint8_t mbClass;  // MbClass; 255 after a reset
    uint8_t mbType;
    uint8_t intraChromaPredMode;
    uint8_t lumaCbp;
    uint8_t chromaCbp;
    uint8_t partCount;
    uint8_t partPred[16];
    uint8_t transformSize8x8;
    uint8_t fieldMb;        // mb_field_decoding_flag
    uint8_t reserved0[7];   // explicit, so that whole-record copies and compares see no padding
    uint64_t cbfMask;       // coded_block_flag per block
    uint32_t mvd[2][16];    // per partition, x low 16 bits, y high 16 bits
    uint8_t refIdx[2][16];  // per partition; kRefIdxUnused when absent
    PartitionRecord* cabacMotion;  // CABAC slices: a second copy of `motion`
    int32_t mbQpDelta;
    uint8_t reserved1[4];
};
static_assert(std::has_unique_object_representations_v<MbCabacFields>);

struct MacroblockContextRecord {
    uint8_t intraModes[16];  // Intra 4x4 mode per 4x4 block; 0x22 after a reset
    uint8_t intraModes2[16];
    uint8_t blockCounts[24];  // entropy coders' per-block bytes, luma in luma4x4BlkIdx order
    PartitionRecord* motion;  // the list being built, or the stored list after the commit
    MbCabacFields cabac;
};
static_assert(std::has_unique_object_representations_v<MacroblockContextRecord>);

inline constexpr uint8_t kIntraModeResetByte = 0x22;

// Neighbour links of the current macroblock; null where not available.
struct SliceMbContextNeighbours {
    MacroblockContextRecord* left;           // A
    MacroblockContextRecord* top;            // B
    MacroblockContextRecord* topRight;       // C
    MacroblockContextRecord* topLeft;        // D
    MacroblockContextRecord* previous;       // CurrMbAddr - 1
    MacroblockContextRecord* leftPairOther;  // MBAFF: the other macroblock of the left pair
};

// Scaling-list weights in coded scan order, the set of one scan (zig-zag or field): 4x4 lists
// intra Y, Cb, Cr, inter Y, Cb, Cr, then 8x8 intra, inter. Flat lists hold 16.
struct LevelWeightSet {
    uint8_t w4x4[6][16];
    uint8_t w8x8[2][64];
};

// The slice's macroblock working context: the fields the macroblock records, the neighbour
// derivation, the partition set-up and the statistics use.
struct SliceMbContext {
    uint32_t mbX;
    uint32_t mbY;       // MBAFF field macroblock: the even row of its pair
    uint32_t mbYMbaff;  // MBAFF frames: the row the motion commit uses
    uint32_t mbAddr;    // CurrMbAddr; bit 0 marks the bottom macroblock of an MBAFF pair
    uint32_t widthMbs;
    uint8_t sliceType;
    uint8_t fieldPic;
    uint8_t bottomField;        // bottom macroblock of a field pair of an MBAFF frame
    uint8_t fieldMode;          // 0 outside MBAFF / not yet known, 1 frame pair, 2 field pair
    uint8_t inferredFieldMode;  // 1 frame, 2 field, while fieldMode is 0
    uint8_t transform8x8Mode;
    uint8_t mbaffFrame;
    uint8_t entropyCodingMode;
    uint8_t cabac;
    uint8_t cabacNoReset;
    MbInfo* mbInfo;
    MbPredState* predState;
    MbCoeffLevels* coeffLevels;
    SliceMbContextNeighbours nb;
    MacroblockContextRecord* curRecord;
    // Scaling matrices are in use: the residual kernels dequantise the coded levels with
    // levelWeights (the parsers store the levels as coded).
    uint8_t weightedLevels;
    // Motion commit: the picture being coded, the loop-filter context's grid of the records
    // covering each 4x4 block (rows of widthMbs macroblocks) and the slice's reference-index map
    // (33 picture ids for list 0, then 33 for list 1).
    Picture* picture;
    // The record sharing the picture's storage as the picture start linked it: a frame's
    // companion (its bottom field's view) or a second field's first field. Slice decoders read
    // this, never the picture's partner link, which the picture store's thread may change while
    // they run.
    Picture* storagePartner;
    const BlockMotionGrid* deblockGrid;
    const uint8_t* refIdxMap;
    // Scaling-list weights that go with weightedLevels: [0] zig-zag order, [1] field-scan
    // order (field pictures and field macroblocks).
    LevelWeightSet levelWeights[2];
    // The macroblock's residual (MbResidual: luma, chroma, then a block that stays zero).
    int16_t* residual;
    // Decoder: the slice's general-path CABAC engine (CABAC slices of MBAFF frames).
    CabacDecoder* cabacDecoder;
    // Reference lists by reference index (34 slots each; frames in MBAFF pictures).
    Picture** refList0;
    Picture** refList1;
    // Views of the list entries as the SSE2 inter drivers read them (kRefListEntries each),
    // made with the lists; null where the slice set-up makes none (the drivers then view the
    // pictures themselves).
    const RefView* refViews[2];
    // Decoder motion-vector reconstruction, set per slice: the current picture's order count,
    // the active list sizes, the picture-id maps of the reference-index map (41 entries each,
    // ids 0..40) and the co-located picture of direct prediction.
    int32_t currentPoc;
    uint8_t colStructure;  // 0 coded alike, 1 field over a frame-coded, 2 frame over field-coded
    uint32_t refCount0;
    uint32_t refCount1;
    const uint8_t* picIdToRef0;
    Picture* const* picIdToPicture;
    const uint8_t* picIdToRef0Frame;
    const uint8_t* picIdToRef0Partner;
    Picture* colPicture;
    // The list entries' marking as the slice set-up took it (base/ref_marking.h); null where
    // the pictures' own fields are read.
    const RefListMarking* refMarking;
    const PartitionRecord* colMotion;  // co-located macroblock of the last direct partition
    // Encoder: the slice start sets the middle word to kSliceStartMark and its neighbours to 0.
    uint32_t sliceStartWords[3];
    // Encoder: the neighbours' motion taken once for the macroblock being decided; null
    // outside that decision (the neighbours are then read from their records).
    const OutsideMotion* outsideMotion;
};

inline constexpr uint32_t kSliceStartMark = 9999999;

// Neighbours of a macroblock of a picture that is not an MBAFF frame, then the reset of the
// current record.
void SetMbNeighbours(uint32_t sliceFirst, MacroblockContextRecord* aboveRow,
                     MacroblockContextRecord* curRow, SliceMbContext* ctx);
// MBAFF frames; rows hold 2 * widthMbs records, r = 2 * pair column + bottom.
void SetMbNeighboursMbaff(uint32_t sliceFirst, MacroblockContextRecord* aboveRow,
                          MacroblockContextRecord* curRow, SliceMbContext* ctx, uint32_t r);
// The encoder's single row of widthMbs + 1 records; record widthMbs is the saved top-left.
void SetEncoderMbNeighbours(uint32_t sliceFirst, MacroblockContextRecord* row, SliceMbContext* ctx);
// Fast slice loops: scratch[0..3] = left, top, top-right, top-left, of which only `motion` is
// set, from the motionGrid of ctx->picture.
void LinkNeighbourContexts(uint32_t sliceFirst, MacroblockContextRecord scratch[4],
                           SliceMbContext* ctx);
// out[1] = the CABAC part of records[index] when macroblock mbAddr lies at least two
// macroblock rows (one pair row) before the current one, else null. out[0] is not touched.
void LinkUpperMbMotionInfo(uint32_t mbAddr, MacroblockContextRecord* records,
                           const SliceMbContext* ctx, uint32_t index, MbCabacFields* out[2]);

void ResetMbContextRecord(int resetMotion, MacroblockContextRecord* rec);
void ResetMbContextRecords(uint32_t count, MacroblockContextRecord* first);
void ResetMbMotionFields(MbCabacFields* fields);
void ResetMbMotionToIntra(MacroblockContextRecord* rec);
// Encoder slice start: widthMbs set, the per-slice links and mode bytes cleared, the scaling
// weights flat (16).
void ResetSliceMbContext(uint32_t ignored, uint32_t widthMbs, SliceMbContext* ctx);
void SetMbContextPointers(MbInfo* info, MbPredState* pred, MacroblockContextRecord* rec,
                          MbCoeffLevels* coeffLevels, SliceMbContext* ctx);

}  // namespace zx
