// The encoder's motion-vector prediction against the decoder's motion-vector derivation: on
// random neighbourhoods (missing, intra and inter neighbours of every shape) and random
// candidates of every P and B type, sub-macroblock type, reference index and vector difference,
// with spatial and temporal direct, the vectors the encoder stores are the decoder's.
#include "encoder/motion/mv_pred_enc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>

#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "inter/mv_recon.h"

namespace zx {
namespace {

// References per list. Picture ids follow from it: 10 + index for list 0 and 20 + index for list
// 1.
constexpr int kRefs = 3;

// Three quarters of the draws are the undivided and two-part shapes; the rest are any byte, read
// as four 2-bit quadrant splits.
uint16_t RandomShape(std::mt19937& rng) {
    switch (rng() % 4) {
        case 0:
            return kShapeCode16x16;
        case 1:
            return kShapeCode16x8;
        case 2:
            return kShapeCode8x16;
        default:
            return static_cast<uint16_t>(rng() % 256);
    }
}

// Number of partitions a shape code describes, at most 16. One quadrant split 4x4 and three left
// 8x8 give 4 + 1 + 1 + 1 = 7; the two remaining splits have two parts each.
uint8_t CountOf(uint16_t shape) {
    if (shape == kShapeCode16x16) return 1;
    if (shape == kShapeCode16x8 || shape == kShapeCode8x16) return 2;
    uint8_t n = 0;
    for (int q = 0; q < 4; ++q) {
        const uint32_t s = (shape >> (2 * q)) & 3;
        n = static_cast<uint8_t>(n + (s == kSubSplit8x8 ? 1 : s == kSubSplit4x4 ? 4 : 2));
    }
    return n;
}

// Small vectors so that neighbours agree and disagree often.
int16_t Component(std::mt19937& rng) {
    // A third of the draws lie in -2..2, the others in -64..64. The casts come before the
    // subtraction because rng() is unsigned and would wrap below zero.
    return static_cast<int16_t>(rng() % 3 == 0 ? static_cast<int>(rng() % 5) - 2
                                               : static_cast<int>(rng() % 129) - 64);
}

// A coded macroblock's stored motion list as a decoder leaves it.
void RandomMotion(std::mt19937& rng, bool bSlice, PartitionRecord* list) {
    const uint16_t shape = RandomShape(rng);
    const uint8_t n = CountOf(shape);
    for (uint8_t i = 0; i < n; ++i) {
        PartitionRecord& r = list[i];
        r = PartitionRecord{};
        // Relies on the codes for list 0, list 1 and both being consecutive from kPredL0; a P
        // slice can only use list 0.
        const uint8_t pc = bSlice ? static_cast<uint8_t>(kPredL0 + rng() % 3) : uint8_t{kPredL0};
        r.predCode = pc;
        // A list the partition does not use keeps the unused index, a zero vector and picture id
        // 0.
        r.refIdxL0 = pc == kPredL1 ? kRefIdxUnused : static_cast<uint8_t>(rng() % kRefs);
        r.refIdxL1 = pc == kPredL0 ? kRefIdxUnused : static_cast<uint8_t>(rng() % kRefs);
        if (r.refIdxL0 != kRefIdxUnused) r.mvL0[0] = Component(rng), r.mvL0[1] = Component(rng);
        if (r.refIdxL1 != kRefIdxUnused) r.mvL1[0] = Component(rng), r.mvL1[1] = Component(rng);
        r.refPicIdL0 = r.refIdxL0 == kRefIdxUnused ? 0 : static_cast<uint8_t>(10 + r.refIdxL0);
        r.refPicIdL1 = r.refIdxL1 == kRefIdxUnused ? 0 : static_cast<uint8_t>(20 + r.refIdxL1);
    }
    // Has to follow the loop, which resets entry 0 along with the others.
    list[0].shapeCode = shape;
}

// An intra macroblock is present but has no motion, which prediction must tell apart from a
// missing neighbour.
void IntraMotion(PartitionRecord* list) {
    list[0] = PartitionRecord{};
    list[0].refIdxL0 = list[0].refIdxL1 = kRefIdxUnused;
    list[0].shapeCode = kShapeCodeDefault;
}

// One neighbourhood, the reference lists and the co-located picture, shared by both sides.
struct Neighbourhood {
    MacroblockContextRecord records[4]{};
    // Lists 0 to 3 belong to the left, top, top-right and top-left neighbours, list 4 to the
    // co-located macroblock.
    alignas(16) PartitionRecord lists[5][16]{};
    PartitionRecord* colGrid[1]{};
    Picture pictures[2 * kRefs]{};
    Picture* list0[34]{};
    Picture* list1[34]{};
    // List 0 starts at entry 0 and list 1 at entry 33.
    uint8_t refIdxMap[66]{};
    uint8_t picIdToRef0[41]{};
    Picture* picIdToPicture[41]{};
    SliceMbContextNeighbours nb{};
    int32_t currentPoc = 0;

