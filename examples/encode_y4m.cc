// Encodes a YUV4MPEG2 file (progressive 8-bit 4:2:0) to an H.264 Annex B file through the
// compressor component, driven as a host media framework drives it: a compression session with
// its options, PrepareToCompressFrames, one source frame per pixel buffer to EncodeFrame, then
// CompleteFrame for every frame; the session's callback receives the encoded frames (NAL units
// behind 4-byte lengths), and the image description the 'avcC' with the parameter sets.
//
//   usage: encode_y4m INPUT.y4m OUTPUT.264 [BITRATE_KBPS]
//
// Without a bit rate the compressor's default preset codes at its default quality.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "encoder/component/compressor.h"
#include "host/component.h"
#include "host/compression.h"
#include "host/image_description.h"
#include "host/pixel_buffer.h"
#include "host/plist.h"

namespace host = zx::host;

namespace {

// The host side: writes each encoded frame as Annex B (the parameter sets of the description's
// 'avcC' first) and lets go of each source frame the compressor is done with.
struct Session {
    FILE* out = nullptr;
    host::Handle desc = nullptr;
    bool wroteParameterSets = false;
    bool failed = false;
    int frames = 0;
    std::map<host::HostRef, host::HostRef> buffers;  // source frame -> its pixel buffer

    void Put(const uint8_t* d, size_t n) {
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        if (std::fwrite(kStart, 1, 4, out) != 4 || std::fwrite(d, 1, n, out) != n) failed = true;
    }
    void PutParameterSets() {
        host::Handle ext = nullptr;
        if (host::ZXGetImageDescriptionExtension(desc, &ext, host::FourCC("avcC"), 1) != 0) return;
        const uint8_t* r = *ext;
        const uint32_t size = host::XDMemGetHandleSize(ext);
        // version, profile, compatibility, level, length size, SPS count, SPS length, SPS, PPS
        // count, PPS length, PPS
        if (size >= 11) {
            const uint32_t s = uint32_t{r[6]} << 8 | r[7];
            if (11 + s <= size) {
                const uint32_t p = uint32_t{r[9 + s]} << 8 | r[10 + s];
                if (11 + s + p <= size) {
                    Put(r + 8, s);
                    Put(r + 11 + s, p);
                    wroteParameterSets = true;
                }
            }
        }
        host::XDMemDisposeHandle(ext);
    }
    void Release(host::HostRef frame) {
        auto it = buffers.find(frame);
        if (it == buffers.end()) return;
        host::YJPixelBufferRelease(it->second);
        host::ZXCompressorSourceFrameRelease(frame);
        buffers.erase(it);
    }
    static host::HostStatus Emit(void* user, host::HostRef encoded, host::HostRef source) {
        auto* s = static_cast<Session*>(user);
        if (!s->wroteParameterSets) s->PutParameterSets();
        const uint8_t* d = host::ZXEncodedFrameGetDataPtr(encoded);
        const uint32_t n = host::ZXEncodedFrameGetDataSize(encoded);
        for (uint32_t at = 0; at + 4 <= n;) {
            const uint32_t len = uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 |
                                 uint32_t{d[at + 2]} << 8 | d[at + 3];
            if (len > n - at - 4) {
                s->failed = true;
                break;
            }
            s->Put(d + at + 4, len);
            at += 4 + len;
        }
        ++s->frames;
        s->Release(source);
        return 0;
    }
    static void Drop(void* user, host::HostRef source) {
        static_cast<Session*>(user)->Release(source);
    }
};

// The y4m stream header's size and frame rate; false for anything but 8-bit 4:2:0.
bool ReadHeader(FILE* in, int* w, int* h, int* rateNum, int* rateDen) {
    char line[512];
    if (!std::fgets(line, sizeof line, in) || std::strncmp(line, "YUV4MPEG2 ", 10) != 0)
        return false;
    *w = *h = 0;
    *rateNum = 25;
    *rateDen = 1;
    for (char* t = std::strtok(line + 10, " \n"); t; t = std::strtok(nullptr, " \n")) {
        if (t[0] == 'W') *w = std::atoi(t + 1);
        if (t[0] == 'H') *h = std::atoi(t + 1);
        if (t[0] == 'F') std::sscanf(t + 1, "%d:%d", rateNum, rateDen);
        if (t[0] == 'C' && std::strncmp(t + 1, "420", 3) != 0) return false;
        if (t[0] == 'C' && std::strstr(t, "p1")) return false;
    }
    return *w > 0 && *h > 0 && *w % 2 == 0 && *h % 2 == 0 && *rateNum > 0 && *rateDen > 0;
}

// A planar 4:2:0 frame into the compressor's packed 4:2:2 '2vuy' buffer (Cb Y0 Cr Y1, each
// chroma row on two lines), the extended pixels right and below repeating the edge.
void Pack(const uint8_t* planar, int w, int h, host::HostRef buffer) {
    uint8_t* base = host::YJPixelBufferGetBaseAddress(buffer);
    const uint32_t rowBytes = host::YJPixelBufferGetBytesPerRow(buffer);
    const int aw = (w + 15) / 16 * 16, ah = (h + 15) / 16 * 16;
    const uint8_t* cb = planar + w * h;
    const uint8_t* cr = cb + (w / 2) * (h / 2);
    for (int y = 0; y < ah; ++y) {
        const int sy = y < h ? y : h - 1;
        uint8_t* d = base + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < aw; x += 2) {
            const int sx = x < w ? x : w - 2;
            const int c = (sy / 2) * (w / 2) + sx / 2;
            d[2 * x] = cb[c];
            d[2 * x + 1] = planar[sy * w + sx];
            d[2 * x + 2] = cr[c];
            d[2 * x + 3] = planar[sy * w + sx + 1];
        }
    }
}

