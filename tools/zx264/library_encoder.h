// The encoder library road of zxhost encode, shared with the encode session of zx264.h: the
// options and the option words they give, the source frame in the form the library takes, and
// the submission of one frame (two field pictures when the encoder codes fields).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "encoder/encoder_lib.h"
#include "encoder/params.h"
#include "tools/zx264/status_text.h"

namespace zxhost {

inline uint32_t Align16(uint32_t v) { return (v + 15) & ~15u; }

// Which part of the system an encode goes through.
enum class EncodeRoad : uint8_t {
    kCompressor,  // the compressor component: a usage preset, session options, access keys
    kLibrary,     // the encoder library with option words
};

struct EncodeOptions {
    std::string input;   // "-": standard input
    std::string output;  // "-": standard output
    EncodeRoad road = EncodeRoad::kCompressor;
    bool roadGiven = false;  // --road (else --params chooses the library road)
    std::string params;      // library road: option words, after those the flags give
    // Flags of both roads; -1: not given, for every int below.
    int32_t qp = -1;
    int64_t bitrate = -1;  // bits per second
    int32_t keyint = -1;
    int32_t bframes = -1;
    int32_t refs = -1;
    bool cabac = false;
    int32_t slices = -1;
    int32_t threads = -1;
    int32_t frames = -1;  // at most this many frames of the input
    std::string recon;    // I420 in display order: the final stream's pictures
    std::string stats;    // one line per picture of the final stream
    bool plainKernels = false;
    // Multipass: on the compressor road a session through the host's pass protocol; on the
    // library road every pass the library plans (the block needs a pass count, "-10"), the
    // final stream made of each frame as the last pass that coded it wrote it.
    bool passes = false;
    bool dumpOptions = false;  // the option words and settings on standard output
    bool ssim = false;         // the summary also gives the mean luma SSIM
    // Raw planar I420 input (--input-res; a .yuv input needs it): no y4m header.
    uint32_t inputWidth = 0, inputHeight = 0;
    // --fps and --sar: over the y4m header's (0: not given).
    uint32_t fpsNum = 0, fpsDen = 0;
    uint32_t sarWidth = 0, sarHeight = 0;
    // Library road only.
    bool high = false;
    std::string passLog;  // one line per pass: number, type, pictures coded, bytes, the plan
    // Compressor road only.
    std::string usage;                                       // a preset name or usage code
    int32_t quality = -1;                                    // session option 'qual', 0..1023
    std::vector<std::pair<std::string, std::string>> keys;   // access keys TYPE=VALUE
    std::vector<std::pair<std::string, std::string>> prefs;  // preferences KEY=VALUE
    // Library road, for tests: applied to the parsed block before the encoder is made, so that
    // roads the parser refuses (class map mode 1, search mode 1) can be coded.
    std::function<void(zx::EncoderParams*)> adjustParams;
};

struct Y4mHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rateNum = 25;
    uint32_t rateDen = 1;
    uint32_t sarWidth = 0;  // the sample aspect ratio ('A'); 0:0 when not stated
    uint32_t sarHeight = 0;
    bool fullRange = false;  // XCOLORRANGE=FULL
    size_t headerBytes = 0;  // up to and including the newline
};

// The aspect_ratio_idc the stream states for the source's sample aspect ratio: 0 (none) for
// square samples, which is how a stream without one is shown.
uint32_t SourceAspectIdc(const Y4mHeader& h);

// The option words of a library-road encode: the size, the frame rate, the flags' words, then
// --params. With a bit rate, `frames` (the frames the encode takes, 0 when not known) becomes
// the frame count "-70".
std::vector<std::string> EncodeWords(const EncodeOptions& options, const Y4mHeader& header,
                                     uint64_t frames = 0);

// A planar picture of width x height (Y, then Cb and Cr at half size) extended to whole
// macroblocks by repeating its last column and row, then packed into '2vuy' rows of the aligned
// width, as the row-pair importer reads them. For field coding (`fields`) the rows extend to whole
// macroblock rows in each field, and each field's rows carry its own chroma rows.
void PackSource(const uint8_t* planar, uint32_t width, uint32_t height, std::vector<uint8_t>* out,
                bool fields = false);

// Draining calls beyond one a frame: a picture the encoder holds leaves the lookahead's
// analysis batch (up to 255 pictures, "-126" or the thread count) and then its ring (depth,
// reorder window and history, each under 256) one slot a call.
inline constexpr uint32_t kDrainCalls = 1024;

// Why the library refused to make the encoder, when it is a level no stream of the size and
// rate fits: "; " and the reason, else "".
std::string CreationReason(zx::Status created, const zx::EncoderParams& p);

struct HandleCloser {
    void operator()(zx::EncoderHandle* h) const { zx::JVTLibEncoDispose(h); }
};

// The library's description of a packed source frame (PackSource) of the header's size and rate:
// frame `index` of the stream, `last` when no frame follows it.
zx::SourcePictureDesc SourceOf(const std::vector<uint8_t>& packed, const Y4mHeader& y4m,
                               uint32_t index, bool last);

// The SPS and then the PPS of the handle through put; "" or what failed.
template <typename Put>
std::string WriteParameterSets(zx::EncoderHandle* h, Put&& put, const std::string& output) {
    std::vector<uint8_t> ps(4096);
    uint32_t size = 0;
    if (zx::Status s = zx::JVTLibEncoWriteSps(h, 0, &size, ps.data()); s != zx::Status::kOk)
        return "SPS not written (" + StatusText(zx::ToInt(s)) + ")";
    if (!put(ps.data(), size)) return output;
    if (zx::Status s = zx::JVTLibEncoWritePps(h, 0, &size, ps.data()); s != zx::Status::kOk)
        return "PPS not written (" + StatusText(zx::ToInt(s)) + ")";
    if (!put(ps.data(), size)) return output;
    return "";
}

// Hands packed source frame `index` to the encoder through encode(src, info): one picture, or
// with field coding its top field and then its bottom field, each a picture of every other row
// numbered and timed as pictures of twice the frame rate. kOk, or the first failure, with the
// parity of the field that met it in *parity.
template <typename Encode>
zx::Status SubmitFrame(const std::vector<uint8_t>& packed, const Y4mHeader& y4m, uint32_t index,
                       bool last, bool fields, Encode&& encode, uint8_t* parity) {
    const zx::SourcePictureDesc src = SourceOf(packed, y4m, index, last);
    *parity = 0;
    if (!fields) {
        zx::FrameInfo info{};
        (void)zx::InitFrameInfo(&info);
        return encode(&src, &info);
    }
    for (; *parity < 2; ++*parity) {
        zx::SourcePictureDesc field = src;
        field.base = packed.data() + size_t{*parity} * src.rowBytes;
        field.rowBytes = src.rowBytes * 2;
        field.alignedHeight = field.alignedHeight2 = Align16(y4m.height / 2);
        field.height = y4m.height / 2;
        field.fieldPicture = 1;
        field.fieldBytes = *parity;
        field.secondField = *parity;
        field.frameNumber = 2 * index + *parity;
        field.timeScale = static_cast<int32_t>(2 * y4m.rateNum);
        field.displayTime = static_cast<int32_t>(uint64_t{field.frameNumber} * y4m.rateDen);
        zx::FrameInfo info{};
        (void)zx::InitFrameInfo(&info);
        if (const zx::Status s = encode(&field, &info); s != zx::Status::kOk) return s;
    }
    return zx::Status::kOk;
}

}  // namespace zxhost
