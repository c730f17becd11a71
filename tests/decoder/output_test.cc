// Output in display order: by frame id, by picture order count, release without drawing, and
// the decode-and-output call.
#include <gtest/gtest.h>

#include "tests/decoder/decoder_fixture.h"

namespace zx::test {
namespace {

std::vector<std::vector<Bytes>> Pictures() {
    std::vector<Bytes> units;
    for (Bytes& u : LoadNalUnits(DecoderDataPath("tiny_intra_32x32.264"))) {
        if (NalType(u) != 6) units.push_back(std::move(u));
    }
    return GroupPictures(units);
}

TEST(DecoderOutput, ByIdByOrderAndRelease) {
    const auto pictures = Pictures();
    ASSERT_EQ(pictures.size(), 4u);
    const std::vector<Bytes> reference = DecodeAll(pictures, kFramingAnnexB);
    std::vector<Bytes> all;
    for (const auto& p : pictures) all.insert(all.end(), p.begin(), p.end());
    TestDecoder d(all);
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(d.Decode(i + 1, BuildSample(pictures[i], kFramingAnnexB), kFramingAnnexB),
                  Status::kOk);
    }
    EXPECT_EQ(JVTLibDecoIsFrameReady(d.ctx(), 2), 1u);
    EXPECT_EQ(JVTLibDecoIsFrameReady(d.ctx(), 9), 0u);
    // A destination without a result word; then picture 2 released unseen.
    DecoderOutputDesc out{};
    EXPECT_EQ(JVTLibDecoOutputFrame(d.ctx(), 2, 1, &out, nullptr, 0, nullptr, 0, 1, 0),
              Status::kGeneral);
    EXPECT_EQ(JVTLibDecoOutputFrame(d.ctx(), 2, 1, nullptr, nullptr, 0, nullptr, 0, 1, 0),
              Status::kOk);
    EXPECT_EQ(d.Draw(3), reference[2]);
    EXPECT_EQ(d.Draw(1), reference[0]);
    // A frame already output can be asked for again.
    EXPECT_EQ(JVTLibDecoHasFrame(d.ctx(), 1), 0);
    EXPECT_EQ(JVTLibDecoHasFrame(d.ctx(), 42), -1);
    EXPECT_EQ(d.Draw(1), reference[0]);

    // Decode and output in one call.
    Bytes sample = BuildSample(pictures[3], kFramingAnnexB);
    std::vector<uint8_t> frame(64 * 32 + 16);
    uint8_t* base = frame.data() + ((16 - reinterpret_cast<uintptr_t>(frame.data()) % 16) % 16);
    out = {};
    out.dstBase = base;
    out.dstRowBytes = 64;
    out.pixelFormat = kPixelFormat2vuy;
    int32_t written = 0;
    FrameTimeRecord time;
    InitFrameTimeRecord(&time);
    EXPECT_EQ(time.timeBudget, 2147483647);
    ASSERT_EQ(
        JVTLibDecoDecodeAndOutput(4, kFramingAnnexB, static_cast<uint32_t>(sample.size()), &time,
                                  sample.data(), d.ctx(), &out, &written, 0, nullptr, 0),
        Status::kOk);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(out.visibleWidth, 32);
    EXPECT_EQ(out.bottomEdge - out.cropTop, 32);
    EXPECT_EQ(Bytes(base, base + 64 * 32), reference[3]);
}

}  // namespace
}  // namespace zx::test