uint32_t Code(const char* id) {
    return uint32_t{static_cast<uint8_t>(id[0])} << 24 | uint32_t{static_cast<uint8_t>(id[1])} << 16 |
           uint32_t{static_cast<uint8_t>(id[2])} << 8 | static_cast<uint8_t>(id[3]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: encode_y4m INPUT.y4m OUTPUT.264 [BITRATE_KBPS]\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    int w = 0, h = 0, rateNum = 25, rateDen = 1;
    if (!in || !ReadHeader(in, &w, &h, &rateNum, &rateDen)) {
        std::fprintf(stderr, "%s: not a progressive 8-bit 4:2:0 y4m file\n", argv[1]);
        return 1;
    }
    Session session;
    session.out = std::fopen(argv[2], "wb");
    if (!session.out) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }

    // The component instance, its session and the session's options.
    const host::HostRef self = host::ZXNewComponentInstance(
        {host::kImageCompressorType, host::FourCC("avc1"), host::FourCC("zorv"), 0, 0});
    int status = zx::JVTCompOpen(nullptr, self) == 0 ? 0 : 1;
    auto* c = static_cast<zx::CompressorInstance*>(host::ZXGetComponentInstanceStorage(self));
    const host::ZXCompressionSessionCallbacks callbacks{&session, Session::Emit, Session::Drop};
    host::HostRef hostSession = 0, options = 0;
    (void)host::ZXCompressionSessionCreate(&callbacks, &hostSession);
    (void)host::ZXCompressionSessionOptionsCreate(&options);
    const host::Fixed rate = host::HRX2Fix(static_cast<double>(rateNum) / rateDen);
    (void)host::ZXCompressionSessionOptionsSetProperty(options, host::kSessionOptionsClass,
                                                       Code("fran"), 4, &rate);
    if (argc == 4) {
        const uint32_t bytesPerSecond = static_cast<uint32_t>(std::atof(argv[3]) * 1000 / 8);
        (void)host::ZXCompressionSessionOptionsSetProperty(options, host::kSessionOptionsClass,
                                                           Code("aver"), 4, &bytesPerSecond);
    }
    session.desc = host::MakeImageDescription(host::FourCC("avc1"), static_cast<int16_t>(w),
                                              static_cast<int16_t>(h));
    host::WQRef attributes = nullptr;
    if (status == 0 && zx::JVTCompPrepareToCompressFrames(c, hostSession, options, session.desc,
                                                          nullptr, &attributes) != 0)
        status = 1;
    // The source pixel buffers the compressor asked for: '2vuy' with pixels beyond the
    // picture's right and bottom edges up to whole macroblocks.
    int32_t extRight = 0, extBottom = 0;
    host::WQNumberGetValue(
        host::WQDictionaryGetValue(attributes, host::kYJPixelBufferExtendedPixelsRightKey),
        host::WQNumberType::kSInt32, &extRight);
    host::WQNumberGetValue(
        host::WQDictionaryGetValue(attributes, host::kYJPixelBufferExtendedPixelsBottomKey),
        host::WQNumberType::kSInt32, &extBottom);

    std::vector<uint8_t> planar(static_cast<size_t>(w) * h * 3 / 2);
    std::vector<host::HostRef> sent;
    char line[256];
    for (int64_t n = 0; status == 0 && std::fgets(line, sizeof line, in) &&
                        std::strncmp(line, "FRAME", 5) == 0 &&
                        std::fread(planar.data(), 1, planar.size(), in) == planar.size();
         ++n) {
        host::HostRef buffer = 0, frame = 0;
        if (host::YJPixelBufferCreate(w, h, host::kPixelFormat2vuy, extRight, extBottom, &buffer) !=
            0) {
            status = 1;
            break;
        }
        Pack(planar.data(), w, h, buffer);
        (void)host::ZXCompressorSourceFrameCreate(buffer, n * rateDen, rateDen, rateNum, 0, &frame);
        session.buffers[frame] = buffer;
        if (zx::JVTCompEncodeFrame(c, frame) != 0) status = 1;
        sent.push_back(frame);
    }
    // The frames the compressor still holds come out now.
    for (host::HostRef frame : sent)
        if (status == 0 && zx::JVTCompCompleteFrame(c, frame) != 0) status = 1;
    if (session.failed) status = 1;
    std::fprintf(stderr, "encode_y4m: %d frames\n", session.frames);

    (void)zx::JVTCompClose(c);
    for (auto& [frame, buffer] : session.buffers) {
        host::YJPixelBufferRelease(buffer);
        host::ZXCompressorSourceFrameRelease(frame);
    }
    host::WQRelease(attributes);
    host::XDMemDisposeHandle(session.desc);
    host::ZXCompressionSessionOptionsRelease(options);
    host::ZXCompressionSessionRelease(hostSession);
    host::ZXCloseComponent(self);
    std::fclose(in);
    if (std::fclose(session.out) != 0) status = 1;
    return status != 0 ? status : session.frames > 0 ? 0 : 3;
}
