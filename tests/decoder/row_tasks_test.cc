// The row pipeline's zero-motion runs predict exactly what the row-record driver predicts for
// each macroblock of the run: copies from either list and rounded averages of both, runs of
// one to three macroblocks at any column; nothing outside the run changes.
#include "decoder/row_tasks.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/mb_types.h"
#include "base/picture.h"
#include "base/row_records.h"
#include "decoder/sse2_inter/recon_inter.h"
#include "tests/kernels/kernel_check.h"
#include "tests/support/inter_scenario.h"

namespace zx {
namespace {

// In 16-sample macroblocks this is 4 columns by 3 rows, so a case must keep mbX + count within 4
// and mbY below 3.
constexpr uint32_t kW = 64, kH = 48;

// Writes all bufferSize bytes, not only the macroblocks under test, so that a stray write
// elsewhere in the buffer shows up in the comparison.
void Randomise(Picture* p, std::mt19937& rng) {
    PictureBuffer& b = p->pictureBuffer;
    for (uint32_t i = 0; i < b.bufferSize; ++i) b.buffer[i] = static_cast<uint8_t>(rng());
}

// The driver's output serves as the expected picture: it predicts the run one macroblock at a
// time, its result is saved, the current picture is put back, and the run function then predicts
// the same macroblocks in one call.
TEST(ZeroMotionRun, MatchesTheDriverMacroblockByMacroblock) {
    struct Case {
        uint8_t predCode;
        uint32_t mbX, mbY;
        int32_t count;
    };
    // Columns are predCode, mbX, mbY, count. The fourth case covers a whole row, columns 0 to 3;
    // the third ends at the right edge of the last row, columns 2 and 3.
    const Case cases[] = {{kPredL0, 0, 0, 1},
                          {kPredL0, 1, 1, 3},
                          {kPredL1, 2, 2, 2},
                          {kPredBi, 0, 1, 4},
                          {kPredBi, 3, 0, 1}};
    std::mt19937 rng(test::KernelSeed());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << int{c.predCode} << " at " << c.mbX << ","
                                        << c.mbY << " count " << c.count);
        Picture* cur = test::NewScenarioPicture(kW, kH);
        // Indexed by list, then by reference index. All four hold different random samples, so
        // reading the wrong list or index changes the result.
        Picture* refs[2][2] = {
            {test::NewScenarioPicture(kW, kH), test::NewScenarioPicture(kW, kH)},
            {test::NewScenarioPicture(kW, kH), test::NewScenarioPicture(kW, kH)}};
        ASSERT_TRUE(cur && refs[0][0] && refs[0][1] && refs[1][0] && refs[1][1]);
        for (Picture* p : {cur, refs[0][0], refs[0][1], refs[1][0], refs[1][1]}) Randomise(p, rng);
        alignas(16) MbRowWork work{};
        work.currentPictureView = &cur->pictureBuffer;
        work.refLists[0] = refs[0];
        work.refLists[1] = refs[1];
        std::vector<DecoderMbRecord> mbs(static_cast<size_t>(c.count));
        for (int32_t k = 0; k < c.count; ++k) {
            DecoderMbRecord& mb = mbs[static_cast<size_t>(k)];
            // Fields not set below stay zero, which is what makes this a zero-motion macroblock.
            mb = {};
            mb.mbX = c.mbX + static_cast<uint32_t>(k);
            mb.mbY = c.mbY;
            mb.skipped = 1;
            mb.rowPartitionCount = 1;
            PartitionRecord& p = mb.rowPartitions[0];
            p.predCode = c.predCode;
            p.shapeCode = 256;
            // The two lists use different indices, so a mix-up is visible: a kPredBi case averages
            // refs[0][1] and refs[1][0].
            p.refIdxL0 = c.predCode == kPredL1 ? kRefIdxUnused : 1;
            p.refIdxL1 = c.predCode == kPredL0 ? kRefIdxUnused : 0;
        }
        const PictureBuffer& b = cur->pictureBuffer;
        const std::vector<uint8_t> before(b.buffer, b.buffer + b.bufferSize);
        for (const DecoderMbRecord& mb : mbs)
            ASSERT_EQ(ReconInterSse2RecFrameNoWpNoWait(&mb, &work), 0);
        const std::vector<uint8_t> want(b.buffer, b.buffer + b.bufferSize);
        // Without this restore the driver's samples would still be in place, and a run function
        // that wrote nothing would pass.
        std::copy(before.begin(), before.end(), b.buffer);
        const bool done = c.predCode == kPredBi ? PredictZeroMotionRunBi(&work, mbs.data(), c.count)
                                                : PredictZeroMotionRun(&work, mbs.data(), c.count);
        ASSERT_TRUE(done);
        // Comparing the whole buffer also checks that bytes outside the run kept their earlier
        // values.
        EXPECT_EQ(std::vector<uint8_t>(b.buffer, b.buffer + b.bufferSize), want);
        test::DeleteScenarioPicture(cur);
        for (auto& l : refs) {
            for (Picture* p : l) test::DeleteScenarioPicture(p);
        }
    }
}

TEST(ZeroMotionRun, RefusesAMissingReference) {
    Picture* cur = test::NewScenarioPicture(kW, kH);
    ASSERT_NE(cur, nullptr);
    // The lists themselves exist and index 0 is in range; only the picture pointers are null.
    Picture* none[2] = {nullptr, nullptr};
    alignas(16) MbRowWork work{};
    work.currentPictureView = &cur->pictureBuffer;
    work.refLists[0] = none;
    work.refLists[1] = none;
    alignas(16) DecoderMbRecord mb{};
    mb.rowPartitionCount = 1;
    mb.rowPartitions[0].predCode = kPredL0;
    mb.rowPartitions[0].refIdxL0 = 0;
    mb.rowPartitions[0].refIdxL1 = kRefIdxUnused;
    EXPECT_FALSE(PredictZeroMotionRun(&work, &mb, 1));
    mb.rowPartitions[0].predCode = kPredBi;
    // refIdxL0 is still 0 from above, so both directions now name a null picture.
    mb.rowPartitions[0].refIdxL1 = 0;
    EXPECT_FALSE(PredictZeroMotionRunBi(&work, &mb, 1));
    test::DeleteScenarioPicture(cur);
}

}  // namespace
}  // namespace zx
