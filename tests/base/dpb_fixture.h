// Shared set-up of the decoded picture buffer tests: a pool of small pictures, an SPS and slice
// headers built by hand, and the decoder's picture start and end around them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/block_pool.h"
#include "base/dpb.h"
#include "base/picture.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/slice_header.h"

namespace zx::test {

inline bool IsIntraSliceType(int t) { return t == 2 || t == 7; }

inline SpsRecord MakeSps(int pocType = 0, int numRefFrames = 4, bool frameMbsOnly = true) {
    SpsRecord s{};
    s.pic_order_cnt_type = pocType;
    s.log2_max_frame_num_minus4 = 0;
    s.MaxFrameNum = 16;
    s.log2_max_pic_order_cnt_lsb_minus4 = 2;
    s.MaxPicOrderCntLsb = 64;
    s.num_ref_frames = numRefFrames;
    s.frame_mbs_only_flag = frameMbsOnly ? 1 : 0;
    s.pic_width_in_mbs_minus1 = 1;
    s.pic_height_in_map_units_minus1 = frameMbsOnly ? 1 : 0;  // 32 rows either way
    return s;
}

// A slice header: slice type, nal_ref_idc, frame_num and pic_order_cnt_lsb; IDR when idr.
inline SliceHeader MakeSlice(int sliceType, int refIdc, int frameNum, int pocLsb,
                             bool idr = false) {
    SliceHeader h{};
    h.slice_type = sliceType;
    h.nal_ref_idc = refIdc;
    h.nal_unit_type = idr ? 5 : 1;
    h.frame_num = frameNum;
    h.pic_order_cnt_lsb = pocLsb;
    for (int x = 0; x < 2; ++x) h.reordering_of_pic_nums_idc[x][0] = 3;
    return h;
}

inline SliceHeader FieldSlice(SliceHeader h, bool bottom) {
    h.field_pic_flag = 1;
    h.bottom_field_flag = bottom ? 1 : 0;
    return h;
}

class DpbFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(BlockPoolInit(&blockPool_), Status::kOk);
        ASSERT_EQ(CreatePicturePool(&pool_, 0, 32, 32, kStructureFrame, 1, 1, &blockPool_),
                  Status::kOk);
        dpb_ = std::make_unique<DecodedPictureBuffer>();
        UseSps(MakeSps());
    }
    void TearDown() override {
        (void)DpbDestroy(dpb_.get());
        DestroyPicturePool(&pool_);
        BlockPoolDestroy(&blockPool_);
    }
    void UseSps(const SpsRecord& sps) {
        sps_ = sps;
        SpsToPictureFormat(&sps_, &format_, 1);
        if (dpb_->mutex) (void)DpbDestroy(dpb_.get());
        *dpb_ = DecodedPictureBuffer{};
        ASSERT_EQ(DpbInitDecoder(&sps_, dpb_.get()), Status::kOk);
    }

    // The decoder's picture start record for slice h with frame id `id`.
    PictureStart StartOf(const SliceHeader& h, uint32_t id, uint32_t deferReady = 0) const {
        return {&sps_, &format_, &h, 0, 0, 0, deferReady, id};
    }
    // Starts a picture as the decoder does; the picture (or null) goes to *out.
    Status Start(const SliceHeader& h, uint32_t id, Picture** out) {
        dpb_->startRequested = 1;
        return DpbStartPicture(StartOf(h, id), &pool_, dpb_.get(), out);
    }
    // Starts a picture that must start.
    Picture* StartOk(const SliceHeader& h, uint32_t id) {
        Picture* p = nullptr;
        const Status s = Start(h, id, &p);
        EXPECT_EQ(s, Status::kOk) << "picture " << id;
        return p;
    }
    // The end of a decoded picture: its operations, decoded marks, the sliding window.
    Status Finish(Picture* p, const SliceHeader& h) {
        if (dpb_->writeState->adaptiveMarking) {
            const int32_t r = DpbExecuteMmco(
                &dpb_->writeState->mmco, static_cast<uint32_t>(h.frame_num), &sps_, dpb_.get(), p);
            if (r != 0) return static_cast<Status>(r);
        }
        p->decoded = 1;
        if (p->fieldPartner && p->fieldPartner->pictureBuffer.companion) {
            p->fieldPartner->decoded = 1;
        }
        if (h.nal_unit_type == 5 && h.long_term_reference_flag) {
            dpb_->writeState->maxLongTermFrameIdx = 0;
        }
        return DpbSlidingWindowMarking(dpb_.get());
    }
    Picture* Decode(const SliceHeader& h, uint32_t id) {
        Picture* p = StartOk(h, id);
        if (p) {
            EXPECT_EQ(Finish(p, h), Status::kOk) << "picture " << id;
        }
        return p;
    }
    // Every picture the output road can take now, in order, each marked output as it does.
    std::vector<int32_t> Drain() {
        std::vector<int32_t> pocs;
        for (int guard = 0; guard < 200; ++guard) {
            Picture* p = DpbNextOutputPicture(dpb_.get(), 0, 0, 0, 0, 0);
            if (!p) {
                // A retired state gives none once; ask again while older states remain.
                if (dpb_->readState != dpb_->writeState) continue;
                break;
            }
            if (!p->outputSuppressed) pocs.push_back(p->poc);
            p->outputDone = 1;
            if (p->fieldPartner && !p->pictureBuffer.fieldBaseHeights) {
                p->fieldPartner->outputDone = 1;
            }
        }
        return pocs;
    }
    // A stored picture made by hand in the write state (opened when missing).
    Picture* AddPicture(int32_t frameNumWrap, int32_t poc, bool reference = true) {
        if (!dpb_->writeState) {
            EXPECT_EQ(DpbAdvanceWriteState(1, dpb_.get(), 0, 0), Status::kOk);
        }
        Picture* p = FindFreePicture(&pool_, 1);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        p->frameNumWrap = frameNumWrap;
        p->frameNum = static_cast<uint32_t>(frameNumWrap);
        p->poc = p->topPoc = p->bottomPoc = poc;
        p->decoded = 1;
        p->usedForReference = reference;
        p->longTerm = 0;
        p->longTermIdx = -1;
        p->outputDone = 0;
        p->fieldPartner = nullptr;
        p->pictureBuffer.baseHeight = p->pictureBuffer.baseAlignedHeight = 32;
        p->pictureBuffer.baseChromaHeight = p->pictureBuffer.baseChromaAlignedHeight = 16;
        EXPECT_EQ(DpbInsertPicture(p, dpb_.get()), Status::kOk);
        return p;
    }
    // Two linked field records of one frame (top first), each with its own order count.
    std::pair<Picture*, Picture*> AddFieldPair(int32_t frameNumWrap, int32_t topPoc,
                                               int32_t bottomPoc) {
        Picture* t = AddPicture(frameNumWrap, topPoc);
        Picture* b = AddPicture(frameNumWrap, bottomPoc);
        for (Picture* p : {t, b}) {
            p->fieldFlag = 1;
            p->pictureBuffer.fieldView = p->pictureBuffer.fieldBaseHeights = 1;
            p->pictureBuffer.baseHeight = p->pictureBuffer.baseAlignedHeight = 16;
            p->pictureBuffer.baseChromaHeight = p->pictureBuffer.baseChromaAlignedHeight = 8;
        }
        t->bottomPoc = kPocAbsent;
        b->topPoc = kPocAbsent;
        b->pictureBuffer.bottomField = b->pictureBuffer.ownParity = 1;
        b->pictureBuffer.pairedSecond = 1;
        t->fieldPartner = b;
        b->fieldPartner = t;
        return {t, b};
    }
    DpbState* W() { return dpb_->writeState; }

    SpsRecord sps_{};
    PictureFormat format_{};
    BlockPool blockPool_{};
    PicturePool pool_{};
    std::unique_ptr<DecodedPictureBuffer> dpb_;
};

}  // namespace zx::test
