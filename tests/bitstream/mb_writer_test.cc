// Whole-macroblock round trips: random macroblocks of every type are written by WriteMacroblock
// into CAVLC and CABAC slices (with skip runs and skip flags) and parsed back by the decoder's
// macroblock-layer parsers into the same header values, partitions, differences and levels.
#include "bitstream/mb_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/coeff_layout.h"
#include "base/mb_context.h"
#include "base/memory.h"
#include "base/partition_setup.h"
#include "bitstream/bit_reader.h"
#include "bitstream/cabac_decoder.h"
#include "bitstream/cabac_encoder.h"
#include "bitstream/cabac_mb.h"
#include "bitstream/cabac_opt.h"
#include "bitstream/cabac_writer.h"
#include "bitstream/mb_parse.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/slice_header.h"

namespace zx {
namespace {

// At 4 by 3, the picture has macroblocks with no neighbour (0), a left one only (1 to 3), a top
// one only (4 and 8) and both (the rest), so each form of context derivation is met.
constexpr uint32_t kWidthMbs = 4;
constexpr uint32_t kHeightMbs = 3;
constexpr uint32_t kMbCount = kWidthMbs * kHeightMbs;

// Settings shared by the generator, the writer and the parsers of one slice. They must be the same
// on both sides, because the coded macroblocks don't carry them.
struct SliceParams {
    uint32_t sliceType;  // 0 P, 1 B, 2 I
    bool cabac;
    bool transform8x8Mode;
    // Stored as count minus one, so 0 means a single active reference. In that case no ref_idx is
    // coded, and ExpectSameMacroblock doesn't compare it.
    uint8_t numRef[2];  // num_ref_idx_active_minus1
    uint8_t direct8x8Inference;
};

// One macroblock as the encoder's mode decision leaves it, with the levels in the writer's
// layout and the same levels in the decoder's.
struct MbCase {
    // When set, RandomMb returns at once. The other members keep their defaults and are neither
    // written nor compared.
    bool skip = false;
    MbInfo info{};
    alignas(16) MbPredState pred{};
    // The two arrays differ only in how luma of an 8x8-transformed macroblock is placed. For other
    // blocks RandomMb copies the levels to the same offsets.
    alignas(16) MbCoeffLevels writerLevels{};
    alignas(16) MbCoeffLevels expectLevels{};
    // True when mb_qp_delta and residual data are in the stream: for Intra 16x16 whatever its
    // pattern, otherwise when either coded block pattern is non-zero.
    bool residualCoded = false;
};

// Per-macroblock records of one side (writer or parser) with stored partition lists.
struct Side {
    SliceMbContext ctx{};
    MbInfo info{};
    alignas(16) MbPredState pred{};
    alignas(16) MbCoeffLevels levels{};
    // Sized once and never resized: ctx.curRecord and the neighbour pointers set by Begin point
    // into this vector.
    std::vector<MacroblockContextRecord> records = std::vector<MacroblockContextRecord>(kMbCount);
    // pred is reused for each macroblock, so the partitions that later neighbours need are kept
    // here, one slot per address. Sixteen records cover the finest split, four blocks in each of
    // four quadrants.
    std::vector<std::array<PartitionRecord, 16>> motion =
        std::vector<std::array<PartitionRecord, 16>>(kMbCount);

