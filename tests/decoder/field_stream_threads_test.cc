// Field streams from the generator decoded on several threads, the two fields of a sample on
// two threads (the pipelined field pair), must give exactly the pictures of one thread. No
// reference decoder is needed: the single-thread road is checked against FFmpeg elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/decoder_types.h"
#include "decoder/sse2_inter/driver_hits.h"
#include "tests/support/field_stream.h"

namespace zx {
namespace {

using test::FieldStreamConfig;

// Field pairs of every type, B pairs after their co-located reference frame. Frame pictures
// among them end the pipelining of field pairs (a stream of both kinds decodes on one thread
// per sample), so `frames` adds two only where that switch is the subject.
FieldStreamConfig ThreadedConfig(uint32_t seed, bool cabac, int directSpatial, int slices,
                                 bool frames) {
    FieldStreamConfig c;
    c.seed = seed;
    c.cabac = cabac;
    c.directSpatial = directSpatial;
    c.slicesPerPicture = slices;
    const char s = frames ? 'F' : 'f';
    c.frames = {
        {'f', {'I', 'P'}, 0, true},  {'f', {'P', 'P'}, 3, true},  {'f', {'B', 'B'}, 1, false},
        {'f', {'B', 'B'}, 2, false}, {'f', {'P', 'P'}, 6, true},  {'f', {'B', 'B'}, 4, false},
        {s, {'B', 'B'}, 5, false},   {s, {'P', 'P'}, 9, true},    {'f', {'B', 'B'}, 7, false},
        {'f', {'B', 'B'}, 8, false}, {'f', {'I', 'I'}, 10, true},
    };
    return c;
}

TEST(FieldStreamThreads, PipelinedFieldPairsMatchOneThread) {
    struct Case {
        const char* name;
        FieldStreamConfig config;
    };
    const Case cases[] = {
        {"cabac temporal", ThreadedConfig(31, true, 0, 1, false)},
        {"cavlc spatial, 3 slices", ThreadedConfig(32, false, 1, 3, false)},
        {"cabac spatial, fields then frames", ThreadedConfig(33, true, 1, 1, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::FieldStream s = test::MakeFieldStream(c.config);
        ASSERT_FALSE(s.bytes.empty());
        const test::FieldStreamDecode one = test::DecodeFieldStream(s, 1);
        ASSERT_TRUE(one.problems.empty()) << one.problems.front();
        ASSERT_EQ(one.frames.size(), s.sampleStart.size());
        for (const int threads : {2, 4}) {
            for (const int selector : {0, kPipelineAlways}) {
                const test::FieldStreamDecode many = test::DecodeFieldStream(s, threads, selector);
                const std::string where =
                    std::to_string(threads) + " threads, selector " + std::to_string(selector);
                EXPECT_TRUE(many.problems.empty()) << where << ": " << many.problems.front();
                ASSERT_EQ(many.frames.size(), one.frames.size()) << where;
                for (size_t i = 0; i < one.frames.size(); ++i) {
                    EXPECT_TRUE(many.frames[i] == one.frames[i]) << where << ", picture " << i;
                }
            }
        }
        // Multi-picture threading: fields of several frames in flight at once, through the
        // waiting SSE2 drivers of the slice mode: over the slice context for the general
        // decoders, over the row records for the macroblock loops.
        // The loops also with sixteen slots, more than the stream's pictures.
        struct Run {
            int32_t mode, slots;
        };
        for (const Run run : {Run{-9998, 3}, Run{0, 3}, Run{0, 16}}) {
            const int32_t mode = run.mode;
            SCOPED_TRACE("slice threading mode " + std::to_string(mode) + ", " +
                         std::to_string(run.slots) + " slots");
            ResetInterDriverHits();
            const test::FieldStreamDecode mpt =
                test::DecodeFieldStream(s, 2, 0, true, mode, run.slots);
            if (InterDriverHitsCounted()) {
                const InterDriverId frameDriver =
                    mode == 0 ? InterDriverId::kRecFrameNoWpWait : InterDriverId::kCtxFrameNoWpWait;
                const InterDriverId fieldDriver =
                    mode == 0 ? InterDriverId::kRecFieldNoWpWait : InterDriverId::kCtxFieldNoWpWait;
                EXPECT_EQ(InterDriverHits(frameDriver) > 0, c.config.frames[6].structure == 'F');
                EXPECT_GT(InterDriverHits(fieldDriver), 0u);
                EXPECT_EQ(InterDriverHits(InterDriverId::kCtxFieldNoWpNoWait) +
                              InterDriverHits(InterDriverId::kRecFieldNoWpNoWait),
                          0u);
                if (mode == 0) {
                    EXPECT_EQ(InterDriverHits(InterDriverId::kCtxFieldNoWpWait), 0u);
                }
            }
            EXPECT_TRUE(mpt.problems.empty()) << "multi-picture: " << mpt.problems.front();
            ASSERT_EQ(mpt.frames.size(), one.frames.size());
            for (size_t i = 0; i < one.frames.size(); ++i) {
                EXPECT_TRUE(mpt.frames[i] == one.frames[i]) << "multi-picture, picture " << i;
            }
        }
    }
}

// Marking of later pictures runs on the submitting thread while earlier ones decode: the
// unmarking of a long-term frame (operation 2, also one field at a time from field pictures),
// the sliding window and operation 4 of a long-term stream, with four slots on both slice
// threading modes.
TEST(FieldStreamThreads, MarkingOfLaterPicturesLeavesPicturesInFlightAlone) {
    FieldStreamConfig longTerm = ThreadedConfig(34, false, 1, 1, true);
    longTerm.longTermFrame = 4;
    for (const FieldStreamConfig& config :
         {test::UnmarkedLongTermConfig(19), longTerm, test::UnmarkedLongTermFieldsConfig(23, 0),
          test::UnmarkedLongTermFieldsConfig(24, 1), test::UnmarkedLongTermFieldsConfig(25, 2)}) {
        SCOPED_TRACE(config.seed);
        const test::FieldStream s = test::MakeFieldStream(config);
        ASSERT_FALSE(s.bytes.empty());
        const test::FieldStreamDecode one = test::DecodeFieldStream(s, 1);
        ASSERT_TRUE(one.problems.empty()) << one.problems.front();
        for (const int32_t mode : {-9998, 0}) {
            SCOPED_TRACE("slice threading mode " + std::to_string(mode));
            const test::FieldStreamDecode mpt = test::DecodeFieldStream(s, 2, 0, true, mode, 4);
            EXPECT_TRUE(mpt.problems.empty()) << mpt.problems.front();
            ASSERT_EQ(mpt.frames.size(), one.frames.size());
            for (size_t i = 0; i < one.frames.size(); ++i) {
                EXPECT_TRUE(mpt.frames[i] == one.frames[i]) << "picture " << i;
            }
        }
    }
}

}  // namespace
}  // namespace zx
