// The row-record macroblock parsers on the first slices of the shared streams: they parse
// through to the end of the slice data, and every coded macroblock comes out as the slice-context
// parsers leave it (types, patterns, QP delta, levels, coded flags, partition and intra syntax).
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "tests/bitstream/mb_slice_driver.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

// What one coded macroblock leaves for the rest of the decoder, whichever form parsed it.
struct MbSnapshot {
    // Names the macroblock in the failure message; FirstDifference does not compare it.
    uint32_t addr = 0;
    std::array<uint8_t, 4> header{};  // mbTypeRaw, class, type, transform_size_8x8_flag
    // Stays zero unless the macroblock is inter with four partitions and kPredNone, so that values
    // which do not apply to it are not compared.
    std::array<uint32_t, 4> subMbType{};
    uint8_t lumaCbp = 0;
    uint8_t chromaCbp = 0;
    int8_t qpDelta = 0;
    uint32_t mbPredCode = 0;
    std::vector<PartitionRecord> parts;
    // Slots 0 to 15 are for the 4x4 blocks, 16 to 19 for the 8x8 blocks. Slots the macroblock does
    // not use stay zero in both snapshots.
    std::array<uint8_t, 20> prevFlags{};
    std::array<uint8_t, 20> remModes{};  // 0 where the flag is 1 (the value is not coded)
    uint8_t chromaPredMode = 0;
    std::array<uint8_t, 24> codedFlags{};
    std::vector<int16_t> levels;  // the levels the row kernels read for this macroblock
};

// Compares member by member rather than with memcmp, so padding bytes cannot count as a
// difference.
bool SamePartition(const PartitionRecord& a, const PartitionRecord& b) {
    return a.mvL0[0] == b.mvL0[0] && a.mvL0[1] == b.mvL0[1] && a.mvL1[0] == b.mvL1[0] &&
           a.mvL1[1] == b.mvL1[1] && a.refIdxL0 == b.refIdxL0 && a.refIdxL1 == b.refIdxL1 &&
           a.shapeCode == b.shapeCode && a.predCode == b.predCode;
}

// The first field in which two snapshots differ, or empty.
std::string FirstDifference(const MbSnapshot& a, const MbSnapshot& b) {
    // The types come first because the later fields depend on them: a wrong type would usually
    // show up as wrong partitions or levels too, and the first mismatch is the one worth
    // reporting.
    if (a.header != b.header) return "mb_type / class / type / transform_size_8x8_flag";
    if (a.subMbType != b.subMbType) return "sub_mb_type";
    if (a.lumaCbp != b.lumaCbp || a.chromaCbp != b.chromaCbp) return "coded_block_pattern";
    if (a.qpDelta != b.qpDelta) return "mb_qp_delta";
    // The sizes must be found equal before the loop, which indexes both lists by the length of the
    // first. The level lists below follow the same rule.
    if (a.mbPredCode != b.mbPredCode || a.parts.size() != b.parts.size()) return "partition list";
    for (size_t i = 0; i < a.parts.size(); ++i) {
        if (!SamePartition(a.parts[i], b.parts[i])) return "partition " + std::to_string(i);
    }
    if (a.prevFlags != b.prevFlags || a.remModes != b.remModes) return "intra modes";
    if (a.chromaPredMode != b.chromaPredMode) return "intra_chroma_pred_mode";
    if (a.codedFlags != b.codedFlags) return "coded flags";
    if (a.levels.size() != b.levels.size()) return "level count";
    for (size_t i = 0; i < a.levels.size(); ++i) {
        if (a.levels[i] != b.levels[i]) {
            std::ostringstream s;
            s << "level " << i << ": " << a.levels[i] << " vs " << b.levels[i];
            return s.str();
        }
    }
    return {};
}

