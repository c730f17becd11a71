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

// The reader asks for the least value whose final lines hold its block's last line moved by
// the vector and the three below it: completion call r publishes r - 2, luma lines up to
// 16 r - 5.
TEST(RowProgressThreads, ReaderWaitsForTheCompletionThatFinishesItsLastLine) {
    struct Case {
        int32_t mbY, mvY;
        uint32_t release;  // the completion call that lets the reader go
    } const cases[] = {
        {0, 0, 2},        // lines up to 18: call 2 (lines up to 27)
        {0, 4 * 9, 2},    // line 27: the last one of call 2
        {0, 4 * 10, 3},   // line 28: call 3
        {2, -4 * 2, 4},   // line 48: call 3 (up to 43) does not do, call 4 does
        {0, -4 * 64, 2},  // far above the picture: the first row and the border above
        {0, 4 * 64, 5},   // line 82 of an 80-line picture: only the completion
        {3, 0, 5},        // line 66 needs value 3, which only the completion gives
    };
    for (const Case& c : cases) {
        ProgressPicture p(2, 5, 81);
        EXPECT_TRUE(WaitsUntil(p, c.mbY, c.mvY, c.release)) << c.mbY << " " << c.mvY;
    }
}

TEST(RowProgressThreads, ColocatedWaitHoldsUntilItsRowIsPublished) {
    // Macroblock row 1 is published (counter 1) by the completion after row 3.
    ProgressPicture p(2, 5, 83);
    EXPECT_TRUE(WaitsUntil(p, 1, 0, 3, /*colocated=*/true));
    EXPECT_EQ(p.progress(), 1);
}

}  // namespace
}  // namespace zx::test
