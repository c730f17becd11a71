// Encoder context creation: parameter sets and VUI from the block, the slice contexts and their
// mode-decision candidate layouts, the optional pictures, sub-pictures, refusals and every
// allocation failure.
#include "encoder/encoder_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/memory.h"
#include "encoder/mb/mode_decision.h"
#include "tests/encoder/encoder_fixture.h"

namespace zx {
namespace {

using test::ParamsFrom;

// Lets unique_ptr release a context through DestroyEncoder, so a test that stops at a failed
// ASSERT still frees it. unique_ptr skips the deleter when it holds null.
struct ContextDeleter {
    void operator()(EncoderContext* c) const { DestroyEncoder(c); }
};
using ContextPtr = std::unique_ptr<EncoderContext, ContextDeleter>;

// Takes the block by pointer because CreateEncoder writes clamped values back into it, and some
// tests read them afterwards. A failed creation is only recorded by the EXPECT, so callers that
// use the result with -> depend on success.
ContextPtr Create(EncoderParams* p, uint32_t threads = 1) {
    EncoderContext* c = nullptr;
    EXPECT_EQ(CreateEncoder(p, &c, threads), Status::kOk);
    return ContextPtr(c);
}

// Sizes are rounded up to whole macroblocks and the surplus is cropped. 1080 lines need 68 rows,
// or 1088 lines; the 8 surplus lines make a bottom offset of 4, since a 4:2:0 frame crops in steps
// of two lines. In the third case the option's 2 is added to that, giving 6.
TEST(CreateEncoder, GeometryAndCropping) {
    struct Case {
        const char* words;
        int32_t mbWidth, mbHeight, cropping, cropBottom;
    };
    for (const Case& c : std::vector<Case>{{"352 288", 22, 18, 0, 0},
                                           {"1920 1080", 120, 68, 1, 4},
                                           {"1920 1080 -69 0 0 0 2", 120, 68, 1, 6}}) {
        SCOPED_TRACE(c.words);
        EncoderParams p = ParamsFrom(c.words);
        ContextPtr ctx = Create(&p);
        ASSERT_TRUE(ctx);
        EXPECT_EQ(ctx->mbWidth, static_cast<uint32_t>(c.mbWidth));
        EXPECT_EQ(ctx->mbHeight, static_cast<uint32_t>(c.mbHeight));
        EXPECT_EQ(ctx->sps.pic_width_in_mbs_minus1, c.mbWidth - 1);
        EXPECT_EQ(ctx->sps.pic_height_in_map_units_minus1, c.mbHeight - 1);
        // The address of the last macroblock, counted from zero: 22 * 18 - 1 = 395 for 352x288.
        EXPECT_EQ(ctx->sps.MaxMBAddress, c.mbWidth * c.mbHeight - 1);
        EXPECT_EQ(ctx->sps.frame_cropping_flag, c.cropping);
        EXPECT_EQ(ctx->sps.frame_crop_bottom_offset, c.cropBottom);
        EXPECT_EQ(ctx->sps.frame_crop_right_offset, 0);
    }
}

// With frame coding refFrames counts frames; the field cases below show it counting fields, two to
// a frame. Temporal direct with B pictures takes one frame more in the parameter set, and the
// total must stay within 16.
TEST(CreateEncoder, ReferenceFramesAreClampedAndCountedForFieldsAndTemporalDirect) {
    EncoderParams p = ParamsFrom("352 288");
    p.refFrames = 40;
    ContextPtr ctx = Create(&p);
    EXPECT_EQ(p.refFrames, 16);  // written back: H.264 holds 16 frames
    EXPECT_EQ(ctx->sps.num_ref_frames, 16);
    p.refFrames = 16;
    p.bFrames = 1;
    p.directSpatial = 0;
    // The new context is created before the assignment destroys the old one, so two exist for a
    // moment.
    ctx = Create(&p);
    // Temporal direct holds the co-located picture's oldest reference: 15 references.
    EXPECT_EQ(p.refFrames, 15);
    // The 15 references left in the block plus the one frame kept for temporal direct.
    EXPECT_EQ(ctx->sps.num_ref_frames, 16);

    EncoderParams f = ParamsFrom("352 288 -150 1");
    f.refFrames = 5;
    f.bFrames = 0;
    // Five fields round up to three frames. The context is a temporary, destroyed at the end of
    // the statement, while f lives on with whatever was written back.
    EXPECT_EQ(Create(&f)->sps.num_ref_frames, 3);
    f.bFrames = 1;
    f.directSpatial = 0;
    // The same three frames, plus one for temporal direct.
    EXPECT_EQ(Create(&f)->sps.num_ref_frames, 4);
    f.refFrames = 32;
    EXPECT_EQ(Create(&f)->sps.num_ref_frames, 16);
    // 16 frames less the one for temporal direct leave 15, written back as 30 fields.
    EXPECT_EQ(f.refFrames, 30);
    f.directSpatial = 1;
    // Set again because the creation before wrote 30 back. With spatial direct no frame is held
    // back, so all 32 fields stand.
    f.refFrames = 32;
    EXPECT_EQ(Create(&f)->sps.num_ref_frames, 16);
    EXPECT_EQ(f.refFrames, 32);
}

// H.264 limits the chroma QP offset to -12 to 12. Values inside the range, negative ones included,
// must pass unchanged, and both chroma planes get the same offset.
TEST(CreateEncoder, ChromaOffsetIsClamped) {
    for (const auto& [given, written] :
         std::vector<std::pair<int16_t, int32_t>>{{15, 12}, {-20, -12}, {0, 0}, {-3, -3}}) {
        EncoderParams p = ParamsFrom("176 144");
        p.chromaQpOffset = given;
        ContextPtr ctx = Create(&p);
        EXPECT_EQ(ctx->pps.chroma_qp_index_offset, written) << given;
        EXPECT_EQ(ctx->pps.second_chroma_qp_index_offset, written) << given;
    }
}

TEST(CreateEncoder, VuiWithoutHrdAndTheBufferingPeriodRecord) {
    EncoderParams off = ParamsFrom("176 144");
    ContextPtr a = Create(&off);
    EXPECT_EQ(a->sps.vui_parameters_present_flag, 0);
    // Without a VUI the record must stay zero; comparing the whole object also covers fields that
    // may be added to it later.
    const BufferingPeriodRecord zero{};
    EXPECT_EQ(std::memcmp(&a->bufferingPeriod, &zero, sizeof zero), 0);

    EncoderParams on = ParamsFrom("176 144 -92");
    ContextPtr b = Create(&on);
    const VuiParameters& v = b->sps.vui;
    EXPECT_EQ(b->sps.vui_parameters_present_flag, 1);
    EXPECT_EQ(v.aspect_ratio_info_present_flag, 1);
    EXPECT_EQ(v.colour_description_present_flag, 1);
    EXPECT_EQ(v.chroma_loc_info_present_flag, 1);
    // A stream without picture timing announces no buffer.
    EXPECT_EQ(v.nal_hrd_parameters_present_flag, 0);
    EXPECT_EQ(v.vcl_hrd_parameters_present_flag, 0);
    EXPECT_EQ(v.timing_info_present_flag, 0);
    // The field holds the length less one, so the delay is 24 bits long. It is filled in even
    // though both HRD flags are 0.
    EXPECT_EQ(b->bufferingPeriod.initial_cpb_removal_delay_length_minus1, 23);
}

TEST(CreateEncoder, DeblockingControlFlagFollowsEveryModeThatWritesIt) {
    for (uint8_t mode = 0; mode <= 4; ++mode) {
        EncoderParams p = ParamsFrom("176 144");
        p.deblockingMode = mode;
        EXPECT_EQ(Create(&p)->pps.deblocking_filter_control_present_flag, mode != 0 ? 1 : 0)
            << int(mode);
    }
}

// Four threads mean four slice contexts but three pool workers, one fewer than the contexts.
TEST(CreateEncoder, ThreadsGiveSliceContextsAndWorkers) {
    EncoderParams p = ParamsFrom("176 144");
    ContextPtr ctx = Create(&p, 4);
    EXPECT_EQ(ctx->sliceContextCount, 4);
    // An ASSERT, because the next line reads through the pointer.
    ASSERT_NE(ctx->workerPool, nullptr);
    EXPECT_EQ(ctx->workerPool->workerCount, 3u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ctx->sliceSlotBusy[i], 0) << i;
    for (int i = 0; i < 4; ++i) EXPECT_NE(ctx->sliceContexts[i].md.candidates, nullptr) << i;
}

// Starts with all four switches off, then turns on one at a time, so that each copy can be put
// down to a single cause.
TEST(CreateEncoder, SourceCopyOnlyWhenAMeasureOrARecodingNeedsIt) {
    EncoderParams p = ParamsFrom("176 144");
    p.psnrEnabled = 0;
    p.reencodeOn = 0;
    p.reencodeTrigger = 0;
    p.complexityControl = 0;
    EXPECT_EQ(Create(&p)->sourceCopy, nullptr);
    p.complexityControl = 1;
    ContextPtr ctx = Create(&p);
    EXPECT_NE(ctx->sourceCopy, nullptr);
    // Complexity control turns recoding on in the context although the block's own reencodeOn is
    // 0.
    EXPECT_EQ(ctx->reencodeOn, 1);
    p.complexityControl = 0;
    p.psnrEnabled = 1;
    EXPECT_NE(Create(&p)->sourceCopy, nullptr);
    // Rate model C always codes an over-budget first picture again; models A and B only when
    // asked.
    for (const uint8_t model : {2, 1, 32}) {
        EncoderParams q = ParamsFrom("176 144 -20 100000 -30 " + std::to_string(model));
        // With the PSNR measure off, a source copy here can come only from recoding.
        q.psnrEnabled = 0;
        ContextPtr c = Create(&q);
        EXPECT_EQ(c->reencodeOn, model == 2 ? 1 : 0) << int{model};
        EXPECT_EQ(c->sourceCopy != nullptr, model == 2) << int{model};
    }
}

// 176x432 is 11 by 27 macroblocks, 297 in all, which split into three sub-pictures of 99 (11 by
// 9). 176x400 has 25 rows, 275 macroblocks, not a multiple of 99, and is coded as one picture.
TEST(CreateEncoder, SubPicturesOfUsageKindOne) {
    EncoderParams p = ParamsFrom("176 432");
    p.usageKind = 1;
    ContextPtr a = Create(&p);
    EXPECT_EQ(a->subPictureMode, 1u);
    EXPECT_EQ(a->subPictureCount, 3u);
    EXPECT_EQ(a->subPictureMbs, 99u);
    EXPECT_EQ(a->pps.deblocking_filter_control_present_flag, 1);
    EncoderParams q = ParamsFrom("176 400");
    q.usageKind = 1;
    ContextPtr b = Create(&q);
    EXPECT_EQ(b->subPictureMode, 0u);
    EXPECT_EQ(b->subPictureCount, 1u);
}

TEST(CreateEncoder, RefusesSizesNoLevelHolds) {
    EncoderParams base = ParamsFrom("176 144");
    // Each entry spoils a fresh copy of a valid block, so a refusal comes from that change alone.
    const std::vector<std::function<void(EncoderParams&)>> bad = {
        [](EncoderParams& p) { p.width = 0; },
        [](EncoderParams& p) { p.width = -16; },
        [](EncoderParams& p) { p.width = 175; },
        [](EncoderParams& p) { p.height = p.codedHeight = 143; },
        [](EncoderParams& p) { p.codedHeight = 0; },
        [](EncoderParams& p) { p.width = 4096, p.height = p.codedHeight = 2320; },  // 36992 MBs
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        EncoderParams p = base;
        bad[i](p);
        // A non-null marker that is never dereferenced. It shows that a refusal sets the output to
        // null instead of leaving it untouched.
        EncoderContext* ctx = reinterpret_cast<EncoderContext*>(8);
        EXPECT_EQ(CreateEncoder(&p, &ctx, 1), Status::kParam) << i;
        EXPECT_EQ(ctx, nullptr) << i;
    }
    EncoderParams ok = base;
    ok.width = 4096;
    ok.height = ok.codedHeight = 2304;  // exactly 36864 macroblocks
    EXPECT_TRUE(Create(&ok));
    // The size is acceptable here, so the refusal is due to the missing output pointer.
    EXPECT_EQ(CreateEncoder(&ok, nullptr, 1), Status::kParam);
}

// Raises n by one until creation succeeds, so each failure point on the way is tried in turn. The
// three threads bring the worker pool and several slice contexts into the run.
TEST(CreateEncoder, EveryAllocationFailureReleasesEverything) {
    for (const char* words : {"64 48 -34 2", "64 48 -37 1 -92", "64 48 -160"}) {
        const EncoderParams base = ParamsFrom(words);
        uint64_t n = 1;
        for (;; ++n) {
            // A fresh copy each round, since creation may change the block.
            EncoderParams p = base;
            EncoderContext* ctx = reinterpret_cast<EncoderContext*>(8);
            FailAllocationAfterForTest(n);
            const Status s = CreateEncoder(&p, &ctx, 3);
            // Reset before the status is examined, so that neither DestroyEncoder nor an ASSERT
            // leaving the test runs with the failure still armed.
            FailAllocationAfterForTest(0);
            if (s == Status::kOk) {
                DestroyEncoder(ctx);
                break;
            }
            // The loop has no upper bound; this ASSERT ends it on any status other than success or
            // lack of memory.
            ASSERT_EQ(s, Status::kNoMemory) << words << " allocation " << n;
            ASSERT_EQ(ctx, nullptr) << words << " allocation " << n;
        }
        // Guards against a loop that passes without testing anything, as it would if creation
        // succeeded on the first round.
        EXPECT_GT(n, 10u) << words;
    }
}

// ---- Slice mode-decision candidates ---------------------------------------------------------

struct Layout {
    std::vector<std::pair<int, int>> intra;  // class, type
    std::vector<std::pair<int, int>> p;
    int pFirstSearched, p8x8;
    int bCount, bFirstSearched, bDirect, bSkip, b8x8;
    int total;
};

// The candidates are freed first, because FreeSliceModeDecision needs the context that the delete
// then ends.
struct SliceDeleter {
    void operator()(EncoderSliceContext* s) const {
        FreeSliceModeDecision(s);
        delete s;
    }
};

// Builds only the mode-decision part of a slice context, starting from zeroed fields. 11 and 9 are
// 176x144 in macroblocks. The caller chooses the initialiser with `fast`; it is not derived from
// the option words.
std::unique_ptr<EncoderSliceContext, SliceDeleter> Decision(EncoderParams& p, bool fast) {
    std::unique_ptr<EncoderSliceContext, SliceDeleter> sc(new EncoderSliceContext{});
    const Status s = fast ? InitSliceModeDecisionFast(sc.get(), 11, 9, &p)
                          : InitSliceModeDecision(sc.get(), 11, 9, &p);
    EXPECT_EQ(s, Status::kOk);
    return sc;
}

// Turns the unsigned "no candidate" marker into -1, so the expected tables can use plain signed
// numbers.
int Index(uint32_t i) { return i == kNoCandidate ? -1 : static_cast<int>(i); }

// One array holds six intra slots, then the P entries, then the B entries. Indices count from the
// start of their own group, and -1 means no such entry. In the first case B starts at 6 + 5 = 11
// and its 8x8 entry, index 23, is the last of 24; with -54 that entry goes and 23 remain.
TEST(SliceModeDecision, CandidateLayouts) {
    const auto intra16 = std::pair<int, int>{kMbIntra, 1};
    const auto intraNxN = std::pair<int, int>{kMbIntra, 0};
    struct Case {
        const char* words;
        bool fast;
        int8_t searchMode;  // -1: the block's; 1 is set directly (the option string refuses it)
        size_t intraCount;
        size_t pCount;
        int pFirstSearched, p8x8, pSkip;
        int bCount, bFirstSearched, bDirect, bSkip, b8x8;
        int p8x8Transform;  // -1: not checked
        int total;
    };
    const std::vector<Case> cases = {
        {"176 144", false, -1, 5, 5, 1, 4, 0, 24, 2, 0, 1, 23, 0, 6 + 5 + 24},
        {"176 144 -95", false, -1, 6, 3, 0, 2, -1, 22, 0, -1, -1, 21, 1, 6 + 3 + 22},
        {"176 144 -41 -42", false, -1, 4, 5, 1, 4, 0, 24, 2, 0, 1, 23, -1, 6 + 5 + 24},
        {"176 144", false, 1, 5, 1, 0, -1, -1, 3, 0, -1, -1, -1, -1, 6 + 1 + 3},
        {"176 144 -48", false, -1, 5, 0, -1, -1, -1, 0, -1, -1, -1, -1, -1, 6},
        {"176 144 -54", false, -1, 5, 5, 1, 4, 0, 23, 2, 0, 1, -1, -1, 6 + 5 + 23},
        {"176 144 -160", true, -1, 6, 5, 1, 2, 0, 24, 2, 0, 1, 5, -1, 6 + 5 + 24},
        {"176 144 -160 -54", true, -1, 6, 5, 1, 2, 0, 5, 2, 0, 1, -1, -1, 6 + 5 + 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        SCOPED_TRACE(c.searchMode);
        EncoderParams p = ParamsFrom(c.words);
        if (c.searchMode >= 0) p.searchMode = c.searchMode;
        auto sc = Decision(p, c.fast);
        const SliceModeDecision& md = sc->md;
        EXPECT_EQ(md.intraCount, static_cast<int32_t>(c.intraCount));
        EXPECT_EQ(md.pCount, static_cast<int32_t>(c.pCount));
        EXPECT_EQ(md.bCount, c.bCount);
        EXPECT_EQ(md.totalCount, c.total);
        // The P group starts at slot 6 even when fewer intra entries are in use, as with
        // intraCount 4 or 5.
        EXPECT_EQ(md.pCandidates, md.candidates + 6);
        EXPECT_EQ(md.bCandidates, md.pCandidates + md.pCount);
        EXPECT_EQ(Index(md.pFirstSearchedIndex), c.pCount ? c.pFirstSearched : -1);
        EXPECT_EQ(Index(md.p8x8Index), c.p8x8);
        EXPECT_EQ(Index(md.pSkipIndex), c.pSkip);
        EXPECT_EQ(Index(md.bFirstSearchedIndex), c.bCount ? c.bFirstSearched : -1);
        EXPECT_EQ(Index(md.bDirectIndex), c.bDirect);
        EXPECT_EQ(Index(md.bSkipIndex), c.bSkip);
        EXPECT_EQ(Index(md.b8x8Index), c.b8x8);
        // An index of -1 must not reach the array, so the entry is looked at only when the case
        // expects one.
        if (c.p8x8 >= 0) {
            EXPECT_EQ(md.pCandidates[c.p8x8].info.mbType, kMbTypeP8x8);
            if (c.p8x8Transform >= 0) {
                EXPECT_EQ(md.pCandidates[c.p8x8].info.transformSize8x8, c.p8x8Transform);
            }
        }
        if (c.b8x8 >= 0) {
            EXPECT_EQ(md.bCandidates[c.b8x8].info.mbType, kMbTypeB8x8);
        }
        if (c.bDirect >= 0) {
            EXPECT_EQ(md.bCandidates[c.bDirect].info.mbType, kMbTypeBDirect16x16);
        }
        if (c.bSkip >= 0) {
            // Skip entries are told by their macroblock class, whereas the 8x8 and direct entries
            // above are told by type.
            EXPECT_EQ(md.bCandidates[c.bSkip].info.mbClass, kMbBSkip);
        }
        if (c.pSkip >= 0) {
            EXPECT_EQ(md.pCandidates[c.pSkip].info.mbClass, kMbPSkip);
        }
        // The intra entries: the four Intra 16x16 modes first, in mode order.
        int modes = 0;
        for (int32_t i = 0; i < md.intraCount; ++i) {
            const MbCandidate& e = md.intraCandidates[i];
            const auto kind = std::pair<int, int>{e.info.mbClass, e.info.mbType};
            if (kind == intra16) {
                // The counter moves only on an Intra 16x16 entry, so these must come as modes 0,
                // 1, 2, 3. Any further entry must be the NxN kind: one when intraCount is 5, two
                // when it is 6.
                EXPECT_EQ(e.intra16x16Mode, modes++);
            } else {
                EXPECT_EQ(kind, intraNxN);
            }
        }
        EXPECT_EQ(modes, 4);
    }
}

TEST(SliceModeDecision, TransformOnlyOptionTurnsOnTheTransformAndTheHighProfile) {
    // The parse turns them on, so that the parameter sets carry the transform.
    EncoderParams p = ParamsFrom("176 144 -95");
    // Checked before the decision is built, so the values can only come from the parse. 100 is the
    // profile_idc of High.
    EXPECT_EQ(p.transform8x8, 1);
    EXPECT_EQ(p.profile, 100);
    auto sc = Decision(p, false);
    EXPECT_EQ(sc->md.transform8x8On, 1);
    for (int32_t i = 0; i < sc->md.pCount; ++i)
        EXPECT_EQ(sc->md.pCandidates[i].info.transformSize8x8, 1) << i;
    for (int32_t i = 0; i < sc->md.bCount; ++i)
        EXPECT_EQ(sc->md.bCandidates[i].info.transformSize8x8, 1) << i;
}

// The second free comes from SliceDeleter when sc goes out of scope; the null pointer left by the
// first is checked before that.
TEST(SliceModeDecision, FreeingTwiceIsHarmless) {
    EncoderParams p = ParamsFrom("176 144");
    auto sc = Decision(p, false);
    FreeSliceModeDecision(sc.get());
    EXPECT_EQ(sc->md.candidates, nullptr);
}

}  // namespace
}  // namespace zx
