// Fixed-point helpers, pointer blocks, pixel buffers, component resources and the sample
// streamer of the stand-in host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/component.h"
#include "host/core.h"
#include "host/decompression.h"
#include "host/object_table.h"
#include "host/pixel_buffer.h"

namespace zx::host {
namespace {

TEST(FixedPoint, DivisionAndConversions) {
    struct Div {
        Fixed a, b, q;
    };
    // Values are 16.16 fixed point, so -3 / 2 gives -0x18000, which is -1.5. A zero divisor or an
    // overflowing quotient saturates at 0x7FFFFFFF with the sign of the result.
    const Div divs[] = {
        {0x23333, 0x23333, 0x10000}, {0x10000, 0x80000, 0x2000},      {0x10000, 0, 0x7FFFFFFF},
        {-0x10000, 0, -0x7FFFFFFF},  {0x7FFFFFFF, 0x100, 0x7FFFFFFF}, {-0x30000, 0x20000, -0x18000},
    };
    for (const Div& d : divs) EXPECT_EQ(HRFixDiv(d.a, d.b), d.q) << d.a << "/" << d.b;
    EXPECT_EQ(HRFix2X(0x18000), 1.5);
    // 0.1 x 65536 is 6553.6, so 0x199A (6554) shows rounding to nearest; truncation would give
    // 0x1999.
    EXPECT_EQ(HRX2Fix(0.1), 0x199A);
    EXPECT_EQ(HRX2Fix(-2.5), -0x28000);
    EXPECT_EQ(HRX2Fix(std::nan("")), 0);
    EXPECT_EQ(HRX2Fix(1e12), 0x7FFFFFFF);
    ZXRect r{};
    HRSetRect(&r, 1, 2, 3, 4);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.bottom, 4);
}

TEST(PointerBlocks, SizeOnlyForBlocksTheHostMade) {
    uint8_t* p = XDMemNewPtrClear(77);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[76], 0);
    EXPECT_EQ(XDMemGetPtrSize(p), 77u);
    uint8_t local = 0;
    EXPECT_EQ(XDMemGetPtrSize(&local), 0u);
    // Only the exact start address identifies a block; a pointer inside it counts as unknown.
    EXPECT_EQ(XDMemGetPtrSize(p + 1), 0u);
    XDMemDisposePtr(&local);  // not ours: ignored
    XDMemDisposePtr(p);
    EXPECT_EQ(XDMemGetPtrSize(p), 0u);
}

TEST(PixelBuffers, LayoutLocksAndAttachments) {
    HostRef yuv = 0, argb = 0;
    ASSERT_EQ(YJPixelBufferCreate(200, 120, kPixelFormat2vuy, 8, 8, &yuv), kNoErr);
    ASSERT_EQ(YJPixelBufferCreate(20, 10, kPixelFormat32Argb, 0, 0, &argb), kNoErr);
    EXPECT_EQ(YJPixelBufferGetBytesPerRow(yuv), 448u);  // 208 x 2 rounded up to 64
    // 20 pixels x 4 bytes is 80, rounded up to the next multiple of 64.
    EXPECT_EQ(YJPixelBufferGetBytesPerRow(argb), 128u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(YJPixelBufferGetBaseAddress(yuv)) % 64, 0u);
    EXPECT_EQ(YJPixelBufferGetWidth(yuv), 200);
    EXPECT_EQ(YJPixelBufferGetHeight(yuv), 120);
    EXPECT_EQ(YJPixelBufferGetPixelFormatType(argb), kPixelFormat32Argb);
    // An unlock with no lock outstanding is refused, so locks and unlocks must pair.
    EXPECT_EQ(YJPixelBufferUnlockBaseAddress(yuv), kParamErr);
    EXPECT_EQ(YJPixelBufferLockBaseAddress(yuv), kNoErr);
    EXPECT_EQ(YJPixelBufferUnlockBaseAddress(yuv), kNoErr);
    int32_t v = 0;
    EXPECT_EQ(YJBufferGetAttachment(yuv, "ZXUseDitherFilterConverter", &v), kNotFoundErr);
    EXPECT_EQ(YJBufferSetAttachment(yuv, "ZXUseDitherFilterConverter", 1), kNoErr);
    EXPECT_EQ(YJBufferGetAttachment(yuv, "ZXUseDitherFilterConverter", &v), kNoErr);
    EXPECT_EQ(v, 1);
    // A reference of the wrong kind resolves to nothing.
    EXPECT_EQ(ResolveObject(yuv, ObjectKind::kFrameOptions), nullptr);
    YJPixelBufferRelease(yuv);
    YJPixelBufferRelease(argb);
    // A released reference resolves to no buffer, so the stale value yields null.
    EXPECT_EQ(YJPixelBufferGetBaseAddress(yuv), nullptr);
    HostRef bad = 0;
    EXPECT_EQ(YJPixelBufferCreate(0, 10, kPixelFormat2vuy, 0, 0, &bad), kParamErr);
    EXPECT_EQ(YJPixelBufferCreate(16, 16, FourCC("yuvs"), 0, 0, &bad), kParamErr);
    EXPECT_EQ(YJPixelBufferCreate(16000, 16, kPixelFormat2vuy, 1000, 0, &bad), kParamErr);
}

