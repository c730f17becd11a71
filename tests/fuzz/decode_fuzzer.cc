// libFuzzer target for the decoder library: a sample stream is cut into packets, the first SPS
// and PPS of the first packet are handed over out of band, every packet is decoded and drawn
// by frame id, the rest is drained in display order, and the decoder is disposed.
//
// Input: packets separated by the 8-byte tag "ZXPACKET"; the last byte (when the input is
// longer than 1) picks the framing (value % 5: Annex B, boxed, length 1, 2, 4), the slice
// thread count ((value >> 3) % 4 + 1) and the road (value >> 5: 0 to 3 one picture at a time;
// 4 and 5 multi-picture threading with 2 and 4 slots through the macroblock loops, 6 and 7 the
// same through the general slice decoders). At most 256 packets; pictures up to 4096x4096.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "base/memory.h"
#include "base/thread.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "decoder/decoder_lib.h"
#include "decoder/mpt.h"
#include "decoder/nal_dispatch.h"
#include "decoder/nal_units.h"
#include "decoder/output.h"
#include "decoder/picture_decoder.h"

namespace zx {
namespace {

constexpr uint8_t kTag[8] = {'Z', 'X', 'P', 'A', 'C', 'K', 'E', 'T'};
constexpr size_t kMaxPackets = 256;
constexpr int64_t kMaxSamples = 4096 * 4096;

std::vector<std::vector<uint8_t>> Packets(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> out;
    size_t start = 0;
    for (size_t i = 0; i + sizeof(kTag) <= size && out.size() < kMaxPackets; ++i) {
        if (std::memcmp(data + i, kTag, sizeof(kTag)) != 0) continue;
        out.emplace_back(data + start, data + i);
        start = i + sizeof(kTag);
        i = start - 1;
    }
    if (out.size() < kMaxPackets) out.emplace_back(data + start, data + size);
    return out;
}

// The first SPS and PPS of a packet, emulation prevention removed.
void FindParameterSets(std::vector<uint8_t> packet, int32_t framing, std::vector<uint8_t>* sps,
                       std::vector<uint8_t>* pps) {
    if (packet.empty()) return;
    auto* s = static_cast<SampleNalList*>(MemCalloc(sizeof(SampleNalList)));
    if (!s) return;
    NalUnitListInit(&s->list);
    if (SplitSampleWithLimit(s, 256, 256, packet.data(), static_cast<uint32_t>(packet.size()),
                             framing, 0, 0) == Status::kOk) {
        for (int32_t i = 0; i < s->list.count; ++i) {
            const uint8_t* u = s->list.starts[i];
            const auto n = static_cast<uint32_t>(s->list.lengths[i]);
            if (!u || n == 0) continue;
            std::vector<uint8_t> v(u, u + n);
            v.resize(RemoveEmulationPrevention(v.data(), n));
            if ((u[0] & 31) == 7 && sps->empty()) *sps = v;
            if ((u[0] & 31) == 8 && pps->empty()) *pps = v;
        }
    }
    NalUnitListFree(&s->list);
    MemFree(s);
}

}  // namespace
}  // namespace zx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zx;
    if (size < 2) return 0;
    const uint8_t control = data[size - 1];
    static constexpr int32_t kFramings[5] = {kFramingAnnexB, kFramingBoxed, kFramingLength1,
                                             kFramingLength2, kFramingLength4};
    const int32_t framing = kFramings[control % 5];
    std::vector<std::vector<uint8_t>> packets = Packets(data, size - 1);
    std::vector<uint8_t> sps, pps;
    FindParameterSets(packets[0], framing, &sps, &pps);
    if (sps.empty()) return 0;
    PictureFormat f{};
    if (SpsNalToPictureFormat(sps.data(), static_cast<uint32_t>(sps.size()), &f) != Status::kOk ||
        static_cast<int64_t>(f.codedWidth) * f.codedHeight > kMaxSamples) {
        return 0;
    }
    DecoderConfig config{};
    config.threadCount = (control >> 3) % 4 + 1;
    config.throttleThreshold = 1;
    const uint32_t road = control >> 5;
    if (road >= 4) {
        config.threadingType = -9999;
        config.maxNumberOfInflightPictures = road % 2 ? 4 : 2;
        config.sliceThreadingMode = road < 6 ? 0 : kSliceThreadingGeneralWait;
    }
    const auto spsSize = static_cast<uint32_t>(sps.size());
    const auto ppsSize = static_cast<uint32_t>(pps.size());
    DecoderContext* ctx = nullptr;
    if (JVTLibDecoCreate(&ctx, sps.data(), &spsSize, 1, pps.empty() ? nullptr : pps.data(),
                         &ppsSize, pps.empty() ? 0 : 1, &config, 0, 0) != Status::kOk) {
        return 0;
    }
    const uint32_t rowBytes = (static_cast<uint32_t>(f.codedWidth) * 2 + 15) & ~15u;
    std::vector<uint8_t> frame(
        static_cast<size_t>(rowBytes) * static_cast<uint32_t>(f.codedHeight) + 16);
    uint8_t* base = frame.data() + ((16 - reinterpret_cast<uintptr_t>(frame.data()) % 16) % 16);
    // With pictures in flight, a picture is drawn once it is decoded or no slot is busy.
    const auto settle = [&](uint32_t id) {
        if (!ctx->mptMutex) return;
        while (!JVTLibDecoIsFrameReady(ctx, id)) {
            {
                MutexGuard guard(ctx->mptMutex);
                if (ctx->inFlight == 0) return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    };
    const auto draw = [&](uint32_t id, uint32_t byId) {
        DecoderOutputDesc out{};
        out.dstBase = base;
        out.dstRowBytes = rowBytes;
        out.pixelFormat = kPixelFormat2vuy;
        int32_t written = 0;
        (void)JVTLibDecoOutputFrame(ctx, id, byId, &out, &written, 0, nullptr, 0, 1, 0);
        return written != 0;
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        std::vector<uint8_t>& p = packets[i];
        const auto id = static_cast<uint32_t>(i + 1);
        (void)JVTLibDecoDecodeFrame(id, framing, static_cast<uint32_t>(p.size()), nullptr,
                                    p.empty() ? nullptr : p.data(), ctx, 0);
        settle(id);
        (void)draw(id, 1);
    }
    if (ctx->mptMutex) MptWaitIdle(ctx);
    for (int n = 0; n < 64 && draw(0, 0); ++n) {
    }
    JVTLibDecoDispose(ctx);
    return 0;
}
