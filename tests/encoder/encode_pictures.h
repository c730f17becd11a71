// A small in-process encode for tests: random pictures through the encoder library.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder_lib.h"
#include "encoder/source_convert.h"
#include "tests/encoder/encoder_fixture.h"

namespace zx::test {

// The stream of `frames` random pictures of w x h coded with the option words; `moving`: each
// picture is the pattern of the first moved by (2, 1) samples, with a little noise.
inline std::vector<uint8_t> EncodeRandomPictures(const std::string& words, uint32_t w, uint32_t h,
                                                 uint32_t frames, bool moving = false) {
    EncoderParams p = ParamsFrom(std::to_string(w) + " " + std::to_string(h) + " " + words);
    const EncoderHandlePtr handle = OpenEncoder(p, 30);
    EncoderHandle* raw = handle.get();
    if (!raw) return {};
    std::vector<uint8_t> stream;
    std::mt19937 rng(77);
    std::vector<uint8_t> planar(size_t{w} * h * 3 / 2), packed(size_t{w} * 2 * h);
    uint8_t* out = JVTLibEncoGetFrameBuffer(raw);
    FrameCodingResult result{};
    uint8_t pending = 0;
    const auto call = [&](const SourcePictureDesc* src, FrameInfo* info) {
        uint32_t outSize = 0, resultSize = 0;
        uint8_t fromStore = 0;
        EXPECT_EQ(JVTLibEncoEncodePicture(raw, info, src, 0, &outSize, out, &resultSize, &result,
                                          &fromStore, &pending, nullptr, 0),
                  Status::kOk);
        stream.insert(stream.end(), out, out + outSize);
    };
    for (uint32_t f = 0; f < frames; ++f) {
        // Smooth content with noise, so that every intra mode has a chance.
        for (size_t i = 0; i < planar.size(); ++i) {
            const size_t x = i % w + 2 * f, y = i / w + f;
            planar[i] = moving ? static_cast<uint8_t>(((x * x + 3 * y * y) >> 4) + rng() % 6)
                               : static_cast<uint8_t>((i % w) + (i / w) * 3 + rng() % 24);
        }
        Yuv420ToUyvy(planar.data(), w, h, packed.data(), w * 2);
        SourcePictureDesc src{};
        src.base = packed.data();
        src.rowBytes = w * 2;
        src.pixelFormat = kPixelFormat2vuy;
        src.alignedWidth = src.width = w;
        src.alignedHeight = src.alignedHeight2 = src.height = h;
        src.duration = 1;
        src.displayTime = static_cast<int32_t>(f);
        src.timeScale = 25;
        src.frameNumber = f;
        src.forcedCut = f + 1 == frames ? 1 : 0;
        FrameInfo info{};
        EXPECT_EQ(InitFrameInfo(&info), Status::kOk);
        call(&src, &info);
    }
    // Each call may hand out one held picture (zxhost allows 1024 calls beyond the frames).
    for (uint32_t guard = 0; pending && guard < frames + 1024; ++guard) call(nullptr, nullptr);
    return stream;
}

}  // namespace zx::test