TEST(ComponentResources, CodecInformationRecords) {
    Handle d = nullptr, c = nullptr, none = nullptr;
    ASSERT_EQ(ZXGetComponentResource(0, kCodecInfoResource, kDecompressorInfoId, &d), kNoErr);
    ASSERT_EQ(ZXGetComponentResource(0, kCodecInfoResource, kCompressorInfoId, &c), kNoErr);
    EXPECT_EQ(XDMemGetHandleSize(d), 72u);
    EXPECT_NE(std::memcmp(*d, *c, 72), 0);
    // A failed lookup leaves the output handle null, so there is nothing to dispose.
    EXPECT_EQ(ZXGetComponentResource(0, kCodecInfoResource, -1, &none), kResourceNotFoundErr);
    EXPECT_EQ(none, nullptr);
    XDMemDisposeHandle(d);
    XDMemDisposeHandle(c);
}

TEST(SampleStreamer, WindowMovesAndEndOfData) {
    std::vector<uint8_t> sample(70000);
    // Period 253 does not divide the window size: offsets 0, 32768 and 65536 hold 0, 131 and 9, so
    // a window left in place would show.
    for (size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<uint8_t>(i % 253);
    SampleStreamer s(sample.data(), 70000);
    EXPECT_EQ(s.window.size(), 32768u);
    uint8_t* p = s.data() + 32768;
    EXPECT_EQ(SampleStreamer::Proc(&p, 32768, &s), kNoErr);
    EXPECT_EQ(*p, sample[32768]);
    p += 32768;
    // The cursor still moves to offset 65536 although fewer bytes remain than requested.
    EXPECT_EQ(SampleStreamer::Proc(&p, 32768, &s), kEndOfDataErr);  // 4464 bytes left
    EXPECT_EQ(*p, sample[65536]);
    // From offset 65536 this would land at -4464. The refusal must keep the position, because the
    // next call steps back exactly 65536 to reach offset 0.
    EXPECT_EQ(SampleStreamer::Proc(&p, -70000, &s), kParamErr);  // before the start
    EXPECT_EQ(SampleStreamer::Proc(&p, -65536, &s), kNoErr);
    EXPECT_EQ(*p, sample[0]);
    uint8_t other = 0;
    uint8_t* stray = &other;
    // A cursor that does not point into the window is refused.
    EXPECT_EQ(SampleStreamer::Proc(&stray, 16, &s), kParamErr);
    // Refused requests are logged too, in call order.
    EXPECT_EQ(s.calls, (std::vector<int32_t>{32768, 32768, -70000, -65536, 16}));
    SampleStreamer empty(nullptr, 0);
    EXPECT_TRUE(empty.window.empty());
}

}  // namespace
}  // namespace zx::host
