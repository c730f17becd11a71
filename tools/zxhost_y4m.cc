/*
 * Turns a y4m stream or headerless I420 into whole frames of one fixed size. OpenY4m comes first:
 * it fills the Y4mInput with the stream, the header, the frame size and, for a regular file, the
 * position of the first frame. NextFrame then pulls frames through ReadY4mFrame until it returns
 * false. A raw size is rewritten as a header line, so both kinds of input pass the same checks in
 * ParseY4mHeader. SessionFrameCount needs only a FILE standing at a FRAME line, and puts it back
 * there.
 */
#include "tools/zxhost_y4m.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "tools/zxhost_decode.h"
#include "tools/zxhost_encode_run.h"

namespace zxhost {

namespace {

// Decimal text to 32 bits; *out is written only on success, so a caller's default survives a
// failure.
bool ParseUnsigned(const std::string& s, uint32_t* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(s.c_str(), &end, 10);
    // *end must be the terminator: "30" passes, "30fps" stops at 'f' and is refused.
    if (!end || *end || v > 0xFFFFFFFFul) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// The next frame after its FRAME line.
FrameRead ReadY4mFrame(Y4mInput* in, std::vector<uint8_t>* frame) {
    char line[256];
    if (!in->raw) {
        if (!std::fgets(line, sizeof line, in->f)) return FrameRead::kEnd;
        if (std::strncmp(line, "FRAME", 5) != 0) {
            // framesRead counts the frames before this one, so the message numbers frames from 0.
            in->problem = "frame " + std::to_string(in->framesRead) +
                          " has a damaged FRAME line: it and the rest of the file";
            return FrameRead::kBad;
        }
    }
    frame->resize(in->frameBytes);
    // Bytes taken while looking for a header are the first samples of a raw stream that could not
    // seek back. They go out first, and fread supplies only the remainder; once peeked is empty,
    // got starts at 0.
    size_t got = std::min(in->peeked.size(), in->frameBytes);
    std::memcpy(frame->data(), in->peeked.data(), got);
    in->peeked.erase(0, got);
    got += std::fread(frame->data() + got, 1, in->frameBytes - got, in->f);
    // Raw input has no frame marker, so its normal end shows only as a read of nothing at a frame
    // boundary. In y4m a FRAME line has already promised a picture, and 0 bytes after it is a cut
    // frame.
    if (in->raw && got == 0) return FrameRead::kEnd;
    if (got != in->frameBytes) {
        in->problem = "the last frame is cut short (" + std::to_string(got) + " of " +
                      std::to_string(in->frameBytes) + " bytes)";
        return FrameRead::kTruncated;
    }
    ++in->framesRead;
    return FrameRead::kFrame;
}

}  // namespace

int OpenY4m(const EncodeOptions& o, Y4mInput* in) {
    const std::string& path = o.input;
    in->name = path == "-" ? "standard input" : path;
    if (path == "-") {
        in->f = stdin;
    } else {
        in->f = std::fopen(path.c_str(), "rb");
        if (!in->f) return Fail(path + ": cannot open: " + std::strerror(errno));
        // Stays false for stdin, which the destructor must not close.
        in->owned = true;
    }
    struct stat st {};
    const bool haveStat = ::fstat(::fileno(in->f), &st) == 0;
    // Opening a directory for reading can succeed and fail only at the first read, so it is caught
    // here with a clear message.
    if (haveStat && S_ISDIR(st.st_mode))
        return Fail(in->name + ": cannot read: " + std::strerror(EISDIR));
    in->raw = o.inputWidth > 0;
    bool headerRead = false;
    if (in->raw) {
        // A y4m file given a raw size: its header says the size, and its FRAME lines are not
        // samples.
        constexpr char kMagic[] = "YUV4MPEG2 ";
        in->peeked.resize(sizeof kMagic - 1);
        // The second resize trims to what was read, so an input shorter than the 10-byte magic
        // keeps just its real bytes.
        in->peeked.resize(std::fread(in->peeked.data(), 1, in->peeked.size(), in->f));
        if (in->peeked == kMagic) {
            in->raw = false;
            char rest[1024];
            std::string line = in->peeked;
            // These bytes belong to the header line; left in peeked, they would be copied into the
            // first frame as samples.
            in->peeked.clear();
            if (std::fgets(rest, sizeof rest, in->f)) line += rest;
            if (!line.empty() && line.back() == '\n') line.pop_back();
            std::string error;
            if (!ParseY4mHeader(line, &in->header, &error)) return Fail(in->name + ": " + error);
            if (in->header.width != o.inputWidth || in->header.height != o.inputHeight)
                return Fail("--input-res " + std::to_string(o.inputWidth) + "x" +
                                std::to_string(o.inputHeight) + " refused: " + in->name +
                                " is y4m of " + std::to_string(in->header.width) + "x" +
                                std::to_string(in->header.height) +
                                " (a y4m input takes its size from its header)",
                            kExitUsage);
            headerRead = true;
        }
    }
    // Tested again because the block above clears raw when it finds a y4m header.
    if (in->raw) {
        // The size as a header would give it: the same checks.
        const std::string line =
            "YUV4MPEG2 W" + std::to_string(o.inputWidth) + " H" + std::to_string(o.inputHeight);
        std::string error;
        if (!ParseY4mHeader(line, &in->header, &error))
            return Fail("--input-res: " + error, kExitUsage);
        // The line was made up here and takes no bytes in the input.
        in->header.headerBytes = 0;
    } else if (!headerRead) {
        char headerLine[1024];
        if (!std::fgets(headerLine, sizeof headerLine, in->f))
            return Fail(in->name + ": not a y4m file (" +
                        (std::ferror(in->f) ? std::string(std::strerror(errno)) : "empty") + ")");
        std::string line = headerLine;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::string error;
        if (!ParseY4mHeader(line, &in->header, &error)) return Fail(in->name + ": " + error);
    }
    if (o.sarWidth > 0) {
        // --sar states the source's sample aspect ratio, over the y4m's.
        in->header.sarWidth = o.sarWidth;
        in->header.sarHeight = o.sarHeight;
    }
    if (o.fpsNum > 0) {
        in->header.rateNum = o.fpsNum;
        in->header.rateDen = o.fpsDen;
    }
    // One luma byte per pixel plus two quarter-size chroma planes: 1920x1080 gives 3110400. The
    // parser admits only even sizes, so the division is exact.
    in->frameBytes = size_t{in->header.width} * in->header.height * 3 / 2;
    // For a pipe this is skipped: dataStart stays -1, which makes Rewind fail, and the peeked
    // bytes wait for the first frame read.
    if (haveStat && S_ISREG(st.st_mode)) {
        // Raw bytes peeked at are read again from the start.
        if (in->raw && !in->peeked.empty() && std::fseek(in->f, 0, SEEK_SET) == 0)
            in->peeked.clear();
        in->dataStart = std::ftell(in->f);
        const auto bytes = static_cast<uint64_t>(st.st_size);
        // Each y4m frame is counted with 6 bytes for a bare "FRAME\n". The division rounds down,
        // so a cut last frame adds nothing; parameters on the FRAME lines make this an estimate
        // only.
        if (bytes > static_cast<uint64_t>(in->dataStart))
            in->frameEstimate = (bytes - static_cast<uint64_t>(in->dataStart)) /
                                (in->frameBytes + (in->raw ? 0 : 6));
    }
    return 0;
}

bool NextFrame(Y4mInput* in, std::vector<uint8_t>* frame, bool* warned, std::string* /*error*/) {
    switch (ReadY4mFrame(in, frame)) {
        case FrameRead::kFrame:
            return true;
        case FrameRead::kEnd:
            return false;
        case FrameRead::kTruncated:
        case FrameRead::kBad:
            // The flag belongs to the caller, so one kept across several passes over the input
            // limits the warning to the first.
            if (!*warned)
                std::fprintf(stderr, "zxhost: warning: %s: %s: not encoded\n", in->name.c_str(),
                             in->problem.c_str());
            *warned = true;
            return false;
    }
    return false;
}

uint64_t SessionFrameCount(FILE* f, size_t bytes, int32_t framesOption) {
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const long back = std::ftell(f);
    uint64_t frames = 0;
    char line[256];
    // Hops from one FRAME line to the next without reading samples; the end of the file or any
    // other line stops the count.
    while (std::fgets(line, sizeof line, f) && std::strncmp(line, "FRAME", 5) == 0) {
        const long data = std::ftell(f);
        // Seeking past the end of a file succeeds, so the size has to be compared to keep a cut
        // last frame out of the count.
        if (data < 0 || static_cast<uint64_t>(data) + bytes > static_cast<uint64_t>(st.st_size) ||
            std::fseek(f, static_cast<long>(bytes), SEEK_CUR) != 0)
            break;
        ++frames;
    }
    // Also clears the end-of-file state that the last fgets may have set, so frames can be read
    // from here.
    std::fseek(f, back, SEEK_SET);
    // With 300 complete frames, an option of 100 gives 100, 500 gives 300 and -1 gives 300.
    return framesOption >= 0 && frames > static_cast<uint64_t>(framesOption)
               ? static_cast<uint64_t>(framesOption)
               : frames;
}

bool ParseY4mHeader(const std::string& line, Y4mHeader* out, std::string* error) {
    std::istringstream in(line);
    std::string tag;
    if (!(in >> tag) || tag != "YUV4MPEG2") {
        *error = "not a y4m file";
        return false;
    }
    // Filled locally and copied out only at the end, so *out is unchanged when the header is
    // refused.
    Y4mHeader h;
    // The callers strip the newline; the 1 counts it again.
    h.headerBytes = line.size() + 1;
    // Extraction never yields an empty token, so t[0] exists and substr(1) is at worst empty. Tags
    // with no case below are ignored.
    for (std::string t; in >> t;) {
        const std::string v = t.substr(1);
        switch (t[0]) {
            case 'W':
                // An unreadable size becomes 0, which the size check after the loop refuses.
                if (!ParseUnsigned(v, &h.width)) h.width = 0;
                break;
            case 'H':
                if (!ParseUnsigned(v, &h.height)) h.height = 0;
                break;
            case 'F': {
                const size_t colon = v.find(':');
                // Zero terms are refused here, before the division below. F30000:1001 passes as
                // about 29.97.
                if (colon == std::string::npos || !ParseUnsigned(v.substr(0, colon), &h.rateNum) ||
                    !ParseUnsigned(v.substr(colon + 1), &h.rateDen) || h.rateNum == 0 ||
                    h.rateDen == 0) {
                    *error = "bad frame rate '" + t + "'";
                    return false;
                }
                // The encoder's frame rate word ("-21") takes 0.001 to 1000: both roads code
                // the rates it takes, and refuse the others.
                if (const double rate = static_cast<double>(h.rateNum) / h.rateDen;
                    rate < 0.001 || rate > 1000) {
                    *error = "frame rate " + v + " (" + std::to_string(rate) +
                             " frames/s) refused: the encoder takes 0.001 to 1000 frames/s";
                    return false;
                }
                break;
            }
            case 'A': {
                // The sample aspect ratio; an unreadable or unknown one (A0:0) states none.
                const size_t colon = v.find(':');
                if (colon == std::string::npos || !ParseUnsigned(v.substr(0, colon), &h.sarWidth) ||
                    !ParseUnsigned(v.substr(colon + 1), &h.sarHeight) || h.sarWidth == 0 ||
                    h.sarHeight == 0)
                    h.sarWidth = h.sarHeight = 0;
                break;
            }
            case 'X':
                if (v == "COLORRANGE=FULL") h.fullRange = true;
                break;
            case 'I':
                // "?" (unknown) is taken as progressive; other values, such as "t" or "b", are
                // refused.
                if (v != "p" && v != "?") {
                    *error = "interlaced y4m input is not supported";
                    return false;
                }
                break;
            case 'C':
                // C420jpeg and C420mpeg2 pass; C422 fails on the prefix and C420p10 on the depth.
                // A header without a C tag never gets here and is accepted.
                if (v.rfind("420", 0) != 0 || v.find("p10") != std::string::npos ||
                    v.find("p12") != std::string::npos || v.find("p16") != std::string::npos) {
                    *error = "only 8-bit 4:2:0 y4m input is supported (C" + v + ")";
                    return false;
                }
                break;
            default:
                break;
        }
    }
    // sar_width and sar_height are 16-bit: a larger ratio is reduced, or else not stated.
    if (const uint32_t g = std::gcd(h.sarWidth, h.sarHeight); g > 1) {
        h.sarWidth /= g;
        h.sarHeight /= g;
    }
    if (h.sarWidth > 65535 || h.sarHeight > 65535) h.sarWidth = h.sarHeight = 0;
    if (h.width == 0 || h.height == 0 || h.width > 8192 || h.height > 8192 || (h.width & 1) ||
        (h.height & 1)) {
        *error = "bad picture size " + std::to_string(h.width) + "x" + std::to_string(h.height);
        return false;
    }
    *out = h;
    return true;
}

// Without the separator the whole text is the first number and the second stays 1: "25" gives 25
// and 1, "30000/1001" gives both. A second separator fails as trailing text, and *a and *b are set
// only on success.
bool ParseRatio(const std::string& text, char separator, uint32_t* a, uint32_t* b) {
    const size_t at = text.find(separator);
    uint32_t x = 0, y = 1;
    if (!ParseUnsigned(text.substr(0, at), &x) ||
        (at != std::string::npos && !ParseUnsigned(text.substr(at + 1), &y)) || x == 0 || y == 0)
        return false;
    *a = x;
    *b = y;
    return true;
}

}  // namespace zxhost
