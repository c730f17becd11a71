/*
 * Drives the command-line encoder tests through child processes and compares what they leave
 * behind. Shell is the base: the FFmpeg and `zxhost` helpers build a command line, run it and
 * parse its captured text or read the file it wrote. Pictures are compared in two ways, sample by
 * sample on I420 data, which can name the first wrong macroblock, and by one MD5 per picture
 * against our decoder's output. The Expect functions report through GoogleTest, while the other
 * helpers return values and leave the judgement to the caller.
 */
#include "tests/support/encode_e2e.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/zx264/picture_md5.h"

namespace zx::test {

// A *status of -1 means the shell could not be started or did not exit normally, for example
// because of a signal; otherwise it is the command's exit code.
std::string Shell(const std::string& command, int* status) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return "";
    }
    std::string out;
    char buf[4096];
    // The pipe is read to its end before pclose, which waits for the child; a child blocked on a
    // full pipe would never finish.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// A file that cannot be opened reads as empty, so a missing output shows up as a size mismatch in
// the comparison that follows.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

bool HaveFfmpeg() {
    int status = 0;
    (void)Shell("ffmpeg -version > /dev/null 2>&1", &status);
    return status == 0;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Expects even, non-zero dimensions, since the picture size divides and each chroma plane is a
// quarter of the luma plane. `got` is reported as FFmpeg's side and `want` as the encoder's.
std::string FirstI420Mismatch(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                              uint32_t width, uint32_t height) {
    const size_t lumaBytes = size_t{width} * height;
    const size_t frame = lumaBytes * 3 / 2;
    if (got.size() != want.size()) {
        return "FFmpeg gave " + std::to_string(got.size() / frame) + " pictures, the encoder " +
               std::to_string(want.size() / frame);
    }
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] == want[i]) continue;
        // Example for 32x16 pictures (512 luma bytes, 768 per frame): byte 1443 is offset 675 of
        // frame 1. That is past 512 + 128, so Cr, with p = 163 % 128 = 35 and a plane width of 16:
        // sample (3, 2), macroblock (0, 0).
        const size_t f = i / frame, o = i % frame;
        const char* plane = "Y";
        size_t w = width, p = o, mbSize = 16;
        if (o >= lumaBytes) {
            const size_t chroma = lumaBytes / 4;
            plane = o < lumaBytes + chroma ? "Cb" : "Cr";
            p = (o - lumaBytes) % chroma;
            w = width / 2;
            mbSize = 8;
        }
        const size_t x = p % w, y = p / w;
        std::ostringstream s;
        s << "frame " << f << ", plane " << plane << ", macroblock (" << x / mbSize << ", "
          << y / mbSize << "), sample (" << x << ", " << y << "): FFmpeg " << int{got[i]}
          << ", encoder " << int{want[i]};
        return s.str();
    }
    return "";
}

std::vector<std::string> I420Md5s(const std::vector<uint8_t>& yuv, uint32_t width,
                                  uint32_t height) {
    const size_t frame = size_t{width} * height * 3 / 2;
    std::vector<std::string> md5s;
    // Only whole pictures are hashed; a shorter tail adds no entry.
    for (size_t off = 0; off + frame <= yuv.size(); off += frame) {
        zxhost::Md5 m;
        zxhost::Md5Init(&m);
        zxhost::Md5Update(&m, yuv.data() + off, frame);
        md5s.push_back(zxhost::Md5Final(&m));
    }
    return md5s;
}

// Reads pairs of words, a picture index and its MD5, and drops the index; reading stops at the
// first incomplete pair.
std::vector<std::string> DecoderMd5Column(const std::string& text) {
    std::vector<std::string> md5s;
    std::istringstream in(text);
    for (std::string index, md5; in >> index >> md5;) md5s.push_back(md5);
    return md5s;
}

int FfmpegToI420(const std::string& stream, const std::string& flags, const std::string& out,
                 const std::string& errors) {
    int status = 0;
    // -nostdin: FFmpeg would otherwise read commands from the input it inherits.
    (void)Shell("ffmpeg -nostdin -v error " + flags + " -i " + stream +
                    " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p - > " + out + " 2> " +
                    errors,
                &status);
    return status;
}

