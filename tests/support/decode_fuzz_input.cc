#include "tests/support/decode_fuzz_input.h"

#include <cstring>
#include <vector>

#include "base/memory.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "decoder/decoder_lib.h"
#include "decoder/mpt.h"
#include "decoder/nal_dispatch.h"
#include "decoder/nal_units.h"
#include "decoder/output.h"
#include "decoder/picture_decoder.h"

namespace zx::test {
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

std::vector<uint8_t> MakeDecodeFuzzInput(const std::vector<std::vector<uint8_t>>& samples,
                                         uint8_t control) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i) out.insert(out.end(), kTag, kTag + sizeof(kTag));
        out.insert(out.end(), samples[i].begin(), samples[i].end());
    }
    out.push_back(control);
    return out;
}

void RunDecodeFuzzInput(const uint8_t* data, size_t size, DecodeFuzzRoad road,
                        std::vector<uint64_t>* pictures) {
    if (size < 2) return;
    const uint8_t control = data[size - 1];
    static constexpr int32_t kFramings[5] = {kFramingAnnexB, kFramingBoxed, kFramingLength1,
                                             kFramingLength2, kFramingLength4};
    const int32_t framing = kFramings[control % 5];
    std::vector<std::vector<uint8_t>> packets = Packets(data, size - 1);
    std::vector<uint8_t> sps, pps;
    FindParameterSets(packets[0], framing, &sps, &pps);
    if (sps.empty()) return;
    PictureFormat f{};
    if (SpsNalToPictureFormat(sps.data(), static_cast<uint32_t>(sps.size()), &f) != Status::kOk ||
        static_cast<int64_t>(f.codedWidth) * f.codedHeight > kMaxSamples) {
        return;
    }
    const int32_t roadBits = (control >> 5) & 3;
    const int32_t slots = road.slots >= 0 ? road.slots : (roadBits ? roadBits + 1 : 0);
    DecoderConfig config{};
    config.threadCount = road.threads >= 0 ? road.threads : (control >> 3) % 4 + 1;
    config.throttleThreshold = 1;
    if (slots > 0) {
        config.threadingType = kThreadingMultiPicture;
        config.sliceThreadingMode = (control & 0x80) ? 0 : kSliceThreadingGeneralWait;
        config.maxNumberOfInflightPictures = slots;
    }
    const auto spsSize = static_cast<uint32_t>(sps.size());
    const auto ppsSize = static_cast<uint32_t>(pps.size());
    DecoderContext* ctx = nullptr;
    if (JVTLibDecoCreate(&ctx, sps.data(), &spsSize, 1, pps.empty() ? nullptr : pps.data(),
                         &ppsSize, pps.empty() ? 0 : 1, &config, 0, 0) != Status::kOk) {
        return;
    }
    const uint32_t rowBytes = (static_cast<uint32_t>(f.codedWidth) * 2 + 15) & ~15u;
    std::vector<uint8_t> frame(
        static_cast<size_t>(rowBytes) * static_cast<uint32_t>(f.codedHeight) + 16);
    uint8_t* base = frame.data() + ((16 - reinterpret_cast<uintptr_t>(frame.data()) % 16) % 16);
    const auto draw = [&](uint32_t id, uint32_t byId) {
        DecoderOutputDesc out{};
        out.dstBase = base;
        out.dstRowBytes = rowBytes;
        out.pixelFormat = kPixelFormat2vuy;
        int32_t written = 0;
        (void)JVTLibDecoOutputFrame(ctx, id, byId, &out, &written, 0, nullptr, 0, 1, 0);
        if (written && pictures) {
            // FNV-1a over the visible rows.
            uint64_t h = 14695981039346656037ull;
            const int32_t rows = out.bottomEdge - out.cropTop;
            for (int32_t y = 0; y < rows && y < f.codedHeight; ++y) {
                const uint8_t* row = base + static_cast<size_t>(y) * rowBytes;
                for (int32_t x = 0; x < 2 * out.visibleWidth && x < 2 * f.codedWidth; ++x) {
                    h = (h ^ row[x]) * 1099511628211ull;
                }
            }
            pictures->push_back(h);
        }
        return written != 0;
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        std::vector<uint8_t>& p = packets[i];
        const auto id = static_cast<uint32_t>(i + 1);
        (void)JVTLibDecoDecodeFrame(id, framing, static_cast<uint32_t>(p.size()), nullptr,
                                    p.empty() ? nullptr : p.data(), ctx, 0);
        (void)draw(id, 1);
    }
    // Pictures still in flight are decoded before the rest is drained.
    if (slots > 0) MptWaitIdle(ctx);
    for (int n = 0; n < 64 && draw(0, 0); ++n) {
    }
    JVTLibDecoDispose(ctx);
}

}  // namespace zx::test
