// libFuzzer target for the encoder's coding of pictures: the first bytes choose a small picture
// size and a few option words (QP, B pictures, references, entropy coder, 8x8 transform, search
// mode (search mode 1 set on the parsed block), slices, threads, intra gate and early skip), the
// rest fills the source pictures. One to four pictures are encoded through the library, and each
// coded picture our decoder gives back must equal the encoder's reconstruction.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/picture.h"
#include "base/simd.h"
#include "bitstream/nal.h"
#include "encoder/encoder_lib.h"
#include "encoder/option_parser.h"
#include "encoder/params.h"
#include "tests/fuzz/fz_encode_decoder.h"

namespace {

// The choices come from bytes c0 to c3. The size check asks for at least one byte more, because
// the fill loop takes its index modulo the number of remaining bytes.
constexpr size_t kControlBytes = 4;

// Collects the encoder's reconstructed pictures. w and h must be set before Sink is registered,
// since each copy is sized from them and not from the picture handed in.
struct Recon {
    uint32_t w = 0, h = 0;
    std::vector<std::vector<uint8_t>> pictures;  // coding order: luma, then Cb and Cr
    static void Sink(void* user, const zx::Picture* picture) {
        auto* r = static_cast<Recon*>(user);
        const zx::PictureBuffer& b = picture->pictureBuffer;
        std::vector<uint8_t> p(size_t{r->w} * r->h * 3 / 2);
        // Row by row, so that the stride's padding stays out of the packed copy compared later.
        for (uint32_t y = 0; y < r->h; ++y)
            std::memcpy(&p[size_t{y} * r->w], b.lumaOrigin + size_t{y} * b.lumaStride, r->w);
        uint8_t* cb = p.data() + size_t{r->w} * r->h;
        uint8_t* cr = cb + size_t{r->w / 2} * (r->h / 2);
        for (uint32_t y = 0; y < r->h / 2; ++y)
            for (uint32_t x = 0; x < r->w / 2; ++x) {
                // Chroma is stored as Cb, Cr pairs: sample x of a row sits at bytes 2x and 2x + 1,
                // and the two go to separate planes.
                cb[y * (r->w / 2) + x] = b.chromaOrigin[size_t{y} * b.chromaStride + 2 * x];
                cr[y * (r->w / 2) + x] = b.chromaOrigin[size_t{y} * b.chromaStride + 2 * x + 1];
            }
        r->pictures.push_back(std::move(p));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Options or a create call that are refused end the input quietly. Once an encoder exists, a
// failed header or encode call, a picture still pending or a mismatch aborts, which libFuzzer
// reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zx;
    if (size < kControlBytes + 1 || size > 65536) return 0;
    const uint8_t c0 = data[0], c1 = data[1], c2 = data[2], c3 = data[3];
    const uint32_t frames = 1 + (c0 & 3);
    const bool cabac = (c0 >> 2) & 1;
    const uint32_t bFrames = (c0 >> 3) & 3;
    const bool high = (c0 >> 5) & 1;
    // Whole macroblocks: w is 16 to 64 and h is 16 to 48. With c1 = 0x27, w = 16 * (1 + 3) = 64
    // and h = 16 * (1 + 9 % 3) = 16.
    const uint32_t w = 16 * (1 + c1 % 4), h = 16 * (1 + (c1 >> 2) % 3);
    // From 10 to 49: c1 = 0x27 gives 10 + 2 * 2 = 14, or 23 when c3 is odd.
    const uint32_t qp = 10 + (c1 >> 4) * 2 + (c3 & 1) * 9;
    static constexpr const char* kSearch[3] = {"0", "2", "3"};
    std::vector<std::string> words = {std::to_string(w),
                                      std::to_string(h),
                                      "-08",
                                      std::to_string(qp),
                                      "-06",
                                      std::to_string(bFrames),
                                      "-32",
                                      std::to_string(1 + (c2 & 3) % 3),
                                      "-15",
                                      kSearch[(c2 >> 2) % 3],
                                      "-34",
                                      std::to_string(1 + (c2 >> 4) % 3)};
    if (cabac) words.insert(words.end(), {"-37", "1"});
    if (high) words.insert(words.end(), {"-153", "100", "-152", "1"});
    if ((c3 >> 1) & 1) words.insert(words.end(), {"-16", (c3 >> 2) & 1 ? "3" : "2"});
    if ((c3 >> 3) & 1) words.insert(words.end(), {"-18", "2"});
    std::vector<const char*> pointers;
    // The pointers refer into the strings of words, so words must not change from here until the
    // options are parsed.
    for (const std::string& s : words) pointers.push_back(s.c_str());
    EncoderParams p{};
    if (SetEncoderParamDefaults(&p) != Status::kOk) std::abort();
    if (ParseEncoderOptions(0, 0, static_cast<int32_t>(pointers.size()), pointers.data(), &p) !=
        Status::kOk)
        return 0;
    p.threadCount = static_cast<int8_t>(1 + (c3 >> 4) % 4);
    // Search mode 1 (the partition pre-analysis) has no option word: set on the parsed block.
    if ((c0 >> 6) & 1) p.searchMode = 1;
    EncoderHandle* handle = nullptr;
    const Status created = JVTLibEncoCreate(0, &p, &handle);
    if (created != Status::kOk) {
        JVTLibEncoDispose(handle);
        return 0;
    }
    Recon recon;
    recon.w = w;
    recon.h = h;
    JVTLibEncoSetReconSink(handle, &Recon::Sink, &recon);
    std::vector<uint8_t> sps(4096), pps(4096);
    uint32_t spsSize = 0, ppsSize = 0;
    if (JVTLibEncoWriteSps(handle, 1, &spsSize, sps.data()) != Status::kOk ||
        JVTLibEncoWritePps(handle, 1, &ppsSize, pps.data()) != Status::kOk)
        std::abort();
    // The source: the input's remaining bytes over and over, as '2vuy'.
    const uint8_t* fill = data + kControlBytes;
    const size_t fillSize = size - kControlBytes;
    std::vector<uint8_t> packed(size_t{w} * 2 * h);
    // Runs on from picture to picture, so a short fill gives shifted content: a 16x16 picture
    // takes 512 bytes, and with 3 fill bytes the second picture starts at fill[512 % 3], that is
    // fill[2].
    size_t at = 0;
    std::vector<std::vector<uint8_t>> coded;
    FrameCodingResult* result = JVTLibEncoGetResultRecord(handle);
    uint8_t* frameBuffer = JVTLibEncoGetFrameBuffer(handle);
    uint8_t pending = 0;
    // Serves the drain as well, where both arguments are null. A call may succeed without giving a
    // coded picture; outSize is then 0 and nothing is appended.
    const auto encode = [&](const SourcePictureDesc* src, FrameInfo* info) {
        uint32_t outSize = 0, resultSize = 0;
        uint8_t fromStore = 0, cut = 0;
        const Status s =
            JVTLibEncoEncodePicture(handle, info, src, 0, &outSize, frameBuffer, &resultSize,
                                    result, &fromStore, &pending, &cut, 0);
        if (s != Status::kOk) std::abort();
        // Copied, because the next call is handed the same frame buffer.
        if (outSize) coded.emplace_back(frameBuffer, frameBuffer + outSize);
    };
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint8_t& b : packed) b = fill[at++ % fillSize];
        SourcePictureDesc src{};
        src.base = packed.data();
        src.rowBytes = w * 2;
        src.pixelFormat = kPixelFormat2vuy;
        src.alignedWidth = src.width = w;
        src.alignedHeight = src.alignedHeight2 = src.height = h;
        src.forcedCut = f + 1 == frames ? 1 : 0;
        src.timeScale = 25;
        src.duration = 1;
        src.displayTime = static_cast<int32_t>(f);
        src.frameNumber = f;
        FrameInfo info{};
        (void)InitFrameInfo(&info);
        encode(&src, &info);
    }
    // The bound turns an encoder that never clears pending into an abort below instead of an
    // endless loop.
    for (uint32_t guard = 0; pending && guard < 64; ++guard) encode(nullptr, nullptr);
    // Coded pictures and reconstructions are paired by index, so their counts have to agree first.
    if (pending || coded.size() != recon.pictures.size()) std::abort();
    JVTLibEncoDispose(handle);

    // Our decoder, picture by picture in coding order.
    if (!zx::fuzz::DecodesToRecon(sps.data(), spsSize, pps.data(), ppsSize, coded, recon.pictures,
                                  w, h, 1 + (c3 >> 6)))
        std::abort();
    return 0;
}
