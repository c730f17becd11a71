// Fixtures of the inter layer's kernel pairs: blocked-layout interpolation, chroma, residual
// add, the blocked half-sample build, motion-vector prediction and reconstruction, and the
// motion-compensation executors.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/half_pel_cache.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "base/row_records.h"
#include "inter/blocked_ref.h"
#include "inter/half_sample_planes.h"
#include "inter/interpolate.h"
#include "inter/motion_comp.h"
#include "inter/mv_pred.h"
#include "inter/mv_recon.h"
#include "inter/residual_add.h"
#include "tests/inter/half_pel_cache_model.h"
#include "tests/inter/mv_fixture.h"
#include "tests/kernels/kernel_check.h"

namespace zx::test {

// A 48 x 32 reference with its blocked layout built: random samples, or the 0/255 extremes
// that drive the six-tap sums to their limits.
struct BlockedReference {
    PictureBuffer b{};
    HalfPelCache* c = nullptr;
    explicit BlockedReference(bool extremes) {
        if (AllocPictureBuffer(48, 32, &b, kStructureFrame) != Status::kOk) return;
        b.decoderOwned = 1;
        FillPlanes(&b, 32, 16, extremes ? 6 : 5, extremes);
        c = b.halfPelCache[0];
        if (EnsureHalfPelCacheCreated(c) == Status::kOk) EnsureBlockedHalfPelBuilt(c);
    }
    BlockedReference(const BlockedReference&) = delete;
    BlockedReference& operator=(const BlockedReference&) = delete;
    ~BlockedReference() { FreePictureBuffer(&b); }
};

inline McBlockRect RectAt(int32_t x, int32_t y, int32_t w, int32_t h) {
    return {x, x, y, y, x + w - 1, x + w - 1, y + h - 1, y + h - 1};
}

// Luma blocks of every size at positions over the whole clamp range (its corners first), for
// the quarter-sample positions of one kernel: the full and half positions of the full/half
// kernel, the others of the quarter kernel.
template <bool kQuarter>
struct InterpLumaFixture {
    using Fn = std::conditional_t<kQuarter, InterpLumaQpelFn, InterpLumaHpelFn>;
    static constexpr int kIterations = 300;
    static constexpr int32_t kSizes[][2] = {{4, 4},  {8, 4},  {4, 8},  {8, 8},
                                            {16, 8}, {8, 16}, {16, 16}};
    BlockedReference random{false}, extremes{true};
    HalfPelCache* ref = nullptr;
    McBlockRect r{};
    uint8_t code = 0;
    alignas(16) uint8_t dst[16 * 16];

