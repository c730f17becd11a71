// The picture files zxhost decode writes: planar I420 (.yuv), YUV4MPEG2 (.y4m) and packed 4:2:2
// '2vuy' (.2vuy), chosen by the output name or by --format.
#pragma once

#include <cstdint>
#include <string>

namespace zxhost {

enum class PictureFile : uint8_t {
    k2vuy,  // the decoder's packed 4:2:2 output, rows of the visible width
    kI420,  // the decoded 4:2:0 planes, cropped, rows packed
    kY4m,   // the same planes behind a YUV4MPEG2 stream header and FRAME lines
};

// "yuv" (or "i420"), "y4m", "2vuy".
bool ParsePictureFile(const std::string& word, PictureFile* out);
// By the name's extension: .yuv (or .i420), .y4m, .2vuy (any letter case); false for any other
// name.
bool PictureFileOfName(const std::string& name, PictureFile* out);

// The YUV4MPEG2 stream header line of pictures width x height (newline included): the frame
// rate of the SPS's timing information (25 when it has none), its sample aspect ratio when it
// states one; "It" for a stream that may code fields (FFmpeg's tag for it), the chroma siting
// of its VUI.
std::string Y4mStreamHeader(int32_t width, int32_t height, const uint8_t* sps, uint32_t spsSize);

// The sample aspect ratio an SPS's VUI states (emulation prevention removed); false, and 0:0,
// when it states none.
bool SpsSampleAspect(const uint8_t* sps, uint32_t spsSize, uint32_t* width, uint32_t* height);

// Whether writing `output` would overwrite the file `input` ("-": standard input or output),
// also through a link: both name one regular file.
bool OutputIsInput(const std::string& input, const std::string& output);

// What an output names that is not a regular file.
enum class OutputKind : uint8_t {
    kFile,     // a regular file, or a name not yet made
    kStream,   // standard output, a FIFO, a terminal or another device: written as it comes
    kDiscard,  // /dev/null: nothing need be written
};
OutputKind OutputKindOf(const std::string& output);

// The one line a refusal of an output that is the input prints (exit status 2).
std::string OutputIsInputMessage(const std::string& input, const std::string& output);

// The aspect_ratio_idc of a sample aspect ratio: 1 to 16 for the ratios of the table (in any
// form, 32:22 as 16:11), 255 (Extended_SAR) for any other; 0 when either side is 0.
uint32_t AspectRatioIdcOf(uint32_t sarWidth, uint32_t sarHeight);

}  // namespace zxhost
