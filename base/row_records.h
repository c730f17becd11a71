// The row engine's macroblock record and per-thread work area, as far as the residual kernels
// read and write them: the record begins with the macroblock's levels and carries its coded
// block patterns and QP; the work area holds the slice's level convention, the chroma QP index
// offsets and the residual the kernels write.
#pragma once

#include <cstdint>

#include "base/coeff_layout.h"
#include "base/mb_types.h"

namespace zx {

struct LevelWeightSet;
struct Picture;
struct PictureBuffer;
struct RefView;

struct alignas(16) DecoderMbRecord {
    MbCoeffLevels coeffLevels;
    uint8_t lumaCbp;    // bits 0..3: 8x8 quadrants with coded luma
    uint8_t chromaCbp;  // 0 none, 1 DC, 2 DC and AC
    uint8_t qpY;
    // Read by the intra reconstruction.
    uint8_t mbType;  // mb_type within the intra class
    uint8_t intraChromaPredMode;
    // A skipped macroblock: no residual, whatever the coded block patterns hold.
    uint8_t skipped;
    // Read by the row pipeline's reconstruction: the macroblock class (MbKind) and
    // transform_size_8x8_flag.
    uint8_t mbKind;
    uint8_t transform8x8;
    uint32_t mbAddr;
    uint32_t mbX;
    uint32_t mbY;
    // Entries 0..15 the 4x4 blocks, 16..19 the 8x8 blocks, as in MbPredState.
    uint8_t prevIntraPredModeFlag[20];
    uint8_t remIntraPredMode[20];
    // The final motion of an inter macroblock, published by the row engine's motion-vector
    // reconstruction (the shape code in the first record).
    uint8_t rowPartitionCount;
    alignas(16) PartitionRecord rowPartitions[16];
};

struct alignas(16) MbRowWork {
    uint8_t weightedLevels;  // scaling matrices: the levels are dequantised with weights
    int8_t cbQpOffset;
    int8_t crQpOffset;
    uint8_t interWeights;  // the macroblock takes the inter lists of levelWeights
    // With weightedLevels: the weight sets by scan ([0] zig-zag, [1] field), or null when the
    // levels already carry their weights.
    const LevelWeightSet* levelWeights;
    alignas(16) int16_t lumaResidual[256];
    int16_t chromaResidual[128];  // directly after the luma part, as in MbResidual
    // Read by the intra reconstruction. The intra-mode blocks hold 16 4x4 mode bytes, 16 8x8
    // mode bytes and the 8x8 flag; a neighbour's pointer is null when it is not available.
    uint32_t widthInMbs;
    uint8_t fieldPicture;
    uint8_t bottomFieldMb;
    uint8_t decoderPicture;
    uint8_t mbaffSelector;
    uint8_t constrainedIntraPred;
    PictureBuffer* currentPictureView;
    const uint8_t* leftIntraModes;
    const uint8_t* topIntraModes;
    const uint8_t* topRightIntraModes;
    const uint8_t* topLeftIntraModes;
    uint8_t* currentIntraModes;
    // The picture's withheldIntra flag (null: not noted).
    uint8_t* withheldIntra;
    // Read by the inter drivers: the slice's reference lists (Picture pointers by reference
    // index) and the views made with them, in the addressing of the slice's pictures (null:
    // the drivers view the listed pictures themselves).
    Picture* const* refLists[2];
    const RefView* refViews[2];
};

}  // namespace zx
