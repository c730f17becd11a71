// The host's output polls against a decoding thread: picture start, list building and marking
// on one thread while another asks for the next picture in display order and marks pictures
// for output, all through the buffer's mutex.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/atomics.h"
#include "base/dpb.h"
#include "tests/base/dpb_fixture.h"

namespace zx {
namespace {

using test::MakeSlice;

using DpbThreadsTest = test::DpbFixture;

TEST_F(DpbThreadsTest, OutputPollsRunBesideDecoding) {
    bool done = false;
    std::vector<int32_t> shown;
    std::thread poller([&] {
        while (!LoadAcquire(done) || shown.size() < 60) {
            Picture* p = DpbNextOutputPicture(dpb_.get(), 0, 0, 0, 0, 0);
            (void)DpbMarkForOutputById(dpb_.get(), 1000);  // an id nobody has
            if (!p) {
                if (LoadAcquire(done) && dpb_->readState == dpb_->writeState) {
                    MutexGuard g(dpb_->mutex);
                    if (DpbHasPendingOutput(dpb_->readState) == 0) break;
                }
                std::this_thread::yield();
                continue;
            }
            MutexGuard g(dpb_->mutex);  // the output road marks what it has shown
            shown.push_back(p->poc);
            p->outputDone = 1;
        }
    });
    // Ten groups of I P B B in decode order (display 0 3 1 2 within each group).
    const int order[4][4] = {{2, 1, 0, 0}, {0, 1, 1, 6}, {1, 0, 2, 2}, {1, 0, 2, 4}};
    uint32_t id = 0;
    for (int g = 0; g < 15; ++g) {
        for (const auto& o : order) {
            const bool idr = o[3] == 0;
            const SliceHeader h = MakeSlice(o[0], o[1], o[2], o[3], idr);
            Picture* p = nullptr;
            dpb_->startRequested = 1;
            ASSERT_EQ(DpbStartPicture(StartOf(h, id++), &pool_, dpb_.get(), &p), Status::kOk);
            RefListBlock block{};
            ASSERT_EQ(BuildRefPicLists(&h, dpb_.get(), &block, p), Status::kOk);
            {
                MutexGuard guard(dpb_->mutex);  // the decoder publishes completion under the lock
                p->decoded = 1;
            }
            ASSERT_EQ(DpbSlidingWindowMarking(dpb_.get()), Status::kOk);
        }
    }
    StoreRelease(done, true);
    poller.join();
    // Without an output delay a P picture may be shown before the B pictures that precede it
    // are started; every picture is shown exactly once either way.
    ASSERT_EQ(shown.size(), 60u);
    int counts[7] = {};
    for (const int32_t poc : shown) {
        ASSERT_TRUE(poc >= 0 && poc <= 6 && poc % 2 == 0) << poc;
        ++counts[poc];
    }
    for (const int32_t poc : {0, 2, 4, 6}) EXPECT_EQ(counts[poc], 15) << poc;
}

}  // namespace
}  // namespace zx
