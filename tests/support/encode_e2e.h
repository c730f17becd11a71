// Helpers of the encoder's end-to-end tests: `zxhost encode` and FFmpeg as child processes,
// the comparison of their pictures with the encoder's reconstruction, PSNR and the checked-in
// x264 reference, for sources of any size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zx::test {

// Under the sanitizers the encoder codes a few pictures a second: end-to-end tables keep their
// heavy cases to the optimised builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// Runs a shell command; its standard output, and its exit status in *status.
std::string Shell(const std::string& command, int* status);
std::vector<uint8_t> ReadFile(const std::string& path);
std::string ReadText(const std::string& path);
bool HaveFfmpeg();
std::string Quoted(const std::string& s);

// Frame, plane, macroblock and values of the first difference of two I420 sequences of
// width x height pictures; "" when they are equal.
std::string FirstI420Mismatch(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                              uint32_t width, uint32_t height);
std::vector<std::string> I420Md5s(const std::vector<uint8_t>& yuv, uint32_t width, uint32_t height);
// The MD5 column of `zxhost decode --md5`.
std::vector<std::string> DecoderMd5Column(const std::string& text);

// FFmpeg's pictures of the stream as I420 into `out` (its messages into `errors`), with the
// decoder flags given; FFmpeg's exit status.
int FfmpegToI420(const std::string& stream, const std::string& flags, const std::string& out,
                 const std::string& errors);

// FFmpeg's pictures of the stream equal the reconstruction (I420, width x height), and so do
// the MD5s of `zxhost decode --md5` (zxhost at `zxhost`). Files made: base + ".ffmpeg.*".
void ExpectStreamEqualsRecon(const std::string& zxhost, const std::string& base,
                             const std::string& stream, const std::vector<uint8_t>& reconYuv,
                             uint32_t width, uint32_t height);

struct X264Reference {
    double psnr = 0;
    uint64_t bytes = 0;
};
// The row of tests/encoder/x264_reference.tsv for kind, source, QP and frame count.
bool FindX264Reference(const std::string& kind, const std::string& source, int32_t qp,
                       uint32_t frames, X264Reference* out);
// PSNR-Y of the stream's first `frames` pictures against the y4m source (FFmpeg's psnr
// filter); -1 when FFmpeg reports none.
double StreamPsnrY(const std::string& stream, const std::string& source, uint32_t frames);

// Our decoder's pictures (`zxhost decode --md5` with zxhost at `zxhost`) equal `want` (I420,
// width x height) on every road: the default, the row pipeline, the slice decoders, the plain
// kernels on both, and with `multiPicture` the two multi-picture roads.
void ExpectEveryRoadShows(const std::string& zxhost, const std::string& stream,
                          const std::vector<uint8_t>& want, uint32_t width, uint32_t height,
                          bool multiPicture);

// The values of one syntax element in FFmpeg's trace of the stream's headers, in stream order.
std::vector<int64_t> TracedValues(const std::string& stream, const std::string& element);

// The slice headers of FFmpeg's trace, in stream order: a few of their elements (-1 when
// absent; the two field flags 0).
struct TracedSlice {
    int64_t nalRefIdc = -1, sliceType = -1, frameNum = -1, pocLsb = -1;
    int64_t fieldPic = 0, bottomField = 0;
};
std::vector<TracedSlice> TracedSlices(const std::string& stream);

// Removes every file whose name starts with base + ".".
void RemoveFilesOf(const std::string& base);

}  // namespace zx::test