    void Fill(std::mt19937& rng, Input input, int i) {
        ref = input == Input::kWorstCase ? extremes.c : random.c;
        const auto& s = kSizes[i % 7];
        int32_t x = -19 + static_cast<int32_t>(rng() % (48 + 2 + 19 + 1));
        int32_t y = -19 + static_cast<int32_t>(rng() % (32 + 2 + 19 + 1));
        if (i < 14) x = i & 1 ? -19 : 50, y = i & 2 ? -19 : 34;
        r = RectAt(x, y, s[0], s[1]);
        // Fractions (mvx & 3, mvy & 3) the kernel serves.
        static constexpr uint8_t kHalf[] = {0, 2, 8, 10};
        static constexpr uint8_t kQuarterCases[] = {1, 3, 4, 5, 6, 7, 9, 11, 12, 13, 14, 15};
        const uint8_t f16 = kQuarter ? kQuarterCases[rng() % 12] : kHalf[rng() % 4];
        code = kSubPelPlaneCode[f16];
        std::memset(dst, 0x5A, sizeof dst);
    }
    void Run(Fn fn) {
        if constexpr (kQuarter) {
            fn(ref, &r, dst, code, 16);
        } else {
            fn(ref, &r, code & 3u, dst, 16);
        }
    }
    std::vector<Region> Regions() { return {RegionOf("dst", dst, sizeof dst, 16)}; }
};

// The chroma kernel without weights: blocks of 4, 8 and 16 CbCr bytes by 4 to 16 rows at every
// eighth-sample fraction over the clamp range, frame and MBAFF field macroblocks of both
// parities, either pass. The plain form takes the weighting words the SSE2 form lacks.
using InterpChromaFn = void (*)(PictureBuffer* ref, const McBlockRect* rect, uint32_t dx,
                                uint32_t dy, uint8_t* dst, SliceMbContext* ctx, McJob* job,
                                uint32_t pass);
inline void InterpChromaCbCrUnweighted(PictureBuffer* ref, const McBlockRect* rect, uint32_t dx,
                                       uint32_t dy, uint8_t* dst, SliceMbContext* ctx, McJob* job,
                                       uint32_t pass) {
    InterpChromaCbCr(ref, rect, dx, dy, dst, 16, 0, 0, ctx, job, 0, pass);
}
inline void InterpChromaCbCrSse2Unweighted(PictureBuffer* ref, const McBlockRect* rect, uint32_t dx,
                                           uint32_t dy, uint8_t* dst, SliceMbContext* ctx,
                                           McJob* job, uint32_t pass) {
    InterpChromaCbCrSse2(ref, rect, dx, dy, dst, 16, ctx, job, pass);
}
inline constexpr KernelPair<InterpChromaFn> kInterpChromaCbCrPair{
    "InterpChromaCbCr", InterpChromaCbCrUnweighted, InterpChromaCbCrSse2Unweighted};

struct InterpChromaFixture {
    using Fn = InterpChromaFn;
    static constexpr int kIterations = 400;
    BlockedReference random{false}, extremes{true};
    PictureBuffer* ref = nullptr;
    MbPredState ps{};
    SliceMbContext ctx{};
    McJob job{};
    McBlockRect r{};
    uint32_t dx = 0, dy = 0, pass = 0;
    alignas(16) uint8_t dst[16 * 8];

    InterpChromaFixture() { ctx.predState = &ps; }
    void Fill(std::mt19937& rng, Input input, int i) {
        ref = input == Input::kWorstCase ? &extremes.b : &random.b;
        const int32_t w = 4 << (i % 3), h = 4 << ((i / 3) % 3);
        int32_t x = -16 + static_cast<int32_t>(rng() % (48 - 1 + 16 + 1));
        int32_t y = -16 + static_cast<int32_t>(rng() % (32 - 1 + 16 + 1));
        if (i < 8) x = i & 1 ? -16 : 47, y = i & 2 ? -16 : 31;
        ctx.fieldMode = static_cast<uint8_t>(i % 5 == 0 ? 2 : 0);
        ctx.bottomField = static_cast<uint8_t>(rng() & 1);
        job.slot[0].refIdx = rng() % 4;
        job.slot[1].refIdx = rng() % 4;
        r = RectAt(x, y, w, h);
        dx = rng() & 7;
        dy = rng() & 7;
        pass = rng() & 1;
        std::memset(dst, 0x5A, sizeof dst);
    }
    void Run(Fn fn) { fn(ref, &r, dx, dy, dst, &ctx, &job, pass); }
    std::vector<Region> Regions() { return {RegionOf("dst", dst, sizeof dst, 16)}; }
};

// Weighting of predicted rows: single-list and bi jobs over widths with and without a
// vector tail, conforming weights and offsets at their limits, and in the worst case
// weights, offsets and denominators that do not fit 16 bits (the plain fallback).
struct WeightPredRowsFixture {
    using Fn = WeightPredRowsFn;
    static constexpr int kIterations = 120;
    static constexpr int32_t kCounts[] = {2, 4, 6, 8, 12, 16};
    std::unique_ptr<MbPredState> ps = std::make_unique<MbPredState>();
    SliceMbContext ctx{};
    McJob job{};
    int32_t count = 0, rows = 0;
    uint32_t bi = 0;
    alignas(16) uint8_t pred[16 * 24];
    // Destination rows at 0, the list-0 prediction 24 rows on: pitch 24.
    alignas(16) uint8_t dst[2 * 16 * 24];

