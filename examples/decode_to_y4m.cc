// Decodes an H.264 Annex B file to a YUV4MPEG2 file through a decode session of zx264.h: the
// file is sent in pieces as it is read, and each picture written as soon as it is due.
//
//   usage: decode_to_y4m INPUT.264 OUTPUT.y4m
#include <zx264.h>

#include <cstdio>
#include <vector>

namespace {

// One picture as a y4m frame (the first also writes the stream header); false when a write
// fails.
bool WritePicture(FILE* out, const zx264::DecodedPicture& p, bool first) {
    if (first && std::fprintf(out, "YUV4MPEG2 W%d H%d F25:1 Ip A%u:%u C420jpeg\n", p.width,
                              p.height, p.sarWidth, p.sarHeight) < 0)
        return false;
    bool ok = std::fputs("FRAME\n", out) >= 0;
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? (p.width + 1) / 2 : p.width,
                  h = plane ? (p.height + 1) / 2 : p.height;
        for (int y = 0; y < h && ok; ++y)
            ok = std::fwrite(p.planes[plane] + y * p.strides[plane], 1, w, out) == size_t(w);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: decode_to_y4m INPUT.264 OUTPUT.y4m\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    FILE* out = in ? std::fopen(argv[2], "wb") : nullptr;
    zx264::DecodeSession* session = nullptr;
    if (!in || !out || zx264::DecodeSessionOpen(zx264::DecodeSettings{}, &session) != 0) {
        std::fprintf(stderr, "decode_to_y4m: cannot open %s\n", in ? argv[2] : argv[1]);
        return 1;
    }
    std::vector<uint8_t> chunk(1 << 16);
    uint64_t pictures = 0;
    bool ok = true, more = true;
    while (ok && more) {
        const size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
        if (n > 0) zx264::DecodeSessionSend(session, chunk.data(), n);
        more = n == chunk.size();
        if (!more) zx264::DecodeSessionFlush(session);
        zx264::DecodedPicture p;
        while (ok && zx264::DecodeSessionReceive(session, &p))
            ok = WritePicture(out, p, pictures++ == 0);
    }
    const zx264::DecodeCounts counts = zx264::DecodeSessionCounts(session);
    if (counts.failedAccessUnits)
        std::fprintf(stderr, "decode_to_y4m: %llu access units failed, the first: %s\n",
                     static_cast<unsigned long long>(counts.failedAccessUnits),
                     counts.firstFailureText.c_str());
    zx264::DecodeSessionClose(session);
    std::fclose(in);
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "decode_to_y4m: cannot write %s\n", argv[2]);
        return 1;
    }
    std::fprintf(stderr, "decode_to_y4m: %llu pictures\n",
                 static_cast<unsigned long long>(pictures));
    return pictures > 0 ? 0 : 3;
}
