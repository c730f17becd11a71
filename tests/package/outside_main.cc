// A program on <zx264.h> alone, as an outside project writes one: prints the version of the
// header, of the library linked and (built with CMake) of the package found, and the helper the
// library starts by default (and the C++ standard it was compiled as), then decodes INPUT out of
// process and prints what came of it.
//   usage: outside INPUT
#include <zx264.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
#ifndef ZX264_PACKAGE_VERSION
#define ZX264_PACKAGE_VERSION ZX264_VERSION
#endif
    std::printf("version %d.%d.%d %s %s %s %s\n", ZX264_VERSION_MAJOR, ZX264_VERSION_MINOR,
                ZX264_VERSION_PATCH, ZX264_VERSION, zx264::Version(), ZX264_PACKAGE_VERSION,
                zx264::VersionNumber() == ZX264_VERSION_NUMBER ? "same" : "differs");
    std::printf("c++ %ld\n", static_cast<long>(__cplusplus));
    std::printf("helper %s\n", zx264::DecodeHelperPath());
    zx264::DecodeSettings settings;
    settings.outOfProcess = true;
    settings.form = zx264::PictureForm::kNone;
    zx264::DecodeSession* s = nullptr;
    if (const int32_t st = zx264::DecodeSessionOpen(settings, &s); st != 0) {
        std::printf("open %s\n", zx264::StatusText(st).c_str());
        return 1;
    }
    FILE* in = std::fopen(argv[1], "rb");
    if (!in) return 1;
    std::vector<uint8_t> chunk(1 << 16);
    size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0)
        zx264::DecodeSessionSend(s, chunk.data(), n);
    std::fclose(in);
    zx264::DecodeSessionFlush(s);
    zx264::DecodedPicture p;
    while (zx264::DecodeSessionReceive(s, &p)) {
    }
    const zx264::DecodeCounts c = zx264::DecodeSessionCounts(s);
    zx264::DecodeSessionClose(s);
    std::printf("pictures %llu failed %llu%s%s\n", static_cast<unsigned long long>(c.pictures),
                static_cast<unsigned long long>(c.failedAccessUnits),
                c.fatalText.empty() ? "" : " fatal: ", c.fatalText.c_str());
    return c.pictures > 0 && c.fatalText.empty() ? 0 : 3;
}
