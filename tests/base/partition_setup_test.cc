/*
 * Checks how a macroblock's type becomes its list of partitions. Slice type and mb_type are first
 * reduced to a class and a type within it, and that pair selects the partition count, shape code
 * and prediction codes kept in an MbPredState. The 8x8 types leave the prediction open until the
 * sub-type set-up fills it block by block, using the counts of earlier blocks. Other tests enter
 * through whole-macroblock and skipped-macroblock calls and check what those copy or clear in the
 * records around the state. Failing calls are also checked for what they leave untouched.
 */
#include "base/partition_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zx {
namespace {

// Slice types 5 to 9 mean the same as 0 to 4, and types past a slice's own range continue into the
// intra types. In slice type 3, which uses the P types, mb_type 30 becomes intra 30 - 5 = 25; in a
// B slice 48 becomes 48 - 23 = 25; in slice type 4, 26 becomes 25.
TEST(NormaliseMbType, EverySliceType) {
    struct Case {
        uint32_t sliceType, mbType;
        int cls, type;  // cls -1: fails
    };
    const Case cases[] = {
        {2, 0, kMbIntra, 0},   {7, 25, kMbIntra, 25}, {0, 4, kMbP, 4},     {5, 5, kMbIntra, 0},
        {3, 30, kMbIntra, 25}, {8, 0, kMbP, 0},       {1, 22, kMbB, 22},   {6, 23, kMbIntra, 0},
        {1, 48, kMbIntra, 25}, {4, 0, kMbSi, 0},      {9, 1, kMbIntra, 0}, {4, 26, kMbIntra, 25},
        {10, 0, -1, 0},        {255, 3, -1, 0},
    };
    for (const Case& c : cases) {
        uint8_t cls = 0xEE, type = 0xEE;
        const Status s = NormaliseMbType(c.sliceType, c.mbType, &cls, &type);
        SCOPED_TRACE(testing::Message() << "slice " << c.sliceType << " mb_type " << c.mbType);
        if (c.cls < 0) {
            EXPECT_EQ(s, Status::kGeneral);
            // A rejected slice type must leave the class output unwritten.
            EXPECT_EQ(cls, 0xEE);
        } else {
            EXPECT_EQ(s, Status::kOk);
            EXPECT_EQ(cls, c.cls);
            EXPECT_EQ(type, c.type);
        }
    }
}

// A parsed pattern holds luma in its low four bits and chroma above them: 0x1B gives chroma 1 and
// luma 11. Intra types from 1 up carry both in the type itself: for type 24 chroma is (23 / 4) % 3
// = 2, and luma is 15 from type 13 on.
TEST(SplitCodedBlockPattern, IntraTypesAndChromaRange) {
    struct Case {
        uint32_t cls, type, cbp, format, absent;
        Status status;
        int chroma, luma;  // chroma -1: left unwritten
    };
    const Case cases[] = {
        {kMbIntra, 13, 0x2F, 1, 0, Status::kOk, 0, 15},  // from the type, not the pattern
        {kMbIntra, 24, 0, 1, 0, Status::kOk, 2, 15},
        {kMbIntra, 1, 0x2F, 1, 0, Status::kOk, 0, 0},
        {kMbIntra, 10, 0, 0, 0, Status::kOk, 2, 0},
        {kMbIntra, 0, 0x1B, 1, 0, Status::kOk, 1, 11},  // I_NxN: parsed pattern
        {kMbP, 0, 0x25, 1, 0, Status::kOk, 2, 5},
        {kMbP, 0, 0x35, 0, 0, Status::kGeneral, -1, 5},
        {kMbP, 0, 0x35, 3, 0, Status::kGeneral, -1, 5},
        {kMbP, 0, 0x35, 3, 1, Status::kOk, -1, 5},
        {kMbP, 0, 0x35, 1, 0, Status::kOk, 3, 5},   // 4:2:0 has no range check
        {kMbB, 0, 0x15, 1, 1, Status::kOk, -1, 5},  // chroma absent: not written
        {kMbB, 0, 0x15, 0, 1, Status::kOk, 1, 5},
    };
    for (const Case& c : cases) {
        uint8_t chroma = 0xEE, luma = 0xEE;
        SCOPED_TRACE(testing::Message() << c.cls << "/" << c.type << " cbp " << c.cbp << " fmt "
                                        << c.format << " absent " << c.absent);
        EXPECT_EQ(SplitCodedBlockPattern(c.cls, c.type, c.cbp, &chroma, &luma, c.format, c.absent),
                  c.status);
        // Checked for failing cases too: luma is written even when the chroma value is then
        // rejected.
        EXPECT_EQ(luma, c.luma);
        EXPECT_EQ(chroma, c.chroma < 0 ? 0xEE : c.chroma);
    }
}

// Prediction codes named as in the mb_type names of H.264 Tables 7-13 and 7-14.
uint8_t PredOf(const std::string& s) {
    if (s == "L0") return kPredL0;
    if (s == "L1") return kPredL1;
    if (s == "Bi") return kPredBi;
    // ADD_FAILURE records the error without stopping, so the remaining names are still checked.
    ADD_FAILURE() << s;
    return 0;
}

// A count of 4 marks the 8x8 types, whose shape and prediction codes are not known until the sub
// types are read; the other two members are then empty.
struct ExpectedList {
    int count;
    uint16_t shape;
    std::vector<uint8_t> preds;
};

// Reads "P_L0_L0_16x8", "B_Bi_16x16", ... into the list the set-up must produce.
ExpectedList FromName(const std::string& name) {
    std::vector<std::string> f;
    size_t at = 0;
    // Collects the parts before the last underscore: "P_L0_L0_16x8" gives P, L0, L0 and leaves
    // 16x8 as the size. The prediction names thus start at index 1, with a second one only for
    // two-part shapes.
    for (size_t next; (next = name.find('_', at)) != std::string::npos; at = next + 1)
        f.push_back(name.substr(at, next - at));
    const std::string size = name.substr(at);
    if (size == "8x8" || size == "8x8ref0") return {4, 0, {}};
    if (size == "16x16") return {1, kShapeCode16x16, {PredOf(f[1])}};
    return {2, size == "16x8" ? kShapeCode16x8 : kShapeCode8x16, {PredOf(f[1]), PredOf(f[2])}};
}

// The ASSERTs here return from this helper only, so the caller's loop goes on to the next type.
void CheckCodedList(uint32_t sliceType, uint32_t mbType, const ExpectedList& e) {
    uint8_t cls, type;
    ASSERT_EQ(NormaliseMbType(sliceType, mbType, &cls, &type), Status::kOk);
    alignas(16) MbPredState st{};
    ASSERT_EQ(SetupMbPartitionsByType(cls, type, 0, &st, 0), Status::kOk);
    EXPECT_EQ(st.partCount, e.count);
    // For 8x8 types neither the macroblock nor the first partition has a prediction code yet, and
    // there is nothing further to compare.
    if (e.count == 4) {
        EXPECT_EQ(st.mbPredCode, kPredNone);
        EXPECT_EQ(st.parts[0].predCode, kPredNone);
        return;
    }
    EXPECT_EQ(st.parts[0].shapeCode, e.shape);
    // The macroblock's code is that of its first partition, even when the second one differs, as
    // in B_L0_L1_16x8.
    EXPECT_EQ(st.mbPredCode, e.preds[0]);
    for (size_t i = 0; i < e.preds.size(); ++i) EXPECT_EQ(st.parts[i].predCode, e.preds[i]);
}

TEST(SetupMbPartitionsByType, EveryInterMbType) {
    // The position in each array is the mb_type, so the order of the names matters.
    const char* const pNames[] = {"P_L0_16x16", "P_L0_L0_16x8", "P_L0_L0_8x16", "P_8x8",
                                  "P_8x8ref0"};
    const char* const bNames[] = {"B_Direct_16x16", "B_L0_16x16",   "B_L1_16x16",   "B_Bi_16x16",
                                  "B_L0_L0_16x8",   "B_L0_L0_8x16", "B_L1_L1_16x8", "B_L1_L1_8x16",
                                  "B_L0_L1_16x8",   "B_L0_L1_8x16", "B_L1_L0_16x8", "B_L1_L0_8x16",
                                  "B_L0_Bi_16x8",   "B_L0_Bi_8x16", "B_L1_Bi_16x8", "B_L1_Bi_8x16",
                                  "B_Bi_L0_16x8",   "B_Bi_L0_8x16", "B_Bi_L1_16x8", "B_Bi_L1_8x16",
                                  "B_Bi_Bi_16x8",   "B_Bi_Bi_8x16", "B_8x8"};
    for (const uint32_t slice : {0u, 5u, 3u, 8u}) {
        for (uint32_t m = 0; m < 5; ++m) {
            SCOPED_TRACE(pNames[m]);
            CheckCodedList(slice, m, FromName(pNames[m]));
        }
    }
    for (const uint32_t slice : {1u, 6u}) {
        // Starts at 1 because "Direct" is not a name PredOf knows; the direct list has its own
        // test.
        for (uint32_t m = 1; m < 23; ++m) {
            SCOPED_TRACE(bNames[m]);
            CheckCodedList(slice, m, FromName(bNames[m]));
        }
    }
}

// Only intra type 0 looks at the transform flag, choosing between 4x4 and 8x8 prediction. The case
// {2, 1, 1} has the flag set and must still give 16x16.
TEST(SetupMbPartitionsByType, IntraTypesOfEverySliceType) {
    struct Case {
        uint32_t sliceType, mbType, t8x8;
        uint8_t pred;
    };
    const Case cases[] = {
        {2, 0, 0, kPredIntra4x4},    {2, 0, 1, kPredIntra8x8},    {2, 1, 1, kPredIntra16x16},
        {2, 25, 0, kPredIntra16x16}, {0, 5, 0, kPredIntra4x4},    {0, 30, 0, kPredIntra16x16},
        {1, 23, 1, kPredIntra8x8},   {1, 47, 0, kPredIntra16x16}, {4, 0, 0, kPredIntra16x16},
        {9, 1, 0, kPredIntra4x4},
    };
    for (const Case& c : cases) {
        uint8_t cls, type;
        ASSERT_EQ(NormaliseMbType(c.sliceType, c.mbType, &cls, &type), Status::kOk);
        alignas(16) MbPredState st{};
        // A nonzero start value proves that the set-up itself writes the 0.
        st.partCount = 9;
        ASSERT_EQ(SetupMbPartitionsByType(cls, type, c.t8x8, &st, 0), Status::kOk);
        EXPECT_EQ(st.partCount, 0) << c.sliceType << "/" << c.mbType;
        EXPECT_EQ(st.mbPredCode, c.pred) << c.sliceType << "/" << c.mbType;
    }
}

TEST(SetupMbPartitionsByType, DirectListsAndFailures) {
    for (const uint8_t inference : {0, 1}) {
        alignas(16) MbPredState st{};
        st.direct8x8Inference = inference;
        // Dirty records show that the direct list writes its reference indices and vectors rather
        // than relying on a zeroed state.
        std::memset(st.parts, 0x77, sizeof(st.parts));
        ASSERT_EQ(SetupMbPartitionsByType(kMbB, 0, 0, &st, 1), Status::kOk);
        // With inference, motion is kept per 8x8 block, giving 4 partitions; without it, per 4x4
        // block, giving 16.
        EXPECT_EQ(st.partCount, inference ? 4 : 16);
        EXPECT_EQ(st.parts[0].shapeCode, inference ? kShapeCodeAll8x8 : kShapeCodeAll4x4);
        EXPECT_EQ(st.mbPredCode, kPredDirect);
        for (int i = 0; i < st.partCount; ++i) {
            const PartitionRecord& r = st.parts[i];
            EXPECT_EQ(r.predCode, kPredDirect);
            EXPECT_EQ(r.refIdxL0 & r.refIdxL1, kRefIdxUnused);
            // The OR is zero only if all four vector components are zero.
            EXPECT_EQ(r.mvL0[0] | r.mvL0[1] | r.mvL1[0] | r.mvL1[1], 0);
        }
    }
    alignas(16) MbPredState st{};
    // The first five calls use the first type past each class's range, for example 5 for P, whose
    // last type is 4. B skip is refused here even with type 0, as is class 6, which does not
    // exist.
    EXPECT_EQ(SetupMbPartitionsByType(kMbP, 5, 0, &st, 0), Status::kGeneral);
    EXPECT_EQ(SetupMbPartitionsByType(kMbB, 23, 0, &st, 0), Status::kGeneral);
    EXPECT_EQ(SetupMbPartitionsByType(kMbIntra, 26, 0, &st, 0), Status::kGeneral);
    EXPECT_EQ(SetupMbPartitionsByType(kMbSi, 1, 0, &st, 0), Status::kGeneral);
    EXPECT_EQ(SetupMbPartitionsByType(kMbPSkip, 1, 0, &st, 0), Status::kGeneral);
    EXPECT_EQ(SetupMbPartitionsByType(kMbBSkip, 0, 0, &st, 0), Status::kGeneral);
    EXPECT_EQ(SetupMbPartitionsByType(6, 0, 0, &st, 0), Status::kGeneral);
    EXPECT_EQ(MbTypeToPartitions(kMbP, 0, 0, nullptr), Status::kGeneral);

    // The fast form: 999 for a bad type, classes above 3 not rejected.
    EXPECT_EQ(SetupMbPartitionsByTypeFast(kMbP, 5, 0, &st), Status::kInternal);
    EXPECT_EQ(SetupMbPartitionsByTypeFast(kMbB, 30, 0, &st), Status::kInternal);
    // The same class and type fail in the checked form above. Here they give the 16 partitions of
    // a state without inference, and the macroblock's prediction code stays at none.
    EXPECT_EQ(SetupMbPartitionsByTypeFast(kMbBSkip, 0, 0, &st), Status::kOk);
    EXPECT_EQ(st.partCount, 16);
    EXPECT_EQ(st.mbPredCode, kPredNone);
    ASSERT_EQ(SetupMbPartitionsByTypeFast(kMbB, 15, 0, &st), Status::kOk);
    EXPECT_EQ(st.parts[0].shapeCode, kShapeCode8x16);
    EXPECT_EQ(st.parts[1].predCode, kPredBi);
}

TEST(SetupSubMbPartitions, SubTypesToShapeCode) {
    alignas(16) MbPredState st{};
    ASSERT_EQ(SetupMbPartitionsByType(kMbP, kMbTypeP8x8, 0, &st, 0), Status::kOk);
    st.parts[0].shapeCode = kShapeCode16x8;  // left from an earlier macroblock
    // Each block has two bits in the shape code, block 0 lowest. Sub types 1 (8x4) and 2 (4x8) are
    // stored as 2 and 1, so the code is 0 + (2 << 2) + (1 << 4) + (3 << 6) = 216. The partitions
    // number 1 + 2 + 2 + 4 = 9.
    const uint32_t sub[4] = {0, 1, 2, 3};
    uint32_t pred[4], count[4];
    ASSERT_EQ(SetupSubMbPartitions(0, kMbP, sub, pred, count, &st, 0, 3), Status::kOk);
    EXPECT_EQ(st.parts[0].shapeCode, 216);
    EXPECT_EQ(st.partCount, 9);
    EXPECT_EQ(std::vector<uint32_t>(count, count + 4), (std::vector<uint32_t>{1, 2, 2, 4}));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(st.parts[i].predCode, kPredL0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pred[i], kPredL0);
    const PartitionShapeRecord& shape = PartitionShapeTable[216];
    // The table is indexed by partition, not by block: block 0 has partition 0, block 1 has 1 and
    // 2, so block 2 starts at 3.
    EXPECT_EQ(shape.size[1][0], 8);  // block 1 split 8x4
    EXPECT_EQ(shape.size[1][1], 4);
    EXPECT_EQ(shape.size[3][0], 4);  // block 2 split 4x8
    EXPECT_EQ(shape.size[3][1], 8);

    // Block 2 alone: starts after the partitions of blocks 0 and 1 and stops after block 2.
    const uint32_t sub2[4] = {0, 1, 3, 0};
    // Needs count[0] and count[1] from the call before: 1 + 2 puts block 2 at record 3, and its
    // four partitions end the list at 7. Only bits 4 and 5 of the shape code change, from 1 to 3,
    // so 216 becomes 248 and block 3's bits remain.
    ASSERT_EQ(SetupSubMbPartitions(0, kMbP, sub2, pred, count, &st, 2, 2), Status::kOk);
    EXPECT_EQ(st.partCount, 7);
    EXPECT_EQ(count[2], 4u);
    EXPECT_EQ(st.parts[0].shapeCode, 216 | 3 << 4);
}

TEST(SetupSubMbPartitions, DirectBlocksAndInference) {
    const uint32_t direct[4] = {0, 0, 0, 0};
    uint32_t pred[4], count[4];
    for (const uint32_t inference : {1u, 0u}) {
        alignas(16) MbPredState st{};
        // Marks the vectors so that the checks below can tell a cleared one from one left alone.
        for (PartitionRecord& r : st.parts) r.mvL0[0] = r.mvL1[1] = 99;
        ASSERT_EQ(SetupSubMbPartitions(inference, kMbB, direct, pred, count, &st, 0, 3),
                  Status::kOk);
        // 255 is the value 3, a 4x4 split, in all four two-bit places; 0 means four unsplit 8x8
        // blocks.
        EXPECT_EQ(st.parts[0].shapeCode, inference ? 0 : 255);
        EXPECT_EQ(st.partCount, inference ? 4 : 16);
        for (int i = 0; i < st.partCount; ++i) {
            EXPECT_EQ(st.parts[i].predCode, kPredDirect);
            // Only the 8x8 direct partitions get their vectors cleared here.
            EXPECT_EQ(st.parts[i].mvL0[0], inference ? 0 : 99);
            EXPECT_EQ(st.parts[i].mvL1[1], inference ? 0 : 99);
        }
    }
    // Mixed B sub types: B_Bi_8x4, B_L1_4x4, B_Direct_8x8 (inferred), B_L0_8x8.
    alignas(16) MbPredState st{};
    const uint32_t mixed[4] = {8, 11, 0, 1};
    ASSERT_EQ(SetupSubMbPartitions(1, kMbB, mixed, pred, count, &st, 0, 3), Status::kOk);
    // The counts are 2 + 4 + 1 + 1. The direct block counts once because inference is on.
    EXPECT_EQ(st.partCount, 8);
    EXPECT_EQ(st.parts[0].shapeCode, 2 | 3 << 2);
    const uint8_t want[8] = {kPredBi, kPredBi, kPredL1,     kPredL1,
                             kPredL1, kPredL1, kPredDirect, kPredL0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(st.parts[i].predCode, want[i]) << i;
}

TEST(SetupSubMbPartitions, RejectsBadInput) {
    alignas(16) MbPredState st{};
    uint32_t pred[4], count[4] = {0, 0, 0, 0};
    // The first sub type past the valid range: P has 0 to 3 and B has 0 to 12. The bad value is
    // not in block 0, so each block has to be checked.
    const uint32_t p4[4] = {0, 4, 0, 0};
    EXPECT_EQ(SetupSubMbPartitions(0, kMbP, p4, pred, count, &st, 0, 3), Status::kGeneral);
    const uint32_t b13[4] = {0, 0, 13, 0};
    EXPECT_EQ(SetupSubMbPartitions(0, kMbB, b13, pred, count, &st, 0, 3), Status::kGeneral);
    // The low byte holds the sub type.
    const uint32_t high[4] = {0x103, 0, 0, 0};
    EXPECT_EQ(SetupSubMbPartitions(0, kMbP, high, pred, count, &st, 0, 0), Status::kOk);
    EXPECT_EQ(st.partCount, 4);
    // Counts of earlier blocks that no sub type produces must not place records past 16.
    uint32_t bad[4] = {4, 4, 9, 0};
    const uint32_t sub[4] = {3, 3, 3, 3};
    EXPECT_EQ(SetupSubMbPartitions(0, kMbP, sub, pred, bad, &st, 3, 3), Status::kGeneral);
    // Block numbers end at 3, so a last block of 4 is refused.
    EXPECT_EQ(SetupSubMbPartitions(0, kMbP, sub, pred, count, &st, 2, 4), Status::kGeneral);
}

TEST(SetupMbPartitions, EncoderCandidates) {
    MbInfo info{};
    alignas(16) MbPredState st{};
    info.mbClass = kMbP;
    info.mbType = 1;  // P_L0_L0_16x8
    // The reference indices must be cleared in all records, not just in the two this type uses, so
    // stale values are placed in each.
    for (PartitionRecord& r : st.parts) r.refIdxL0 = r.refIdxL1 = 7;
    ASSERT_EQ(SetupMbPartitions(1, 1, &info, &st), Status::kOk);
    EXPECT_EQ(st.direct8x8Inference, 1);
    EXPECT_EQ(st.chromaFormat, 1);
    EXPECT_EQ(st.parts[0].shapeCode, kShapeCode16x8);
    for (const PartitionRecord& r : st.parts) EXPECT_EQ(r.refIdxL0 | r.refIdxL1, 0);

    info.mbClass = kMbB;
    info.mbType = kMbTypeB8x8;
    const uint32_t sub[4] = {3, 12, 0, 5};  // B_Bi_8x8, B_Bi_4x4, B_Direct_8x8, B_L0_4x8
    std::memcpy(info.subMbType, sub, sizeof(sub));
    ASSERT_EQ(SetupMbPartitions(0, 1, &info, &st), Status::kOk);
    // The direct block counts as 4 because inference is off in this call.
    EXPECT_EQ(st.partCount, 1 + 4 + 4 + 2);
    EXPECT_EQ(st.parts[0].shapeCode, 0 | 3 << 2 | 3 << 4 | 1 << 6);
    EXPECT_EQ(info.subCount[2], 4u);
    EXPECT_EQ(info.subPredCode[3], kPredL0);

    info.mbClass = kMbPSkip;
    info.mbType = 0;
    // This entry point accepts both skip classes with type 0, including the B skip that
    // SetupMbPartitionsByType refuses.
    ASSERT_EQ(SetupMbPartitions(0, 1, &info, &st), Status::kOk);
    EXPECT_EQ(st.partCount, 1);
    EXPECT_EQ(st.parts[0].refIdxL1, kRefIdxUnused);
    info.mbType = 1;
    EXPECT_EQ(SetupMbPartitions(0, 1, &info, &st), Status::kGeneral);
    info.mbClass = kMbBSkip;
    info.mbType = 0;
    ASSERT_EQ(SetupMbPartitions(0, 1, &info, &st), Status::kOk);
    EXPECT_EQ(st.partCount, 16);
    info.mbClass = kMbIntra;
    info.mbType = 0;
    // The transform size is taken from the macroblock info, which makes intra type 0 an 8x8
    // prediction.
    info.transformSize8x8 = 1;
    ASSERT_EQ(SetupMbPartitions(0, 1, &info, &st), Status::kOk);
    EXPECT_EQ(st.mbPredCode, kPredIntra8x8);
    EXPECT_EQ(st.partCount, 0);
}

// A context with its records for the skipped-macroblock set-up.
struct SkipFixture {
    MbInfo info{};
    alignas(16) MbPredState st{};
    MacroblockContextRecord rec{};
    SliceMbContext ctx{};
    SkipFixture(uint8_t sliceType, uint8_t cabac) {
        ctx.sliceType = sliceType;
        ctx.cabac = cabac;
        ctx.mbInfo = &info;
        ctx.predState = &st;
        ctx.curRecord = &rec;
        info.transformSize8x8 = 1;
        rec.cabac.transformSize8x8 = 1;
        rec.cabac.mvd[1][4] = 0x10001;
    }
};

TEST(SetupSkippedMb, PAndBSlices) {
    {
        SkipFixture f(5, 1);
        ASSERT_EQ(SetupSkippedMb(&f.ctx), Status::kOk);
        const PartitionRecord& p = f.st.parts[0];
        EXPECT_EQ(f.info.mbClass, kMbPSkip);
        EXPECT_EQ(p.predCode, kPredL0);
        EXPECT_EQ(p.refIdxL0, 0);
        EXPECT_EQ(p.refIdxL1, kRefIdxUnused);
        EXPECT_EQ(p.shapeCode, kShapeCode16x16);
        EXPECT_EQ(f.st.mbPredCode, kPredL0);
        EXPECT_EQ(f.rec.cabac.partCount, 1);
        EXPECT_EQ(f.rec.cabac.skipped, 1);
        EXPECT_EQ(f.rec.cabac.mbClass, kMbPSkip);
        EXPECT_EQ(f.rec.cabac.refIdx[0][0], 0);
        EXPECT_EQ(f.rec.cabac.refIdx[1][0], kRefIdxUnused);
        EXPECT_EQ(f.rec.cabac.transformSize8x8, 0);
        EXPECT_EQ(f.rec.cabac.mvd[1][4], 0u);
        EXPECT_EQ(f.info.transformSize8x8, 0);
    }
    {
        // Inference is on, so the B skip has 4 partitions. The partition count reaches the record
        // in CAVLC too, while the other checked fields there keep their values.
        SkipFixture f(1, 0);
        f.st.direct8x8Inference = 1;
        ASSERT_EQ(SetupSkippedMb(&f.ctx), Status::kOk);
        EXPECT_EQ(f.info.mbClass, kMbBSkip);
        EXPECT_EQ(f.st.partCount, 4);
        EXPECT_EQ(f.st.mbPredCode, kPredDirect);
        EXPECT_EQ(f.rec.cabac.partCount, 4);
        EXPECT_EQ(f.rec.cabac.skipped, 0);  // CAVLC: the CABAC part is left alone
        EXPECT_EQ(f.rec.cabac.transformSize8x8, 1);
    }
    // Slice types whose macroblocks are all intra, and one out of range, have no skipped
    // macroblocks. The call must fail before it changes the record or the info.
    for (const uint8_t t : {2, 4, 7, 9, 10}) {
        SkipFixture f(t, 1);
        EXPECT_EQ(SetupSkippedMb(&f.ctx), Status::kGeneral);
        EXPECT_EQ(f.rec.cabac.skipped, 0);
        EXPECT_EQ(f.info.transformSize8x8, 1);
    }
    SkipFixture f(6, 1);
    // The fast form builds the same list but does not touch the context record. Slice type 6 is a
    // B slice, and without inference it gets 16 partitions.
    ASSERT_EQ(SetupSkippedMbFast(&f.ctx), Status::kOk);
    EXPECT_EQ(f.st.partCount, 16);
    EXPECT_EQ(f.rec.cabac.partCount, 0);  // no record update
    EXPECT_EQ(f.info.transformSize8x8, 0);
}

TEST(InitPartitionList, RejectsMisalignedState) {
    // The buffer is 16-byte aligned, so a state placed 8 bytes in is certain to be misaligned; the
    // extra 16 bytes keep it inside the buffer.
    alignas(16) unsigned char buf[sizeof(MbPredState) + 16];
    auto* st = reinterpret_cast<MbPredState*>(buf + 8);
    EXPECT_EQ(InitPartitionListPlain(st), Status::kGeneral);
    EXPECT_EQ(InitPartitionListSse2(st), Status::kGeneral);
    MbInfo info{};
    EXPECT_EQ(SetupBSkipPartitions(&info, st, 1), Status::kGeneral);
    // The class is written before the state is checked, so a changed class does not mean that the
    // call succeeded.
    EXPECT_EQ(info.mbClass, kMbBSkip);
}

}  // namespace
}  // namespace zx
