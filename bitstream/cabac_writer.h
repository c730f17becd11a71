// CABAC syntax-element writers of the encoder (binarisations of H.264 clause 9.3.2, context
// selection of 9.3.3.1 for frame macroblocks): each turns one element into bins on a
// CabacEncoder, reading the CABAC fields of the neighbouring macroblock records and filling
// those of the current one.
#pragma once

#include <cstdint>

#include "base/coeff_layout.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/status.h"
#include "bitstream/cabac_encoder.h"

namespace zx {

// Left (A), upper (B) and current (C) macroblock; null where a neighbour is not available.
struct CabacWriteNeighbours {
    const MbCabacFields* a;
    const MbCabacFields* b;
    MbCabacFields* c;
};

void CabacWriteMbSkipFlag(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t sliceType,
                          uint8_t skip);
// mb_type in the numbering of the slice type; kUnsupported in SI slices. A P_8x8ref0 (4) is
// written as P_8x8: CABAC has no code for it.
Status CabacWriteMbType(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t sliceType,
                        uint8_t mbType);
// kInconsistent at the first sub_mb_type out of range; the types before it are written.
Status CabacWriteSubMbTypes(CabacEncoder* e, uint32_t sliceType, const uint32_t subMbType[4]);
// mb_pred of a list that is not split into 8x8 blocks; inter lists hold the motion-vector
// differences in their motion-vector fields.
void CabacWriteMbPred(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t fieldMode,
                      const MbPredState* pred);
void CabacWriteSubMbPred(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t mbClass,
                         uint32_t mbType, const uint32_t subMbType[4],
                         const uint32_t subPredCode[4], const uint32_t subCount[4],
                         uint32_t fieldMode, const MbPredState* pred);
// ref_idx and one mvd component of the partition of C whose first 4x4 block is blk.
void CabacWriteRefIdx(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t blk,
                      uint32_t shapeCode, uint32_t list, uint32_t value);
void CabacWriteMvd(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t blk,
                   uint32_t shapeCode, uint32_t component, uint32_t list, int16_t value);
void CabacWriteIntraChromaPredMode(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t mode);
void CabacWriteIntra4x4Mode(CabacEncoder* e, uint8_t prevFlag, uint8_t remMode);
// cbp: luma bits 0-3, chroma pattern (0, 1, 2) in bits 4-5.
// The chroma bins only when chromaFormat is not 0 (a luma-only picture has none).
void CabacWriteCodedBlockPattern(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t cbp,
                                 uint32_t chromaFormat);
// p is the previous macroblock in decoding order (null: none).
void CabacWriteMbQpDelta(CabacEncoder* e, const MbCabacFields* p, MbCabacFields* c, int32_t value);

// The residual of the macroblock by C's class, type and coded block patterns, storing the luma
// and chroma AC counts into blockCounts. With transform8x8 the luma levels of 8x8 block q are
// the encoder's layout: scan positions 8r..8r+7 at 16r + 128 (q / 2) + 8 (q % 2).
void CabacWriteResidual(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t frameFlag,
                        uint32_t fieldMb, uint8_t* blockCounts, const MbCoeffLevels* levels,
                        uint32_t transform8x8);
// One block of a CabacBlockCategory (not the 8x8 one) at (x, y) in 4x4 (chroma 4x4) units;
// levels at the block's first coded scan position, numCoeff of them. Returns the number of
// non-zero levels.
int CabacWriteResidualBlock(CabacEncoder* e, const CabacWriteNeighbours& nb, int category,
                            int iCbCr, uint32_t isIntra, int x, int y, uint32_t frameFlag,
                            uint32_t fieldMb, const int16_t* levels, int numCoeff);
// One luma 8x8 block (64 levels in scan order) at (x, y) in 4x4 units; marks its four 4x4 blocks
// coded. Returns the number of non-zero levels.
int CabacWriteResidualBlock8x8(CabacEncoder* e, const CabacWriteNeighbours& nb, int x, int y,
                               uint32_t frameFlag, uint32_t fieldMb, const int16_t levels[64]);
// transform_size_8x8_flag, stored into C.
void CabacWriteTransformSize8x8Flag(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t flag);
void CabacWriteCodedBlockFlag(CabacEncoder* e, const CabacWriteNeighbours& nb, int category,
                              int iCbCr, uint32_t isIntra, int x, int y, uint32_t flag);

inline void CabacWriteEndOfSlice(CabacEncoder* e, uint8_t last) { CabacEncodeTerminate(e, last); }

}  // namespace zx
