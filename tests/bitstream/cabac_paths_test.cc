// The two CABAC decoders are independent implementations of the same syntax: on slices of
// pictures that are not MBAFF frames (which both accept) they must leave identical macroblock
// headers, partition lists, intra modes and levels, macroblock by macroblock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bitstream/cabac_mb.h"
#include "bitstream/cabac_opt.h"
#include "tests/bitstream/mb_slice_driver.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

// Names a stream and the type of slice to take from it: 0 for P, 1 for B, 2 for I. The test name
// generator relies on this numbering.
struct PathCase {
    const char* stream;
    int sliceType;
};

class CabacPaths : public testing::TestWithParam<PathCase> {};

// Compares only what the syntax defines for the macroblock's type, since fields that were not
// parsed need not match. The caller passes the num_ref_idx_active_minus1 values, so 0 means one
// reference, not none.
void ExpectSameMacroblock(const MbParseFixture& a, const MbParseFixture& b, uint32_t numRefL0,
                          uint32_t numRefL1) {
    EXPECT_EQ(a.info.mbTypeRaw, b.info.mbTypeRaw);
    EXPECT_EQ(a.info.mbClass, b.info.mbClass);
    EXPECT_EQ(a.info.mbType, b.info.mbType);
    EXPECT_EQ(a.info.transformSize8x8, b.info.transformSize8x8);
    EXPECT_EQ(a.info.lumaCbp, b.info.lumaCbp);
    EXPECT_EQ(a.info.chromaCbp, b.info.chromaCbp);
    EXPECT_EQ(a.info.mbQpDelta, b.info.mbQpDelta);
    if (a.info.mbClass == kMbIntra) {
        EXPECT_EQ(a.pred.intraChromaPredMode, b.pred.intraChromaPredMode);
        if (a.info.mbType == 0) {
            // The 8x8 prediction modes sit after the sixteen 4x4 ones, at entries 16 to 19, so the
            // transform size picks both the offset and the count.
            const int base = a.info.transformSize8x8 ? 16 : 0;
            for (int i = 0; i < (base ? 4 : 16); ++i) {
                EXPECT_EQ(a.pred.prevIntraPredModeFlag[base + i],
                          b.pred.prevIntraPredModeFlag[base + i]);
                // The remaining mode is coded only when the flag is 0; with the flag set there is
                // no parsed value to compare.
                if (!a.pred.prevIntraPredModeFlag[base + i]) {
                    EXPECT_EQ(a.pred.remIntraPredMode[base + i], b.pred.remIntraPredMode[base + i]);
                }
            }
        }
    } else {
        EXPECT_EQ(a.pred.partCount, b.pred.partCount);
        EXPECT_EQ(a.pred.parts[0].shapeCode, b.pred.parts[0].shapeCode);
        for (int i = 0; i < a.pred.partCount && i < 16; ++i) {
            const PartitionRecord& pa = a.pred.parts[i];
            const PartitionRecord& pb = b.pred.parts[i];
            EXPECT_EQ(pa.predCode, pb.predCode) << "partition " << i;
            if (pa.predCode == kPredL0 || pa.predCode == kPredBi) {
                EXPECT_EQ(pa.mvL0[0], pb.mvL0[0]) << "partition " << i;
                EXPECT_EQ(pa.mvL0[1], pb.mvL0[1]) << "partition " << i;
                // With a single active reference no ref_idx is coded, so the index is left out of
                // the comparison.
                if (numRefL0) {
                    EXPECT_EQ(pa.refIdxL0, pb.refIdxL0) << "partition " << i;
                }
            }
            if (pa.predCode == kPredL1 || pa.predCode == kPredBi) {
                EXPECT_EQ(pa.mvL1[0], pb.mvL1[0]) << "partition " << i;
                EXPECT_EQ(pa.mvL1[1], pb.mvL1[1]) << "partition " << i;
                if (numRefL1) {
                    EXPECT_EQ(pa.refIdxL1, pb.refIdxL1) << "partition " << i;
                }
            }
        }
    }
    // Levels are compared through KernelLevels, each side with its own coded block pattern, rather
    // than buffer against buffer.
    EXPECT_EQ(KernelLevels(a.info, a.info.lumaCbp, a.info.chromaCbp, a.levels),
              KernelLevels(b.info, b.info.lumaCbp, b.info.chromaCbp, b.levels));
}