// Holds FFmpeg, the encoder's reconstruction and our decoder to the same pictures. A failed check
// does not stop the later ones, so one run shows which side disagrees.
void ExpectStreamEqualsRecon(const std::string& zxhost, const std::string& base,
                             const std::string& stream, const std::vector<uint8_t>& reconYuv,
                             uint32_t width, uint32_t height) {
    int status = 0;
    const std::string decoded = base + ".ffmpeg.yuv", errors = base + ".ffmpeg.err";
    // These flags make FFmpeg stop with an error on damage that it would otherwise conceal; its
    // messages are attached to the failure.
    EXPECT_EQ(FfmpegToI420(stream, "-xerror -err_detect explode", decoded, errors), 0)
        << ReadText(errors);
    // The raw muxer's remark on the repeated time stamps FFmpeg gives the two fields of a
    // field-coded B frame is no decoding error.
    std::istringstream lines(ReadText(errors));
    // Whatever FFmpeg still says apart from that one remark fails the test, even when its exit
    // status was 0.
    std::string remarks;
    for (std::string line; std::getline(lines, line);)
        if (line.find("non monotonically increasing dts to muxer") == std::string::npos)
            remarks += line + "\n";
    EXPECT_EQ(remarks, "");
    EXPECT_EQ(FirstI420Mismatch(ReadFile(decoded), reconYuv, width, height), "");
    const std::string ours = Shell(zxhost + " decode " + stream + " --md5 2> /dev/null", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(DecoderMd5Column(ours), I420Md5s(reconYuv, width, height));
}

bool FindX264Reference(const std::string& kind, const std::string& source, int32_t qp,
                       uint32_t frames, X264Reference* out) {
    std::ifstream in(std::string(ZX_SOURCE_DIR) + "/tests/encoder/x264_reference.tsv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string k, src;
        int32_t q = 0;
        uint32_t n = 0;
        X264Reference r;
        // Rows that do not parse, blank lines included, are skipped. Fields are split at white
        // space, so a kind or source name cannot contain any.
        if (!(row >> k >> src >> q >> n >> r.psnr >> r.bytes)) continue;
        if (k == kind && src == source && q == qp && n == frames) {
            *out = r;
            return true;
        }
    }
    // *out is left untouched when no row matches.
    return false;
}

// The psnr filter prints its result as an info message on standard error, hence the info log level
// and the 2>&1.
double StreamPsnrY(const std::string& stream, const std::string& source, uint32_t frames) {
    int status = 0;
    // Pictures are paired by their index: the time stamps FFmpeg gives a raw stream of field
    // pairs would pair some of them with the wrong source picture.
    const std::string out = Shell(
        "ffmpeg -nostdin -v info -i " + stream + " -i " + source +
            " -lavfi '[0:v]setpts=N/(25*TB)[a];[1:v]setpts=N/(25*TB)[b];[a][b]psnr' -frames:v " +
            std::to_string(frames) + " -f null - 2>&1",
        &status);
    // Takes the last match, the summary at the end of the log; the 7 added below is the length of
    // "PSNR y:". Identical pictures print "inf", which strtod reads as infinity.
    const size_t at = out.rfind("PSNR y:");
    if (status != 0 || at == std::string::npos) return -1.0;
    return std::strtod(out.c_str() + at + 7, nullptr);
}

// Stream-copies through the trace_headers filter, so FFmpeg parses the headers without decoding
// pictures.
std::vector<int64_t> TracedValues(const std::string& stream, const std::string& element) {
    int status = 0;
    const std::string out = Shell(
        "ffmpeg -nostdin -v info -i " + stream + " -c copy -bsf:v trace_headers -f null - 2>&1",
        &status);
    std::vector<int64_t> values;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // "[trace_headers @ 0x...] 26          constrained_intra_pred_flag       1 = 1"
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string t; words >> t;) w.push_back(t);
        // In the sample line above the words are "[trace_headers", "@", "0x...]", "26", the name
        // at index 4, the bits, "=" and the value. Requiring "=" just before the last word leaves
        // out titles and other log lines.
        if (w.size() < 7 || w[4] != element || w[w.size() - 2] != "=") continue;
        values.push_back(std::strtoll(w.back().c_str(), nullptr, 10));
    }
    return values;
}

