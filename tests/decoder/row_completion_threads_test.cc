// Readers of a picture's row progress wait for exactly the rows they need.
#include <gtest/gtest.h>

#include "base/atomics.h"
#include "tests/decoder/row_completion_fixture.h"

namespace zx::test {
namespace {

struct Reader {
    Picture* ref;
    int32_t mbY;
    int32_t mvY;
    bool colocated;
    int done = 0;
};

uint32_t ReadRows(void* arg) {
    auto* r = static_cast<Reader*>(arg);
    if (r->colocated) {
        WaitForColocatedRowProgress(r->ref, r->mbY);
    } else {
        WaitForReferenceRowProgress(r->ref, r->mbY, r->mvY);
    }
    StoreRelease(r->done, 1);
    return 0;
}

// Runs a reader while rows are completed one call at a time up to the call `release` (the
// last call is the final completion) and reports whether the reader was still waiting before
// that call and had finished after it.
bool WaitsUntil(ProgressPicture& p, int32_t mbY, int32_t mvY, uint32_t release,
                bool colocated = false) {
    Reader r{&p.pic, mbY, mvY, colocated};
    Thread* t = ThreadCreate(ReadRows, &r);
    EXPECT_NE(t, nullptr);
    bool early = false;
    for (uint32_t row = 1; row <= p.d.rows; ++row) {
        if (row == release) early = LoadAcquire(r.done) != 0;
        EXPECT_EQ(FinishMacroblockRow(p.lf(), &p.pic, row, row == p.d.rows), Status::kOk);
        if (row == release) break;
    }
    (void)ThreadJoin(t);
    ThreadFree(t);
    return !early && LoadAcquire(r.done) == 1;
}

TEST(RowProgressThreads, ReaderOfRowZeroWaitsForTheThirdCompletion) {
    // needed = ((0 + 0 + 15) >> 4) + 1 = 1: published after row 3 has been reconstructed.
    ProgressPicture p(2, 5, 81);
    EXPECT_TRUE(WaitsUntil(p, 0, 0, 3));
    EXPECT_EQ(p.progress(), 1);
}

TEST(RowProgressThreads, VectorFarAboveThePictureWaitsForCompletion) {
    ProgressPicture p(2, 4, 82);
    EXPECT_TRUE(WaitsUntil(p, 0, -4 * 64, 4));
    EXPECT_EQ(p.progress(), kRowsComplete);
}

TEST(RowProgressThreads, ColocatedWaitHoldsUntilItsRowIsPublished) {
    // Macroblock row 1 is published (counter 1) by the completion after row 3.
    ProgressPicture p(2, 5, 83);
    EXPECT_TRUE(WaitsUntil(p, 1, 0, 3, /*colocated=*/true));
    EXPECT_EQ(p.progress(), 1);
}

}  // namespace
}  // namespace zx::test
