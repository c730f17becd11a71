// Decoder test helpers: NAL units of a stream file, samples in any framing and a decoder made
// from the stream's first SPS and PPS whose pictures are drawn as packed 4:2:2.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bitstream/nal.h"
#include "decoder/decoder_lib.h"
#include "decoder/nal_units.h"
#include "decoder/output.h"
#include "tests/support/sample_framing.h"
#include "tests/support/stream_files.h"

namespace zx::test {

inline std::string DecoderDataPath(const std::string& file) {
    return std::string(ZX_SOURCE_DIR) + "/tests/decoder/data/" + file;
}

// The NAL units of an Annex B file as they stand (escaped), without their start codes.
inline std::vector<Bytes> LoadNalUnits(const std::string& path) {
    Bytes file = ReadFileBytes(path);
    std::vector<Bytes> units;
    if (file.empty()) return units;
    NalUnitList l{};
    NalUnitListInit(&l);
    if (NalUnitListReserve(&l, 8192) != Status::kOk) return units;
    l.sampleData = file.data();
    l.sampleSize = static_cast<uint32_t>(file.size());
    if (SplitAnnexBNals(&l, 0) == Status::kOk) {
        for (int32_t i = 0; i < l.count; ++i)
            units.emplace_back(l.starts[i], l.starts[i] + l.lengths[i]);
    }
    NalUnitListFree(&l);
    return units;
}

inline int NalType(const Bytes& u) { return u.empty() ? -1 : (u[0] & 31); }

inline Bytes Unescape(Bytes u) {
    u.resize(RemoveEmulationPrevention(u.data(), static_cast<uint32_t>(u.size())));
    return u;
}

// Access units of a stream with one slice per picture: every unit up to and including a slice.
inline std::vector<std::vector<Bytes>> GroupPictures(const std::vector<Bytes>& units) {
    std::vector<std::vector<Bytes>> out(1);
    for (const Bytes& u : units) {
        out.back().push_back(u);
        if (NalType(u) == 1 || NalType(u) == 5) out.emplace_back();
    }
    if (out.back().empty()) out.pop_back();
    return out;
}

// Bits (0 or 1 each) packed into bytes, the last byte padded with zeros.
inline Bytes PackBits(std::vector<int> bits, Bytes prefix) {
    while (bits.size() % 8) bits.push_back(0);
    for (size_t k = 0; k < bits.size(); k += 8) {
        uint8_t b = 0;
        for (size_t j = 0; j < 8; ++j) b = static_cast<uint8_t>(b << 1 | bits[k + j]);
        prefix.push_back(b);
    }
    return prefix;
}

// A baseline SPS (32x32 unless told otherwise) with the given seq_parameter_set_id.
inline Bytes MinimalSps(uint32_t id, uint32_t widthMinus1 = 1, uint32_t heightMinus1 = 1) {
    std::vector<int> bits;
    const auto ue = [&](uint32_t v) {
        const uint32_t x = v + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        for (int k = 0; k < len; ++k) bits.push_back(0);
        for (int k = len; k >= 0; --k) bits.push_back(static_cast<int>((x >> k) & 1));
    };
    // id, log2_max_frame_num_minus4, poc type 2, num_ref_frames, gaps, width and height - 1,
    // frame_mbs_only, direct_8x8_inference, cropping, vui, stop bit.
    for (uint32_t v : {id, 0u, 2u, 1u}) ue(v);
    bits.push_back(0);
    ue(widthMinus1);
    ue(heightMinus1);
    for (int b : {1, 1, 0, 0, 1}) bits.push_back(b);
    return PackBits(bits, {0x67, 66, 0xC0, 10});
}

// A decoder over the first SPS and PPS of a stream, with a draw buffer of the coded size.
class TestDecoder {
public:
    TestDecoder(const std::vector<Bytes>& units, int32_t threads = 2) {
        for (const Bytes& u : units) {
            if (NalType(u) == 7 && sps_.empty()) sps_ = Unescape(u);
            if (NalType(u) == 8 && pps_.empty()) pps_ = Unescape(u);
        }
        config_.threadCount = threads;
        config_.throttleThreshold = 1;
        const auto spsSize = static_cast<uint32_t>(sps_.size());
        const auto ppsSize = static_cast<uint32_t>(pps_.size());
        status_ = JVTLibDecoCreate(&ctx_, sps_.data(), &spsSize, 1, pps_.data(), &ppsSize, 1,
                                   &config_, 0, 0);
        if (ctx_) {
            rowBytes_ = JVTLibDecoGetWidthInMbs(ctx_) * 32;
            frame_.assign(
                static_cast<size_t>(rowBytes_) * JVTLibDecoGetHeightInMapUnits(ctx_) * 32 + 64, 0);
        }
    }
    ~TestDecoder() { JVTLibDecoDispose(ctx_); }
    TestDecoder(const TestDecoder&) = delete;
    TestDecoder& operator=(const TestDecoder&) = delete;

    Status created() const { return status_; }
    DecoderContext* ctx() const { return ctx_; }

    Status Decode(uint32_t frameId, Bytes sample, uint32_t framing) {
        return JVTLibDecoDecodeFrame(frameId, static_cast<int32_t>(framing),
                                     static_cast<uint32_t>(sample.size()), nullptr, sample.data(),
                                     ctx_, 0);
    }
    // The road without the pictures' own packed planes: the output road converts.
    Status DecodeSingle(uint32_t frameId, Bytes sample, uint32_t framing) {
        int32_t field = 0;
        return JVTLibDecoDecodeFrameSingle(frameId, static_cast<int32_t>(framing),
                                           static_cast<uint32_t>(sample.size()), nullptr,
                                           sample.data(), ctx_, 0, &field, 0, 0, 0);
    }
    // The picture of frameId as packed 4:2:2 rows of the visible width; empty when none.
    Bytes Draw(uint32_t frameId) {
        uint8_t* base =
            frame_.data() + ((16 - reinterpret_cast<uintptr_t>(frame_.data()) % 16) % 16);
        DecoderOutputDesc out{};
        out.dstBase = base;
        out.dstRowBytes = rowBytes_;
        out.pixelFormat = kPixelFormat2vuy;
        int32_t written = 0;
        if (JVTLibDecoOutputFrame(ctx_, frameId, 1, &out, &written, 0, nullptr, 0, 1, 0) !=
                Status::kOk ||
            !written) {
            return {};
        }
        Bytes pic;
        for (int32_t r = 0; r < out.bottomEdge - out.cropTop; ++r) {
            const uint8_t* row = base + static_cast<size_t>(r) * rowBytes_;
            pic.insert(pic.end(), row, row + 2 * out.visibleWidth);
        }
        return pic;
    }

private:
    Bytes sps_, pps_;
    DecoderConfig config_{};
    DecoderContext* ctx_ = nullptr;
    Status status_ = Status::kGeneral;
    uint32_t rowBytes_ = 0;
    Bytes frame_;
};

// Decodes pictures (one sample each) and draws each right after it: intra-only streams.
inline std::vector<Bytes> DecodeAll(const std::vector<std::vector<Bytes>>& pictures,
                                    uint32_t framing, int startCode = 4) {
    std::vector<Bytes> all;
    for (const auto& p : pictures) all.insert(all.end(), p.begin(), p.end());
    TestDecoder d(all);
    std::vector<Bytes> out;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const auto id = static_cast<uint32_t>(i + 1);
        if (d.Decode(id, BuildSample(pictures[i], framing, startCode), framing) != Status::kOk) {
            out.emplace_back();
            continue;
        }
        out.push_back(d.Draw(id));
    }
    return out;
}

}  // namespace zx::test
