// A source picture for the picture rate models: luma samples, the MbStats the lookahead's
// texture measure fills from them, and the picture fields the models read.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "base/dpb.h"
#include "base/picture.h"
#include "encoder/ratecontrol/texture.h"

namespace zx::test {

struct RatePicture {
    static constexpr uint32_t kWidth = 352, kHeight = 288;
    std::unique_ptr<Picture> picture = std::make_unique<Picture>();
    std::vector<uint8_t> luma = std::vector<uint8_t>(kWidth * kHeight);

    // sliceType: the H.264 slice-type code; samples random within `spread` of mid-grey.
    RatePicture(uint32_t frame, uint32_t sliceType, uint32_t seed = 1, int spread = 40) {
        Picture& p = *picture;
        *picture = Picture{};
        EXPECT_EQ(MbStatsAlloc(&p.mbStats, kHeight / 16, kWidth / 16, 0), 0u);
        std::mt19937 rng(seed);
        for (uint8_t& s : luma)
            s = static_cast<uint8_t>(128 + static_cast<int>(rng() % (2 * spread + 1)) - spread);
        MeasureMbTexturePlain(&p.mbStats, luma.data(), kWidth);
        SetEncoderDisplayNumber(&p, frame);
        p.sliceType = static_cast<uint8_t>(sliceType);
        p.usedForReference = sliceType == 1 || sliceType == 6 ? 0 : 1;
        p.isIdr = frame == 0 ? 1 : 0;
        p.enc.frameRate = 25.0f;
        p.enc.averageBitRate = 400000;
    }
    ~RatePicture() { MbStatsFree(&picture->mbStats); }
    RatePicture(const RatePicture&) = delete;
    RatePicture& operator=(const RatePicture&) = delete;
    Picture* get() { return picture.get(); }
};

}  // namespace zx::test
