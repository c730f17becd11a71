// zxhost: the command-line stand-in for the host media framework.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/zxhost_decode.h"

namespace {

void PrintHelp(FILE* f) {
    std::fputs(
        "usage: zxhost decode INPUT [-o OUTPUT] [--threads N] [--plain-kernels] [--md5]\n"
        "  INPUT            H.264 Annex B byte stream\n"
        "  -o OUTPUT        write the pictures in display order as raw '2vuy' frames\n"
        "                   (visible size; '-' for standard output)\n"
        "  --threads N      slice threads (0: one per active processor)\n"
        "  --plain-kernels  use the plain kernels instead of the SSE2 ones\n"
        "  --md5            print 'INDEX MD5' per picture (planar 4:2:0, cropped)\n"
        "  --help           this text\n",
        f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintHelp(stdout);
        return 0;
    }
    if (argc < 2 || std::strcmp(argv[1], "decode") != 0) {
        PrintHelp(stderr);
        return 2;
    }
    zxhost::DecodeOptions opt;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            PrintHelp(stdout);
            return 0;
        } else if (a == "-o" && i + 1 < argc) {
            opt.output = argv[++i];
        } else if (a == "--threads" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (!end || *end || n < 0 || n > 64) {
                std::fprintf(stderr, "zxhost: bad thread count '%s'\n", argv[i]);
                return 2;
            }
            opt.threads = static_cast<int32_t>(n);
        } else if (a == "--plain-kernels") {
            opt.plainKernels = true;
        } else if (a == "--md5") {
            opt.md5 = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "zxhost: unknown option '%s'\n", a.c_str());
            PrintHelp(stderr);
            return 2;
        } else if (opt.input.empty()) {
            opt.input = a;
        } else {
            std::fprintf(stderr, "zxhost: unexpected argument '%s'\n", a.c_str());
            return 2;
        }
    }
    if (opt.input.empty()) {
        PrintHelp(stderr);
        return 2;
    }
    return zxhost::RunDecode(opt);
}