    // The members point at one another (nb at records, records at lists, the reference lists at
    // pictures), so the object has to stay where it was built; a copy would still point into the
    // original.
    Neighbourhood(std::mt19937& rng, bool bSlice) {
        MacroblockContextRecord** slots[4] = {&nb.left, &nb.top, &nb.topRight, &nb.topLeft};
        for (int i = 0; i < 4; ++i) {
            const uint32_t kind = rng() % 5;  // 0 missing, 1 intra, else inter
            // The pointer in nb stays null, which is how a missing neighbour is expressed.
            if (kind == 0) continue;
            records[i].motion = lists[i];
            if (kind == 1) {
                IntraMotion(lists[i]);
            } else {
                RandomMotion(rng, bSlice, lists[i]);
            }
            *slots[i] = &records[i];
        }
        // 255 means that the picture is not in list 0. Only ids 10 to 12 get an index below; the
        // list-1 ids 20 to 22 keep 255.
        std::memset(picIdToRef0, 255, sizeof picIdToRef0);
        currentPoc = 40;
        for (int r = 0; r < kRefs; ++r) {
            Picture& p0 = pictures[r];
            Picture& p1 = pictures[kRefs + r];
            // Around the current count of 40 this gives 38, 34, 30 for list 0 and 42, 46, 50 for
            // list 1, so no distance between the current picture and a reference is zero.
            p0.poc = currentPoc - 2 - 4 * r;
            p1.poc = currentPoc + 2 + 4 * r;
            // An occasional long-term reference, because direct prediction treats those
            // differently from short-term ones.
            p0.longTerm = static_cast<uint8_t>(rng() % 8 == 0);
            list0[r] = &p0;
            list1[r] = &p1;
            refIdxMap[r] = static_cast<uint8_t>(10 + r);
            refIdxMap[33 + r] = static_cast<uint8_t>(20 + r);
            picIdToRef0[10 + r] = static_cast<uint8_t>(r);
            picIdToPicture[10 + r] = &p0;
            picIdToPicture[20 + r] = &p1;
        }
        // The co-located macroblock of the first list-1 picture: intra or any motion, its
        // references pointing into list 0 (pictures 10..12), list-1 ones too: temporal direct
        // needs them there.
        if (rng() % 4 == 0) {
            IntraMotion(lists[4]);
        } else {
            RandomMotion(rng, true, lists[4]);
            for (PartitionRecord& r : lists[4])
                if (r.refIdxL1 != kRefIdxUnused)
                    r.refPicIdL1 = static_cast<uint8_t>(10 + r.refIdxL1);
        }
        colGrid[0] = lists[4];
        // This is list1[0], the picture that Side passes on as the co-located one; its grid holds
        // a single macroblock.
        Picture& col = pictures[kRefs];
        col.motion.motionGrid = colGrid;
        col.motion.mbCount = 1;
        col.longTerm = static_cast<uint8_t>(rng() % 8 == 0);
    }
};

// A candidate: its class and type, the layout with reference indices and vector differences.
struct Candidate {
    MbInfo info{};
    std::unique_ptr<MbPredState> ps = std::make_unique<MbPredState>();
    Candidate(std::mt19937& rng, bool bSlice) {
        if (bSlice) {
            // Draws 0 to 22 are B types taken as they are, 23 is the named direct type and 24 is
            // B_Skip.
            const uint32_t t = rng() % 25;
            info.mbClass = t == 24 ? kMbBSkip : kMbB;
            info.mbType = static_cast<uint8_t>(t == 23 ? kMbTypeBDirect16x16 : t < 23 ? t : 0);
        } else {
            const uint32_t t = rng() % 6;
            info.mbClass = t == 5 ? kMbPSkip : kMbP;
            info.mbType = static_cast<uint8_t>(t == 5 ? 0 : t);
        }
        info.mbTypeRaw = info.mbType;
        // B slices have 13 sub-macroblock types and P slices 4. They are drawn for every
        // candidate, whether or not its type is split into 8x8 parts.
        for (uint32_t& s : info.subMbType) s = rng() % (bSlice ? 13 : 4);
        ps->direct8x8Inference = static_cast<uint8_t>(rng() % 2);
        ps->directSpatialMvPred = static_cast<uint8_t>(rng() % 2);
        // Either one active reference or all kRefs of them.
        ps->numRefIdxL0ActiveMinus1 = static_cast<uint8_t>(rng() % 2 ? 0 : kRefs - 1);
        ps->numRefIdxL1ActiveMinus1 = static_cast<uint8_t>(rng() % 2 ? 0 : kRefs - 1);
        // Lays out the partitions from the class and types set above, so it has to come after
        // them. It is an EXPECT because a fatal assertion returns from the function, which a
        // constructor does not allow.
        EXPECT_EQ(SetupMbPartitions(ps->direct8x8Inference, 1, &info, ps.get()), Status::kOk);
        for (uint32_t i = 0; i < ps->partCount; ++i) {
            PartitionRecord& r = ps->parts[i];
            // A direct partition codes neither index nor difference; its motion is derived.
            if (r.predCode == kPredDirect) continue;
            r.refIdxL0 = static_cast<uint8_t>(rng() % (ps->numRefIdxL0ActiveMinus1 + 1));
            r.refIdxL1 = static_cast<uint8_t>(rng() % (ps->numRefIdxL1ActiveMinus1 + 1));
            // P_Skip carries no vector difference, so its vector fields stay as the setup left
            // them.
            if (info.mbClass == kMbPSkip) continue;
            // Before prediction these fields hold the vector difference, not the vector.
            for (int k = 0; k < 2; ++k) {
                r.mvL0[k] = Component(rng);
                r.mvL1[k] = Component(rng);
            }
        }
    }
};

// Everything one run needs: its own macroblock info, prediction state and stored motion, with the
// context that ties them together.
struct Side {
    MbInfo info;
    std::unique_ptr<MbPredState> ps = std::make_unique<MbPredState>();
    MacroblockContextRecord rec{};
    alignas(16) PartitionRecord motion[16]{};
    SliceMbContext ctx{};
    // The candidate's state is copied in full, so that what one run writes into the partitions
    // cannot reach the other. The neighbourhood is shared, and ctx points into this object, which
    // therefore must not be moved.
    Side(const Neighbourhood& n, const Candidate& c, bool bSlice) : info(c.info) {
        *ps = *c.ps;
        rec.motion = motion;
        ctx.mbInfo = &info;
        ctx.predState = ps.get();
        ctx.curRecord = &rec;
        ctx.nb = n.nb;
        ctx.sliceType = bSlice ? 1 : 0;
        ctx.widthMbs = 1;
        // The context wants non-const lists, but n also serves the other side, so the comparison
        // counts on neither run changing them.
        ctx.refList0 = const_cast<Picture**>(n.list0);
        ctx.refList1 = const_cast<Picture**>(n.list1);
        ctx.refCount0 = ctx.refCount1 = kRefs;
        ctx.refIdxMap = n.refIdxMap;
        ctx.picIdToRef0 = n.picIdToRef0;
        ctx.picIdToRef0Frame = n.picIdToRef0;
        ctx.picIdToPicture = n.picIdToPicture;
        ctx.colPicture = n.list1[0];
        ctx.currentPoc = n.currentPoc;
    }
    // Finds the partition covering a 4x4 block, 0 to 15, through the shape code in entry 0, which
    // has to be set before the call.
    const PartitionRecord& At(const PartitionRecord* list, int block) const {
        return list[PartitionShapeTable[list[0].shapeCode].partIndex[block]];
    }
};

TEST(EncoderMvPrediction, StoredVectorsAreTheDecodersOnRandomNeighbourhoods) {
    // The fixed seed makes a failing iteration repeatable.
    std::mt19937 rng(42);
    int direct = 0, temporal = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        const bool bSlice = rng() % 3 != 0;
        Neighbourhood n(rng, bSlice);
        const Candidate c(rng, bSlice);
        Side enc(n, c, bSlice), dec(n, c, bSlice);
        ASSERT_EQ(PredictAndStoreMbMotion(&enc.ctx), Status::kOk);
        ASSERT_EQ(DecodeMotionVectorsC(&dec.ctx), Status::kOk);
        // Counts by type alone: a B_8x8 candidate is included whether or not a direct
        // sub-macroblock type was drawn.
        const bool hasDirect = c.info.mbClass == kMbBSkip ||
                               (c.info.mbClass == kMbB && c.info.mbType == 0) ||
                               (c.info.mbClass == kMbB && c.info.mbType == kMbTypeB8x8);
        direct += hasDirect;
        temporal += hasDirect && !c.ps->directSpatialMvPred;
        // At reads the shape from entry 0 of the list it is given, and the stored list needs it
        // there before the lookups.
        enc.motion[0].shapeCode = enc.ps->parts[0].shapeCode;
        for (int b = 0; b < 16; ++b) {
            // The encoder's result is read from the stored motion, the decoder's from the
            // partitions it updated in place. Comparing per 4x4 block checks the whole macroblock
            // whatever its layout.
            const PartitionRecord& e = enc.At(enc.motion, b);
            const PartitionRecord& d = dec.At(dec.ps->parts, b);
            SCOPED_TRACE(::testing::Message()
                         << "iteration " << iter << " class " << int{c.info.mbClass} << " type "
                         << int{c.info.mbType} << " block " << b << " spatial "
                         << int{c.ps->directSpatialMvPred} << " inference "
                         << int{c.ps->direct8x8Inference});
            ASSERT_EQ(e.refIdxL0, d.refIdxL0);
            ASSERT_EQ(e.refIdxL1, d.refIdxL1);
            ASSERT_EQ(e.refPicIdL0, d.refPicIdL0);
            ASSERT_EQ(e.refPicIdL1, d.refPicIdL1);
            ASSERT_EQ(e.mvL0[0], d.mvL0[0]);
            ASSERT_EQ(e.mvL0[1], d.mvL0[1]);
            ASSERT_EQ(e.mvL1[0], d.mvL1[0]);
            ASSERT_EQ(e.mvL1[1], d.mvL1[1]);
        }
    }
    // Lower bounds on coverage: should the generators change and direct candidates become rare,
    // the test fails instead of passing on little evidence.
    EXPECT_GT(direct, 2000);
    EXPECT_GT(temporal, 800);
}

// The neighbour fetch from the table of the blocks outside the macroblock (the whole set of a
// partition covering the macroblock's top row, taken once) is the fetch from the records, for
// every partition of random candidates, direct ones and the P_Skip zero rule included.
TEST(EncoderMvPrediction, OutsideMotionTableFetchesWhatTheRecordsGive) {
    std::mt19937 rng(5);
    int whole = 0, skipped = 0;
    for (int iter = 0; iter < 5000; ++iter) {
        const bool bSlice = rng() % 3 != 0;
        Neighbourhood n(rng, bSlice);
        const Candidate c(rng, bSlice);
        Side s(n, c, bSlice);
        // The partitions before each one stand coded with their random references and vectors.
        for (uint32_t i = 0; i < s.ps->partCount; ++i) s.motion[i] = s.ps->parts[i];
        s.motion[0].shapeCode = s.ps->parts[0].shapeCode;
        OutsideMotion table;
        // Taken once per macroblock, before the loop; all its partitions are then served from the
        // same table.
        TakeOutsideMotion(&s.ctx, &table);
        for (uint32_t p = 0; p < s.ps->partCount; ++p) {
            SCOPED_TRACE(::testing::Message() << "iteration " << iter << " partition " << p);
            MotionNeighbours fromRecords, fromTable;
            // Both results start from the same pattern, so a field that neither path writes
            // compares equal and one that a single path writes shows up.
            std::memset(&fromRecords, 0xA5, sizeof fromRecords);
            std::memset(&fromTable, 0xA5, sizeof fromTable);
            uint32_t zeroRecords = 0, zeroTable = 0;
            // A null table selects the fetch from the neighbour records; setting it below switches
            // the same function to the table.
            s.ctx.outsideMotion = nullptr;
            FetchMotionNeighbours(&s.ctx, p, &fromRecords, &zeroRecords);
            s.ctx.outsideMotion = &table;
            FetchMotionNeighbours(&s.ctx, p, &fromTable, &zeroTable);
            ASSERT_EQ(zeroTable, zeroRecords);
            // Under the zero rule only A and B are taken, and nothing of the set is read.
            const int slots = zeroRecords ? 2 : 3;
            skipped += zeroRecords;
            whole += s.ps->parts[p].predCode == kPredDirect || p == 0;
            for (int k = 0; k < slots; ++k) {
                ASSERT_EQ(fromTable.available[k], fromRecords.available[k]) << k;
                for (int l = 0; l < 2; ++l) {
                    // Entries are grouped by neighbour, then by list: neighbour 2 in list 1 is
                    // entry 5.
                    ASSERT_EQ(fromTable.refIdx[2 * k + l], fromRecords.refIdx[2 * k + l]) << k;
                    ASSERT_EQ(fromTable.mv[2 * k + l][0], fromRecords.mv[2 * k + l][0]) << k;
                    ASSERT_EQ(fromTable.mv[2 * k + l][1], fromRecords.mv[2 * k + l][1]) << k;
                }
            }
        }
    }
    EXPECT_GT(whole, 4000);
    EXPECT_GT(skipped, 50);
}

// The layout predictors are the decoder's predictors of that layout with reference 0 and zero
// differences (partition 1 of the two-partition layouts after partition 0 was stored).
TEST(EncoderMvPrediction, LayoutPredictorsMatchTheDecoder) {
    std::mt19937 rng(8);
    for (int iter = 0; iter < 3000; ++iter) {
        const bool bSlice = rng() % 2 != 0;
        Neighbourhood n(rng, bSlice);
        const Candidate c(rng, bSlice);
        // Pairs a P type with the B type of the same partitioning that predicts from both lists,
        // so one decoder run gives the vectors of both.
        struct Layout {
            uint8_t pType, bType;
        };
        for (const Layout l : {Layout{0, 3}, Layout{1, 20}, Layout{2, 21}, Layout{3, 22}}) {
            Side enc(n, c, bSlice);
            // Elements 0 and 1 are the list-0 vector, 2 and 3 the list-1 vector, which is only
            // looked at in B slices.
            int16_t first[4], second[4] = {};
            if (l.pType == 0) PredictMv16x16Ref0(&enc.ctx, first);
            if (l.pType == 1) PredictMv16x8Ref0(&enc.ctx, first, second);
            if (l.pType == 2) PredictMv8x16Ref0(&enc.ctx, first, second);
            if (l.pType == 3) PredictMv8x8Ref0(&enc.ctx, first);
            // The candidate's layout and class are back.
            ASSERT_EQ(enc.info.mbClass, c.info.mbClass);
            ASSERT_EQ(enc.ps->partCount, c.ps->partCount);
            ASSERT_EQ(enc.ps->parts[0].shapeCode, c.ps->parts[0].shapeCode);
            // Supplies a filled-in state whose class, types, layout and motion are all replaced
            // below.
            Candidate plain(rng, bSlice);
            plain.info.mbClass = bSlice ? kMbB : kMbP;
            plain.info.mbType = bSlice ? l.bType : l.pType;
            // Type 0 is an undivided 8x8 part in a P slice but direct in a B slice, so B takes 3
            // instead, the 8x8 part predicted from both lists.
            std::memset(plain.info.subMbType, 0, sizeof plain.info.subMbType);
            if (bSlice)
                std::fill(std::begin(plain.info.subMbType), std::end(plain.info.subMbType), 3u);
            ASSERT_EQ(SetupMbPartitions(1, 1, &plain.info, plain.ps.get()), Status::kOk);
            // With zero differences the decoder's final vector is the predictor itself. This has
            // to follow the setup, which lays out the partitions.
            for (PartitionRecord& r : plain.ps->parts) {
                r.refIdxL0 = r.refIdxL1 = 0;
                r.mvL0[0] = r.mvL0[1] = r.mvL1[0] = r.mvL1[1] = 0;
            }
            Side dec(n, plain, bSlice);
            ASSERT_EQ(DecodeMotionVectorsC(&dec.ctx), Status::kOk);
            const PartitionRecord& d0 = dec.ps->parts[0];
            ASSERT_EQ(first[0], d0.mvL0[0]) << iter;
            ASSERT_EQ(first[1], d0.mvL0[1]) << iter;
            if (bSlice) {
                ASSERT_EQ(first[2], d0.mvL1[0]);
                ASSERT_EQ(first[3], d0.mvL1[1]);
            }
            // Only the two-partition layouts fill the second result; for 8x8 just the first
            // quadrant is compared.
            if (l.pType == 1 || l.pType == 2) {
                const PartitionRecord& d1 = dec.ps->parts[1];
                ASSERT_EQ(second[0], d1.mvL0[0]) << iter;
                ASSERT_EQ(second[1], d1.mvL0[1]) << iter;
                if (bSlice) {
                    ASSERT_EQ(second[3], d1.mvL1[1]);
                }
            }
        }
    }
}

// Temporal direct needs the co-located block's reference among the active list-0 entries:
// absent from the list, or in it only past the active count (a field's list runs on past its
// active entries), the direct partition has no motion and the candidate cannot be coded; the
// last active entry still serves.
TEST(EncoderMvPrediction, TemporalDirectNeedsTheCoLocatedReferenceInTheActiveList0) {
    struct ListCase {
        const char* name;
        uint8_t colId;    // picture id of every co-located reference
        uint32_t active;  // active list-0 entries
        bool coded;
    };
    // Id 7 has no list-0 index. Id 12 maps to index 2, just outside two active entries, and id 11
    // to index 1, the last one inside.
    for (const ListCase& lc : {ListCase{"not in list 0", 7, kRefs, false},
                               ListCase{"past the active entries", 12, 2, false},
                               ListCase{"last active entry", 11, 2, true}}) {
        SCOPED_TRACE(lc.name);
        // Reseeding gives each case the same neighbourhood and candidate, so only the picture id
        // and the active count differ.
        std::mt19937 rng(1);
        Neighbourhood n(rng, true);
        // Replaces a co-located macroblock that may have been drawn as intra, which would have no
        // reference to look up.
        RandomMotion(rng, true, n.lists[4]);
        for (PartitionRecord& r : n.lists[4]) {
            if (r.refIdxL0 != kRefIdxUnused) r.refPicIdL0 = lc.colId;
            if (r.refIdxL1 != kRefIdxUnused) r.refPicIdL1 = lc.colId;
        }
        Candidate c(rng, true);
        c.info.mbClass = kMbBSkip;
        c.info.mbType = 0;
        c.ps->directSpatialMvPred = 0;
        c.ps->numRefIdxL0ActiveMinus1 = static_cast<uint8_t>(lc.active - 1);
        // The partitions were laid out for the drawn type, so they have to be set up again once
        // the class is B_Skip.
        ASSERT_EQ(SetupMbPartitions(c.ps->direct8x8Inference, 1, &c.info, c.ps.get()), Status::kOk);
        Side enc(n, c, true);
        // The active count is held here as well as in the prediction state, and the two have to
        // agree.
        enc.ctx.refCount0 = lc.active;
        int16_t mv[4];
        // The failure has to show both when a single direct partition is predicted and when the
        // whole macroblock is stored.
        EXPECT_EQ(PredictDirectPartitionMv(&enc.ctx, 0, mv) == Status::kOk, lc.coded);
        EXPECT_EQ(PredictAndStoreMbMotion(&enc.ctx) == Status::kOk, lc.coded);
        if (lc.coded) {
            for (uint32_t i = 0; i < enc.ps->partCount; ++i) {
                // Id 11 gives index 1, and temporal direct always predicts from both lists.
                EXPECT_EQ(enc.ps->parts[i].refIdxL0, lc.colId - 10);
                EXPECT_EQ(enc.ps->parts[i].predCode, kPredBi);
            }
        }
    }
}

}  // namespace
}  // namespace zx