    WeightPredRowsFixture() { ctx.predState = ps.get(); }
    static int32_t Draw(std::mt19937& rng, Input input, int32_t lo, int32_t hi) {
        if (input == Input::kWorstCase) {
            static constexpr int32_t kHostile[] = {-128, 127, 40000, -40000, INT32_MAX, INT32_MIN};
            return kHostile[rng() % (rng() % 4 == 0 ? 6 : 2)];
        }
        return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1));
    }
    void Fill(std::mt19937& rng, Input input, int i) {
        count = kCounts[i % std::size(kCounts)];
        rows = 1 + static_cast<int32_t>(rng() % 16);
        bi = (i / std::size(kCounts)) & 1;
        WeightedPredTable& w = ps->weights;
        w = WeightedPredTable{};
        w.lumaLog2WD = rng() % 8;
        w.chromaLog2WD = input == Input::kWorstCase ? 0 : rng() % 8;
        w.lumaRound = w.lumaLog2WD ? 1u << (w.lumaLog2WD - 1) : 0;
        w.chromaRound = w.chromaLog2WD ? 1u << (w.chromaLog2WD - 1) : 0;
        w.lumaBiRound = 1u << w.lumaLog2WD;
        w.chromaBiRound = 1u << w.chromaLog2WD;
        if (input == Input::kWorstCase && rng() % 4 == 0) w.lumaBiRound = 1u << 20;
        for (int l = 0; l < 2; ++l) {
            for (int r = 0; r < 32; ++r) {
                for (int c = 0; c < 3; ++c) {
                    w.weight[l][r][c] = Draw(rng, input, -128, 127);
                    w.offset[l][r][c] = Draw(rng, input, -128, 127);
                }
            }
        }
        for (int a = 0; a < 32; ++a) {
            for (int b = 0; b < 32; ++b) {
                for (int c = 0; c < 3; ++c) {
                    w.pairWeightL0[a][b][c] = Draw(rng, input, -64, 128);
                    w.pairWeightL1[a][b][c] = Draw(rng, input, -64, 128);
                    // Implicit weights (sum 64) in half of the realistic cases, extremes
                    // -64 and 128 included: their sums stay within 16 bits.
                    if (input == Input::kRealistic && (i & 1)) {
                        w.pairWeightL0[a][b][c] = 64 - w.pairWeightL1[a][b][c];
                    }
                    // Explicit pairs of large positive weights, whose sums pass 32767 on
                    // bright samples.
                    if (input == Input::kRealistic && i % 4 == 2) {
                        w.pairWeightL0[a][b][c] = 96 + static_cast<int32_t>(rng() % 33);
                        w.pairWeightL1[a][b][c] = 96 + static_cast<int32_t>(rng() % 33);
                    }
                }
            }
        }
        for (McJobSlot& slot : job.slot) {
            slot.refIdx = rng() % 40;  // above 31 the weights of entry 31
            slot.predCode = bi ? uint32_t{kPredBi} : kPredL0 + rng() % 2;
        }
        FillSamples(pred, sizeof pred, rng, input);
        FillSamples(dst, sizeof dst, rng, input);
    }
    void Run(Fn fn) { fn(count, rows, pred, 24, dst, 24, bi, &ctx, &job, 16 * 24); }
    std::vector<Region> Regions() { return {RegionOf("dst", dst, 16 * 24, 24)}; }
};

// Residual rows added to a prediction: small residuals and the 16-bit extremes.
struct AddResidualRowsFixture {
    using Fn = AddResidualRowsFn;
    static constexpr int kIterations = 40;
    alignas(16) uint8_t dst[8 * 32];
    alignas(16) int16_t residual[8 * 16];
    void Fill(std::mt19937& rng, Input input, int) {
        FillSamples(dst, sizeof dst, rng, input);
        static constexpr int16_t kExtremes[5] = {32767, -32768, 255, -255, 0};
        for (int16_t& r : residual) {
            r = input == Input::kWorstCase ? kExtremes[rng() % 5]
                : input == Input::kRandom
                    ? static_cast<int16_t>(rng())
                    : static_cast<int16_t>(static_cast<int>(rng() % 601) - 300);
        }
    }
    void Run(Fn fn) { fn(dst, 32, residual, 8); }
    std::vector<Region> Regions() {
        return {RegionOf("dst", dst, sizeof dst, 32), RegionOf("residual", residual, 128, 16)};
    }
};

