// zxhost: the command-line stand-in for the host media framework.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/zxhost_decode.h"
#include "tools/zxhost_encode.h"

namespace {

void PrintHelp(FILE* f) {
    std::fputs(
        "usage: zxhost decode INPUT [-o OUTPUT] [--threads N] [--road ROAD] [--plain-kernels]\n"
        "                    [--md5] [--fail-fast] [--fork]\n"
        "  INPUT            H.264 Annex B byte stream: a file, a pipe, or '-' for standard\n"
        "                   input; read and decoded as it arrives\n"
        "  -o OUTPUT        write the pictures in display order as raw '2vuy' frames\n"
        "                   (visible size; '-' for standard output)\n"
        "  --threads N      slice threads (0: one per active processor)\n"
        "  --road ROAD      how pictures are decoded:\n"
        "                   pipeline        one picture at a time (the default): a picture\n"
        "                                   of one slice (SSE2 kernels, no macroblock\n"
        "                                   pairs, weighted prediction in frames only) is\n"
        "                                   parsed and reconstructed row by row on two\n"
        "                                   threads, the others as on 'slices'\n"
        "                   slices          one picture at a time, its slices on the\n"
        "                                   --threads workers, no row pipeline\n"
        "                   mpt[:N]         N pictures in flight (1 to 16, default 4),\n"
        "                                   each on a thread of its own, waiting row by row\n"
        "                                   for the rows it predicts from; slices through\n"
        "                                   the macroblock loops\n"
        "                   mpt-general[:N] N pictures in flight, slices through the general\n"
        "                                   slice decoders; a picture starts once the\n"
        "                                   pictures it predicts from are complete (a\n"
        "                                   frame of macroblock pairs, on either road,\n"
        "                                   starts at once and waits row by row)\n"
        "  --plain-kernels  use the plain kernels instead of the SSE2 ones\n"
        "  --md5            print 'INDEX MD5' per picture (planar 4:2:0, cropped)\n"
        "  --fail-fast      stop at the first access unit or picture that fails\n"
        "  --fork           decode in a helper process, through the decompressor's\n"
        "                   out-of-process road (the helper uses every processor)\n"
        "  --help           this text\n"
        "Damaged access units are reported and skipped; the run ends with a summary on\n"
        "standard error: pictures written, and how many access units failed with the\n"
        "first one's status.\n"
        "Exit status: 0 pictures were decoded and written; 1 the input could not be read\n"
        "or the output could not be written; 2 bad command line; 3 nothing decoded (no\n"
        "parameter sets or no picture came out), or --fail-fast met a failure.\n"
        "usage: zxhost encode INPUT.y4m -o OUTPUT.264 [--params \"WORDS\"] [--qp N]\n"
        "         [--bframes N] [--refs N] [--cabac] [--keyint N] [--slices N] [--high]\n"
        "         [--threads N] [--frames N] [--recon REC.yuv] [--stats STATS.tsv]\n"
        "         [--passes [--pass-log PASSES.tsv]] [--plain-kernels]\n"
        "       zxhost encode INPUT.y4m -o OUTPUT.264 [--usage NAME|CODE] [--bitrate BPS]\n"
        "         [--quality Q] [--keyint N] [--passes] [--key TYPE=VALUE]...\n"
        "         [--pref KEY=VALUE]... [--dump-options] [--frames N] [--recon REC.yuv]\n"
        "  INPUT.y4m        progressive 8-bit 4:2:0 y4m\n"
        "  Without --params and the library flags (--qp, --bframes, --refs, --cabac,\n"
        "  --slices, --high, --threads, --stats, --pass-log) the encode goes through the\n"
        "  compressor component: a usage preset, session options, access keys and\n"
        "  preferences.\n"
        "  --usage NAME     DefaultSinglePass, Velmora, Broadcaster, Capture, Quindle,\n"
        "                   TervaneTV, Sorphane, or the usage code\n"
        "  --bitrate BPS    average bit rate (session option 'aver'); none: quality mode\n"
        "  --quality Q      compression quality 0..1023 (session option 'qual')\n"
        "  --passes         a multipass encode: on the component road a session through\n"
        "                   the host's pass protocol; on the library road every pass the\n"
        "                   library plans (the words need a pass count, \"-10 N\")\n"
        "  --pass-log FILE  library road: one line per pass (type, pictures, bytes, and the\n"
        "                   plan that followed it: next type, QP, pivot, pivot solver,\n"
        "                   the buffer runs it found)\n"
        "  --key TYPE=VAL   an access key, e.g. jvtExtraParamsStr=\"-08 30\"\n"
        "  --pref KEY=VAL   a preference of the framework domain (H264_CompressorUsage)\n"
        "  --dump-options   print the option words the preset built\n"
        "  --params WORDS   encoder option words, after those the flags give\n"
        "  --recon FILE     the reconstructed pictures in display order as I420\n"
        "  --stats FILE     one line per coded picture from its result record\n",
        f);
}

// Decimal digits only, lo to hi.
bool ParseCount(const char* text, int32_t lo, int32_t hi, int32_t* out) {
    int32_t n = 0;
    if (!*text) return false;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + (*p - '0');
        if (n > hi) return false;
    }
    if (n < lo) return false;
    *out = n;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintHelp(stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "encode") == 0) {
        zxhost::EncodeOptions options;
        if (int rc = zxhost::ParseEncodeArguments(argc - 2, argv + 2, &options); rc != 0) return rc;
        return zxhost::RunEncode(options);
    }
    if (argc < 2 || std::strcmp(argv[1], "decode") != 0) {
        PrintHelp(stderr);
        return zxhost::kExitUsage;
    }
    zxhost::DecodeOptions opt;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue = a == "-o" || a == "--threads" || a == "--road";
        if (takesValue && i + 1 >= argc) {
            std::fprintf(stderr, "zxhost: option '%s' needs a value\n", a.c_str());
            return zxhost::kExitUsage;
        }
        if (a == "--help" || a == "-h") {
            PrintHelp(stdout);
            return 0;
        } else if (a == "-o") {
            opt.output = argv[++i];
        } else if (a == "--threads") {
            if (!ParseCount(argv[++i], 0, 64, &opt.threads)) {
                std::fprintf(stderr, "zxhost: bad thread count '%s' (0 to 64)\n", argv[i]);
                return zxhost::kExitUsage;
            }
        } else if (a == "--road") {
            if (!zxhost::ParseRoad(argv[++i], &opt.road, &opt.slots)) {
                std::fprintf(stderr,
                             "zxhost: bad road '%s' (slices, mpt[:N] or mpt-general[:N], N 1 "
                             "to 16)\n",
                             argv[i]);
                return zxhost::kExitUsage;
            }
        } else if (a == "--plain-kernels") {
            opt.plainKernels = true;
        } else if (a == "--md5") {
            opt.md5 = true;
        } else if (a == "--fail-fast") {
            opt.failFast = true;
        } else if (a == "--fork") {
            opt.fork = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "zxhost: unknown option '%s'\n", a.c_str());
            PrintHelp(stderr);
            return zxhost::kExitUsage;
        } else if (opt.input.empty()) {
            opt.input = a;
        } else {
            std::fprintf(stderr, "zxhost: unexpected argument '%s'\n", a.c_str());
            return zxhost::kExitUsage;
        }
    }
    if (opt.input.empty()) {
        PrintHelp(stderr);
        return zxhost::kExitUsage;
    }
    if (opt.fork && !zxhost::SinglePicture(opt.road)) {
        std::fprintf(stderr, "zxhost: --fork decodes on the helper's own road; no --road\n");
        return zxhost::kExitUsage;
    }
    return zxhost::RunDecode(opt);
}
