// Slice jobs of one picture on several worker threads give the pictures of one thread, at one
// thread the row team's two members run them two at a time, and a one-thread decoder without a
// team runs single-slice pictures through the row pipeline alone.
#include <gtest/gtest.h>

#include "decoder/row_pipeline.h"
#include "tests/decoder/decoder_fixture.h"
#include "tests/support/mpt_decoder.h"
#include "tests/support/simd_switch.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

// Pictures of a stream whose pictures may have several slices: a new picture at each slice
// with first_mb_in_slice 0 (its first payload bit is 1).
std::vector<std::vector<Bytes>> GroupBySliceStart(const std::vector<Bytes>& units) {
    std::vector<std::vector<Bytes>> out(1);
    bool sliceSeen = false;
    for (const Bytes& u : units) {
        const bool slice = NalType(u) == 1 || NalType(u) == 5;
        const bool starts = slice ? (u.size() > 1 && (u[1] & 0x80)) : (NalType(u) == 7);
        if (starts && sliceSeen) {
            out.emplace_back();
            sliceSeen = false;
        }
        out.back().push_back(u);
        sliceSeen = sliceSeen || slice;
    }
    return out;
}

std::vector<Bytes> DecodeWithThreads(const std::vector<Bytes>& units,
                                     const std::vector<std::vector<Bytes>>& pictures,
                                     int32_t threads) {
    TestDecoder d(units, threads);
    std::vector<Bytes> out;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const auto id = static_cast<uint32_t>(i + 1);
        EXPECT_EQ(d.Decode(id, BuildSample(pictures[i], kFramingLength4), kFramingLength4),
                  Status::kOk);
        out.push_back(d.Draw(id));
    }
    return out;
}

TEST(DecoderThreads, SliceJobsInParallelMatchOneThread) {
    ZX_NEEDS_SHARED();
    // P pictures only after the IDR: display order is decoding order.
    const std::vector<Bytes> units = LoadNalUnits(SharedStreamPath("p_cavlc_slices"));
    auto pictures = GroupBySliceStart(units);
    ASSERT_GE(pictures.size(), 8u);
    pictures.resize(8);
    const std::vector<Bytes> one = DecodeWithThreads(units, pictures, 1);
    for (const Bytes& p : one) ASSERT_EQ(p.size(), 352u * 288u * 2u);
    for (int run = 0; run < 3; ++run) EXPECT_EQ(DecodeWithThreads(units, pictures, 4), one);
}

// One thread on the default road: every picture of these streams has several slices, so each
// runs its slice jobs on the row team (with either kernel set; the plain kernels keep single
// slices off the pipeline but not pictures of several slices off the team) and decodes to the
// reference pictures.
TEST(DecoderThreads, PicturesOfSeveralSlicesRunOnTheRowTeamAtOneThread) {
    ZX_NEEDS_SHARED();
    for (const char* name : {"cabac_slices", "p_cavlc_slices"}) {
        for (const int32_t simd : {1, 0}) {
            SCOPED_TRACE(std::string(name) + (simd ? ", SSE2" : ", plain"));
            SimdSwitch kernels(simd);
            AccessUnitStream s;
            ASSERT_TRUE(LoadAccessUnitStream(name, &s));
            MptDecoder d(s, {.sliceMode = 0, .threadingType = 0});
            ASSERT_EQ(d.created(), Status::kOk);
            EXPECT_EQ(d.DecodeAll(), s.md5);
            const PictureDecoder* pd = d.ctx()->pictureDecoder;
            EXPECT_EQ(RowTeamSliceJobRunCount(pd), s.units.size());
            EXPECT_EQ(RowPipelineRunCount(pd), 0u);
        }
    }
}

// A decoder of one thread without a row team (slice threading mode 1) runs the single-slice
// pictures through the pipeline's stages on the calling thread and decodes to the reference
// pictures; with the plain kernels they stay on the slice decoders.
TEST(DecoderThreads, OneThreadWithoutARowTeamRunsThePipelineAlone) {
    ZX_NEEDS_SHARED();
    for (const char* name : {"b_cabac_spatial", "hd_720p", "field_720x480"}) {
        for (const int32_t simd : {1, 0}) {
            SCOPED_TRACE(std::string(name) + (simd ? ", SSE2" : ", plain"));
            SimdSwitch kernels(simd);
            AccessUnitStream s;
            ASSERT_TRUE(LoadAccessUnitStream(name, &s));
            MptDecoder d(s, {.sliceMode = 1, .threadingType = 0});
            ASSERT_EQ(d.created(), Status::kOk);
            EXPECT_EQ(d.DecodeAll(), s.md5);
            const PictureDecoder* pd = d.ctx()->pictureDecoder;
            EXPECT_EQ(pd->rowTeam, nullptr);
            const uint32_t runs = RowPipelineRunCount(pd);
            if (!simd) {
                EXPECT_EQ(runs, 0u);
            } else if (std::string(name) == "field_720x480") {
                EXPECT_GT(runs, 0u);  // the first fields may run on the pipeline thread
            } else {
                EXPECT_EQ(runs, s.units.size());
            }
        }
    }
}

}  // namespace
}  // namespace zx::test