// intraSrc is the slice's MbPredState (Ctx) or the record (Rec); both keep the modes alike.
template <typename IntraModes>
MbSnapshot Capture(const MbParseFixture& f, uint8_t lumaCbp, uint8_t chromaCbp,
                   const IntraModes& intraSrc, const uint8_t* codedFlags,
                   const MbCoeffLevels& levels) {
    const MbInfo& info = f.info;
    const MbPredState& pred = f.pred;
    MbSnapshot s;
    s.addr = f.ctx.mbAddr;
    s.header = {info.mbTypeRaw, info.mbClass, info.mbType, info.transformSize8x8};
    // The patterns are parameters because the two forms keep them in different places: the context
    // form passes those of MbInfo, the record form those of the record.
    s.lumaCbp = lumaCbp;
    s.chromaCbp = chromaCbp;
    s.qpDelta = info.mbQpDelta;
    s.mbPredCode = pred.mbPredCode;
    // Reads exactly 24 entries, so each array passed as codedFlags must hold at least that many.
    std::memcpy(s.codedFlags.data(), codedFlags, 24);
    const bool pcm = info.mbClass == kMbIntra && info.mbType == kMbTypeIPcm;
    s.levels = KernelLevels(info, lumaCbp, chromaCbp, levels);
    // I_PCM codes no partitions or intra modes, so those fields keep their defaults and leftovers
    // in the prediction state are not compared. The header, patterns, prediction code, coded flags
    // and levels set above still are.
    if (pcm) return s;
    s.parts.assign(pred.parts, pred.parts + pred.partCount);
    if (info.mbClass != kMbIntra && pred.partCount == 4 && pred.mbPredCode == kPredNone) {
        for (int q = 0; q < 4; ++q) s.subMbType[q] = info.subMbType[q];
    }
    if (info.mbClass == kMbIntra) {
        // Intra 4x4 reads slots 0 to 15; Intra 8x8 starts at 16 with a count of 4 and reads 16 to
        // 19. Any other intra prediction code gives a count of 0, and the loop does not run.
        const int first = pred.mbPredCode == kPredIntra8x8 ? 16 : 0;
        const int n = pred.mbPredCode == kPredIntra4x4   ? 16
                      : pred.mbPredCode == kPredIntra8x8 ? 4
                                                         : 0;
        for (int i = first; i < first + n; ++i) {
            s.prevFlags[i] = intraSrc.prevIntraPredModeFlag[i];
            s.remModes[i] = s.prevFlags[i] ? 0 : intraSrc.remIntraPredMode[i];
        }
        // Chroma format 0 is monochrome, where no chroma prediction mode is coded, so the field
        // stays 0.
        if (pred.chromaFormat != 0) s.chromaPredMode = intraSrc.intraChromaPredMode;
    }
    return s;
}

struct RecCase {
    const char* stream;
    int sliceType;  // 0 P, 1 B, 2 I
    // Selects the slice driver and the source of the coded flags. It must agree with the stream's
    // entropy_coding_mode_flag, which ParseWithForm asserts before parsing.
    bool cabac;
};

// gtest finds this by argument-dependent lookup and prints the stream and slice type instead of
// the raw bytes of the struct.
void PrintTo(const RecCase& c, std::ostream* os) {
    *os << c.stream << " "
        << "PBI"[c.sliceType];
}

struct SliceRun {
    SliceParseOutcome out;
    std::vector<MbSnapshot> mbs;
};

