// Slice set-up: scaling-list fall-back, field-scan lists, implicit and explicit weights, the
// reference-index map and the macroblock cursor.
#include "decoder/slice_setup.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "base/memory.h"
#include "base/picture.h"
#include "decoder/picture_decoder.h"

namespace zx::test {
namespace {

constexpr uint8_t kDefault4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24,
                                          24, 24, 27, 27, 27, 30, 30, 34};

struct Records {
    std::unique_ptr<SpsRecord> sps = std::make_unique<SpsRecord>();
    std::unique_ptr<PpsRecord> pps = std::make_unique<PpsRecord>();
    std::unique_ptr<SliceHeader> sh = std::make_unique<SliceHeader>();
    std::unique_ptr<SliceMbContext> ctx = std::make_unique<SliceMbContext>();
    MbPredState* pred = static_cast<MbPredState*>(MemCallocBlocks(sizeof(MbPredState)));
    Records() {
        std::memset(sps.get(), 0, sizeof(SpsRecord));
        std::memset(pps.get(), 0, sizeof(PpsRecord));
        std::memset(sh.get(), 0, sizeof(SliceHeader));
        std::memset(ctx.get(), 0, sizeof(SliceMbContext));
        ctx->predState = pred;
    }
    ~Records() { MemFree(pred); }
};

// n zeroed pictures and a pool that holds them all, in order.
struct TestPool {
    std::vector<Picture> pics;
    std::vector<Picture*> all;
    PicturePool pool{};
    explicit TestPool(uint32_t n) : pics(n), all(n) {
        for (uint32_t i = 0; i < n; ++i) all[i] = &pics[i];
        pool.all = all.data();
        pool.total = n;
    }
};

TEST(ScalingMatrices, FlatWithoutMatrices) {
    Records r;
    r.ctx->transform8x8Mode = 1;
    r.sh->field_pic_flag = 1;
    uint8_t inUse = 9, general = 9;
    SetupScalingMatrices(r.sps.get(), r.pps.get(), r.sh.get(), r.ctx.get(), &inUse, &general);
    EXPECT_EQ(inUse, 0);
    EXPECT_EQ(general, 0);  // the 8x8 transform alone keeps plain levels
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < 6; ++i) EXPECT_EQ(r.ctx->levelWeights[s].w4x4[i][5], 16);
        EXPECT_EQ(r.ctx->levelWeights[s].w8x8[1][63], 16);
    }
}

TEST(ScalingMatrices, FallBackRulesAAndB) {
    Records r;
    r.sps->seq_scaling_matrix_present_flag = 1;
    r.sps->seq_scaling_list_present_flag[0] = 1;
    for (int k = 0; k < 16; ++k) r.sps->ScalingList4x4[0][k] = static_cast<uint8_t>(k + 1);
    uint8_t inUse = 0, general = 0;
    SetupScalingMatrices(r.sps.get(), r.pps.get(), r.sh.get(), r.ctx.get(), &inUse, &general);
    const LevelWeightSet& w = r.ctx->levelWeights[0];
    EXPECT_EQ(inUse, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w.w4x4[i][15], 16) << i;  // lists 1, 2 copy list 0
    for (int i = 3; i < 6; ++i) EXPECT_EQ(0, std::memcmp(w.w4x4[i], kDefault4x4Inter, 16)) << i;
    EXPECT_EQ(w.w8x8[0][0], 6);    // Default_8x8_Intra
    EXPECT_EQ(w.w8x8[1][63], 35);  // Default_8x8_Inter

    // A PPS matrix that transmits nothing: lists 0, 3, 6, 7 come from the SPS result.
    r.pps->pic_scaling_matrix_present_flag = 1;
    SetupScalingMatrices(r.sps.get(), r.pps.get(), r.sh.get(), r.ctx.get(), &inUse, &general);
    EXPECT_EQ(w.w4x4[0][15], 16);
    EXPECT_EQ(w.w4x4[2][3], 4);
    EXPECT_EQ(0, std::memcmp(w.w4x4[3], kDefault4x4Inter, 16));

    // A field picture gets the same lists in field-scan order.
    r.sh->field_pic_flag = 1;
    SetupScalingMatrices(r.sps.get(), r.pps.get(), r.sh.get(), r.ctx.get(), &inUse, &general);
    static constexpr int kZigzagToField[16] = {0, 2, 1, 3,  5,  8,  12, 9,
                                               6, 4, 7, 10, 13, 14, 11, 15};
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(r.ctx->levelWeights[1].w4x4[0][kZigzagToField[k]], k + 1) << k;
    }
}

