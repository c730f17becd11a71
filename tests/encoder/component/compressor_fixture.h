// A compressor instance opened as the host opens one, with a session that records what it is
// given, session options, an image description and '2vuy' source frames.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoder/component/compressor.h"
#include "encoder/component/compressor_internal.h"
#include "host/access_keys.h"
#include "host/compression.h"
#include "host/core.h"
#include "host/image_description.h"
#include "host/pixel_buffer.h"
#include "host/plist.h"

namespace zx::test {

using host::FourCC;

// A four-character code from a runtime string of four characters.
inline uint32_t Code(const char* s) {
    return uint32_t{static_cast<uint8_t>(s[0])} << 24 | uint32_t{static_cast<uint8_t>(s[1])} << 16 |
           uint32_t{static_cast<uint8_t>(s[2])} << 8 | static_cast<uint8_t>(s[3]);
}

struct EmittedFrame {
    std::vector<uint8_t> bytes;
    uint32_t flags;
    uint32_t type;
    host::HostRef source;
};

struct CompressorFixture {
    CompressorFixture() {
        host::AccessKeyStoreClear();
        host::PreferenceStoreClear();
        self = host::ZXNewComponentInstance(
            {host::kImageCompressorType, FourCC("avc1"), FourCC("zorv"), 0, 0});
        EXPECT_EQ(JVTCompOpen(nullptr, self), 0);
        c = static_cast<CompressorInstance*>(host::ZXGetComponentInstanceStorage(self));
        const host::ZXCompressionSessionCallbacks callbacks{this, Emit, Drop};
        EXPECT_EQ(host::ZXCompressionSessionCreate(&callbacks, &session), 0);
        EXPECT_EQ(host::ZXCompressionSessionOptionsCreate(&options), 0);
    }
    ~CompressorFixture() {
        Close();
        for (host::HostRef f : frames) host::ZXCompressorSourceFrameRelease(f);
        for (host::HostRef b : buffers) {
            EXPECT_EQ(host::YJPixelBufferGetLockCount(b), 0) << "a source buffer stays locked";
            host::YJPixelBufferRelease(b);
        }
        host::ZXCompressionSessionOptionsRelease(options);
        host::ZXCompressionSessionRelease(session);
        if (desc) host::XDMemDisposeHandle(desc);
        host::WQRelease(attributes);
        host::ZXCloseComponent(self);
        host::AccessKeyStoreClear();
        host::PreferenceStoreClear();
    }
    void Close() {
        if (c) {
            EXPECT_EQ(JVTCompClose(c), 0);
        }
        c = nullptr;
    }

    template <typename T>
    void SetOption(const char* id, const T& v) {
        ASSERT_EQ(host::ZXCompressionSessionOptionsSetProperty(options, host::kSessionOptionsClass,
                                                               Code(id), sizeof v, &v),
                  0);
    }

    HostStatus Prepare(int16_t width, int16_t height) {
        if (desc) host::XDMemDisposeHandle(desc);
        host::WQRelease(attributes);
        attributes = nullptr;
        desc = host::MakeImageDescription(FourCC("avc1"), width, height);
        return JVTCompPrepareToCompressFrames(c, session, options, desc, nullptr, &attributes);
    }

    // A '2vuy' frame of the prepared size with the extended pixels the attributes ask for;
    // `fill` writes its samples (row bytes, base). The fixture keeps a reference.
    host::HostRef MakeFrame(int64_t timeStamp, int64_t duration = 1, int32_t scale = 25,
                            host::HostRef frameOptions = 0, uint8_t seed = 0) {
        host::HostRef buffer = 0, frame = 0;
        const int32_t w = c->width, h = c->height;
        EXPECT_EQ(host::YJPixelBufferCreate(w, h, host::kPixelFormat2vuy, (16 - w % 16) % 16,
                                            (16 - h % 16) % 16, &buffer),
                  0);
        uint8_t* base = host::YJPixelBufferGetBaseAddress(buffer);
        const uint32_t rowBytes = host::YJPixelBufferGetBytesPerRow(buffer);
        const int32_t aw = (w + 15) & ~15, ah = (h + 15) & ~15;
        for (int32_t y = 0; y < ah; ++y)
            for (int32_t x = 0; x < aw * 2; ++x)
                base[y * rowBytes + x] = static_cast<uint8_t>(
                    (x & 1) ? (x * 3 + y * 5 + seed * 7) : 128 + ((x + y + seed) & 15));
        EXPECT_EQ(host::ZXCompressorSourceFrameCreate(buffer, timeStamp, duration, scale,
                                                      frameOptions, &frame),
                  0);
        buffers.push_back(buffer);
        frames.push_back(frame);
        return frame;
    }

    static HostStatus Emit(void* user, host::HostRef frame, host::HostRef source) {
        auto* f = static_cast<CompressorFixture*>(user);
        const uint8_t* p = host::ZXEncodedFrameGetDataPtr(frame);
        f->emitted.push_back({std::vector<uint8_t>(p, p + host::ZXEncodedFrameGetDataSize(frame)),
                              host::ZXEncodedFrameGetMediaSampleFlags(frame),
                              host::ZXEncodedFrameGetFrameType(frame), source});
        return f->emitStatus;
    }
    static void Drop(void* user, host::HostRef source) {
        static_cast<CompressorFixture*>(user)->dropped.push_back(source);
    }

    host::HostRef self = 0;
    CompressorInstance* c = nullptr;
    host::HostRef session = 0;
    host::HostRef options = 0;
    Handle desc = nullptr;
    host::WQRef attributes = nullptr;
    std::vector<host::HostRef> buffers;
    std::vector<host::HostRef> frames;
    std::vector<EmittedFrame> emitted;
    std::vector<host::HostRef> dropped;
    HostStatus emitStatus = 0;
};

}  // namespace zx::test

namespace zx::test {

// The stages a configured block may ask for that the library cannot run yet, switched off:
// the fast macroblock path, the lookahead's searches and smoothing, predicted pictures and rate
// control. What is left is coded with intra pictures at the block's QP.
inline void RestrictToBuiltStages(EncoderParams* p) {
    p->fastMbPath = 0;
    p->motionAnalysis = 0;
    p->adaptiveFrameTypes = 0;
    p->analysisLevel = 0;
    p->analysisSkipMode = 0;
    p->keyFrameInterval = 1;
    p->bFrames = p->bFieldPictures = p->hierarchyLevels = 0;
    p->rateModel = 0;
    p->passCount = 0;
}

}  // namespace zx::test
