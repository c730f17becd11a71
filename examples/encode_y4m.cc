// Encodes a YUV4MPEG2 file (progressive 8-bit 4:2:0) to an H.264 Annex B file through an encode
// session of zx264.h: each frame is sent as it is read, and each access unit written as soon as
// the session gives it.
//
//   usage: encode_y4m INPUT.y4m OUTPUT.264 [BITRATE_KBPS]
//
// Without a bit rate the encoder codes at its default QP.
#include <zx264.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: encode_y4m INPUT.y4m OUTPUT.264 [BITRATE_KBPS]\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    char line[512];
    zx264::EncodeSettings settings;
    // Each test guards the next, so a missing file or a wrong signature leaves ok false and the
    // tag loop below never runs. Tags start at line + 10, just past the ten characters of the
    // signature.
    bool ok = in && std::fgets(line, sizeof line, in) && std::strncmp(line, "YUV4MPEG2 ", 10) == 0;
    for (char* t = ok ? std::strtok(line + 10, " \n") : nullptr; t;
         t = std::strtok(nullptr, " \n")) {
        if (t[0] == 'W') settings.width = std::atoi(t + 1);
        if (t[0] == 'H') settings.height = std::atoi(t + 1);
        if (t[0] == 'F') std::sscanf(t + 1, "%u:%u", &settings.fpsNum, &settings.fpsDen);
        if (t[0] == 'A') std::sscanf(t + 1, "%u:%u", &settings.sarWidth, &settings.sarHeight);
        if (t[0] == 'I' && t[1] != 'p') ok = false;
        // C420jpeg passes, C422 fails the prefix test, and C420p10 fails because it contains p1,
        // which marks the deeper sample formats.
        if (t[0] == 'C' && (std::strncmp(t + 1, "420", 3) != 0 || std::strstr(t, "p1"))) ok = false;
    }
    // Kilobits become bits per second, and fractions are kept: 1500.5 gives 1500500.
    if (argc == 4) settings.bitrate = static_cast<int64_t>(std::atof(argv[3]) * 1000);
    zx264::EncodeSession* session = nullptr;
    std::string why;
    // A rejected header short-circuits before the open, so why stays empty and the message ends
    // without a reason.
    if (!ok || zx264::EncodeSessionOpen(settings, &session, &why) != 0) {
        std::fprintf(stderr, "%s: not a progressive 8-bit 4:2:0 y4m file we encode%s%s\n", argv[1],
                     why.empty() ? "" : ": ", why.c_str());
        return 1;
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    const size_t luma = size_t(settings.width) * settings.height;
    // One buffer holds the three planes back to back. For 1920x1080 luma is 2073600 bytes, the
    // chroma planes start at 2073600 and 2592000, and the frame takes 3110400.
    std::vector<uint8_t> frame(luma * 3 / 2);
    zx264::EncodePicture picture;
    picture.planes[0] = frame.data();
    picture.planes[1] = frame.data() + luma;
    picture.planes[2] = frame.data() + luma + luma / 4;
    picture.strides[0] = settings.width;
    picture.strides[1] = picture.strides[2] = settings.width / 2;
    int32_t status = 0;
    int pictures = 0;
    bool more = true;
    while (status == 0 && ok) {
        // A missing FRAME line or a short read ends the input, so a truncated last frame is not
        // sent.
        more = more && std::fgets(line, sizeof line, in) && std::strncmp(line, "FRAME", 5) == 0 &&
               std::fread(frame.data(), 1, frame.size(), in) == frame.size();
        status =
            more ? zx264::EncodeSessionSend(session, picture) : zx264::EncodeSessionFlush(session);
        zx264::EncodedUnit unit;
        // Units are drained after the flush as well as after each send; the exit test comes below
        // this loop so that the flushed units are still written.
        while (ok && zx264::EncodeSessionReceive(session, &unit)) {
            ok = std::fwrite(unit.data, 1, unit.size, out) == unit.size;
            pictures += unit.picture;
        }
        if (!more) break;
    }
    zx264::EncodeSessionClose(session);
    std::fclose(in);
    if (status != 0) std::fprintf(stderr, "encode_y4m: %s\n", zx264::StatusText(status).c_str());
    if (std::fclose(out) != 0 || !ok)
        std::fprintf(stderr, "encode_y4m: cannot write %s\n", argv[2]);
    std::fprintf(stderr, "encode_y4m: %d pictures\n", pictures);
    return status != 0 || !ok ? 1 : pictures > 0 ? 0 : 3;
}
