// Macroblock-layer writing (H.264 clause 7.3.5) of one coded macroblock from the encoder's
// macroblock state, in CAVLC or CABAC by the slice's entropy_coding_mode_flag. mb_skip_run and
// mb_skip_flag are the caller's.
#pragma once

#include <cstdint>

#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/status.h"
#include "bitstream/bit_writer.h"

namespace zx {

// writer: the slice's BitWriter (CAVLC) or CabacEncoder (CABAC). fieldMode is 0 for the frame
// macroblocks the encoder codes; frameFlag is 1 in frame pictures. *residualBits receives the
// bits of the coefficient blocks when a residual is coded. Luma levels of a macroblock with the
// 8x8 transform are in the encoder's layout (scan positions 8r..8r+7 of block q at 16r +
// 128 (q / 2) + 8 (q % 2)). kUnsupported for I_PCM and for a CABAC residual of a field
// macroblock; what was written before the refusal stays in the writer.
Status WriteMacroblock(SliceMbContext* ctx, void* writer, uint32_t fieldMode, uint32_t frameFlag,
                       uint32_t* residualBits);

// The chroma part of a count, kept for the next count of a macroblock with the same chroma
// levels and neighbours (the intra candidates of one macroblock): bits of the chroma blocks and
// their total-coefficient counts (Cb then Cr AC blocks).
struct CavlcChromaCount {
    uint8_t valid;
    uint8_t counts[8];
    uint32_t bits;
};

// Luma 4x4 blocks counted before the macroblock's count (the block-by-block intra 4x4
// decision): per block (bit b of `valid`) the coeff_token class it was counted in, its bits,
// total-coefficient count and levels. A count takes an entry for a block of the same class and
// levels.
struct CavlcLumaCount {
    uint16_t valid;
    uint8_t nClass[16];
    uint8_t counts[16];
    uint16_t bits[16];
    alignas(16) int16_t levels[16][16];
};

// The trial form of WriteMacroblock in a CAVLC slice: everything before the residual is written
// into writer as WriteMacroblock writes it, the residual's blocks are only counted (exactly, with
// the same total-coefficient counts stored), and *residualBits receives their bits (0 when no
// residual is coded). The macroblock's bits are the writer's advance plus *residualBits.
// chroma (may be null): taken when valid, else filled and made valid. luma (may be null): the
// entries of a macroblock without the 8x8 transform or Intra 16x16 are taken where they match.
// limit: once the macroblock's bits (the writer's advance from its position at the call plus the
// residual's) reach it, the count may stop: they then only say it takes at least `limit` bits,
// and the stored counts and chroma are incomplete.
Status CountMacroblockCavlc(SliceMbContext* ctx, BitWriter* writer, uint32_t fieldMode,
                            uint32_t frameFlag, uint32_t* residualBits,
                            CavlcChromaCount* chroma = nullptr, uint32_t limit = UINT32_MAX,
                            const CavlcLumaCount* luma = nullptr);

// The bits of CountMacroblockCavlc's count (its writer's advance plus *residualBits), with
// nothing written; the same counts and chroma are stored, and the same limit applies.
uint32_t CavlcMacroblockTrialBits(SliceMbContext* ctx, uint32_t fieldMode, uint32_t frameFlag,
                                  CavlcChromaCount* chroma = nullptr, uint32_t limit = UINT32_MAX,
                                  const CavlcLumaCount* luma = nullptr);

// mb_type code number of the current macroblock in the numbering of the slice type.
uint32_t MbTypeCodeNumber(const SliceMbContext* ctx);

// mb_pred: intra modes and intra_chroma_pred_mode, or ref_idx and mvd per partition (the
// partition records hold the motion-vector differences).
void CavlcWriteMbPred(const MbPredState* pred, uint32_t fieldMode, uint32_t frameFlag,
                      BitWriter* writer);
// sub_mb_pred of P_8x8, P_8x8ref0 and B_8x8.
void CavlcWriteSubMbPred(const MbPredState* pred, uint32_t mbClass, uint32_t mbType,
                         const uint32_t subMbType[4], const uint32_t subPredCode[4],
                         const uint32_t subCount[4], uint32_t fieldMode, uint32_t frameFlag,
                         BitWriter* writer);
// coded_block_pattern as me(v) (Table 9-4; ChromaArrayType 0 columns for chromaFormat 0).
void CavlcWriteCbp(uint32_t mbPredCode, uint32_t codedBlockPattern, BitWriter* writer,
                   uint32_t chromaFormat);

}  // namespace zx