    // Aims ctx at macroblock addr and at this side's info, pred and levels, and resets its record.
    // It does not clear info, pred or levels; the writer copies over them and the parsers call
    // PrepareParse. Addresses must be visited in ascending order, since the left, top and previous
    // records are taken as already filled.
    void Begin(const SliceParams& sp, uint32_t addr) {
        ctx.sliceType = static_cast<uint8_t>(sp.sliceType);
        ctx.transform8x8Mode = sp.transform8x8Mode;
        ctx.entropyCodingMode = sp.cabac;
        ctx.cabac = sp.cabac;
        ctx.widthMbs = kWidthMbs;
        ctx.mbAddr = addr;
        ctx.mbX = addr % kWidthMbs;
        ctx.mbY = addr / kWidthMbs;
        ctx.mbInfo = &info;
        ctx.predState = &pred;
        ctx.coeffLevels = &levels;
        MacroblockContextRecord* cur = &records[addr];
        cur->motion = motion[addr].data();
        ResetMbContextRecord(1, cur);
        ctx.curRecord = cur;
        ctx.nb = {};
        // Neighbours are null at the picture edge. Address 5 is x 1, y 1, with left 4 and top 1.
        // Address 4 starts a row, so it has top 0 and no left, while previous is still 3.
        ctx.nb.left = ctx.mbX > 0 ? &records[addr - 1] : nullptr;
        ctx.nb.top = ctx.mbY > 0 ? &records[addr - kWidthMbs] : nullptr;
        ctx.nb.previous = addr > 0 ? &records[addr - 1] : nullptr;
    }
    // The slice's values that a parser finds in the partition state before a macroblock.
    void PrepareParse(const SliceParams& sp) {
        // Clears what the preceding macroblock left. The levels matter most: blocks that are not
        // coded must read as zero, because the comparison runs over the whole level array.
        info = {};
        std::memset(static_cast<void*>(&pred), 0, sizeof(MbPredState));
        pred.direct8x8Inference = sp.direct8x8Inference;
        pred.chromaFormat = 1;
        pred.numRefIdxL0ActiveMinus1 = sp.numRef[0];
        pred.numRefIdxL1ActiveMinus1 = sp.numRef[1];
        std::memset(&levels, 0, sizeof(levels));
    }
    // A skipped macroblock passes through neither WriteMacroblock nor a macroblock parser, so its
    // context record is filled in here for the neighbours that follow. Call it after Begin, which
    // selects and resets that record.
    void MarkSkipped(uint32_t sliceType) {
        MbCabacFields& c = ctx.curRecord->cabac;
        c.skipped = 1;
        c.mbClass = sliceType == 1 ? kMbBSkip : kMbPSkip;
        c.mbType = 0;
        c.lumaCbp = 0;
        c.chromaCbp = 0;
    }
    // Saves the partitions under the current address, where the record's motion pointer already
    // points. It must run before pred is overwritten for the next macroblock, or later neighbours
    // would derive their contexts from the wrong partitions.
    void Commit(const MbPredState& p) {
        std::memcpy(motion[ctx.mbAddr].data(), p.parts, sizeof(p.parts));
    }
};

// Never returns zero, so FillBlock's density alone decides how many levels are non-zero. Of 64
// draws, 55 on average give a magnitude of 1 or 2, 8 give 1 to 20 and one gives 1 to 3000, which
// brings in the long escape codes as well as the short ones.
int16_t RandomLevel(std::mt19937& rng) {
    const uint32_t r = rng() % 64;
    int m = 1 + static_cast<int>(rng() % 2);
    if (r < 8) m = 1 + static_cast<int>(rng() % 20);
    if (r == 8) m = 1 + static_cast<int>(rng() % 3000);
    return static_cast<int16_t>(rng() & 1 ? -m : m);
}

// Each of the n levels is non-zero with a chance of density in 16, so density 4 fills about a
// quarter of the block.
void FillBlock(std::mt19937& rng, int16_t* p, int n, int density) {
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<int>(rng() % 16) < density ? RandomLevel(rng) : 0;
}

// One draw in eight has a magnitude up to 3999, the others up to 11. Unlike a level, a difference
// may be zero.
int16_t RandomMvd(std::mt19937& rng) {
    const uint32_t r = rng() % 8;
    const int m = r == 0 ? static_cast<int>(rng() % 4000) : static_cast<int>(rng() % 12);
    return static_cast<int16_t>(rng() & 1 ? -m : m);
}

// Partition ranges of a split macroblock.
void BlockFirsts(const MbInfo& info, int first[5]) {
    // Running sum of the blocks per quadrant: quadrant q owns partitions first[q] up to but not
    // including first[q + 1]. Counts 1, 2, 4, 1 give 0, 1, 3, 7, 8.
    first[0] = 0;
    for (int q = 0; q < 4; ++q) first[q + 1] = first[q] + static_cast<int>(info.subCount[q]);
}

// True for the types that carry four sub-macroblock types: P types 3 and 4 (the latter with all
// references zero) and B type 22.
bool IsSplit(const MbInfo& info) {
    return (info.mbClass == kMbP && info.mbType >= 3) ||
           (info.mbClass == kMbB && info.mbType == 22);
}

// Relies on the list 1 code directly following kPredL0. Direct and intra codes match neither list.
bool UsesList(uint32_t code, int list) {
    return code == kPredBi || code == static_cast<uint32_t>(kPredL0 + list);
}

// Draws one macroblock in dependency order: type, partitions, prediction data, coded block
// patterns, then levels. Values that the syntax doesn't transmit are left at what a parser would
// infer, otherwise the comparison would fail. The generator's state carries over to the next
// macroblock, so adding or removing a draw changes everything after it for a given seed.
MbCase RandomMb(std::mt19937& rng, const SliceParams& sp) {
    MbCase m;
    MbInfo& info = m.info;
    const uint32_t t = sp.sliceType;
    if (t != 2 && rng() % 5 == 0) {
        m.skip = true;
        return m;
    }
    const bool intra = t == 2 || rng() % 4 == 0;
    if (intra) {
        info.mbClass = kMbIntra;
        // Half are type 0 (4x4 or 8x8 prediction), the rest one of the 24 Intra 16x16 types. PCM
        // is never drawn, as WriteMacroblock refuses it.
        info.mbType = rng() % 2 ? 0 : static_cast<uint8_t>(1 + rng() % 24);
        if (info.mbType == 0 && sp.transform8x8Mode) info.transformSize8x8 = rng() & 1;
    } else if (t == 0) {
        info.mbClass = kMbP;
        info.mbType = static_cast<uint8_t>(rng() % 5);
    } else {
        info.mbClass = kMbB;
        // Type 22, the split one, gets an extra one-in-four chance, since as one of 23 types it
        // would rarely bring out the sub-macroblock syntax.
        info.mbType = static_cast<uint8_t>(rng() % 4 == 0 ? 22 : rng() % 23);
    }
    if (IsSplit(info)) {
        // P has four sub-types and B has thirteen, where B sub-type 0 is direct.
        for (int q = 0; q < 4; ++q) info.subMbType[q] = rng() % (info.mbClass == kMbP ? 4 : 13);
    }
    MbPredState& pred = m.pred;
    pred.numRefIdxL0ActiveMinus1 = sp.numRef[0];
    pred.numRefIdxL1ActiveMinus1 = sp.numRef[1];
    // Everything below branches on what this fills in: the prediction code, the partition count
    // and codes, and the per-quadrant counts. The macroblock type, the sub-types and the intra 8x8
    // transform flag therefore have to be chosen before it.
    EXPECT_EQ(SetupMbPartitions(sp.direct8x8Inference, 1, &info, &pred), Status::kOk);

    if (pred.mbPredCode == kPredIntra4x4 || pred.mbPredCode == kPredIntra8x8) {
        // Entries 0 to 15 serve 4x4 blocks and 16 to 19 serve 8x8 blocks. All are filled, and the
        // comparison reads the range that applies.
        for (int i = 0; i < 20; ++i) {
            pred.prevIntraPredModeFlag[i] = rng() & 1;
            // The remaining mode is a 3-bit value sent only when the flag is 0, so it stays 0
            // otherwise.
            pred.remIntraPredMode[i] = pred.prevIntraPredModeFlag[i] ? 0 : rng() % 8;
        }
    }
    if (info.mbClass == kMbIntra) pred.intraChromaPredMode = rng() % 4;

    // Reference indices and differences of the coded partitions.
    const bool ref0 = info.mbClass == kMbP && info.mbType == 4;
    if (info.mbClass == kMbP || info.mbClass == kMbB) {
        if (IsSplit(info)) {
            int first[5];
            BlockFirsts(info, first);
            for (int q = 0; q < 4; ++q) {
                // A direct quadrant sends neither reference nor difference, so its partitions keep
                // their zeros.
                const bool direct = info.mbClass == kMbB && info.subMbType[q] == 0;
                if (direct) continue;
                for (int list = 0; list < 2; ++list) {
                    if (!UsesList(info.subPredCode[q], list)) continue;
                    // Drawn once per quadrant and list, outside the loop over blocks: ref_idx is
                    // sent once for a quadrant, and its blocks share it. Each block does have its
                    // own difference.
                    const uint8_t r =
                        ref0 ? 0 : static_cast<uint8_t>(rng() % (sp.numRef[list] + 1u));
                    for (int k = first[q]; k < first[q + 1]; ++k) {
                        (list ? pred.parts[k].refIdxL1 : pred.parts[k].refIdxL0) = r;
                        int16_t* mv = list ? pred.parts[k].mvL1 : pred.parts[k].mvL0;
                        mv[0] = RandomMvd(rng);
                        mv[1] = RandomMvd(rng);
                    }
                }
            }
        } else if (pred.mbPredCode != kPredDirect) {
            // Unsplit macroblocks have a reference and a difference per partition and list. A
            // wholly direct one is excluded above because it sends neither.
            for (int i = 0; i < pred.partCount; ++i) {
                for (int list = 0; list < 2; ++list) {
                    if (!UsesList(pred.parts[i].predCode, list)) continue;
                    (list ? pred.parts[i].refIdxL1 : pred.parts[i].refIdxL0) =
                        static_cast<uint8_t>(rng() % (sp.numRef[list] + 1u));
                    int16_t* mv = list ? pred.parts[i].mvL1 : pred.parts[i].mvL0;
                    mv[0] = RandomMvd(rng);
                    mv[1] = RandomMvd(rng);
                }
            }
        }
    }

    // Coded block patterns and levels.
    const bool intra16 = pred.mbPredCode == kPredIntra16x16;
    if (intra16) {
        // For Intra 16x16 the pattern is part of mb_type and not sent separately, so it has to be
        // derived from the type. Type 1, for example, gives 0 for both luma and chroma.
        info.lumaCbp = static_cast<uint8_t>(Intra16x16CbpLuma(info.mbType));
        info.chromaCbp = static_cast<uint8_t>(Intra16x16CbpChroma(info.mbType));
    } else {
        // Luma has one bit per 8x8 quadrant. Chroma is 0 for none, 1 for DC only and 2 for DC and
        // AC.
        info.lumaCbp = rng() % 16;
        info.chromaCbp = rng() % 3;
        // Both patterns would be zero by chance in one draw of 48. This raises the share of
        // macroblocks that end without mb_qp_delta and residual.
        if (rng() % 6 == 0) info.lumaCbp = info.chromaCbp = 0;
    }
    const bool iNxN = info.mbClass == kMbIntra && info.mbType == 0;
    // The 8x8 transform flag of an inter macroblock is sent only with coded luma and with no block
    // smaller than 8x8. Setting it elsewhere would have no place in the stream and would read back
    // as 0. Type 0 intra made its choice before the partition setup.
    if (!iNxN && !intra16 && sp.transform8x8Mode && info.lumaCbp != 0) {
        bool ok = !(pred.mbPredCode == kPredDirect && !sp.direct8x8Inference);
        if (IsSplit(info)) {
            for (int q = 0; q < 4; ++q) {
                const bool direct = info.mbClass == kMbB && info.subMbType[q] == 0;
                // A direct quadrant counts as 8x8 only under direct_8x8_inference_flag. Any other
                // quadrant must be a single block.
                if (direct ? !sp.direct8x8Inference : info.subCount[q] != 1) ok = false;
            }
        }
        if (ok) info.transformSize8x8 = rng() & 1;
    }
    m.residualCoded = intra16 || info.lumaCbp != 0 || info.chromaCbp != 0;
    // Range -26 to 25. Without a residual the delta isn't sent and stays 0.
    if (m.residualCoded) info.mbQpDelta = static_cast<int8_t>(static_cast<int>(rng() % 52) - 26);

    int16_t* w = m.writerLevels.level;
    int16_t* e = m.expectLevels.level;
    // One density for the whole macroblock, from 1 to 12 sixteenths, so both sparse and dense
    // macroblocks occur.
    const int density = 1 + static_cast<int>(rng() % 12);
    if (intra16) {
        // The 16 luma DC levels of Intra 16x16 are sent even when the luma pattern is 0. The copy
        // is 32 bytes, 16 levels of two bytes.
        FillBlock(rng, w + kLumaDcLevels, 16, density);
        std::memcpy(e + kLumaDcLevels, w + kLumaDcLevels, 32);
    }
    for (int q = 0; q < 4; ++q) {
        // A quadrant whose bit is clear sends nothing, so its levels stay zero in both layouts.
        if (!(info.lumaCbp >> q & 1)) continue;
        if (info.transformSize8x8) {
            for (int s = 0; s < 64; ++s) {
                const int16_t v = static_cast<int>(rng() % 16) < density ? RandomLevel(rng) : 0;
                // The writer's layout places the quadrant inside a 16-wide raster of the
                // macroblock, the decoder's stores 64 levels per quadrant in a row. For q 3 and s
                // 10 the writer offset is 128 + 8 + 16 + 2 = 154 and the decoder offset 192 + 10 =
                // 202.
                w[kLumaLevels + 128 * (q >> 1) + 8 * (q & 1) + 16 * (s >> 3) + (s & 7)] = v;
                e[kLumaLevels + 64 * q + s] = v;
            }
            continue;
        }
        for (int b = 4 * q; b < 4 * q + 4; ++b) {
            if (intra16) {
                // Element 0 of each block stays zero: its DC level went into the separate DC
                // block, and 15 AC levels remain.
                FillBlock(rng, w + kLumaLevels + 16 * b + 1, 15, density);
            } else {
                FillBlock(rng, w + kLumaLevels + 16 * b, 16, density);
            }
            std::memcpy(e + kLumaLevels + 16 * b, w + kLumaLevels + 16 * b, 32);
        }
    }
    if (info.chromaCbp != 0) {
        // Four Cb and four Cr DC levels lie next to each other and are filled together. They are
        // present for chroma patterns 1 and 2.
        FillBlock(rng, w + kCbDcLevels, 8, density);
        std::memcpy(e + kCbDcLevels, w + kCbDcLevels, 16);
    }
    if (info.chromaCbp == 2) {
        // Blocks 0 to 3 are Cb and 4 to 7 are Cr. Element 0 stays zero, as the DC levels are held
        // separately.
        for (int b = 0; b < 8; ++b) {
            FillBlock(rng, w + kCbAcLevels + 16 * b + 1, 15, density);
            std::memcpy(e + kCbAcLevels + 16 * b, w + kCbAcLevels + 16 * b, 32);
        }
    }
    return m;
}

// Compares what the parser left with what the writer was given.
void ExpectSameMacroblock(const MbCase& m, const Side& dec, const SliceParams& sp,
                          const std::string& where) {
    // An ASSERT here leaves only this function. Callers have to test HasFatalFailure before going
    // on, or they would keep parsing from a position already known to be wrong.
    SCOPED_TRACE(where);
    const MbInfo& want = m.info;
    const MbInfo& got = dec.info;
    // CABAC has no code for P type 4, so it comes back as type 3 with explicit references. Since
    // RandomMb gave it reference 0 throughout, the contents still agree.
    const bool ref0Cabac = sp.cabac && want.mbClass == kMbP && want.mbType == 4;
    ASSERT_EQ(got.mbClass, want.mbClass);
    ASSERT_EQ(got.mbType, ref0Cabac ? 3 : want.mbType);
    EXPECT_EQ(got.transformSize8x8, want.transformSize8x8);
    EXPECT_EQ(got.lumaCbp, want.lumaCbp);
    EXPECT_EQ(got.chromaCbp, want.chromaCbp);
    EXPECT_EQ(got.mbQpDelta, m.residualCoded ? want.mbQpDelta : 0);
    const MbPredState& wp = m.pred;
    const MbPredState& gp = dec.pred;
    ASSERT_EQ(gp.mbPredCode, wp.mbPredCode);
    ASSERT_EQ(gp.partCount, wp.partCount);
    EXPECT_EQ(gp.parts[0].shapeCode, wp.parts[0].shapeCode);
    if (wp.mbPredCode == kPredIntra4x4 || wp.mbPredCode == kPredIntra8x8) {
        // The 8x8 modes are held behind the sixteen 4x4 ones, at indices 16 to 19.
        const int first = wp.mbPredCode == kPredIntra4x4 ? 0 : 16;
        const int n = wp.mbPredCode == kPredIntra4x4 ? 16 : 4;
        for (int i = first; i < first + n; ++i) {
            ASSERT_EQ(gp.prevIntraPredModeFlag[i], wp.prevIntraPredModeFlag[i]) << "block " << i;
            if (!wp.prevIntraPredModeFlag[i]) {
                ASSERT_EQ(gp.remIntraPredMode[i], wp.remIntraPredMode[i]);
            }
        }
    }
    if (want.mbClass == kMbIntra) {
        EXPECT_EQ(gp.intraChromaPredMode, wp.intraChromaPredMode);
    }
    if (IsSplit(want)) {
        for (int q = 0; q < 4; ++q) EXPECT_EQ(got.subMbType[q], want.subMbType[q]);
    }
    if (want.mbClass == kMbP || want.mbClass == kMbB) {
        for (int i = 0; i < wp.partCount; ++i) {
            const PartitionRecord& a = wp.parts[i];
            const PartitionRecord& b = gp.parts[i];
            ASSERT_EQ(b.predCode, a.predCode) << "partition " << i;
            // Direct partitions have no coded motion, so there is nothing to compare beyond their
            // code.
            if (a.predCode == kPredDirect) continue;
            for (int list = 0; list < 2; ++list) {
                if (!UsesList(a.predCode, list)) continue;
                // With one active reference no ref_idx is in the stream.
                if (sp.numRef[list] != 0) {
                    EXPECT_EQ(list ? b.refIdxL1 : b.refIdxL0, list ? a.refIdxL1 : a.refIdxL0)
                        << "partition " << i << " list " << list;
                }
                const int16_t* mva = list ? a.mvL1 : a.mvL0;
                const int16_t* mvb = list ? b.mvL1 : b.mvL0;
                EXPECT_EQ(mvb[0], mva[0]) << "partition " << i << " list " << list;
                EXPECT_EQ(mvb[1], mva[1]) << "partition " << i << " list " << list;
            }
        }
    }
    // Runs over every element, including those of blocks that are not coded, so a level stored in
    // the wrong place is caught as well as a wrong value.
    for (int i = 0; i < kCoeffLevelCount; ++i) {
        ASSERT_EQ(dec.levels.level[i], m.expectLevels.level[i]) << "level element " << i;
    }
}

// Writes one slice of random macroblocks and parses it back.
// Writes the slice data of mbs from the writer's position on (the slice header before it),
// through rbsp_trailing_bits; `side` keeps the writer's macroblock records.
void WriteSliceData(std::vector<MbCase>& mbs, const SliceParams& sp, BitWriter* bw, Side* side) {
    BitWriter& w = *bw;
    CabacEncoder enc{};
    if (sp.cabac) {
        CabacEncoderInit(&enc, &w);
        // The 1 and 28 are cabac_init_idc and the slice QP. They are fixed here, so whoever
        // describes the slice must agree: the decoders set up in RoundTripSlice and the slice
        // headers in BuildStream use the same two values. A mismatch gives different initial
        // contexts and the decoding goes astray.
        CabacEncoderInitSlice(&enc, sp.sliceType, 1, 28);
    }
    // Counts CAVLC skipped macroblocks not yet announced. The run goes in front of the next coded
    // macroblock, even when it is 0: skip, skip, coded, coded is written as run 2, macroblock, run
    // 0, macroblock.
    uint32_t run = 0;
    for (uint32_t a = 0; a < kMbCount; ++a) {
        MbCase& m = mbs[a];
        Side& s = *side;
        s.Begin(sp, a);
        // CABAC sends a flag for each macroblock of a P or B slice instead of a run. Its context
        // comes from the left and top records, which Begin has just selected.
        if (sp.cabac && sp.sliceType != 2) {
            const CabacWriteNeighbours nb{s.ctx.nb.left ? &s.ctx.nb.left->cabac : nullptr,
                                          s.ctx.nb.top ? &s.ctx.nb.top->cabac : nullptr,
                                          &s.ctx.curRecord->cabac};
            CabacWriteMbSkipFlag(&enc, nb, sp.sliceType, m.skip);
        }
        if (m.skip) {
            s.MarkSkipped(sp.sliceType);
            ++run;
        } else {
            if (!sp.cabac && sp.sliceType != 2) WriteUe(&w, run);
            run = 0;
            // The writer works on copies in the side, since ctx points there and the call may
            // change them (it sets mbTypeRaw, for one). The case itself stays untouched as the
            // reference for the comparison.
            s.info = m.info;
            std::memcpy(static_cast<void*>(&s.pred), &m.pred, sizeof(MbPredState));
            s.levels = m.writerLevels;
            // The counting trial form first: its bits are those the writer then writes, and
            // it leaves the same per-block counts (checked against the reader below).
            uint32_t counted = 0;
            if (!sp.cabac) {
                std::vector<uint8_t> scratch(4096);
                // Runs the trial into a scratch buffer, so the real writer doesn't move. The
                // header bits show in the scratch writer's position, while the residual is only
                // counted, hence the sum of the two.
                const auto count = [&](uint32_t limit, uint32_t* residual) {
                    BitWriter t;
                    BitWriterInit(scratch.data(), &t);
                    EXPECT_EQ(CountMacroblockCavlc(&s.ctx, &t, 0, 1, residual, nullptr, limit),
                              Status::kOk);
                    return static_cast<uint32_t>(t.cur - t.base) * 8 + t.bitOffset + *residual;
                };
                uint32_t residual = 99;
                const uint32_t exact = count(UINT32_MAX, &residual);
                // A count with a limit is exact below it and at least the limit from it on.
                for (const uint32_t limit : {1u, exact / 2, exact, exact + 1}) {
                    uint32_t cut = 0;
                    const uint32_t bits = count(limit, &cut);
                    // The form that writes nothing counts the same bits.
                    EXPECT_EQ(CavlcMacroblockTrialBits(&s.ctx, 0, 1, nullptr, limit), bits)
                        << "limit " << limit;
                    // With an exact count of 40, limits 1, 20 and 40 may each return anything from
                    // the limit up to 40, and limit 41 must return 40.
                    if (exact < limit) {
                        EXPECT_EQ(bits, exact) << "limit " << limit;
                    } else {
                        EXPECT_GE(bits, limit) << "limit " << limit;
                        EXPECT_LE(bits, exact) << "limit " << limit;
                    }
                }
                // The full count again: the cut ones leave the per-block counts incomplete.
                residual = 99;
                counted = count(UINT32_MAX, &residual);
                EXPECT_EQ(counted, exact);
                // The trial form stores 0 when there is no residual, replacing the 99.
                // WriteMacroblock differs: it leaves its output alone in that case, which the
                // 12345 below checks.
                if (!m.residualCoded) {
                    EXPECT_EQ(residual, 0u);
                }
            }
            uint32_t residualBits = 12345;
            // A CAVLC position is whole bytes times 8 plus the bits used in the current byte: 3
            // bytes and offset 5 make 29. The arithmetic coder holds bits back, so it has its own
            // count.
            const uint32_t before = sp.cabac
                                        ? CabacEncoderBitCount(&enc)
                                        : static_cast<uint32_t>(w.cur - w.base) * 8 + w.bitOffset;
            ASSERT_EQ(WriteMacroblock(&s.ctx, sp.cabac ? static_cast<void*>(&enc) : &w, 0, 1,
                                      &residualBits),
                      Status::kOk);
            const uint32_t after = sp.cabac
                                       ? CabacEncoderBitCount(&enc)
                                       : static_cast<uint32_t>(w.cur - w.base) * 8 + w.bitOffset;
            if (!sp.cabac) {
                EXPECT_EQ(counted, after - before);
            }
            if (m.residualCoded) {
                EXPECT_LE(residualBits, after - before);
            } else {
                EXPECT_EQ(residualBits, 12345u);
            }
            s.Commit(s.pred);
        }
        // The end flag follows each macroblock, skipped ones included, and is 1 after the last one
        // alone.
        if (sp.cabac) CabacWriteEndOfSlice(&enc, a + 1 == kMbCount);
    }
    if (sp.cabac) {
        CabacEncoderFlush(&enc);
    } else if (run > 0) {
        // Skipped macroblocks at the end have no coded one to carry their run, so it is written
        // here. After a coded last macroblock no run is written at all.
        WriteUe(&w, run);
    }
    WriteRbspTrailingBits(&w);
}

// Draws and writes one slice, then reads it with the general parser and, if asked for in CABAC,
// with the optimised decoder in step with it. Each reader has its own bit position and its own
// Side, so neither can hide the other's error. Parsing stops at the first fatal mismatch, as later
// macroblocks depend on the earlier ones.
void RoundTripSlice(std::mt19937& rng, const SliceParams& sp, int sliceIndex, bool withOptimised) {
    std::vector<MbCase> mbs;
    for (uint32_t a = 0; a < kMbCount; ++a) mbs.push_back(RandomMb(rng, sp));
    std::vector<uint8_t> buf(1 << 16, 0);
    BitWriter w;
    BitWriterInit(buf.data(), &w);
    auto writer = std::make_unique<Side>();
    WriteSliceData(mbs, sp, &w, writer.get());
    // An ASSERT inside WriteSliceData only returns from there, so the failure has to be picked up
    // here before the incomplete buffer is parsed.
    if (::testing::Test::HasFatalFailure()) return;
    const uint32_t size = static_cast<uint32_t>(w.cur - w.base);

    BitReader r;
    BitReaderInit(buf.data(), size, &r);
    CabacDecoder dec{};
    auto parser = std::make_unique<Side>();
    Side& p = *parser;
    if (sp.cabac) {
        CabacDecoderInit(&dec, &r);
        CabacDecoderInitSlice(&dec, sp.sliceType, 1, 28);
        p.ctx.cabacDecoder = &dec;
    }
    // CABAC slices of frame pictures are parsed by the optimised decoder on every decoding
    // road: it reads the same slice alongside.
    SpsRecord sps{};
    sps.pic_width_in_mbs_minus1 = kWidthMbs - 1;
    sps.direct_8x8_inference_flag = sp.direct8x8Inference;
    PpsRecord pps{};
    auto header = std::make_unique<SliceHeader>();
    header->slice_type = static_cast<int32_t>(sp.sliceType);
    header->num_ref_idx_l0_active_minus1 = sp.numRef[0];
    header->num_ref_idx_l1_active_minus1 = sp.numRef[1];
    header->cabac_init_idc = 1;
    // The slice QP is 26 plus the zero initial offset of the cleared PPS plus this 2, which makes
    // the 28 the writer started from.
    header->slice_qp_delta = 2;
    BitReader ro;
    BitReaderInit(buf.data(), size, &ro);
    OptimizedCabacDecoder* od = nullptr;
    auto opt = std::make_unique<Side>();
    // od stays null for CAVLC and when the caller doesn't want this decoder. The loop below uses
    // that as its switch.
    if (sp.cabac && withOptimised) {
        od = CreateCabacDecoder();
        ASSERT_NE(od, nullptr);
        ASSERT_EQ(StartSliceBody(od, &sps, &pps, header.get(), &ro), Status::kOk);
    }
    // Frees the decoder on every way out from here on, which matters because a failing ASSERT
    // returns from the middle of the loop. The contents are destroyed before the memory itself is
    // released, and a null pointer is ignored.
    struct OptDone {
        OptimizedCabacDecoder* d;
        ~OptDone() {
            if (d != nullptr) {
                DestroyCabacDecoder(d);
                MemFree(d);
            }
        }
    } optDone{od};
    uint32_t a = 0;
    // The index moves in two places: inside a CAVLC skip run and at the end of the body for a
    // single macroblock.
    while (a < kMbCount) {
        const std::string where =
            "slice " + std::to_string(sliceIndex) + " mb " + std::to_string(a);
        if (!sp.cabac && sp.sliceType != 2) {
            BitCursor c = OpenCursor(r);
            uint32_t skipRun = ReadUe(c);
            // The run is read through a local cursor. Without saving it back, the macroblock
            // parser would start on the run's bits again.
            SaveCursor(c, &r);
            // Each macroblock in the run still gets Begin and MarkSkipped, so later neighbours
            // find a proper record. The bound on a stops a run that is too long from passing the
            // picture's end.
            for (; skipRun > 0 && a < kMbCount; --skipRun, ++a) {
                ASSERT_TRUE(mbs[a].skip) << where;
                p.Begin(sp, a);
                p.MarkSkipped(sp.sliceType);
            }
            // The slice ended in skipped macroblocks, so no macroblock follows the run.
            if (a == kMbCount) break;
        }
        p.Begin(sp, a);
        bool skip = false;
        if (sp.cabac && sp.sliceType != 2) {
            const CabacNeighbours nb{p.ctx.nb.left, p.ctx.nb.top, p.ctx.curRecord, nullptr,
                                     p.ctx.nb.previous};
            uint32_t flag = 0;
            CabacDecodeMbSkipFlag(&dec, nb, static_cast<int32_t>(sp.sliceType), &flag);
            skip = flag != 0;
        }
        // In CAVLC, skip is still false here, so this also catches a run that was too short: the
        // case at this position must be a coded one.
        ASSERT_EQ(skip, mbs[a].skip) << where;
        if (od != nullptr) {
            Side& o = *opt;
            o.Begin(sp, a);
            const bool skipO = sp.sliceType != 2 && DecodeMbSkipFlag(od, o.ctx.mbX) != 0;
            ASSERT_EQ(skipO, skip) << where << " (optimised decoder)";
            if (!skipO) {
                o.PrepareParse(sp);
                ASSERT_EQ(DecodeCabacMacroblockCtx(od, &o.ctx, 0, 0, &ro, 0), Status::kOk) << where;
                ExpectSameMacroblock(mbs[a], o, sp, where + " (optimised decoder)");
                if (::testing::Test::HasFatalFailure()) return;
            }
            // The end flag must be read once per macroblock, skipped or not, to keep the
            // arithmetic decoder in step with the writer.
            ASSERT_EQ(DecodeEndOfSliceFlag(od), a + 1 == kMbCount ? 1 : 0) << where;
        }
        if (skip) {
            p.MarkSkipped(sp.sliceType);
        } else {
            p.PrepareParse(sp);
            const Status s = sp.cabac ? CabacDecodeMacroblock(&r, 1, 0, 0, &p.ctx)
                                      : CavlcDecodeMacroblockCtx(&r, 1, 0, 0, &p.ctx);
            ASSERT_EQ(s, Status::kOk) << where;
            ExpectSameMacroblock(mbs[a], p, sp, where);
            if (::testing::Test::HasFatalFailure()) return;
            // Both sides keep the same per-block counts for the next macroblocks' contexts.
            EXPECT_EQ(std::memcmp(p.ctx.curRecord->blockCounts, writer->records[a].blockCounts, 24),
                      0)
                << where;
            // Stored after the comparison and before the next macroblock clears pred, as on the
            // writer's side.
            p.Commit(p.pred);
        }
        if (sp.cabac) {
            ASSERT_EQ(CabacDecodeEndOfSlice(&dec), a + 1 == kMbCount ? 1u : 0u) << where;
        }
        ++a;
    }
    if (!sp.cabac) {
        // The stop bit follows the last macroblock.
        BitCursor c = OpenCursor(r);
        EXPECT_EQ(ReadBits(c, 1), 1u);
        AlignToByte(c);
        // Having consumed the stop bit and the alignment, the reader must stand exactly at the
        // written size, so nothing was left over or read too far.
        EXPECT_EQ(BytePosition(c, buf.data()), size);
    }
}

// Slices of every type in both entropy modes, with reference counts of 1, 2, 3 and 5 per list,
// with and without direct_8x8_inference_flag and the 8x8 transform.
void RoundTripSlices(uint32_t seed, bool cabac, uint32_t sliceType, bool withOptimised) {
    std::mt19937 rng(seed);
    // The settings repeat every 16 slices, so 60 slices meet each combination at least three
    // times. For i 7: transform on, list 0 value 4, list 1 value 1, inference on. The transform,
    // inference and list 0 settings all follow from i % 4, so they don't vary independently of
    // each other.
    for (int i = 0; i < 60; ++i) {
        SliceParams sp{};
        sp.sliceType = sliceType;
        sp.cabac = cabac;
        sp.transform8x8Mode = (i % 2) == 1;
        // Values are counts minus one. 1 is a case of its own in CAVLC, where ref_idx is a single
        // inverted bit; larger values use Exp-Golomb codes, and 0 sends nothing.
        static constexpr uint8_t kRefs[4] = {0, 1, 2, 4};
        sp.numRef[0] = sliceType == 2 ? 0 : kRefs[i % 4];
        sp.numRef[1] = sliceType == 1 ? kRefs[(i / 4) % 4] : 0;
        sp.direct8x8Inference = (i / 2) % 2;
        SCOPED_TRACE(std::string(sp.cabac ? "CABAC" : "CAVLC") + " slice_type " +
                     std::to_string(sliceType));
        RoundTripSlice(rng, sp, i, withOptimised);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(MbWriter, RandomMacroblocksRoundTripInBothEntropyModes) {
    // The seed depends on the slice type alone, and RandomMb doesn't look at the entropy mode, so
    // both modes code the same macroblocks.
    for (int cabac = 0; cabac < 2; ++cabac) {
        for (uint32_t sliceType : {2u, 0u, 1u}) {
            // The optimised CABAC decoder reads I and P slices here; B slices: see below.
            RoundTripSlices(2114 + sliceType, cabac != 0, sliceType, sliceType != 1);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// The optimised decoder derives the ref_idx context of the second partition of a 16x8 or 8x16
// B macroblock from the first one's explicit-motion flag before that flag is set, and so
// leaves the writer (and the general-path decoder) on such macroblocks. Enable once fixed.
TEST(MbWriter, OptimisedDecoderReadsCabacBSlices) { RoundTripSlices(2115, true, 1, true); }

// Keeps a random macroblock within what a decoder of pictures accepts: predicted intra 4x4 and
// 8x8 modes, DC Intra 16x16 and chroma prediction (valid at every picture edge), levels within
// level_prefix 15 and small motion-vector differences.
void MakeConformant(MbCase* m) {
    MbInfo& info = m->info;
    MbPredState& pred = m->pred;
    if (info.mbClass == kMbIntra) {
        // With each flag set, the remaining modes are not sent, so whatever RandomMb drew for them
        // no longer matters.
        for (uint8_t& f : pred.prevIntraPredModeFlag) f = 1;
        if (info.mbType >= 1 && info.mbType <= 24) {
            // Swaps the prediction mode for 2, DC, and keeps the rest of the type. Type 8 has mode
            // 3 and becomes 8 - 3 + 2 = 7. The four types of such a group share their coded block
            // patterns, so the patterns and levels already drawn stay valid.
            info.mbType = static_cast<uint8_t>(info.mbType - Intra16x16PredMode(info.mbType) + 2);
        }
        pred.intraChromaPredMode = 0;
    }
    for (PartitionRecord& p : pred.parts) {
        for (int c = 0; c < 2; ++c) {
            // The remainder keeps the sign, giving -31 to 31; -45 becomes -13.
            p.mvL0[c] = static_cast<int16_t>(p.mvL0[c] % 32);
            p.mvL1[c] = static_cast<int16_t>(p.mvL1[c] % 32);
        }
    }
    // Both layouts get the same limit, or the written and expected levels would part. No level
    // becomes zero by it.
    for (MbCoeffLevels* l : {&m->writerLevels, &m->expectLevels}) {
        for (int16_t& v : l->level)
            v = static_cast<int16_t>(v > 2000 ? 2000 : (v < -2000 ? -2000 : v));
    }
}

// Wraps the writer's bytes, the NAL header byte first, and appends them to the stream. The writer
// must be byte-aligned, as bits in an unfinished byte are not counted. Twice the length plus 8
// leaves room for the start code and for emulation prevention, which adds at most one byte for
// every two.
void AppendNal(std::vector<uint8_t>* stream, const BitWriter& w) {
    const uint32_t length = static_cast<uint32_t>(w.cur - w.base);
    std::vector<uint8_t> out(8 + 2 * length);
    stream->insert(stream->end(), out.begin(),
                   out.begin() + PackNalUnit(out.data(), w.base, length, 0));
}

// An IDR I picture, then pairs of a P picture and a non-reference B picture shown before it,
// all of random macroblocks, behind a High profile SPS and a PPS.
std::vector<uint8_t> BuildStream(std::mt19937& rng, bool cabac, uint32_t pairs) {
    std::vector<uint8_t> stream;
    // One buffer serves all NAL units. BitWriterInit rewinds it each time, which works because
    // AppendNal has copied the previous unit by then.
    std::vector<uint8_t> buf(1 << 16);
    BitWriter w;
    BitWriterInit(buf.data(), &w);
    WriteBits(&w, 8, 0x67);
    WriteBits(&w, 24, 100u << 16 | 30);  // profile_idc 100, no constraints, level 3.0
    for (uint32_t v : {0u, 1u, 0u, 0u}) WriteUe(&w, v);  // sps id, 4:2:0, 8-bit luma and chroma
    WriteBits(&w, 2, 0);                                 // no bypass, no scaling matrices
    for (uint32_t v : {0u, 0u, 0u, 2u}) WriteUe(&w, v);  // frame_num, POC type 0 (4 bits), 2 refs
    WriteBits(&w, 1, 0);
    WriteUe(&w, kWidthMbs - 1);
    WriteUe(&w, kHeightMbs - 1);
    WriteBits(&w, 4, 0b1100);  // frame_mbs_only, direct_8x8_inference, no cropping, no VUI
    WriteRbspTrailingBits(&w);
    AppendNal(&stream, w);

    BitWriterInit(buf.data(), &w);
    WriteBits(&w, 8, 0x68);
    WriteUe(&w, 0);
    WriteUe(&w, 0);
    WriteBits(&w, 2, cabac ? 2 : 0);
    for (uint32_t v : {0u, 0u, 0u}) WriteUe(&w, v);  // one slice group, one reference per list
    WriteBits(&w, 3, 0);                             // no weighted prediction
    // The first of these is the initial QP offset. At 0 it leaves the slice QP at 26 plus the
    // slice's own delta.
    for (int32_t v : {0, 0, 0}) WriteSe(&w, v);
    WriteBits(&w, 3, 0b100);  // deblocking control present
    WriteBits(&w, 2, 2);      // transform_8x8_mode_flag, no matrices
    WriteSe(&w, 0);
    WriteRbspTrailingBits(&w);
    AppendNal(&stream, w);

    // The header values that differ between pictures, with frame_num and poc already reduced to
    // the 4 bits they are sent in.
    struct Picture {
        uint32_t sliceType, nalHeader, frameNum, poc;
    };
    std::vector<Picture> pictures = {{2, 0x65, 0, 0}};
    // The B picture is decoded after its P but shown before it. For k 1, P has frame_num 1 and POC
    // 4, B has frame_num 2 and POC 2. The next P also has frame_num 2, because a non-reference
    // picture doesn't advance the number. Both fields wrap at 16.
    for (uint32_t k = 1; k <= pairs; ++k) {
        pictures.push_back({0, 0x41, k % 16, (4 * k) % 16});
        pictures.push_back({1, 0x01, (k + 1) % 16, (4 * k - 2) % 16});
    }
    for (const Picture& pic : pictures) {
        // These must repeat what the parameter sets above announce: 8x8 transform on, direct
        // inference on and, through the zeroed numRef, one reference per list.
        SliceParams sp{};
        sp.sliceType = pic.sliceType;
        sp.cabac = cabac;
        sp.transform8x8Mode = true;
        sp.direct8x8Inference = 1;
        std::vector<MbCase> mbs;
        for (uint32_t a = 0; a < kMbCount; ++a) {
            mbs.push_back(RandomMb(rng, sp));
            MakeConformant(&mbs.back());
        }
        BitWriterInit(buf.data(), &w);
        WriteBits(&w, 8, pic.nalHeader);
        WriteUe(&w, 0);
        WriteUe(&w, pic.sliceType + 5);
        WriteUe(&w, 0);
        WriteBits(&w, 4, pic.frameNum);
        if (pic.sliceType == 2) WriteUe(&w, 0);  // idr_pic_id
        WriteBits(&w, 4, pic.poc);
        if (pic.sliceType == 1) WriteBits(&w, 1, 1);  // direct_spatial_mv_pred_flag
        if (pic.sliceType != 2) WriteBits(&w, 1, 0);  // no override of the counts
        if (pic.sliceType != 2) WriteBits(&w, pic.sliceType == 1 ? 2 : 1, 0);     // no list changes
        if (pic.nalHeader != 0x01) WriteBits(&w, pic.sliceType == 2 ? 2 : 1, 0);  // marking
        if (cabac && pic.sliceType != 2) WriteUe(&w, 1);                          // cabac_init_idc
        WriteSe(&w, 2);                                                           // SliceQP 28
        WriteUe(&w, 1);                                                           // no deblocking
        // A new Side per picture, so no macroblock record carries over from the one before.
        auto side = std::make_unique<Side>();
        WriteSliceData(mbs, sp, &w, side.get());
        AppendNal(&stream, w);
    }
    return stream;
}

TEST(MbWriter, StreamsDecodeCleanlyInAnIndependentDecoder) {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg binary";
    std::mt19937 rng(21140);
    constexpr uint32_t kPairs = 12;
    // Streams alternate between CAVLC and CABAC. They share one generator, so each has different
    // contents.
    for (int iter = 0; iter < 4; ++iter) {
        const bool cabac = iter % 2 == 1;
        const std::vector<uint8_t> stream = BuildStream(rng, cabac, kPairs);
        const std::string path =
            ::testing::TempDir() + "mb_writer_" + std::to_string(iter) + ".264";
        // The stream object is a temporary that closes, and so flushes, at the end of this
        // statement, before the decoder opens the file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()),
                   static_cast<std::streamsize>(stream.size()));
        // Error messages are merged into the same pipe as the frame checksums, and the explode
        // flag makes the decoder give up on an error instead of concealing it.
        const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -err_detect +explode -i " +
                                path + " -f framecrc - 2>&1";
        FILE* pipe = popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char line[512];
        int frames = 0;
        while (std::fgets(line, sizeof(line), pipe) != nullptr) {
            // A checksum line begins with the stream index and a comma, "0,", and counts as one
            // frame. Lines starting with # are header text. Whatever remains is a decoder message
            // and fails the test.
            if (line[0] == '0' && line[1] == ',') ++frames;
            if (line[0] != '#' && !(line[0] == '0' && line[1] == ',')) output += line;
        }
        pclose(pipe);
        SCOPED_TRACE(std::string(cabac ? "CABAC" : "CAVLC") + " stream " + path);
        EXPECT_EQ(output, "");
        EXPECT_EQ(frames, static_cast<int>(1 + 2 * kPairs));
        // The file is kept after a failure, or when ZX_KEEP is set, so that the stream can be
        // examined.
        if (!HasFailure() && std::getenv("ZX_KEEP") == nullptr) std::remove(path.c_str());
    }
}

// Fixture for single-macroblock checks on a CAVLC writer.
struct SingleMb {
    // side.ctx points into side, and w points into buf, so an object has to be used where it was
    // constructed and not copied.
    Side side;
    std::vector<uint8_t> buf = std::vector<uint8_t>(4096, 0);
    BitWriter w{};
    // Places the macroblock at address 0, where it has no neighbours, so the expected bits depend
    // on the macroblock alone. Tests set levels and prediction data after construction, since the
    // partition setup runs here.
    SingleMb(const SliceParams& sp, const MbInfo& info) {
        BitWriterInit(buf.data(), &w);
        side.Begin(sp, 0);
        side.info = info;
        side.pred.numRefIdxL0ActiveMinus1 = sp.numRef[0];
        side.pred.numRefIdxL1ActiveMinus1 = sp.numRef[1];
        EXPECT_EQ(SetupMbPartitions(sp.direct8x8Inference, 1, &side.info, &side.pred), Status::kOk);
    }
    std::string Bits() const {
        std::string s;
        const uint32_t n = static_cast<uint32_t>(w.cur - w.base) * 8 + w.bitOffset;
        // Bits are read from the most significant end of each byte, including those of the
        // unfinished last byte.
        for (uint32_t i = 0; i < n; ++i) s += (buf[i / 8] >> (7 - i % 8) & 1) ? '1' : '0';
        return s;
    }
};

TEST(MbWriter, CavlcHeaderCodes) {
    SliceParams p{};
    p.sliceType = 0;
    // P-slice I_NxN: mb_type code number 5, all modes predicted, chroma DC mode, cbp 0 (Intra
    // column code 3).
    MbInfo inxn{};
    inxn.mbClass = kMbIntra;
    SingleMb a(p, inxn);
    for (int i = 0; i < 16; ++i) a.side.pred.prevIntraPredModeFlag[i] = 1;
    // An arbitrary mark: the macroblock has no residual, so the value must come back unchanged.
    uint32_t bits = 7;
    ASSERT_EQ(WriteMacroblock(&a.side.ctx, &a.w, 0, 1, &bits), Status::kOk);
    EXPECT_EQ(a.side.info.mbTypeRaw, 5);
    // No skip run appears in front, because that is written by the slice loop and not by
    // WriteMacroblock.
    EXPECT_EQ(a.Bits(), "00110" + std::string(16, '1') + "1" + "00100");
    EXPECT_EQ(bits, 7u);

    // P_L0_16x16 with two references: ref_idx 1 is the bit 0, index 0 the bit 1; with one
    // reference no ref_idx. cbp 0 is code number 0 and ends the macroblock.
    MbInfo p16{};
    p16.mbClass = kMbP;
    for (uint8_t refs : {1, 0}) {
        for (uint8_t ref : {0, 1}) {
            if (refs == 0 && ref == 1) continue;
            p.numRef[0] = refs;
            SingleMb b(p, p16);
            b.side.pred.parts[0].refIdxL0 = ref;
            uint32_t untouched = 99;
            ASSERT_EQ(WriteMacroblock(&b.side.ctx, &b.w, 0, 1, &untouched), Status::kOk);
            const std::string refBits = refs == 0 ? "" : (ref ? "0" : "1");
            // In order: mb_type 0, the reference bit if there is one, two zero differences and the
            // pattern.
            EXPECT_EQ(b.Bits(), "1" + refBits + "11" + "1");
            EXPECT_EQ(untouched, 99u);
        }
    }

    // B_Direct_16x16: mb_type, coded_block_pattern, mb_qp_delta and the residual only.
    p.sliceType = 1;
    // Four references per list, so a ref_idx written by mistake for the direct macroblock would
    // show up in the bits.
    p.numRef[0] = p.numRef[1] = 3;
    MbInfo direct{};
    direct.mbClass = kMbB;
    direct.chromaCbp = 1;
    direct.mbQpDelta = -1;
    SingleMb c(p, direct);
    ASSERT_EQ(WriteMacroblock(&c.side.ctx, &c.w, 0, 1, &bits), Status::kOk);
    // ue(0), cbp 16 (Inter code 1) = 010, se(-1) = 011, two empty chroma DC blocks (01 each).
    EXPECT_EQ(c.Bits(),
              "1"
              "010"
              "011"
              "01"
              "01");
    // Only the two chroma DC blocks count as residual, 2 bits each; the pattern and mb_qp_delta
    // belong to the header.
    EXPECT_EQ(bits, 4u);
}

TEST(MbWriter, CavlcFieldRangeAndResidualBits) {
    // A field macroblock has twice the reference range: one active reference gives a range of
    // 1, coded as one inverted bit.
    SliceParams p{};
    p.sliceType = 0;
    MbInfo p16{};
    p16.mbClass = kMbP;
    SingleMb a(p, p16);
    a.side.pred.parts[0].refIdxL0 = 1;
    // The 2 selects field coding. The range becomes 2 * (0 + 1) - 1 = 1, so the index is sent
    // although numRef is 0.
    ASSERT_EQ(WriteMacroblock(&a.side.ctx, &a.w, 2, 1, nullptr), Status::kOk);
    EXPECT_EQ(a.Bits(),
              "1"
              "0"
              "11"
              "1");

    // Intra 16x16 (prediction 0, no AC, no chroma): mb_type 010, intra_chroma_pred_mode 1,
    // mb_qp_delta +3 = 00110, then the residual alone: the empty DC block, 1.
    p.sliceType = 2;
    MbInfo i16{};
    i16.mbClass = kMbIntra;
    i16.mbType = 1;
    i16.mbQpDelta = 3;
    SingleMb b(p, i16);
    uint32_t bits = 0;
    ASSERT_EQ(WriteMacroblock(&b.side.ctx, &b.w, 0, 1, &bits), Status::kOk);
    EXPECT_EQ(b.Bits(),
              "010"
              "1"
              "00110"
              "1");
    EXPECT_EQ(bits, 1u);
    b.side.levels.level[kLumaDcLevels + 3] = -1;
    // Rewinds the writer so that the second version starts at bit 0 again and total covers it
    // alone.
    BitWriterInit(b.buf.data(), &b.w);
    ASSERT_EQ(WriteMacroblock(&b.side.ctx, &b.w, 0, 1, &bits), Status::kOk);
    const uint32_t total = static_cast<uint32_t>(b.w.cur - b.w.base) * 8 + b.w.bitOffset;
    // The header is still 3 + 1 + 5 = 9 bits, since the new level changes only the DC block.
    EXPECT_EQ(bits, total - 9);
}

TEST(MbWriter, RefusesWhatItCannotWrite) {
    SliceParams p{};
    p.sliceType = 2;
    MbInfo pcm{};
    pcm.mbClass = kMbIntra;
    pcm.mbType = kMbTypeIPcm;
    SingleMb a(p, pcm);
    EXPECT_EQ(WriteMacroblock(&a.side.ctx, &a.w, 0, 1, nullptr), Status::kUnsupported);

    // CABAC: any residual of a field macroblock; the 8x8 transform is written.
    struct Case {
        uint32_t sliceType;
        uint8_t mbClass, mbType, lumaCbp, chromaCbp;
        uint32_t fieldMode;
        Status want;
    };
    const Case cases[] = {
        {2, kMbIntra, 0, 0, 0, 0, Status::kOk},      {2, kMbIntra, 1, 0, 0, 0, Status::kOk},
        {0, kMbP, 0, 1, 0, 0, Status::kOk},          {0, kMbP, 0, 0, 2, 0, Status::kOk},
        {0, kMbP, 0, 0, 2, 2, Status::kUnsupported},
    };
    for (const Case& k : cases) {
        p.cabac = true;
        p.transform8x8Mode = true;
        p.sliceType = k.sliceType;
        std::vector<uint8_t> buf(4096, 0);
        BitWriter w;
        BitWriterInit(buf.data(), &w);
        CabacEncoder enc{};
        CabacEncoderInit(&enc, &w);
        // Only the returned status is checked and nothing is parsed back, so these start values
        // need not match any reader.
        CabacEncoderInitSlice(&enc, k.sliceType, 0, 26);
        MbInfo info{};
        info.mbClass = k.mbClass;
        info.mbType = k.mbType;
        info.lumaCbp = k.lumaCbp;
        info.chromaCbp = k.chromaCbp;
        // Supplies the context and partitions. Its own CAVLC writer stays unused, as the bits go
        // through enc into the local buffer.
        SingleMb mb(p, info);
        EXPECT_EQ(WriteMacroblock(&mb.side.ctx, &enc, k.fieldMode, 1, nullptr), k.want)
            << "class " << int{k.mbClass} << " type " << int{k.mbType};
    }
}

}  // namespace
}  // namespace zx
