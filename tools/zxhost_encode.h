// zxhost encode: a planar 4:2:0 y4m source (a file or standard input) through the compressor
// component or the encoder library, written as an Annex B stream (a file or standard output),
// with the reconstructed pictures and per-picture statistics on request, progress on a terminal
// and a summary on standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zx {
struct EncoderParams;
}

namespace zxhost {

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
    std::string usage;     // a preset name or usage code
    int32_t quality = -1;  // session option 'qual', 0..1023
    std::vector<std::pair<std::string, std::string>> keys;   // access keys TYPE=VALUE
    std::vector<std::pair<std::string, std::string>> prefs;  // preferences KEY=VALUE
    // Library road, for tests: applied to the parsed block before the encoder is made, so that
    // roads the parser refuses (class map mode 1, search mode 1) can be coded.
    std::function<void(zx::EncoderParams*)> adjustParams;
};

// True when the options take the library road.
bool UsesLibraryRoad(const EncodeOptions& options);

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

// "N" or "N/D" (frame rate), "W:H" or "W/H" (sample aspect ratio), "WxH" (picture size): two
// positive numbers; false for anything else.
bool ParseRatio(const std::string& text, char separator, uint32_t* a, uint32_t* b);

// The stream header of a y4m file; false with a one-line reason for anything but progressive
// 8-bit 4:2:0 of a positive even size.
bool ParseY4mHeader(const std::string& line, Y4mHeader* out, std::string* error);

// A bit rate as --bitrate takes it: kilobits per second, with a "k" (the same) or "M" (megabits)
// suffix, or bits per second with "bps"; decimals allowed. False for anything else or a rate
// that is not positive or passes 2147483647 bits per second.
bool ParseBitRate(const std::string& text, int64_t* bitsPerSecond);

// The option words of a library-road encode: the size, the frame rate, the flags' words, then
// --params. With a bit rate, `frames` (the frames the encode takes, 0 when not known) becomes
// the frame count "-70".
std::vector<std::string> EncodeWords(const EncodeOptions& options, const Y4mHeader& header,
                                     uint64_t frames = 0);
// The option words the flags give the compressor road through "jvtExtraParamsStr", ahead of
// the key's own value.
std::string CompressorExtraWords(const EncodeOptions& options);

// The frames the encode of f will hand in, for the session option 'frco': the complete frames
// from f's position (a FRAME line) on, every frame `bytes` long, at most framesOption (when not
// negative); f's position is kept. 0 when f is not a regular file: a pipe's length is unknown.
uint64_t SessionFrameCount(FILE* f, size_t bytes, int32_t framesOption);

// A planar picture of width x height (Y, then Cb and Cr at half size) extended to whole
// macroblocks by repeating its last column and row, then packed into '2vuy' rows of the aligned
// width, as the row-pair importer reads them. For field coding (`fields`) the rows extend to whole
// macroblock rows in each field.
void PackSource(const uint8_t* planar, uint32_t width, uint32_t height, std::vector<uint8_t>* out,
                bool fields = false);

// Parses the arguments after "encode"; 0 with *options filled, 2 with a message on stderr.
// `--help` prints the encode usage and gives -1.
int ParseEncodeArguments(int argc, char** argv, EncodeOptions* options);
void PrintEncodeHelp(FILE* f);

// The process exit status: 0 on success, 1 with a message on stderr when the input cannot be
// read, the output not written or the encode fails, 2 for options the road refuses, 3 when no
// picture was encoded (no output file is left then). Dispatches to the road.
int RunEncode(const EncodeOptions& options);
int RunEncodeLibrary(const EncodeOptions& options);
int RunEncodeComponent(const EncodeOptions& options);

}  // namespace zxhost
