// A multi-picture decoder (threading type -9999) made from a corpus stream's first SPS and
// PPS, fed one access unit per frame id and drained in display order as zxhost drains it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "decoder/decoder_lib.h"
#include "decoder/mpt.h"
#include "decoder/output.h"
#include "tests/support/access_units.h"

namespace zx::test {

inline constexpr int32_t kThreadingMpt = -9999;

struct MptConfig {
    int32_t slots = 2;
    int32_t sliceMode = kSliceThreadingGeneralWait;
    int32_t initialPictures = 0;
    int32_t spinThreshold = 1;              // the throttle threshold of the slots' waits
    int32_t threadingType = kThreadingMpt;  // 0: one picture at a time, for comparisons
    int32_t threads = 1;
};

// A multi-picture decoder made from a stream's first SPS and PPS.
class MptDecoder {
public:
    MptDecoder(const AccessUnitStream& s, MptConfig c) : stream_(s) {
        DecoderConfig config{};
        config.threadCount = c.threads;
        config.threadingType = c.threadingType;
        config.sliceThreadingMode = c.sliceMode;
        config.maxNumberOfInflightPictures = c.slots;
        config.numberOfFramesToInitiallyAllocate = c.initialPictures;
        config.throttleThreshold = c.spinThreshold;
        const auto spsSize = static_cast<uint32_t>(s.sps.size());
        const auto ppsSize = static_cast<uint32_t>(s.pps.size());
        status_ = JVTLibDecoCreate(&ctx_, s.sps.data(), &spsSize, 1, s.pps.data(), &ppsSize, 1,
                                   &config, 0, 0);
        rowBytes_ = (static_cast<uint32_t>(s.codedWidth) * 2 + 15) & ~15u;
        frame_.assign(static_cast<size_t>(rowBytes_) * static_cast<uint32_t>(s.codedHeight) + 64,
                      0);
    }
    ~MptDecoder() { Dispose(); }
    MptDecoder(const MptDecoder&) = delete;
    MptDecoder& operator=(const MptDecoder&) = delete;

    void Dispose() {
        JVTLibDecoDispose(ctx_);
        ctx_ = nullptr;
    }
    Status created() const { return status_; }
    DecoderContext* ctx() { return ctx_; }

    // Access unit u as frame id u + 1.
    Status Decode(size_t u) {
        std::vector<uint8_t> sample = stream_.Unit(u);
        return JVTLibDecoDecodeFrame(static_cast<uint32_t>(u + 1), kFramingAnnexB,
                                     static_cast<uint32_t>(sample.size()), &time_, sample.data(),
                                     ctx_, 0);
    }

    // The picture of access unit u once its worker is done (bounded wait), drawn; "" when it
    // was not output.
    std::string Output(size_t u) {
        const auto id = static_cast<uint32_t>(u + 1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!JVTLibDecoIsFrameReady(ctx_, id) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        DecoderOutputDesc out{};
        out.dstBase = frame_.data();
        out.dstRowBytes = rowBytes_;
        out.pixelFormat = kPixelFormat2vuy;
        int32_t written = 0;
        const Status st = JVTLibDecoOutputFrame(ctx_, id, 1, &out, &written, 0, nullptr, 0, 1, 0);
        if (st != Status::kOk || !written) return "";
        return Packed422PictureMd5(frame_.data(), rowBytes_, out.visibleWidth,
                                   out.bottomEdge - out.cropTop, stream_.fieldPair[u]);
    }

    // Decodes every access unit and outputs in display order as zxhost does; returns the MD5
    // of each picture in display order.
    std::vector<std::string> DecodeAll() {
        std::vector<std::string> md5;
        size_t next = 0;
        const auto emit = [&](size_t decoded) {
            while (next < stream_.displayOrder.size() && stream_.displayOrder[next] <= decoded) {
                md5.push_back(Output(stream_.displayOrder[next++]));
            }
        };
        for (size_t u = 0; u < stream_.units.size(); ++u) {
            EXPECT_EQ(Decode(u), Status::kOk) << "access unit " << u;
            emit(u);
        }
        emit(stream_.units.size());
        return md5;
    }

private:
    const AccessUnitStream& stream_;
    DecoderContext* ctx_ = nullptr;
    Status status_ = Status::kGeneral;
    FrameTimeRecord time_{2147483647, 1, 65536};
    uint32_t rowBytes_ = 0;
    std::vector<uint8_t> frame_;
};

}  // namespace zx::test
