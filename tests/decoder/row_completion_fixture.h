// A frame picture with random content, strengths and slices (the deblocking scene of the recon
// tests) wrapped in a Picture with its own row progress.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "base/picture.h"
#include "base/thread.h"
#include "decoder/row_completion.h"
#include "tests/recon/deblock_test_util.h"

namespace zx::test {

struct ProgressPicture {
    DriverScene d;
    Picture pic{};
    std::vector<uint8_t> plane;

    ProgressPicture(uint32_t cols, uint32_t rows, uint32_t seed, bool reference = true)
        : d(cols, rows, seed), plane(32 * cols * 16 * rows, 0) {
        pic.pictureBuffer = d.pic;  // shares the planes
        // The motion store is copied into the picture: its default records, and the grid
        // entries that name them, must point at the copy's own records.
        pic.motion = d.s.motion;
        MbArenaSet& m = pic.motion;
        for (uint32_t i = 0; i < m.mbCount; ++i) {
            for (int f = 0; f < kFieldCodeCount; ++f) {
                if (m.motionGrid[i] == &d.s.motion.defaultRecords[f]) {
                    m.motionGrid[i] = &m.defaultRecords[f];
                }
            }
        }
        for (int f = 0; f < kFieldCodeCount; ++f) m.defaultRecordByField[f] = &m.defaultRecords[f];
        EXPECT_EQ(RowProgressCreate(&pic.rowProgress), Status::kOk);
        d.s.ctx.picture = &d.pic;
        d.s.ctx.referencePicture = reference ? 1 : 0;
        d.s.ctx.outputBase = plane.data();
        d.s.ctx.outputStride = static_cast<int32_t>(32 * cols);
    }
    ~ProgressPicture() { RowProgressDestroy(&pic.rowProgress); }
    ProgressPicture(const ProgressPicture&) = delete;
    ProgressPicture& operator=(const ProgressPicture&) = delete;

    LoopFilterContext* lf() { return &d.s.ctx; }
    int32_t progress() const { return RowProgressValue(&pic.rowProgress); }
    // Completes every row as the macroblock loops do: after row r, row r - 1; at the end, the
    // last row.
    void CompleteAll() {
        for (uint32_t r = 1; r < d.rows; ++r) {
            ASSERT_EQ(FinishMacroblockRow(lf(), &pic, r, false), Status::kOk);
        }
        ASSERT_EQ(FinishMacroblockRow(lf(), &pic, d.rows, true), Status::kOk);
    }
};

}  // namespace zx::test
