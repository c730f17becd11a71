// RowProgress: readers return only once the rows they need are published, and then see every
// write the writer made before publishing; completion releases every wait.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/memory.h"
#include "base/row_progress.h"

namespace zx {
namespace {

constexpr int kRows = 64;
constexpr uint8_t kPoison = 0xEE;

// A writer fills row r and then publishes r; each reader waits for one row and checks every row
// up to it. Spin thresholds 0 (always sleep), 1 and a large one (spin first).
TEST(RowProgress, ReadersSeeEveryRowUpToThePublishedValue) {
    for (const int32_t spin : {0, 1, 1000}) {
        SCOPED_TRACE(spin);
        RowProgress p{};
        ASSERT_EQ(RowProgressCreate(&p), Status::kOk);
        EXPECT_EQ(RowProgressValue(&p), kRowsNone);
        std::vector<uint8_t> rows(kRows, kPoison);
        std::vector<int> bad(kRows, 0);
        std::vector<std::thread> readers;
        for (int needed = 0; needed < kRows; needed += 7) {
            readers.emplace_back([&, needed] {
                RowProgressWaitAtLeast(&p, needed, spin);
                for (int r = 0; r <= needed; ++r) bad[needed] += rows[r] != r;
            });
        }
        std::thread writer([&] {
            for (int r = 0; r < kRows; ++r) {
                rows[r] = static_cast<uint8_t>(r);
                RowProgressPublish(&p, r);
            }
        });
        writer.join();
        for (std::thread& t : readers) t.join();
        for (int needed = 0; needed < kRows; ++needed) EXPECT_EQ(bad[needed], 0) << needed;
        RowProgressDestroy(&p);
    }
}

// Completion satisfies a wait for any row, also one whose distance to the value does not fit
// 32 bits; a record without a condition (a placeholder picture) never blocks.
TEST(RowProgress, CompletionAndPlaceholdersReleaseEveryWait) {
    RowProgress p{};
    ASSERT_EQ(RowProgressCreate(&p), Status::kOk);
    std::thread reader([&] { RowProgressWaitAtLeast(&p, kRowsComplete, 4); });
    RowProgressPublish(&p, 5);
    RowProgressComplete(&p);
    reader.join();
    EXPECT_EQ(RowProgressValue(&p), kRowsComplete);
    RowProgressDestroy(&p);

    RowProgress placeholder{kRowsNone, nullptr, nullptr};
    RowProgressWaitAtLeast(&placeholder, 3, 0);
    RowProgressPublish(&placeholder, 2);
    EXPECT_EQ(RowProgressValue(&placeholder), 2);
}

TEST(RowProgress, FailedCreationLeavesNothing) {
    for (uint64_t n : {1u, 2u}) {
        RowProgress p{};
        (void)FailAllocationAfterForTest(n);
        EXPECT_EQ(RowProgressCreate(&p), Status::kNoMemory);
        (void)FailAllocationAfterForTest(0);
        EXPECT_EQ(p.mutex, nullptr);
        EXPECT_EQ(p.cond, nullptr);
        RowProgressDestroy(&p);
    }
}

}  // namespace
}  // namespace zx