// The blocked build of one half of a reference over encoder, frame and MBAFF pictures and
// every cache of an MBAFF picture; the buffer starts with the same garbage for both forms.
struct BlockedBuildFixture {
    using Fn = BuildBlockedHalfPelFn;
    struct Case {
        uint32_t w, h, structure;
        int cache;
    };
    static constexpr Case kCases[] = {
        {16, 16, kStructureEncoder, 0}, {16, 48, kStructureEncoder, 0},
        {80, 32, kStructureFrame, 0},   {48, 64, kStructureMbaff, 1},
        {48, 64, kStructureMbaff, 2},   {64, 48, kStructureFrame, 0}};
    static constexpr int kIterations = std::size(kCases);
    PictureBuffer b{};
    HalfPelCache* c = nullptr;
    size_t bytes = 0;

    BlockedBuildFixture() = default;
    BlockedBuildFixture(const BlockedBuildFixture&) = delete;
    BlockedBuildFixture& operator=(const BlockedBuildFixture&) = delete;
    ~BlockedBuildFixture() { FreePictureBuffer(&b); }
    void Fill(std::mt19937& rng, Input input, int i) {
        const Case& k = kCases[i % std::size(kCases)];
        FreePictureBuffer(&b);
        b = PictureBuffer{};
        c = nullptr;
        if (AllocPictureBuffer(k.w, k.h, &b, k.structure) != Status::kOk) return;
        b.decoderOwned = k.structure != kStructureEncoder;
        const uint32_t rows = HasDoubledPlanes(k.structure) ? 2 * b.alignedHeight : b.alignedHeight;
        FillPlanes(&b, rows, rows / 2, static_cast<uint32_t>(rng()), input == Input::kWorstCase);
        if (k.structure == kStructureMbaff) b.alignedHeight = rows;
        c = b.halfPelCache[k.cache];
        if (EnsureHalfPelCacheCreated(c) != Status::kOk) {
            c = nullptr;
            return;
        }
        bytes = (HalfPelCacheMbRows(c) + 4) * size_t{c->blockedRowBytes};
        for (size_t k2 = 0; k2 < bytes; ++k2) c->blocked[k2] = static_cast<uint8_t>(rng());
    }
    void Run(Fn fn) {
        if (c) fn(c);
    }
    std::vector<Region> Regions() {
        if (!c) return {};
        return {RegionOf("blocked", c->blocked, bytes, c->blockedRowBytes)};
    }
};

// One buffer row of records from lines of random or extreme samples, frame and field
// addressing, pictures of one to four macroblocks.
struct BlockedMbRowFixture {
    using Fn = BuildBlockedHalfPelMbRowFn;
    static constexpr int kIterations = 30;
    // Lines and columns enough for the taps of field addressing around four macroblocks.
    static constexpr uint32_t kStride = 192;
    static constexpr uint32_t kLines = 96;
    alignas(16) uint8_t lines[kLines * kStride];
    std::vector<uint8_t> row;
    int32_t taps[6][21];
    uint32_t mbWidth = 1, fieldAddressing = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        FillSamples(lines, sizeof lines, rng, input);
        mbWidth = 1 + i % 4;
        fieldAddressing = (i / 4) % 2;
        InitTapOffsetTable(taps, kStride);
        row.assign((mbWidth + 4) * size_t{kBlockedRecordBytes}, 0);
        for (uint8_t& v : row) v = static_cast<uint8_t>(rng());
    }
    void Run(Fn fn) {
        // Line 0 of the row lies 32 lines and 64 columns in: the taps reach back two lines
        // (four for fields) and down 18 (36).
        fn(lines + 32 * kStride + 64, kStride, taps[2], mbWidth, row.data(), fieldAddressing);
    }
    std::vector<Region> Regions() {
        return {RegionOf("records", row.data(), row.size(), kBlockedRecordBytes)};
    }
};