void ExpectEveryRoadShows(const std::string& zxhost, const std::string& stream,
                          const std::vector<uint8_t>& want, uint32_t width, uint32_t height,
                          bool multiPicture) {
    std::vector<std::string> roads = {"", "--road pipeline --threads 1", "--road slices",
                                      "--plain-kernels", "--plain-kernels --road slices"};
    // These two roads run only when the caller asks for them.
    if (multiPicture) roads.insert(roads.end(), {"--road mpt", "--road mpt-general"});
    const std::vector<std::string> md5s = I420Md5s(want, width, height);
    for (const std::string& road : roads) {
        // Names the road in every failure below, since all of them share the same checks.
        SCOPED_TRACE("zxhost decode " + road);
        int status = 0;
        const std::vector<std::string> got = DecoderMd5Column(
            Shell(zxhost + " decode " + stream + " --md5 " + road + " 2> /dev/null", &status));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(got.size(), md5s.size()) << "pictures";
        // The count is checked separately above, so this compares just the common part, and it
        // reports only the first differing picture of a road.
        for (size_t i = 0; i < got.size() && i < md5s.size(); ++i) {
            if (got[i] != md5s[i]) {
                ADD_FAILURE() << "picture " << i << " differs";
                break;
            }
        }
    }
}

// Walks the trace as a small state machine: a "Slice Header" title opens a new entry, element
// lines fill the latest one, and another unit's title closes it.
std::vector<TracedSlice> TracedSlices(const std::string& stream) {
    int status = 0;
    const std::string out = Shell(
        "ffmpeg -nostdin -v info -i " + stream + " -c copy -bsf:v trace_headers -f null - 2>&1",
        &status);
    std::vector<TracedSlice> slices;
    bool inSlice = false;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.find("] Slice Header") != std::string::npos) {
            slices.emplace_back();
            inSlice = true;
            continue;
        }
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string t; words >> t;) w.push_back(t);
        // Any other unit's title ("] Sequence Parameter Set", "] Packet: ...") ends the slice.
        if (w.size() < 7 || w[w.size() - 2] != "=") {
            // An element line has its bit position as the fourth word, a title has text there. So
            // "[trace_headers @ 0x...] Sequence Parameter Set" ends the slice, while an element
            // line of another shape is just passed over.
            if (w.size() >= 4 && !std::isdigit(static_cast<unsigned char>(w[3][0])))
                inSlice = false;
            continue;
        }
        // Elements of parameter sets and other units are ignored; this also keeps slices.back()
        // from being called before the first slice.
        if (!inSlice) continue;
        const int64_t v = std::strtoll(w.back().c_str(), nullptr, 10);
        TracedSlice& s = slices.back();
        if (w[4] == "nal_ref_idc") s.nalRefIdc = v;
        if (w[4] == "slice_type") s.sliceType = v;
        if (w[4] == "frame_num") s.frameNum = v;
        if (w[4] == "pic_order_cnt_lsb") s.pocLsb = v;
        if (w[4] == "field_pic_flag") s.fieldPic = v;
        if (w[4] == "bottom_field_flag") s.bottomField = v;
    }
    return slices;
}

void RemoveFilesOf(const std::string& base) {
    const std::filesystem::path b(base);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(b.parent_path(), ec)) {
        // The dot is part of the prefix, so removing "run1" spares "run10.yuv". The error_code
        // overloads make a missing directory or a failed removal silent instead of throwing.
        if (e.path().filename().string().rfind(b.filename().string() + ".", 0) == 0)
            std::filesystem::remove(e.path(), ec);
    }
}

}  // namespace zx::test
