// The pre-analysis searches with their jobs on a worker pool: the partition pre-analysis of
// search mode 1 (two jobs on the picture's halves, neighbours only from the own half) and the
// parallel coarse search give the records the calling thread alone gives.
#include <gtest/gtest.h>

#include <cstring>

#include "base/worker_pool.h"
#include "encoder/ratecontrol/coarse_search.h"
#include "encoder/ratecontrol/partition_preanalysis.h"
#include "tests/encoder/preanalysis_fixture.h"

namespace zx {
namespace {

using enc_test::EncPicture;

bool SameResults(const MotionResultArray& a, const MotionResultArray& b) {
    const auto n = static_cast<size_t>(a.mbWidth * a.mbHeight);
    for (size_t i = 0; i < n; ++i) {
        const MotionResultRecord &x = a.records[i], &y = b.records[i];
        if (x.cost != y.cost || x.sad != y.sad || x.partitionCount != y.partitionCount ||
            std::memcmp(&x.entries[0], &y.entries[0], sizeof x.entries[0]) != 0)
            return false;
    }
    return a.sadSum == b.sadSum && a.maxRefIdxL0 == b.maxRefIdxL0 && a.maxRefIdxL1 == b.maxRefIdxL1;
}

TEST(PreAnalysisThreads, PoolJobsMatchTheCallingThread) {
    EncPicture ref0(176, 144, 1), ref1(176, 144, 2), other(176, 144, 3);
    EncPicture alone(176, 144, 4), pooled(176, 144, 4);
    ref0.Smooth();
    ref1.ShiftedFrom(ref0, -2, 1);
    alone.ShiftedFrom(ref0, 3, 2);
    pooled.ShiftedFrom(ref0, 3, 2);
    RefListBlock lists{};
    lists.list0[0] = &ref0.pic;
    lists.list0[1] = &other.pic;
    lists.list1[0] = &ref1.pic;
    lists.size0 = 2;
    lists.size1 = 1;
    WorkerPool* pool = WorkerPoolCreate(4);
    ASSERT_NE(pool, nullptr);
    for (int round = 0; round < 3; ++round) {
        PartitionMotionPreAnalysis(nullptr, 16, 28, &ref0.pic, &ref1.pic, &alone.pic, &lists);
        PartitionMotionPreAnalysis(pool, 16, 28, &ref0.pic, &ref1.pic, &pooled.pic, &lists);
        EXPECT_TRUE(SameResults(alone.pic.motionResults, pooled.pic.motionResults)) << round;
        CoarseMotionSearchParallel(nullptr, 16, &ref0.pic, &ref1.pic, 1 << 16, &alone.pic,
                                   &alone.pic.mbAnalysis);
        CoarseMotionSearchParallel(pool, 16, &ref0.pic, &ref1.pic, 1 << 16, &pooled.pic,
                                   &pooled.pic.mbAnalysis);
        EXPECT_EQ(alone.pic.mbAnalysis.motionSadSum, pooled.pic.mbAnalysis.motionSadSum);
    }
    WorkerPoolDestroy(pool);
}

}  // namespace
}  // namespace zx
