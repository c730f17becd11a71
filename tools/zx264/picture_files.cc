/*
 * Settles what a decode writes and where: a format word or file extension picks the picture
 * format, and file status checks tell whether an output is the input itself, a file, a stream or
 * the null device. The rest turns an SPS into the text line that opens a Y4M stream. The sample
 * aspect ratio helper serves both that line and the standalone query, and the table behind it is
 * also searched in reverse to find an aspect_ratio_idc. No state is kept between calls, so they
 * may come in any order.
 */
#include "tools/zx264/picture_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <numeric>

#include "base/syntax_records.h"
#include "bitstream/bit_reader.h"
#include "bitstream/parameter_sets.h"

namespace zxhost {

// The match is exact and case-sensitive, and *out keeps its old value when the word is unknown.
bool ParsePictureFile(const std::string& word, PictureFile* out) {
    if (word == "yuv" || word == "i420") {
        *out = PictureFile::kI420;
    } else if (word == "y4m") {
        *out = PictureFile::kY4m;
    } else if (word == "2vuy") {
        *out = PictureFile::k2vuy;
    } else {
        return false;
    }
    return true;
}

bool PictureFileOfName(const std::string& name, PictureFile* out) {
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    // A dot before the last slash belongs to a directory: "run.y4m/clip" has no extension, while
    // "run.1/clip.y4m" has one.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = name.substr(dot + 1);
    // The character goes through unsigned char because std::tolower is undefined for negative
    // values, which bytes above 127 become where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return ParsePictureFile(ext, out);
}

namespace {

// Uses stat, not lstat, so a symbolic link reports its target. For "-" the descriptor is asked,
// which sees through a shell redirection to the file behind it.
bool StatOf(const std::string& name, int standardFd, struct stat* st) {
    return name == "-" ? ::fstat(standardFd, st) == 0 : ::stat(name.c_str(), st) == 0;
}

}  // namespace

bool OutputIsInput(const std::string& input, const std::string& output) {
    struct stat in {
    }, out{};
    // An output that does not exist yet fails here and counts as distinct from the input.
    if (!StatOf(input, STDIN_FILENO, &in) || !StatOf(output, STDOUT_FILENO, &out)) return false;
    // An inode number is unique only within its device, so both must match. The regular file test
    // keeps a terminal serving as both standard input and output from being refused.
    return S_ISREG(in.st_mode) && S_ISREG(out.st_mode) && in.st_dev == out.st_dev &&
           in.st_ino == out.st_ino;
}

OutputKind OutputKindOf(const std::string& output) {
    struct stat st {
    }, null{};
    // A name that cannot be examined is taken as a file still to be made; standard output has no
    // name to create, so it stays a stream.
    if (!StatOf(output, STDOUT_FILENO, &st))
        return output == "-" ? OutputKind::kStream : OutputKind::kFile;
    // st_rdev names the device behind a node, so standard output redirected to /dev/null is
    // recognised too, not just the path itself.
    if (S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
        st.st_rdev == null.st_rdev)
        return OutputKind::kDiscard;
    // Standard output redirected to a regular file still counts as a stream.
    return S_ISREG(st.st_mode) && output != "-" ? OutputKind::kFile : OutputKind::kStream;
}

std::string OutputIsInputMessage(const std::string& input, const std::string& output) {
    const std::string in = input == "-" ? "standard input" : input;
    const std::string out = output == "-" ? "standard output" : output;
    return "zxhost: " + out + " is the input " + in + ": not overwritten (name another output)\n";
}

namespace {

// Sample aspect ratios of aspect_ratio_idc 1 to 16.
constexpr uint32_t kSar[16][2] = {{1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11},
                                  {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33},
                                  {160, 99}, {4, 3},   {3, 2},   {2, 1}};

// Leaves *width and *height alone when no ratio is stated, including idc 0 and 17 to 254, so
// callers must set both to 0 first. It sets both or neither, and never to 0.
void SampleAspectOf(const zx::SpsRecord& sps, uint64_t* width, uint64_t* height) {
    const zx::VuiParameters& v = sps.vui;
    if (!sps.vui_parameters_present_flag || !v.aspect_ratio_info_present_flag) return;
    if (v.aspect_ratio_idc >= 1 && v.aspect_ratio_idc <= 16) {
        *width = kSar[v.aspect_ratio_idc - 1][0];
        *height = kSar[v.aspect_ratio_idc - 1][1];
    } else if (v.aspect_ratio_idc == 255 && v.sar_width > 0 && v.sar_height > 0) {
        *width = static_cast<uint64_t>(v.sar_width);
        *height = static_cast<uint64_t>(v.sar_height);
    }
}

}  // namespace

uint32_t AspectRatioIdcOf(uint32_t sarWidth, uint32_t sarHeight) {
    if (sarWidth == 0 || sarHeight == 0) return 0;
    // Cross-multiplying compares ratios without reducing them: 32:22 against 16:11 gives 32 * 11 =
    // 22 * 16 = 352, so the result is 4. The products are 64-bit because two 32-bit sides could
    // overflow.
    for (uint32_t i = 0; i < 16; ++i)
        if (uint64_t{sarWidth} * kSar[i][1] == uint64_t{sarHeight} * kSar[i][0]) return i + 1;
    return 255;
}

bool SpsSampleAspect(const uint8_t* sps, uint32_t spsSize, uint32_t* width, uint32_t* height) {
    auto record = std::make_unique<zx::SpsRecord>();
    zx::BitReader r;
    zx::BitReaderInit(sps, spsSize, &r);
    uint64_t w = 0, h = 0;
    if (sps && spsSize && zx::ParseSps(&r, record.get()) == zx::Status::kOk)
        SampleAspectOf(*record, &w, &h);
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    // Testing the width alone is enough, since a stated ratio has both sides nonzero.
    return w != 0;
}

// An SPS that is absent or does not parse still yields a complete line from the defaults: 25:1,
// progressive, 0:0 for an unknown aspect and 420jpeg.
std::string Y4mStreamHeader(int32_t width, int32_t height, const uint8_t* sps, uint32_t spsSize) {
    uint64_t rateNum = 25, rateDen = 1, sarW = 0, sarH = 0;
    const char* interlace = "p";
    // The chroma siting: unstated without a VUI; a VUI without chroma location information
    // implies the left siting of 4:2:0 (type 0); full-range samples are marked as such.
    const char* chroma = "420jpeg";
    bool fullRange = false;
    auto record = std::make_unique<zx::SpsRecord>();
    zx::BitReader r;
    zx::BitReaderInit(sps, spsSize, &r);
    if (sps && spsSize && zx::ParseSps(&r, record.get()) == zx::Status::kOk) {
        const zx::VuiParameters& v = record->vui;
        if (!record->frame_mbs_only_flag) interlace = "t";
        if (record->vui_parameters_present_flag) {
            const int32_t siting =
                v.chroma_loc_info_present_flag ? v.chroma_sample_loc_type_top_field : 0;
            chroma = siting == 0 ? "420mpeg2" : siting == 2 ? "420paldv" : "420jpeg";
            fullRange = v.video_signal_type_present_flag && v.video_full_range_flag;
            // Replaces the siting name chosen just above, so a full-range stream of type 0 is
            // written as 420jpeg, not 420mpeg2.
            if (fullRange) chroma = "420jpeg";
        }
        if (v.timing_info_present_flag && v.num_units_in_tick && v.time_scale) {
            // Two ticks to a frame.
            rateNum = v.time_scale;
            // Widened before doubling so a large tick count cannot wrap. A time_scale of 60000
            // with 1001 units gives 60000:2002, which the gcd of 2 reduces to 30000:1001.
            rateDen = uint64_t{v.num_units_in_tick} * 2;
            const uint64_t g = std::gcd(rateNum, rateDen);
            rateNum /= g;
            rateDen /= g;
        }
        SampleAspectOf(*record, &sarW, &sarH);
    }
    return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
           std::to_string(rateNum) + ":" + std::to_string(rateDen) + " I" + interlace + " A" +
           std::to_string(sarW) + ":" + std::to_string(sarH) + " C" + chroma +
           // FFmpeg's tag of full-range samples, which the encoder's reader takes back.
           (fullRange ? " XCOLORRANGE=FULL" : "") + "\n";
}

}  // namespace zxhost