// The records of a slice of pictures[2] with pictures[0] in list 0 and pictures[1] in list 1.
struct OnePairRecords : Records {
    TestPool p{3};
    Picture* pics = p.pics.data();
    Picture* list0[34] = {&pics[0]};
    Picture* list1[34] = {&pics[1]};
    OnePairRecords() {
        ctx->refList0 = list0;
        ctx->refList1 = list1;
        ctx->picture = &pics[2];
    }
};

TEST(WeightedPrediction, ImplicitAndExplicitWeights) {
    OnePairRecords r;
    Picture* pics = r.pics;
    r.sh->slice_type = 1;
    r.pps->weighted_bipred_idc = 2;
    struct Case {
        int32_t poc0, poc1, cur, w0, w1;
        uint8_t longTerm;
    };
    for (const Case& c : {Case{0, 8, 4, 32, 32, 0}, Case{0, 8, 2, 48, 16, 0},
                          Case{8, 0, 4, 32, 32, 0}, Case{0, 8, 2, 32, 32, 1}}) {
        pics[0].poc = c.poc0;
        pics[1].poc = c.poc1;
        pics[2].poc = c.cur;
        pics[0].longTerm = c.longTerm;
        FillWeightedPredTable(r.pps.get(), r.sh.get(), r.ctx.get());
        EXPECT_EQ(r.pred->weights.pairWeightL0[0][0][0], c.w0) << c.cur;
        EXPECT_EQ(r.pred->weights.pairWeightL1[0][0][2], c.w1) << c.cur;
    }
    // Explicit: the list weights of each index pair.
    r.pps->weighted_bipred_idc = 1;
    r.sh->num_ref_idx_l1_active_minus1 = 1;
    r.sh->weights[0][0][0] = 40;
    r.sh->weights[1][1][0] = 24;
    FillWeightedPredTable(r.pps.get(), r.sh.get(), r.ctx.get());
    EXPECT_EQ(r.pred->weights.pairWeightL0[0][1][0], 40);
    EXPECT_EQ(r.pred->weights.pairWeightL1[0][1][0], 24);
    EXPECT_EQ(r.pred->weights.weight[1][1][0], 24);
}

// A table left by an earlier slice of the record, then a slice with one active index per list:
// the indices past the active ones get the inferred explicit weights, and implicit pair
// weights from the list entries there, never the earlier slice's values.
TEST(WeightedPrediction, IndicesPastTheActiveCountsAreSet) {
    Records r;
    TestPool p(3);
    Picture* pics = p.pics.data();
    Picture* list0[34] = {&pics[0], &pics[0], &pics[0]};
    Picture* list1[34] = {&pics[1], &pics[1]};
    r.ctx->refList0 = list0;
    r.ctx->refList1 = list1;
    r.ctx->picture = &pics[2];
    pics[1].poc = 8;
    pics[2].poc = 2;
    WeightedPredTable& t = r.pred->weights;
    r.sh->slice_type = 1;
    struct Case {
        int32_t bipred;
        int32_t pair0[2];  // pairWeightL0 of indices (2, 1) and (5, 5)
        int32_t pair1[2];
    };
    for (const Case c : {Case{1, {4, 4}, {4, 4}}, Case{2, {48, 32}, {16, 32}}}) {
        SCOPED_TRACE(c.bipred);
        std::memset(&t, 0x5a, sizeof(t));
        t.lumaLog2WD = t.chromaLog2WD = c.bipred == 2 ? 5 : 2;
        r.pps->weighted_bipred_idc = c.bipred;
        FillWeightedPredTable(r.pps.get(), r.sh.get(), r.ctx.get());
        EXPECT_EQ(t.weight[0][1][0], c.bipred == 2 ? 32 : 4);
        EXPECT_EQ(t.weight[1][31][2], c.bipred == 2 ? 32 : 4);
        EXPECT_EQ(t.offset[0][7][1], 0);
        EXPECT_EQ(t.pairWeightL0[2][1][0], c.pair0[0]);
        EXPECT_EQ(t.pairWeightL0[5][5][1], c.pair0[1]);
        EXPECT_EQ(t.pairWeightL1[2][1][0], c.pair1[0]);
        EXPECT_EQ(t.pairWeightL1[5][5][2], c.pair1[1]);
    }
}

