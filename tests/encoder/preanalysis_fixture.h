// An encoder picture with random content, a created half-sample cache and the analysis
// records the pre-analysis searches fill, for the tests of those searches.
#pragma once

#include <algorithm>
#include <cmath>

#include "base/half_pel_cache.h"
#include "base/picture_analysis.h"
#include "tests/encoder/inter_fixture.h"

namespace zx::enc_test {

// A reference-like picture that also carries the encoder's analysis records.
struct EncPicture : RefPicture {
    EncPicture(uint32_t w, uint32_t h, uint32_t seed) : RefPicture(w, h, seed) {
        const PictureBuffer& pb = b();
        EXPECT_EQ(AllocMotionResultArray(&pic.motionResults, pb.alignedWidth, pb.alignedHeight),
                  Status::kOk);
        EXPECT_EQ(AllocMbAnalysisRecords(&pic.mbAnalysis, pb.alignedWidth, pb.alignedHeight),
                  Status::kOk);
        const auto rows = static_cast<uint16_t>(pb.alignedHeight / 16);
        const auto columns = static_cast<uint16_t>(pb.alignedWidth / 16);
        EXPECT_EQ(MbStatsAlloc(&pic.mbStats, rows, columns, 0), 0u);
        EXPECT_EQ(FlatnessMapCreate(&pic.flatness, rows, columns), 0u);
    }
    ~EncPicture() {
        FreeMotionResultArray(&pic.motionResults);
        FreeMbAnalysisRecords(&pic.mbAnalysis);
        MbStatsFree(&pic.mbStats);
        FlatnessMapFree(&pic.flatness);
    }
    uint8_t& At(int32_t x, int32_t y) { return b().lumaOrigin[ptrdiff_t{y} * b().lumaStride + x]; }
    // Luma (x, y) = other's luma at (x + dx, y + dy), the edges replicated.
    void ShiftedFrom(EncPicture& other, int32_t dx, int32_t dy) {
        const auto w = static_cast<int32_t>(b().alignedWidth);
        const auto h = static_cast<int32_t>(b().alignedHeight);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                At(x, y) = other.At(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1));
        MarkHalfPelCacheUnbuilt(b().halfPelCache[0]);
    }
    // Smooth content: a search can descend towards the true motion.
    void Smooth() {
        for (uint32_t y = 0; y < b().alignedHeight; ++y)
            for (uint32_t x = 0; x < b().alignedWidth; ++x)
                At(static_cast<int32_t>(x), static_cast<int32_t>(y)) =
                    static_cast<uint8_t>(128 + 60 * std::sin(x * 0.21) * std::cos(y * 0.17));
        MarkHalfPelCacheUnbuilt(b().halfPelCache[0]);
    }
};

}  // namespace zx::enc_test
