// zxhost encode: a planar 4:2:0 y4m file through the encoder library as the frame pump feeds it,
// written as an Annex B stream, with the reconstructed pictures and per-picture statistics on
// request.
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

struct EncodeOptions {
    std::string input;
    std::string output;
    std::string params;  // option words, after those the flags give
    int32_t qp = -1;     // -1: not given, for every int below
    int32_t bframes = -1;
    int32_t refs = -1;
    bool cabac = false;
    int32_t keyint = -1;
    int32_t slices = -1;
    bool high = false;
    int32_t threads = -1;
    int32_t frames = -1;  // at most this many frames of the input
    std::string recon;    // I420 in display order
    std::string stats;    // one line per output picture
    bool plainKernels = false;
    // The component road (taken when neither --params nor a flag of the library road is
    // given): session options, usage, access keys and preferences.
    std::string usage;     // a preset name or usage code
    int64_t bitrate = -1;  // bits per second: session option 'aver' (bytes per second)
    int32_t quality = -1;  // session option 'qual', 0..1023
    // Multipass: on the component road a session through the host's pass protocol; on the
    // library road every pass the library plans (the block needs a pass count, "-10"), the
    // final stream made of each frame as the last pass that coded it wrote it.
    bool passes = false;
    std::string passLog;  // library road: one line per pass: number, type, pictures coded, bytes
    std::vector<std::pair<std::string, std::string>> keys;   // access keys TYPE=VALUE
    std::vector<std::pair<std::string, std::string>> prefs;  // preferences KEY=VALUE
    bool dumpOptions = false;  // print the option words the preset built
    // Library road, for tests: applied to the parsed block before the encoder is made, so that
    // roads the parser refuses (class map mode 1, search mode 1) can be coded.
    std::function<void(zx::EncoderParams*)> adjustParams;
};

// True when the options ask for the library road: --params or a flag only it knows.
bool UsesLibraryRoad(const EncodeOptions& options);

struct Y4mHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rateNum = 25;
    uint32_t rateDen = 1;
    size_t headerBytes = 0;  // up to and including the newline
};

// The stream header of a y4m file; false with a one-line reason for anything but progressive
// 8-bit 4:2:0 of a positive even size.
bool ParseY4mHeader(const std::string& line, Y4mHeader* out, std::string* error);

// The option words of an encode: the size, the frame rate, the flags' words, then --params.
std::vector<std::string> EncodeWords(const EncodeOptions& options, const Y4mHeader& header);

// The frames the encode of f will hand in, for the session option 'frco': the complete frames
// from f's position (a FRAME line) on, every frame `bytes` long, at most framesOption (when not
// negative); f's position is kept. 0 when f is not a regular file: a pipe's length is unknown.
uint64_t SessionFrameCount(FILE* f, size_t bytes, int32_t framesOption);

// A planar picture of width x height (Y, then Cb and Cr at half size) extended to whole
// macroblocks by repeating its last column and row, then packed into '2vuy' rows of the aligned
// width, as the row-pair importer reads them.
void PackSource(const uint8_t* planar, uint32_t width, uint32_t height, std::vector<uint8_t>* out);

// Parses the arguments after "encode"; 0 with *options filled, 2 with a message on stderr.
int ParseEncodeArguments(int argc, char** argv, EncodeOptions* options);

// The process exit status: 0 on success, 1 with one line on stderr. Dispatches to the library
// road or the component road.
int RunEncode(const EncodeOptions& options);
int RunEncodeLibrary(const EncodeOptions& options);
int RunEncodeComponent(const EncodeOptions& options);

}  // namespace zxhost
