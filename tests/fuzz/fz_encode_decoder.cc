/*
 * Decodes a list of coded pictures and checks each result byte for byte against the planar picture
 * of the same index. One decoder context is created from the SPS and PPS; each picture is decoded
 * under the id index + 1, drawn by that id as 2vuy into one reused buffer, and unpacked to planar
 * 4:2:0 for the comparison. The first failure or difference ends the loop, and the context is then
 * disposed.
 */
#include "tests/fuzz/fz_encode_decoder.h"

#include <cstring>

#include "bitstream/nal.h"
#include "decoder/decoder_lib.h"
#include "decoder/output.h"

namespace zx::fuzz {

namespace {

// The decoder's 2vuy picture in the same planar layout.
std::vector<uint8_t> Planar(const uint8_t* base, uint32_t rowBytes, uint32_t w, uint32_t h) {
    std::vector<uint8_t> p(size_t{w} * h * 3 / 2);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p[size_t{y} * w + x] = base[size_t{y} * rowBytes + 2 * x + 1];
    uint8_t* cb = p.data() + size_t{w} * h;
    uint8_t* cr = cb + size_t{w / 2} * (h / 2);
    for (uint32_t y = 0; y < h / 2; ++y)
        for (uint32_t x = 0; x < w / 2; ++x) {
            // 2vuy repeats Cb Y Cr Y and carries chroma on every row, so 4:2:0 takes the even rows
            // only; the odd rows' chroma is not compared.
            cb[y * (w / 2) + x] = base[size_t{2 * y} * rowBytes + 4 * x];
            cr[y * (w / 2) + x] = base[size_t{2 * y} * rowBytes + 4 * x + 2];
        }
    return p;
}

}  // namespace

bool DecodesToRecon(const uint8_t* sps, uint32_t spsSize, const uint8_t* pps, uint32_t ppsSize,
                    std::vector<std::vector<uint8_t>>& coded,
                    const std::vector<std::vector<uint8_t>>& recon, uint32_t w, uint32_t h,
                    uint32_t threads) {
    DecoderConfig config{};
    config.threadCount = threads;
    config.throttleThreshold = 1;
    DecoderContext* ctx = nullptr;
    if (JVTLibDecoCreate(&ctx, sps, &spsSize, 1, pps, &ppsSize, 1, &config, 0, 0) != Status::kOk)
        return false;
    const uint32_t rowBytes = (w * 2 + 15) & ~15u;
    std::vector<uint8_t> frame(size_t{rowBytes} * h + 16);
    // The 16 spare bytes of frame cover this shift, which is at most 15.
    uint8_t* base = frame.data() + ((16 - reinterpret_cast<uintptr_t>(frame.data()) % 16) % 16);
    bool same = true;
    for (size_t i = 0; i < coded.size() && same; ++i) {
        const auto id = static_cast<uint32_t>(i + 1);
        if (JVTLibDecoDecodeFrame(id, kFramingAnnexB, static_cast<uint32_t>(coded[i].size()),
                                  nullptr, coded[i].data(), ctx, 0) != Status::kOk) {
            same = false;
            break;
        }
        DecoderOutputDesc out{};
        out.dstBase = base;
        out.dstRowBytes = rowBytes;
        out.pixelFormat = kPixelFormat2vuy;
        int32_t written = 0;
        (void)JVTLibDecoOutputFrame(ctx, id, 1, &out, &written, 0, nullptr, 0, 1, 0);
        // The buffer still holds the previous picture when nothing was drawn, so written is tested
        // first.
        same = written && Planar(base, rowBytes, w, h) == recon[i];
    }
    JVTLibDecoDispose(ctx);
    return same;
}

}  // namespace zx::fuzz
