// zxhost encode's source: a planar 4:2:0 y4m file, standard input or raw I420 frames, read
// frame by frame, and the texts of its header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/zx264/library_encoder.h"

namespace zxhost {

// "N" or "N/D" (frame rate), "W:H" or "W/H" (sample aspect ratio), "WxH" (picture size): two
// positive numbers; false for anything else.
bool ParseRatio(const std::string& text, char separator, uint32_t* a, uint32_t* b);

// The stream header of a y4m file; false with a one-line reason for anything but progressive
// 8-bit 4:2:0 of a positive even size.
bool ParseY4mHeader(const std::string& line, Y4mHeader* out, std::string* error);

// The frames the encode of f will hand in, for the session option 'frco': the complete frames
// from f's position (a FRAME line) on, every frame `bytes` long, at most framesOption (when not
// negative); f's position is kept. 0 when f is not a regular file: a pipe's length is unknown.
uint64_t SessionFrameCount(FILE* f, size_t bytes, int32_t framesOption);

enum class FrameRead : uint8_t { kFrame, kEnd, kTruncated, kBad };

// A y4m source read frame by frame from a file or standard input.
struct Y4mInput {
    FILE* f = nullptr;
    bool owned = false;
    bool raw = false;  // planar I420 frames back to back, without a header or FRAME lines
    std::string name;
    Y4mHeader header;
    size_t frameBytes = 0;
    long dataStart = -1;         // where the first FRAME line begins; -1: the input cannot seek
    uint64_t frameEstimate = 0;  // the frames a regular file holds, 0 when not known
    std::string problem;         // the last frame cut short, or a bad frame line
    uint64_t framesRead = 0;     // whole frames read since the start or the last rewind
    std::string peeked;          // raw input: bytes read to look for a y4m header, not yet used

    ~Y4mInput() {
        if (owned && f) std::fclose(f);
    }
    bool Rewind() {
        framesRead = 0;
        return dataStart >= 0 && std::fseek(f, dataStart, SEEK_SET) == 0;
    }
};

// Opens the source and reads its header; 0, or an exit status with its message printed.
// The options' raw size, frame rate and sample aspect ratio stand in for the header's; an
// input that starts with a y4m header is read as y4m whatever --input-res says, and refused
// (exit 2) when --input-res gives another size.
int OpenY4m(const EncodeOptions& o, Y4mInput* in);

// A frame read: true for a frame; false at the end. A cut-short last frame and a damaged
// frame line end the source as well: the whole frames before them are encoded and the cut is
// reported once as a warning (*error stays empty).
bool NextFrame(Y4mInput* in, std::vector<uint8_t>* frame, bool* warned, std::string* /*error*/);

}  // namespace zxhost
