/*
 * Replays one fuzz input against the decoder library and hashes what it draws. The input is peeled
 * from its end: the control byte first, then the optional configuration, and what is left is cut
 * into packets. The chosen SPS and PPS are copied out and unescaped, and they create the decoder;
 * the packets then go in one at a time, each followed by an attempt to draw its picture. The road
 * settings are resolved in layers, where a value given by the caller beats the configuration and
 * the configuration beats the control byte. MakeDecodeFuzzInput builds the plain layout, without a
 * configuration.
 */
#include "tests/support/decode_fuzz_input.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/memory.h"
#include "bitstream/bit_reader.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "decoder/decoder_lib.h"
#include "decoder/mpt.h"
#include "decoder/nal_dispatch.h"
#include "decoder/nal_units.h"
#include "decoder/output.h"
#include "decoder/picture_decoder.h"
#include "tests/support/slice_edit.h"

namespace zx::test {
namespace {

constexpr uint8_t kTag[8] = {'Z', 'X', 'P', 'A', 'C', 'K', 'E', 'T'};
constexpr uint8_t kConfigTag[8] = {'Z', 'X', 'C', 'O', 'N', 'F', 'I', 'G'};
constexpr size_t kMaxPackets = 256;
constexpr int64_t kMaxSamples = 4096 * 4096;

// Returns at least one packet, since without a tag the whole input, even an empty one, is the
// single packet; RunDecodeFuzzInput relies on this when it reads packets[0]. Two tags in a row
// give an empty packet between them.
std::vector<std::vector<uint8_t>> Packets(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> out;
    size_t start = 0;
    for (size_t i = 0; i + sizeof(kTag) <= size && out.size() < kMaxPackets; ++i) {
        if (std::memcmp(data + i, kTag, sizeof(kTag)) != 0) continue;
        out.emplace_back(data + start, data + i);
        start = i + sizeof(kTag);
        // The loop's ++i moves on to start, so bytes of a tag just found cannot begin another one.
        i = start - 1;
    }
    // Once 256 packets are cut, what follows the last tag is dropped instead of becoming packet
    // 257.
    if (out.size() < kMaxPackets) out.emplace_back(data + start, data + size);
    return out;
}

// The SPS and PPS units of a packet in order, as they stand (escaped).
void FindParameterSets(std::vector<uint8_t> packet, int32_t framing,
                       std::vector<std::vector<uint8_t>>* sps,
                       std::vector<std::vector<uint8_t>>* pps) {
    // The packet came in by value, so the split works on a private copy and the caller's bytes
    // stay as they are for the later decode.
    if (packet.empty()) return;
    auto* s = static_cast<SampleNalList*>(MemCalloc(sizeof(SampleNalList)));
    if (!s) return;
    NalUnitListInit(&s->list);
    if (SplitSampleWithLimit(s, 256, 256, packet.data(), static_cast<uint32_t>(packet.size()),
                             framing, 0, 0) == Status::kOk) {
        // The starts point at the units found by the split, so each unit is copied out before the
        // list is freed. A packet that fails to split adds nothing.
        for (int32_t i = 0; i < s->list.count; ++i) {
            const uint8_t* u = s->list.starts[i];
            const auto n = static_cast<uint32_t>(s->list.lengths[i]);
            if (!u || n == 0) continue;
            // The low five bits of the first byte are nal_unit_type: 7 is an SPS, 8 a PPS.
            if ((u[0] & 31) == 7) sps->emplace_back(u, u + n);
            if ((u[0] & 31) == 8) pps->emplace_back(u, u + n);
        }
    }
    NalUnitListFree(&s->list);
    MemFree(s);
}

// Works on its own copy and shrinks it to the length left after the escape bytes are removed.
std::vector<uint8_t> Unescaped(std::vector<uint8_t> v) {
    v.resize(RemoveEmulationPrevention(v.data(), static_cast<uint32_t>(v.size())));
    return v;
}

struct FuzzConfig {
    uint8_t road = 0;
    uint8_t spsEdit = 0;
    uint8_t spsPick = 0;
    uint8_t editValue = 0;
};

// The configuration after the last configuration tag, if any; *size becomes the end of the
// packets.
FuzzConfig TakeConfig(const uint8_t* data, size_t* size) {
    FuzzConfig c;
    // Searches backwards, so the last tag wins; i is the offset just after the candidate tag. The
    // bound keeps i - 8 from wrapping below zero.
    for (size_t i = *size; i >= sizeof(kConfigTag); --i) {
        const size_t at = i - sizeof(kConfigTag);
        if (std::memcmp(data + at, kConfigTag, sizeof(kConfigTag)) != 0) continue;
        uint8_t bytes[4] = {};
        // Copies at most four bytes and no more than the input holds. With two bytes after the
        // tag, road and spsEdit are set and the other two stay 0.
        std::memcpy(bytes, data + i, std::min<size_t>(*size - i, sizeof bytes));
        c = {bytes[0], bytes[1], bytes[2], bytes[3]};
        *size = at;
        break;
    }
    return c;
}

}  // namespace

std::vector<uint8_t> MakeDecodeFuzzInput(const std::vector<std::vector<uint8_t>>& samples,
                                         uint8_t control) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < samples.size(); ++i) {
        // The separator goes between samples only, so an empty sample list gives just the control
        // byte.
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
    size_t packetBytes = size - 1;
    // packetBytes excludes the control byte on entry and also the configuration on return, so
    // neither reaches the decoder as packet data.
    const FuzzConfig fc = TakeConfig(data, &packetBytes);
    std::vector<std::vector<uint8_t>> packets = Packets(data, packetBytes);
    std::vector<std::vector<uint8_t>> spsUnits, ppsUnits;
    FindParameterSets(packets[0], framing, &spsUnits, &ppsUnits);
    if (fc.spsPick) {
        // Every SPS of the input, in order.
        spsUnits.clear();
        std::vector<std::vector<uint8_t>> unusedPps;
        for (const std::vector<uint8_t>& p : packets)
            FindParameterSets(p, framing, &spsUnits, &unusedPps);
    }
    if (spsUnits.empty()) return;
    // With spsPick 5 and three SPS units the index is 5 % 3 = 2, the last one. With spsPick 0 the
    // list holds the first packet's units only, and the first is taken.
    std::vector<uint8_t> sps = spsUnits[fc.spsPick % spsUnits.size()];
    if (fc.spsEdit) {
        std::vector<uint8_t> edited = EditSps(
            sps, [&](SpsRecord& r) { (void)ChangeSpsField(r, fc.spsEdit - 1u, fc.editValue); });
        // An empty result leaves the unedited SPS in use.
        if (!edited.empty()) sps = std::move(edited);
    }
    // The edit above takes the unit as it stands in the stream; the parsers and JVTLibDecoCreate
    // below get it unescaped, so this step has to come after the edit.
    sps = Unescaped(std::move(sps));
    const std::vector<uint8_t> pps =
        ppsUnits.empty() ? std::vector<uint8_t>{} : Unescaped(ppsUnits[0]);
    PictureFormat f{};
    SpsRecord parsed{};
    BitReader reader;
    BitReaderInit(sps.data(), static_cast<uint32_t>(sps.size()), &reader);
    // Both parsers must accept the SPS, because the format sizes the frame buffer and the record
    // decides about road 6. The 64-bit product keeps large dimensions from overflowing before they
    // are compared with the limit.
    if (SpsNalToPictureFormat(sps.data(), static_cast<uint32_t>(sps.size()), &f) != Status::kOk ||
        ParseSps(&reader, &parsed) != Status::kOk ||
        static_cast<int64_t>(f.codedWidth) * f.codedHeight > kMaxSamples) {
        return;
    }
    // The configuration's road, else the control byte's.
    uint32_t configRoad = fc.road % 8;
    if (configRoad == 7 || (configRoad == 6 && !parsed.frame_mbs_only_flag)) configRoad = 0;
    // Example: road byte 28 gives road 28 % 8 = 4 and count (28 >> 3 & 15) + 1 = 4, so
    // multi-picture threading with four slots.
    const int32_t configCount = ((fc.road >> 3) & 15) + 1;
    const bool multiPicture = configRoad == 4 || configRoad == 5;
    const int32_t roadBits = (control >> 5) & 3;
    int32_t slots = configRoad ? (multiPicture ? configCount : 0) : (roadBits ? roadBits + 1 : 0);
    if (road.slots >= 0) slots = road.slots;
    DecoderConfig config{};
    // On roads 4 and 5 the configuration's count is already spent on the slots, so the thread
    // count still comes from the control byte.
    config.threadCount = configRoad && !multiPicture ? configCount : (control >> 3) % 4 + 1;
    if (road.threads >= 0) config.threadCount = road.threads;
    config.throttleThreshold = 1;
    if (configRoad == 1) config.sliceThreadingMode = 1;
    if (configRoad == 2) config.pipelineSelector = 1;  // never
    if (configRoad == 3) config.threadingType = kThreadingForcedPipeline;
    // Slots forced by the caller switch off the single-picture call, because multi-picture
    // threading is set up below whenever slots is positive.
    const bool single = configRoad == 6 && slots == 0;
    if (slots > 0) {
        config.threadingType = kThreadingMultiPicture;
        const bool loops = configRoad == 4 || (configRoad == 0 && (control & 0x80));
        config.sliceThreadingMode = loops ? 0 : kSliceThreadingGeneralWait;
        config.maxNumberOfInflightPictures = slots;
    }
    const auto spsSize = static_cast<uint32_t>(sps.size());
    const auto ppsSize = static_cast<uint32_t>(pps.size());
    DecoderContext* ctx = nullptr;
    if (JVTLibDecoCreate(&ctx, sps.data(), &spsSize, 1, pps.empty() ? nullptr : pps.data(),
                         &ppsSize, pps.empty() ? 0 : 1, &config, 0, 0) != Status::kOk) {
        return;
    }
    // '2vuy' takes two bytes per pixel, and rows are rounded up to 16 bytes: a width of 20 needs
    // 40 and gets 48.
    const uint32_t rowBytes = (static_cast<uint32_t>(f.codedWidth) * 2 + 15) & ~15u;
    std::vector<uint8_t> frame(
        static_cast<size_t>(rowBytes) * static_cast<uint32_t>(f.codedHeight) + 16);
    // Moves the base up to a 16-byte boundary. At most 15 bytes are skipped, which the 16 spare
    // bytes of the buffer cover.
    uint8_t* base = frame.data() + ((16 - reinterpret_cast<uintptr_t>(frame.data()) % 16) % 16);
    // With byId 1 this draws the picture of that id; with byId 0 it draws the next one the decoder
    // has to offer. It returns whether anything was written, which ends the drain loop.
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
            // The coded size bounds both loops as well, so hashing stays inside the buffer
            // whatever edges the decoder reports.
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
        // Ids start at 1, which leaves 0 for the drain calls.
        const auto id = static_cast<uint32_t>(i + 1);
        if (single) {
            int32_t picture = 0;
            (void)JVTLibDecoDecodeFrameSingle(id, framing, static_cast<uint32_t>(p.size()), nullptr,
                                              p.empty() ? nullptr : p.data(), ctx, 0, &picture, 0,
                                              0, 0);
        } else {
            (void)JVTLibDecoDecodeFrame(id, framing, static_cast<uint32_t>(p.size()), nullptr,
                                        p.empty() ? nullptr : p.data(), ctx, 0);
        }
        (void)draw(id, 1);
    }
    // Pictures still in flight are decoded before the rest is drained.
    if (slots > 0) MptWaitIdle(ctx);
    // Stops at the first call that draws nothing, and after 64 pictures at the latest.
    for (int n = 0; n < 64 && draw(0, 0); ++n) {
    }
    JVTLibDecoDispose(ctx);
}

}  // namespace zx::test