TEST_P(CabacPaths, AgreeMacroblockByMacroblock) {
    ZX_NEEDS_SHARED();
    const PathCase p = GetParam();
    ASSERT_TRUE(WithFirstSlice(
        p.stream, p.sliceType,
        [&](ParameterSetStore*, const SpsRecord* sps, const PpsRecord* pps, const SliceHeader* h,
            BitReader* r) {
            // Each decoder reads through its own copy, so both start at the same bit and advance
            // separately. The suffix o marks the optimised path and g the general one.
            BitReader ro = *r;
            BitReader rg = *r;
            SliceParseOutcome outO;
            SliceParseOutcome outG;
            const uint32_t w = static_cast<uint32_t>(sps->pic_width_in_mbs_minus1 + 1);
            auto fo = MakeSliceFixture(sps, pps, h, w, &outO);
            auto fg = MakeSliceFixture(sps, pps, h, w, &outG);
            MacroblockContextRecord optRecord{};
            fo->ctx.curRecord = &optRecord;
            // Two macroblock rows of partitions, 16 per macroblock, hold the motion that later
            // macroblocks use as left and top neighbours.
            std::vector<PartitionRecord> lists[2] = {std::vector<PartitionRecord>(w * 16),
                                                     std::vector<PartitionRecord>(w * 16)};
            OptimizedCabacDecoder* od = CreateCabacDecoder();
            ASSERT_EQ(StartSliceBody(od, sps, pps, h, &ro), Status::kOk);
            auto gd = std::make_unique<CabacDecoder>();
            fg->ctx.cabacDecoder = gd.get();
            CabacDecoderInit(gd.get(), &rg);
            // The general decoder is given the slice QP already summed, for example 26 + 0 + 4 =
            // 30, while StartSliceBody receives the headers themselves.
            CabacDecoderInitSlice(
                gd.get(), static_cast<uint32_t>(h->slice_type),
                static_cast<uint32_t>(h->cabac_init_idc),
                static_cast<int8_t>(26 + pps->pic_init_qp_minus26 + h->slice_qp_delta));
            const uint32_t first = static_cast<uint32_t>(h->firstMbAddr);
            const bool intraSlice = h->slice_type % 5 == 2;
            int compared = 0;
            bool ended = false;
            for (uint32_t addr = first; addr < outO.picSizeInMbs; ++addr) {
                SCOPED_TRACE(testing::Message() << "macroblock " << addr);
                const uint32_t x = addr % w;
                const uint32_t y = addr / w;
                fo->ctx.mbX = fg->ctx.mbX = x;
                fo->ctx.mbY = fg->ctx.mbY = y;
                fo->ctx.mbAddr = fg->ctx.mbAddr = addr;
                // Row parity picks the storage: macroblock row 5 writes rows[1] and finds the row
                // above in rows[0].
                MacroblockContextRecord* cur = fg->rows[y & 1].data();
                fg->ctx.curRecord = &cur[x];
                SetMbNeighbours(first, fg->rows[(y + 1) & 1].data(), cur, &fg->ctx);
                // The optimised path reuses one record for the whole slice, so the counts of the
                // previous macroblock must be cleared first.
                std::memset(optRecord.blockCounts, 0, sizeof(optRecord.blockCounts));
                const bool skipO = !intraSlice && DecodeMbSkipFlag(od, x);
                uint32_t skipG = 0;
                if (!intraSlice) {
                    const CabacNeighbours nb{fg->ctx.nb.left, fg->ctx.nb.top, fg->ctx.curRecord,
                                             nullptr, nullptr};
                    (void)CabacDecodeMbSkipFlag(gd.get(), nb, h->slice_type, &skipG);
                }
                // A mismatch is fatal here because the two paths would go on to parse different
                // syntax.
                ASSERT_EQ(skipO, skipG != 0);
                if (skipO) {
                    // A skipped macroblock has no further syntax to parse, but the general path
                    // still needs its state filled in for later neighbours.
                    ASSERT_EQ(SetupSkippedMb(&fg->ctx), Status::kOk);
                } else {
                    ASSERT_EQ(DecodeCabacMacroblockCtx(od, &fo->ctx, 0, 0, &ro, 0), Status::kOk);
                    ASSERT_EQ(CabacDecodeMacroblock(&rg, 1, 0, 0, &fg->ctx), Status::kOk);
                    ExpectSameMacroblock(*fo, *fg, h->num_ref_idx_l0_active_minus1,
                                         h->num_ref_idx_l1_active_minus1);
                    ++compared;
                    // The comparisons above do not stop the test themselves. Leaving at the first
                    // differing macroblock avoids a trail of follow-on failures.
                    if (HasFailure()) break;
                }
                // fg->pred is reused for the next macroblock, so its partitions are copied out
                // before the record points at them. Column 3 of row 5 goes to lists[1][48] and
                // stays valid until row 7 overwrites it.
                PartitionRecord* keep = &lists[y & 1][x * 16];
                std::memcpy(keep, fg->pred.parts, sizeof(fg->pred.parts));
                fg->ctx.curRecord->motion = keep;
                fg->ctx.curRecord->cabac.cabacMotion = keep;
                // The flag follows skipped macroblocks too, and both engines must read it to stay
                // in step.
                const uint32_t endO = DecodeEndOfSliceFlag(od);
                ASSERT_EQ(endO, CabacDecodeEndOfSlice(gd.get()));
                if (endO) {
                    // The chosen slices are expected to run to the last macroblock of the picture.
                    EXPECT_EQ(addr + 1, outO.picSizeInMbs);
                    ended = true;
                    break;
                }
            }
            EXPECT_TRUE(ended);
            // Skipped macroblocks are not counted, so a slice made almost wholly of skips cannot
            // pass without a real comparison.
            EXPECT_GT(compared, 20);
            DestroyCabacDecoder(od);
            MemFree(od);
        }));
}

INSTANTIATE_TEST_SUITE_P(Streams, CabacPaths,
                         testing::Values(PathCase{"p_cabac", 2}, PathCase{"p_cabac", 0},
                                         PathCase{"b_cabac_spatial", 1}, PathCase{"high_8x8", 2},
                                         PathCase{"high_8x8", 1}, PathCase{"cqm_jvt", 0}),
                         [](const testing::TestParamInfo<PathCase>& i) {
                             // The slice type indexes the string "PBI", so only 0 to 2 are valid.
                             // The letter keeps names unique when a stream appears twice, as in
                             // p_cabac_I and p_cabac_P.
                             return std::string(i.param.stream) + "_" + "PBI"[i.param.sliceType];
                         });

}  // namespace
}  // namespace zx::test
