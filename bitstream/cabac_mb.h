// CABAC macroblock decoding on the general path (the CABAC slices of MBAFF frames): the
// macroblock layer with the binarisations of H.264 clause 9.3.2 and the context selection of
// 9.3.3.1.1 including the MBAFF neighbour rules, on the CabacDecoder engine.
#pragma once

#include <cstdint>

#include "base/coeff_layout.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/status.h"
#include "bitstream/bit_reader.h"
#include "bitstream/cabac_decoder.h"

namespace zx {

// Neighbour set of the current macroblock: A left, B upper, C current, A' the other macroblock
// of the left pair, P the previous macroblock in decoding order (null: not available).
struct CabacNeighbours {
    MacroblockContextRecord* a;
    MacroblockContextRecord* b;
    MacroblockContextRecord* c;
    MacroblockContextRecord* a2;
    MacroblockContextRecord* p;
};

// The macroblock layer of one coded macroblock. The slice context's CabacDecoder is bound to
// reader; frameFlag is 1 for frame pictures.
Status CabacDecodeMacroblock(BitReader* reader, uint32_t frameFlag, uint32_t alphaMode,
                             uint32_t auxFlag, SliceMbContext* ctx);

// Residual of the macroblock (clause 7.3.5.3 with residual_block_cabac). fieldMb is 1 for a
// field macroblock of an MBAFF pair.
void CabacDecodeResidual(CabacDecoder* d, const CabacNeighbours& nb, uint32_t frameFlag,
                         uint32_t fieldMb, uint8_t* blockCounts, MbCoeffLevels* levels,
                         uint32_t transform8x8, const SliceMbContext* ctx);
// Block categories of the residual decoders (the standard's ctxBlockCat in brackets): 0 Intra
// 16x16 DC (0), 1 Intra 16x16 AC (1), 2 luma 8x8 (5), 5 luma 4x4 (2), 6 chroma DC (3),
// 7 chroma AC (4).
enum CabacBlockCategory : int {
    kCatLumaDc = 0,
    kCatLumaAc = 1,
    kCatLuma8x8 = 2,
    kCatLuma4x4 = 5,
    kCatChromaDc = 6,
    kCatChromaAc = 7,
};
// Bit of a block in the coded_block_flag mask of a macroblock record: 0 luma DC, 1..16 luma
// blocks (x, y), 17..18 chroma DC, 19..26 chroma AC blocks (x, y) of each component.
constexpr int CodedFlagMaskBit(int category, int iCbCr, int x, int y) {
    switch (category) {
        case kCatLumaDc:
            return 0;
        case kCatChromaDc:
            return 17 + iCbCr;
        case kCatChromaAc:
            return 19 + 4 * iCbCr + x + 2 * y;
        default:
            return 1 + x + 4 * y;
    }
}
// One block at (x, y) (4x4 or chroma 4x4 units) into levels at the block's first element, as
// coded (the dequantisation applies the scaling-list weights). Returns the number of levels.
int CabacDecodeResidualBlock(CabacDecoder* d, const CabacNeighbours& nb, int category, int iCbCr,
                             uint32_t isIntra, int x, int y, uint32_t frameFlag, uint32_t fieldMb,
                             int16_t* levels, uint32_t bottom, const SliceMbContext* ctx);
uint32_t CabacDecodeCodedBlockFlag(CabacDecoder* d, const CabacNeighbours& nb, int category,
                                   int iCbCr, uint32_t isIntra, int x, int y,
                                   const SliceMbContext* ctx);
int CabacDecodeResidualBlock8x8(CabacDecoder* d, const CabacNeighbours& nb, uint32_t isIntra, int x,
                                int y, uint32_t frameFlag, uint32_t fieldMb, int16_t* levels);

uint32_t CabacDecodeMbSkipFlag(CabacDecoder* d, const CabacNeighbours& nb, int32_t sliceType,
                               uint32_t* skip);
uint32_t CabacDecodeMbFieldFlag(CabacDecoder* d, const CabacNeighbours& nb, uint32_t* flag);
uint32_t CabacDecodeEndOfSlice(CabacDecoder* d);

}  // namespace zx