// Vectors that stress the median (extremes, neighbours of zero) or random ones.
inline int16_t MvDraw(std::mt19937& rng, Input input) {
    static constexpr int16_t kEdge[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
    if (input == Input::kWorstCase || rng() % 3 == 0) return kEdge[rng() % 7];
    if (input == Input::kRealistic) return static_cast<int16_t>(static_cast<int>(rng() % 65) - 32);
    return static_cast<int16_t>(rng());
}
inline PartitionRecord MvRecordDraw(std::mt19937& rng, Input input) {
    PartitionRecord r{};
    r.mvL0[0] = MvDraw(rng, input);
    r.mvL0[1] = MvDraw(rng, input);
    r.mvL1[0] = MvDraw(rng, input);
    r.mvL1[1] = MvDraw(rng, input);
    const auto ref = [&rng] {
        const uint32_t v = rng() % 5;
        return v == 4 ? kRefIdxUnused : static_cast<uint8_t>(v);
    };
    r.refIdxL0 = ref();
    r.refIdxL1 = ref();
    return r;
}
inline constexpr uint16_t kMvShapes[] = {kShapeCode16x16,
                                         kShapeCode8x16,
                                         kShapeCode16x8,
                                         kShapeCodeAll8x8,
                                         kShapeCodeAll4x4,
                                         0x1B,
                                         0xE4};

// The median and directional predictors from three neighbour entries, any of them missing.
template <bool kMedian>
struct MvPredictorFixture {
    using Fn = std::conditional_t<kMedian, PredictMvMedianFn, PredictMvDirectionalFn>;
    static constexpr int kIterations = 1400;
    std::unique_ptr<MvFixture> f;  // its context points into it: made anew, never copied
    uint32_t partition = 0;
    alignas(16) MvNeighbourSet set{};
    uint8_t skip0 = 0, skip1 = 0;
    int16_t out[4] = {};
    void Fill(std::mt19937& rng, Input input, int) {
        f = std::make_unique<MvFixture>();
        const uint8_t mbClass = rng() % 2 ? kMbB : kMbP;
        const uint16_t shape = kMvShapes[rng() % 7];
        f->Current(mbClass, 0, shape, 16, MvRecordDraw(rng, input));
        partition = rng() % 4;
        f->ps.parts[partition] = MvRecordDraw(rng, input);
        set = MvNeighbourSet{};
        for (int e = 0; e < 3; ++e) {
            set.entry[e] = MvRecordDraw(rng, input);
            set.available[e] = rng() % 4 != 0;
        }
        skip0 = static_cast<uint8_t>(rng() % 4 == 0);
        skip1 = static_cast<uint8_t>(rng() % 4 == 0);
        for (int k = 0; k < 4; ++k) out[k] = static_cast<int16_t>(k + 1);
    }
    void Run(Fn fn) {
        if constexpr (kMedian) {
            fn(&f->ctx, partition, set.available, set, out, skip0, skip1);
        } else {
            fn(&f->ctx, partition & 1, set.available, set, out);
        }
    }
    std::vector<Region> Regions() { return {RegionOf("predictor", out, 4)}; }
};

// Whole macroblocks of every inter class with random neighbours (absent, intra or inter with
// random lists), co-located motion and direct settings; the records the reconstructions leave
// and the row engine's published list are compared. kPOnly draws the P classes of the P-slice
// loop's pair.
DecoderMbRecord& MvReconRecord();
// The row engine's form, and the plain form publishing its list the same way.
inline Status DecodeMotionVectorsFastForm(SliceMbContext* ctx) {
    return DecodeMotionVectorsFast(ctx, &MvReconRecord());
}
inline Status DecodeMotionVectorsPlainPublished(SliceMbContext* ctx) {
    const Status s = DecodeMotionVectorsC(ctx);
    DecoderMbRecord& rec = MvReconRecord();
    rec.rowPartitionCount = ctx->predState->partCount;
    std::memcpy(rec.rowPartitions, ctx->predState->parts,
                rec.rowPartitionCount * sizeof(PartitionRecord));
    return s;
}
inline constexpr KernelPair<DecodeMotionVectorsFn> kDecodeMotionVectorsFastPair{
    "DecodeMotionVectorsFast", DecodeMotionVectorsPlainPublished, DecodeMotionVectorsFastForm};

template <bool kPOnly>
struct MvReconFixture {
    using Fn = DecodeMotionVectorsFn;
    static constexpr int kIterations = 1000;
    struct Type {
        uint8_t mbClass, mbType;
        uint16_t shape;
        uint32_t count;
        uint8_t pred;
    };
    static constexpr Type kTypes[] = {
        {kMbPSkip, 0, kShapeCode16x16, 1, kPredL0},
        {kMbP, 0, kShapeCode16x16, 1, kPredL0},
        {kMbP, 1, kShapeCode16x8, 2, kPredL0},
        {kMbP, 2, kShapeCode8x16, 2, kPredL0},
        {kMbP, 3, 0xE4, 9, kPredL0},
        {kMbP, 4, kShapeCodeAll4x4, 16, kPredL0},
        {kMbB, 1, kShapeCode16x16, 1, kPredBi},
        {kMbB, 8, kShapeCode8x16, 2, kPredL1},
        {kMbBSkip, 0, kShapeCodeAll8x8, 4, kPredDirect},
        {kMbB, 0, kShapeCodeAll4x4, 16, kPredDirect},
        {kMbB, kMbTypeB8x8, kShapeCodeAll8x8, 4, kPredBi},
    };
    static constexpr uint32_t kPTypes = 6;

    alignas(16) PartitionRecord col[16];
    test::TestPicture colPic{64, col};
    Picture* lists[34];
    // Their contexts point into them: base is made anew for every draw and copied into f with
    // every pointer moved, as the decoder's records would be.
    std::unique_ptr<MvFixture> base, f;
    Status result = Status::kOk;
    DecoderMbRecord rec{};

    void Fill(std::mt19937& rng, Input input, int) {
        const Type& t = kTypes[rng() % (kPOnly ? kPTypes : std::size(kTypes))];
        base = std::make_unique<MvFixture>();
        for (auto& c : col) {
            c = MvRecordDraw(rng, input);
            c.refPicIdL0 = 1;
        }
        col[0].shapeCode = kMvShapes[rng() % 7];
        for (auto& l : lists) l = colPic.get();
        base->ctx.refList0 = base->ctx.refList1 = lists;
        base->ctx.colPicture = colPic.get();
        base->ctx.currentPoc = static_cast<int32_t>(rng() % 9);
        colPic->poc = static_cast<int32_t>(rng() % 9);
        colPic->longTerm = static_cast<uint8_t>(rng() % 4 == 0);
        base->ctx.mbAddr = rng() % 64;
        base->ps.numRefIdxL0ActiveMinus1 = static_cast<uint8_t>(rng() % 2);
        base->ps.numRefIdxL1ActiveMinus1 = static_cast<uint8_t>(rng() % 2);
        base->ps.directSpatialMvPred = static_cast<uint8_t>(rng() % 2);
        base->ps.direct8x8Inference = static_cast<uint8_t>(t.shape == kShapeCodeAll8x8);
        base->Current(t.mbClass, t.mbType, t.shape, t.count, MvRecordDraw(rng, input));
        for (uint32_t p = 0; p < t.count; ++p) {
            PartitionRecord r = MvRecordDraw(rng, input);
            const bool direct = t.pred == kPredBi && t.mbType == kMbTypeB8x8 && rng() % 2;
            r.predCode = direct ? uint8_t{kPredDirect} : t.pred;
            if (r.predCode == kPredDirect) r.mvL0[0] = r.mvL0[1] = r.mvL1[0] = r.mvL1[1] = 0;
            r.shapeCode = p == 0 ? t.shape : 0;
            base->ps.parts[p] = r;
        }
        for (Nb n : {kLeft, kTop, kTopRight, kTopLeft}) {
            const uint32_t kind = rng() % 4;
            if (kind == 0) continue;
            if (kind == 1) {
                base->Intra(n);
                continue;
            }
            for (auto& r : base->lists[n]) r = MvRecordDraw(rng, input);
            base->lists[n][0].shapeCode = kMvShapes[rng() % 7];
            base->mbs[n].motion = base->lists[n];
            base->Link(n);
        }
    }
    // A copy of the drawn macroblock with every pointer into it moved to the copy.
    void Run(Fn fn) {
        f = std::make_unique<MvFixture>(*base);
        f->ctx.mbInfo = &f->info;
        f->ctx.predState = &f->ps;
        f->ctx.curRecord = &f->mbs[kNbCount];
        f->mbs[kNbCount].motion = f->current;
        f->ctx.refIdxMap = f->refIds;
        for (int n = 0; n < kNbCount; ++n) {
            if (base->mbs[n].motion == &base->intra) {
                f->mbs[n].motion = &f->intra;
            } else if (base->mbs[n].motion) {
                f->mbs[n].motion = f->lists[n];
            }
        }
        const auto relink = [this](MacroblockContextRecord* p) {
            return p ? &f->mbs[p - base->mbs] : nullptr;
        };
        f->ctx.nb.left = relink(base->ctx.nb.left);
        f->ctx.nb.top = relink(base->ctx.nb.top);
        f->ctx.nb.topRight = relink(base->ctx.nb.topRight);
        f->ctx.nb.topLeft = relink(base->ctx.nb.topLeft);
        MvReconRecord() = DecoderMbRecord{};
        result = fn(&f->ctx);
        rec = MvReconRecord();
    }
    std::vector<Region> Regions() {
        return {RegionOf("status", &result, 1),
                RegionOf("partition count", &f->ps.partCount, 1),
                RegionOf("partitions", reinterpret_cast<const uint8_t*>(f->ps.parts),
                         sizeof f->ps.parts),
                RegionOf("current list", reinterpret_cast<const uint8_t*>(f->current),
                         sizeof f->current),
                RegionOf("published count", &rec.rowPartitionCount, 1),
                RegionOf("published list", reinterpret_cast<const uint8_t*>(rec.rowPartitions),
                         rec.rowPartitionCount * sizeof(PartitionRecord))};
    }
};

// The executors over random job lists (bi-predicted and single-list jobs of every partition
// size) from two references of random or extreme content, vectors inside and far beyond the
// clamps, and the weighting modes: none, explicit single-list and bi, implicit. Macroblocks
// of MBAFF pairs never reach the SSE2 executors, so frame addressing only.
struct RunMcJobsFixture {
    using Fn = RunMcJobsFn;
    static constexpr int kIterations = 200;
    BlockedReference refs[2] = {BlockedReference{false}, BlockedReference{true}};
    Picture pictures[2]{};
    PictureBuffer cur{};
    Picture curPicture{};
    std::unique_ptr<MbPredState> ps = std::make_unique<MbPredState>();
    SliceMbContext ctx{};
    McJob jobs[2][kMcJobsPerList];
    uint32_t counts[2] = {0, 0};
    alignas(16) uint8_t luma[16 * 32];
    alignas(16) uint8_t chroma[8 * 32];

    RunMcJobsFixture() {
        for (int k = 0; k < 2; ++k) pictures[k].pictureBuffer = refs[k].b;
        (void)AllocPictureBuffer(48, 32, &cur, kStructureFrame);
        cur.decoderOwned = 1;
        curPicture.pictureBuffer = cur;
        ctx.picture = &curPicture;
        ctx.predState = ps.get();
    }
    RunMcJobsFixture(const RunMcJobsFixture&) = delete;
    RunMcJobsFixture& operator=(const RunMcJobsFixture&) = delete;
    ~RunMcJobsFixture() {
        // The references' buffers belong to refs.
        FreePictureBuffer(&cur);
    }
    static int32_t Vector(std::mt19937& rng, Input input) {
        if (input == Input::kWorstCase) return (rng() & 1 ? 1 : -1) * (4000 + (rng() % 4));
        return static_cast<int32_t>(rng() % 161) - 80;
    }
    void Fill(std::mt19937& rng, Input input, int) {
        ctx.mbX = rng() % 3;
        ctx.mbY = rng() % 2;
        WeightedPredTable& w = ps->weights;
        w = WeightedPredTable{};
        const uint32_t mode = rng() % 4;  // none, explicit P, explicit B, implicit
        w.uniFlag = mode == 1;
        w.biMode = mode == 2 ? 1 : mode == 3 ? 2 : 0;
        w.lumaLog2WD = w.chromaLog2WD = rng() % 8;
        w.lumaRound = w.lumaLog2WD ? 1u << (w.lumaLog2WD - 1) : 0;
        w.chromaRound = w.lumaRound;
        w.lumaBiRound = w.chromaBiRound = 1u << w.lumaLog2WD;
        for (int l = 0; l < 2; ++l) {
            for (int r = 0; r < 2; ++r) {
                for (int c = 0; c < 3; ++c) {
                    w.weight[l][r][c] = static_cast<int32_t>(rng() % 256) - 128;
                    w.offset[l][r][c] = static_cast<int32_t>(rng() % 256) - 128;
                    w.pairWeightL0[r][l][c] = static_cast<int32_t>(rng() % 193) - 64;
                    w.pairWeightL1[r][l][c] = 64 - w.pairWeightL0[r][l][c];
                }
            }
        }
        static constexpr int32_t kBlocks[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8},
                                                 {8, 4},   {4, 8},  {4, 4}};
        counts[0] = counts[1] = 0;
        const uint32_t n = 1 + rng() % 6;
        for (uint32_t k = 0; k < n; ++k) {
            const bool bi = rng() % 3 == 0;
            McJob& job = jobs[bi ? 0 : 1][counts[bi ? 0 : 1]++];
            const auto& size = kBlocks[rng() % 7];
            job.blockWidth = size[0];
            job.blockHeight = size[1];
            job.blockX = static_cast<int32_t>(rng() % (16 / size[0])) * size[0];
            job.blockY = static_cast<int32_t>(rng() % (16 / size[1])) * size[1];
            for (int s = 0; s < 2; ++s) {
                McJobSlot& slot = job.slot[s];
                slot.mvX = Vector(rng, input);
                slot.mvY = Vector(rng, input);
                slot.chromaMvX = slot.mvX;
                slot.chromaMvY = slot.mvY;
                slot.predCode = bi ? uint32_t{kPredBi} : kPredL0 + rng() % 2;
                slot.refIdx = rng() % 2;
                slot.refPicture = &pictures[slot.refIdx];
                slot.refFieldCache = nullptr;
            }
        }
        FillSamples(luma, sizeof luma, rng, Input::kRandom);
        FillSamples(chroma, sizeof chroma, rng, Input::kRandom);
    }
    void Run(Fn fn) {
        const MbDestination dst{luma, 32, chroma, 32};
        McJob* const lists[2] = {jobs[0], jobs[1]};
        fn(&ctx, &dst, counts, lists);
    }
    std::vector<Region> Regions() {
        return {RegionOf("luma", luma, sizeof luma, 32),
                RegionOf("chroma", chroma, sizeof chroma, 32)};
    }
};