// Parses the slice once with either form and collects a snapshot at each call of the coded hook.
// With rec set, the hooks carry the record and the flag array for the parser to fill; otherwise
// the results are read from the fixture.
SliceRun ParseWithForm(const RecCase& c, bool rec) {
    SliceRun run;
    // One record for the whole slice, poisoned first: levels the parser fails to clear show.
    auto record = std::make_unique<DecoderMbRecord>();
    std::memset(record.get(), 0x5A, sizeof(DecoderMbRecord));
    uint8_t codedFlags[24] = {};
    SliceParseHooks hooks;
    if (rec) {
        hooks.rec = record.get();
        hooks.codedFlags = codedFlags;
    }
    // The snapshot has to be taken inside the hook, because the one record and the fixture are
    // reused for the next macroblock. The lambda captures locals by reference, so the hooks must
    // not outlive this function.
    hooks.coded = [&](const MbParseFixture& f) {
        if (!rec) {
            run.mbs.push_back(Capture(f, f.info.lumaCbp, f.info.chromaCbp, f.pred,
                                      f.ctx.curRecord->blockCounts, f.levels));
            return;
        }
        const DecoderMbRecord& r = *record;
        // I_PCM carries no coded_block_pattern, so the two copies of the pattern are compared for
        // other macroblocks only.
        const bool pcm = f.info.mbClass == kMbIntra && f.info.mbType == kMbTypeIPcm;
        if (!pcm) {
            // The slice context carries the same patterns as the record.
            EXPECT_EQ(f.info.lumaCbp, r.lumaCbp) << "mb " << f.ctx.mbAddr;
            EXPECT_EQ(f.info.chromaCbp, r.chromaCbp) << "mb " << f.ctx.mbAddr;
        }
        // The CABAC form fills the flag array handed over in the hooks, while the CAVLC form
        // leaves its counts in the current context record.
        run.mbs.push_back(Capture(f, r.lumaCbp, r.chromaCbp, r,
                                  c.cabac ? codedFlags : f.ctx.curRecord->blockCounts,
                                  r.coeffLevels));
    };
    const bool found =
        WithFirstSlice(c.stream, c.sliceType,
                       [&](ParameterSetStore*, const SpsRecord* sps, const PpsRecord* pps,
                           const SliceHeader* h, BitReader* r) {
                           // A mismatch leaves only the lambda, so the run comes back with no
                           // snapshots, which the caller has to catch.
                           ASSERT_EQ(c.cabac, pps->entropy_coding_mode_flag != 0);
                           run.out = c.cabac ? ParseCabacSlice(sps, pps, h, r, &hooks)
                                             : ParseCavlcSlice(sps, pps, h, r, &hooks);
                       });
    EXPECT_TRUE(found) << c.stream;
    return run;
}

class RecStreamSlice : public testing::TestWithParam<RecCase> {};

TEST_P(RecStreamSlice, ParsesToTheEndAsTheContextFormDoes) {
    ZX_NEEDS_SHARED();
    const RecCase c = GetParam();
    const SliceRun ctx = ParseWithForm(c, false);
    const SliceRun rec = ParseWithForm(c, true);
    EXPECT_EQ(rec.out.status, 0);
    EXPECT_EQ(rec.out.qpDeltaOutOfRange, 0);
    EXPECT_EQ(rec.out.endAddr, rec.out.picSizeInMbs);
    EXPECT_TRUE(rec.out.endsInLastByte) << "bytes left " << rec.out.bytesLeft;
    // The context form is the reference here, so its own parse must have succeeded before its
    // snapshots are used to judge the other form.
    ASSERT_EQ(ctx.out.status, 0);
    // Two empty runs would have equal sizes and pass the loop below with nothing compared.
    ASSERT_GT(ctx.mbs.size(), 0u);
    // Equal counts keep the shared index within both lists and show that neither form missed a
    // coded macroblock the other one saw.
    ASSERT_EQ(ctx.mbs.size(), rec.mbs.size());
    for (size_t i = 0; i < ctx.mbs.size(); ++i) {
        const std::string d = FirstDifference(ctx.mbs[i], rec.mbs[i]);
        // Stops at the first macroblock that differs: once one is parsed differently, the reader
        // or the contexts may be off for all that follow, and later differences would say little.
        ASSERT_TRUE(d.empty()) << "macroblock " << ctx.mbs[i].addr << ": " << d;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, RecStreamSlice,
                         testing::Values(RecCase{"intra_cavlc", 2, false},
                                         RecCase{"b_cavlc", 2, false}, RecCase{"b_cavlc", 0, false},
                                         RecCase{"b_cavlc", 1, false}, RecCase{"high_8x8", 2, true},
                                         RecCase{"high_8x8", 0, true}, RecCase{"high_8x8", 1, true},
                                         RecCase{"p_cabac", 2, true}, RecCase{"p_cabac", 0, true},
                                         RecCase{"b_cabac_spatial", 0, true},
                                         RecCase{"b_cabac_spatial", 1, true},
                                         RecCase{"cqm_jvt", 1, true}),
                         [](const testing::TestParamInfo<RecCase>& i) {
                             // The slice type must be 0, 1 or 2 to pick a letter, and each pair of
                             // stream and type must be unique: b_cavlc appears three times as
                             // b_cavlc_I, b_cavlc_P and b_cavlc_B.
                             return std::string(i.param.stream) + "_" + "PBI"[i.param.sliceType];
                         });

}  // namespace
}  // namespace zx::test