// The masks of weights that change nothing: exact comparisons at every index and pair, the
// single-list ones all set where single-list predictions are not weighted, the pair ones where
// bi-predictions are not; the slice-wide test needs every bit.
TEST(WeightedPrediction, MasksOfWeightsThatChangeNothing) {
    OnePairRecords r;
    Picture* pics = r.pics;
    WeightedPredTable& t = r.pred->weights;
    struct Case {
        const char* name;
        uint32_t sliceType, uniFlag, biMode, logWD;
        int32_t poc1, cur;              // implicit weights of the pair (0, 0)
        int list, index, comp, weight;  // one transmitted weight (list < 0: none)
        int32_t offset0, offset1;       // offsets of index 1 of list 0 and of list 1
        uint32_t single0, single1, pair0, pair1;
        bool nothing;
    };
    constexpr uint32_t kAll = ~0u;
    const Case cases[] = {
        {"P defaults", 0, 1, 0, 6, 8, 4, -1, 0, 0, 0, 0, 0, kAll, kAll, kAll, kAll, true},
        {"P weight 2^logWD", 0, 1, 0, 6, 8, 4, 0, 2, 0, 64, 0, 0, kAll, kAll, kAll, kAll, true},
        {"P one luma weight", 0, 1, 0, 6, 8, 4, 0, 2, 0, 65, 0, 0, ~4u, kAll, kAll, kAll, false},
        {"P chroma offset", 0, 1, 0, 6, 8, 4, -1, 0, 0, 0, -1, 0, ~2u, kAll, kAll, kAll, false},
        // A weight past 16 bits that truncates to 2^logWD still changes the prediction.
        {"P wide weight", 0, 1, 0, 6, 8, 4, 0, 3, 1, 65536 + 64, 0, 0, ~8u, kAll, kAll, kAll,
         false},
        // Offsets 1 and -1 of the pair (1, 1) have the mean 0; each on its own is an offset,
        // and 1 with 0 a mean of 1, while -1 with 0 rounds to 0.
        {"B explicit offsets", 1, 0, 1, 5, 8, 4, -1, 0, 0, 0, 1, -1, ~2u, ~2u, kAll, 2u, false},
        {"B implicit equal", 1, 0, 2, 5, 8, 4, -1, 0, 0, 0, 0, 0, kAll, kAll, kAll, kAll, true},
        {"B implicit unequal", 1, 0, 2, 5, 8, 2, -1, 0, 0, 0, 0, 0, kAll, kAll, ~1u, kAll, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(&t, 0x5a, sizeof(t));
        std::memset(r.sh.get(), 0, sizeof(SliceHeader));
        r.sh->slice_type = c.sliceType;
        r.sh->num_ref_idx_l0_active_minus1 = 3;
        r.sh->num_ref_idx_l1_active_minus1 = 3;
        r.pps->weighted_bipred_idc = c.biMode;
        t.uniFlag = c.uniFlag;
        t.biMode = c.biMode;
        t.lumaLog2WD = t.chromaLog2WD = c.logWD;
        for (int l = 0; l < 2; ++l) {
            for (int i = 0; i < 4; ++i) {
                for (int k = 0; k < 3; ++k) r.sh->weights[l][i][k] = 1 << c.logWD;
            }
        }
        if (c.list >= 0) r.sh->weights[c.list][c.index][c.comp] = c.weight;
        r.sh->offsets[0][1][1] = c.offset0;
        r.sh->offsets[1][1][1] = c.offset1;
        pics[1].poc = c.poc1;
        pics[2].poc = c.cur;
        FillWeightedPredTable(r.pps.get(), r.sh.get(), r.ctx.get());
        EXPECT_EQ(t.singleUnchanged[0], c.single0);
        EXPECT_EQ(t.singleUnchanged[1], c.single1);
        EXPECT_EQ(t.pairUnchanged[0], c.pair0);
        EXPECT_EQ(t.pairUnchanged[1], c.pair1);
        EXPECT_EQ(WeightedPredChangesNothing(t), c.nothing);
    }
    // Flag values outside the standard's are never taken for unweighted.
    t.biMode = 3;
    EXPECT_FALSE(WeightedPredChangesNothing(t));
}

TEST(RefIndexMap, PoolNumbersAndInverseTables) {
    Records r;
    TestPool p(4);
    Picture* pics = p.pics.data();
    PicturePool& pool = p.pool;
    Picture* list0[34] = {&pics[3], &pics[0], &pics[3]};
    r.ctx->refList0 = list0;
    r.ctx->refCount0 = 3;
    auto tables = std::make_unique<RefIndexMapTables>();
    BuildRefIndexMap(r.ctx.get(), &pool, tables.get());
    EXPECT_EQ(tables->refPoolNumbers[0], 4);
    EXPECT_EQ(tables->refPoolNumbers[1], 1);
    EXPECT_EQ(tables->refPoolNumbers[32], 0);
    EXPECT_EQ(tables->list0IndexByPoolNumber[4], 0);  // the first index that names it
    EXPECT_EQ(tables->list0IndexByPoolNumber[1], 1);
    EXPECT_EQ(tables->list0IndexByPoolNumber[2], kRefIdxUnused);
    EXPECT_EQ(tables->list0IndexByPoolNumber[0], kRefIdxUnused);
    EXPECT_EQ(tables->pictureByPoolNumber[4], &pics[3]);
    EXPECT_EQ(tables->pictureByPoolNumber[5], nullptr);
    EXPECT_EQ(r.ctx->refIdxMap, tables->refPoolNumbers);
    // A pool picture outside the lists is not named: its record may be restarted meanwhile.
    EXPECT_EQ(tables->pictureByPoolNumber[2], nullptr);
    // The current picture keeps the serial of each picture its motion names by number.
    Picture current{};
    pics[3].serial = 30;
    pics[0].serial = 10;
    r.ctx->picture = &current;
    BuildRefIndexMap(r.ctx.get(), &pool, tables.get());
    EXPECT_EQ(current.refSerialByPoolNumber[4], 30u);
    EXPECT_EQ(current.refSerialByPoolNumber[1], 10u);
    EXPECT_EQ(current.refSerialByPoolNumber[2], 0u);
    r.ctx->picture = nullptr;

    // A frame over a field-coded co-located picture: the partner leads to the frame's index.
    pics[0].fieldPartner = &pics[2];
    r.ctx->colStructure = 2;
    BuildRefIndexMap(r.ctx.get(), &pool, tables.get());
    EXPECT_EQ(tables->list0IndexByPoolNumber[3], 1);
    EXPECT_EQ(tables->list0IndexByPoolNumberWithPartners[3], 1);
}

// A frame over a field-coded co-located picture, with a large pool and pictures named twice in
// list 0: a field of any pool picture leads to the lowest index of its frame or field pair.
TEST(RefIndexMap, EveryPoolNumberAndTheLowestIndexOfAFieldsFrame) {
    Records r;
    constexpr uint32_t kPool = 60;
    TestPool p(kPool);
    Picture* pics = p.pics.data();
    PicturePool& pool = p.pool;
    pics[3].fieldPartner = &pics[57];
    pics[50].fieldPartner = &pics[55];
    pics[0].fieldPartner = &pics[2];
    Picture* list0[34] = {&pics[3], &pics[50], &pics[0], &pics[3], &pics[50], &pics[0]};
    r.ctx->refList0 = list0;
    r.ctx->refCount0 = 6;
    r.ctx->colStructure = 2;
    auto tables = std::make_unique<RefIndexMapTables>();
    BuildRefIndexMap(r.ctx.get(), &pool, tables.get());
    struct Case {
        uint32_t picture;  // pool index
        uint8_t index;     // lowest list-0 index of its frame
    };
    for (const Case c : {Case{3, 0}, Case{57, 0}, Case{50, 1}, Case{55, 1}, Case{0, 2}, Case{2, 2},
                         Case{40, kRefIdxUnused}}) {
        const uint32_t number = c.picture + 1;
        // Named when the list or a partner of its entries holds it.
        const Picture* named = c.index == kRefIdxUnused ? nullptr : &pics[c.picture];
        EXPECT_EQ(tables->pictureByPoolNumber[number], named) << c.picture;
        EXPECT_EQ(tables->list0IndexByPoolNumber[number], c.index) << c.picture;
        EXPECT_EQ(tables->list0IndexByPoolNumberWithPartners[number], c.index) << c.picture;
    }
}

// A table reused for a slice with fewer list entries than its active count: the indices past
// the entries are numbered from what the list holds there (the fill, or nothing), never left
// as the earlier slice numbered them.
TEST(RefIndexMap, IndicesPastTheEntriesAreNumberedFromTheList) {
    Records r;
    TestPool p(4);
    Picture* pics = p.pics.data();
    PicturePool& pool = p.pool;
    Picture* list0[34] = {&pics[2], &pics[1], &pics[0], &pics[2], &pics[2]};  // 3 and a fill
    Picture* list1[34] = {};
    r.ctx->refList0 = list0;
    r.ctx->refList1 = list1;
    r.ctx->refCount0 = 3;
    r.ctx->refCount1 = 0;
    auto tables = std::make_unique<RefIndexMapTables>();
    std::memset(tables->refPoolNumbers, 4, sizeof(tables->refPoolNumbers));  // an earlier slice
    BuildRefIndexMap(r.ctx.get(), &pool, tables.get());
    const uint8_t* l0 = tables->refPoolNumbers;
    const uint8_t* l1 = tables->refPoolNumbers + kRefIdxMapEntries;
    EXPECT_EQ(l0[3], 3);
    EXPECT_EQ(l0[4], 3);
    EXPECT_EQ(l0[5], 0);
    EXPECT_EQ(l0[31], 0);
    EXPECT_EQ(l1[0], 0);
    EXPECT_EQ(l1[31], 0);
    EXPECT_EQ(tables->list0IndexByPoolNumber[3], 0);
}

// A slot that set up many slices keeps its weight table only while the table's inputs repeat:
// after every step of the sequence it holds what a fresh slot makes from the same slice.
TEST(SliceSetupMemo, WeightTableFollowsEveryChangedInput) {
    struct Step {
        int type;  // 0 P, 1 B
        int bipredIdc;
        int weightedPred;
        int currentPoc;
        int weight1;   // luma weight of list-0 index 1
        int offset2;   // Cb offset of list-1 index 2
        int activeL0;  // num_ref_idx_l0_active_minus1
        int lastPoc;   // order count of the last list entry
    };
    const Step steps[] = {
        {0, 0, 1, 8, 40, 0, 2, 6},  {0, 0, 1, 8, 40, 0, 2, 6},  // repeated: kept
        {0, 0, 1, 8, 41, 0, 2, 6},                              // a transmitted weight
        {0, 0, 1, 8, 41, 0, 1, 6},                              // fewer transmitted entries
        {1, 1, 0, 8, 41, 3, 2, 6},                              // explicit B, list-1 offset
        {1, 1, 0, 8, 41, 3, 2, 6},  {1, 2, 0, 8, 41, 3, 2, 6},  // implicit
        {1, 2, 0, 9, 41, 3, 2, 6},                              // the current order count
        {1, 2, 0, 9, 41, 3, 2, 12},                             // a reference's order count
        {0, 0, 1, 9, 41, 3, 2, 12},                             // back to P
    };
    Picture pics[4]{};
    Picture current{};
    PictureDecoder pd{};
    pd.widthMbs = pd.heightMbs = 4;
    pd.currentPicture = &current;
    const auto newSlot = [] {
        auto* slot = static_cast<SliceDecoderSlot*>(MemCallocBlocks(sizeof(SliceDecoderSlot)));
        SetMbContextPointers(&slot->mbInfo, &slot->predState, &slot->scratchRecord,
                             &slot->coeffLevels, &slot->mbContext);
        return slot;
    };
    SliceDecoderSlot* kept = newSlot();
    Records r;
    r.sps->chroma_format_idc = 1;
    for (const Step& st : steps) {
        r.pps->weighted_pred_flag = st.weightedPred;
        r.pps->weighted_bipred_idc = st.bipredIdc;
        SliceHeader& h = *r.sh;
        h.slice_type = st.type == 0 ? 0 : 1;
        h.num_ref_idx_l0_active_minus1 = st.activeL0;
        h.num_ref_idx_l1_active_minus1 = 2;
        h.luma_log2_weight_denom = 5;
        h.chroma_log2_weight_denom = 5;
        for (int l = 0; l < 2; ++l) {
            for (int i = 0; i < 32; ++i) {
                h.weights[l][i][0] = h.weights[l][i][1] = h.weights[l][i][2] = 32;
                h.offsets[l][i][0] = h.offsets[l][i][1] = h.offsets[l][i][2] = 0;
            }
        }
        h.weights[0][1][0] = st.weight1;
        h.offsets[1][2][1] = st.offset2;
        current.poc = st.currentPoc;
        for (int i = 0; i < 4; ++i) pics[i].poc = i == 3 ? st.lastPoc : 2 * i;
        RefListBlock lists{};
        for (int i = 0; i < 3; ++i) {
            lists.list0[i] = &pics[i];
            lists.list1[i] = &pics[3 - i];
        }
        lists.size0 = lists.size1 = 3;
        SliceDecoderSlot* fresh = newSlot();
        for (SliceDecoderSlot* slot : {kept, fresh}) {
            ASSERT_EQ(SetupSliceDecodeContext(slot, &pd, &lists, &current, r.sps.get(), r.pps.get(),
                                              &h, 0, 0, nullptr),
                      Status::kOk);
        }
        // P slices read no pair weights (a slot keeps those of its last B slice).
        const WeightedPredTable& a = kept->predState.weights;
        const WeightedPredTable& b = fresh->predState.weights;
        const bool same =
            std::memcmp(&a, &b, offsetof(WeightedPredTable, pairWeightL0)) == 0 &&
            std::memcmp(a.singleUnchanged, b.singleUnchanged,
                        sizeof(a.singleUnchanged) + sizeof(a.pairUnchanged)) == 0 &&
            (st.type == 0 ||
             (std::memcmp(a.pairWeightL0, b.pairWeightL0, sizeof(a.pairWeightL0)) == 0 &&
              std::memcmp(a.pairWeightL1, b.pairWeightL1, sizeof(a.pairWeightL1)) == 0));
        EXPECT_TRUE(same) << "step with weight " << st.weight1 << ", idc " << st.bipredIdc
                          << ", poc " << st.currentPoc << "/" << st.lastPoc;
        MemFree(fresh);
    }
    MemFree(kept);
}

TEST(SeekSliceStartMb, FrameAndMbaffPositions) {
    auto* slot = static_cast<SliceDecoderSlot*>(MemCallocBlocks(sizeof(SliceDecoderSlot)));
    std::vector<MacroblockContextRecord> rows[2] = {std::vector<MacroblockContextRecord>(22),
                                                    std::vector<MacroblockContextRecord>(22)};
    slot->contextRows[0] = rows[0].data();
    slot->contextRows[1] = rows[1].data();
    SliceMbContext& ctx = slot->mbContext;
    MbInfo info{};
    ctx.mbInfo = &info;
    uint32_t col = 0, row = 0;
    SeekSliceStartMb(&ctx, 23, 10, 20, &col, &row, slot, 0);
    EXPECT_EQ(ctx.mbX, 3u);
    EXPECT_EQ(ctx.mbY, 2u);
    EXPECT_EQ(slot->currentRow, rows[0].data());
    EXPECT_EQ(ctx.curRecord, &rows[0][3]);
    // The row loop's form: an odd row takes the other context row, the even one above.
    SeekRowMb(&ctx, 13, 3, 1, slot, 0);
    EXPECT_EQ(ctx.mbAddr, 13u);
    EXPECT_EQ(ctx.mbY, 1u);
    EXPECT_EQ(slot->currentRow, rows[1].data());
    EXPECT_EQ(slot->aboveRow, rows[0].data());
    EXPECT_EQ(ctx.curRecord, &rows[1][3]);
    ctx.mbaffFrame = 1;
    SeekSliceStartMb(&ctx, 7, 10, 20, &col, &row, slot, 0);
    EXPECT_EQ(ctx.mbX, 3u);
    EXPECT_EQ(ctx.mbYMbaff, 1u);
    EXPECT_EQ(ctx.mbAddr, 7u);
    EXPECT_EQ(ctx.curRecord, &rows[0][7]);
    MemFree(slot);
}

}  // namespace
}  // namespace zx::test
