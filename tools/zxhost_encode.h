// zxhost encode: a planar 4:2:0 y4m file through the encoder library as the frame pump feeds it,
// written as an Annex B stream, with the reconstructed pictures and per-picture statistics on
// request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    // Every pass the library plans (the block needs a pass count, "-10"), the final stream
    // made of each frame as the last pass that coded it wrote it.
    bool passes = false;
    std::string passLog;  // one line per pass: number, type, pictures coded, bytes
};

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

// A planar picture of width x height (Y, then Cb and Cr at half size) extended to whole
// macroblocks by repeating its last column and row, then packed into '2vuy' rows of the aligned
// width, as the row-pair importer reads them.
void PackSource(const uint8_t* planar, uint32_t width, uint32_t height, std::vector<uint8_t>* out);

// Parses the arguments after "encode"; 0 with *options filled, 2 with a message on stderr.
int ParseEncodeArguments(int argc, char** argv, EncodeOptions* options);

// The process exit status: 0 on success, 1 with one line on stderr.
int RunEncode(const EncodeOptions& options);

}  // namespace zxhost