// The half-sample planes of a few lines of a padded plane: widths of one to three macroblocks,
// line ranges that start above the picture; worst cases of all-0 and all-255 stretches give the
// extreme sums the filters clip.
struct HalfSampleLinesFixture {
    using Fn = HalfSampleLinesFn;
    static constexpr int kIterations = 24;
    static constexpr ptrdiff_t kPitch = 112;
    static constexpr int32_t kLines = 14;
    std::vector<uint8_t> plane, h, v, c;
    int32_t w = 16, y0 = 0, y1 = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        w = 16 * (1 + i % 3);
        y0 = 3 + static_cast<int32_t>(rng() % 3);
        y1 = y0 + 1 + static_cast<int32_t>(rng() % 6);
        plane.resize(kPitch * kLines);
        FillSamples(plane.data(), plane.size(), rng, input);
        if (input == Input::kWorstCase) {
            for (size_t k = 0; k < plane.size(); ++k) plane[k] = (k / 3 + k / kPitch) % 2 ? 255 : 0;
        }
        for (auto* b : {&h, &v, &c}) b->assign(plane.size(), 0xA5);
    }
    void Run(Fn fn) {
        // Sample (0, 0) at column 32: the filters reach 26 columns left and right.
        fn(plane.data() + 32, kPitch, h.data() + 32, v.data() + 32, c.data() + 32, w, y0, y1);
    }
    std::vector<Region> Regions() {
        return {RegionOf("h", h.data(), h.size(), kPitch),
                RegionOf("v", v.data(), v.size(), kPitch),
                RegionOf("c", c.data(), c.size(), kPitch)};
    }
};

}  // namespace zx::test
