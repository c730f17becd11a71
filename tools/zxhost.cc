// zxhost: the command-line stand-in for the host media framework.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/component/decompressor.h"
#include "encoder/component/compressor.h"
#include "tools/zx264/zx264.h"
#include "tools/zxhost_decode.h"
#include "tools/zxhost_encode.h"
#include "tools/zxhost_interrupt.h"
#include "zxhost_commit.h"

#ifndef ZX_BUILD_TYPE
// Taken when the build passes no value; it has to be a string, since --version prints it through
// %s.
#define ZX_BUILD_TYPE "unknown"
#endif
#ifndef ZX_COMPILER
#define ZX_COMPILER "unknown"
#endif

namespace {

// The caller picks the stream: standard output when help was asked for, standard error when the
// command is absent or unknown, so an error never mixes with piped output.
void PrintUsage(FILE* f) {
    std::fputs(
        "usage: zxhost decode INPUT.264 [-o OUTPUT] [options]   (zxhost decode --help)\n"
        "       zxhost encode INPUT.y4m -o OUTPUT.264 [options]  (zxhost encode --help)\n"
        "       zxhost --version | --help\n",
        f);
}

// The text is kept by hand beside ParseDecodeArguments, so an option, range or default changed
// there has to be changed here too. It goes out through fputs, so a percent sign in it would need
// no doubling.
void PrintDecodeHelp(FILE* f) {
    std::fputs(
        "usage: zxhost decode INPUT.264 [-o OUTPUT] [--format FORMAT] [--md5] [--threads N]\n"
        "                    [--road ROAD] [--plain-kernels] [--fail-fast] [--fork] [--verbose]\n"
        "  INPUT.264        H.264 Annex B byte stream: a file, a pipe, or '-' for standard\n"
        "                   input; read and decoded as it arrives (an MP4, MOV, Matroska,\n"
        "                   WebM, MPEG-TS or y4m input is named, with the command that\n"
        "                   makes a stream of it, and not decoded)\n"
        "  -o OUTPUT        the pictures in display order, cropped, in the format its name\n"
        "                   says: .yuv planar I420, .y4m YUV4MPEG2, .2vuy packed 4:2:2 '2vuy';\n"
        "                   '-' for standard output (y4m unless --format says otherwise);\n"
        "                   a device or a FIFO takes I420, /dev/null is not written at all;\n"
        "                   an output that is the input is refused\n"
        "  --format FORMAT  yuv, y4m or 2vuy, whatever the output's name\n"
        "  --md5            print 'INDEX MD5' per picture (planar 4:2:0, cropped: the bytes\n"
        "                   .yuv holds), on standard error when -o is '-'\n"
        "  --threads N      threads (0, the default: one per active processor)\n"
        "  --road ROAD      how pictures are decoded; without it the fastest road for the\n"
        "                   thread count: 'mpt:2' at one thread, 'mpt:3' at two, else\n"
        "                   'mpt:N' with N one more than the thread count, up to 12 (16\n"
        "                   for pictures of 1280x720 or less; every road gives the same\n"
        "                   pictures):\n"
        "                   pipeline        one picture at a time: a picture of one slice\n"
        "                                   (SSE2 kernels, no macroblock pairs, weighted\n"
        "                                   prediction in frames only) is parsed and\n"
        "                                   reconstructed row by row on two threads, the\n"
        "                                   others as on 'slices' on the --threads workers\n"
        "                   slices          one picture at a time, its slices on the\n"
        "                                   --threads workers (at one thread a picture\n"
        "                                   the pipeline takes goes through its stages\n"
        "                                   row by row on the calling thread alone)\n"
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
        "  --fail-fast      stop at the first access unit or picture that fails\n"
        "  --fork           decode in a helper process, through the decompressor's\n"
        "                   out-of-process road (the helper uses every processor this\n"
        "                   process may run on)\n"
        "  --verbose        the summary also counts the roads the pictures took\n"
        "  --help           this text\n"
        "Damaged access units are reported and skipped. An SPS that changes the picture size,\n"
        "chroma format or bit depth gets a new decoder, as a host makes one for a new image\n"
        "description (a y4m output keeps the first size: pictures of another are reported and\n"
        "left out). Filler data is dropped as it arrives. On a terminal a decode that takes\n"
        "more than a second shows its progress (pictures, pictures per second). The run ends\n"
        "with a summary on standard error: pictures written, and how many access units\n"
        "failed with the first one's status and its meaning.\n"
        "Exit status: 0 pictures were decoded and written; 1 the input could not be read\n"
        "or the output could not be written; 2 bad command line; 3 nothing decoded (no\n"
        "parameter sets, a stream the decoder does not take, a container, or no picture\n"
        "came out: no output file is left), or --fail-fast met a failure; 130 interrupted:\n"
        "SIGINT or SIGTERM stops the decode with the pictures written whole (a second one\n"
        "ends it at once).\n",
        f);
}

// Decimal digits only, lo to hi.
bool ParseCount(const char* text, int32_t lo, int32_t hi, int32_t* out) {
    // The running value is checked against hi after every digit, which also keeps it from
    // overflowing for a small hi: with hi 64 it is at most 64 before a step and 649 after it.
    int32_t n = 0;
    // Without this an empty text would pass the loop as 0 and be accepted wherever lo is 0.
    if (!*text) return false;
    for (const char* p = text; *p; ++p) {
        // Signs and spaces are refused as well, so "-1", "+4" and " 8" all fail.
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + (*p - '0');
        // "100" with hi 64 goes 1, 10, 100 and fails at the third digit. Leading zeros do no harm:
        // "008" gives 8.
        if (n > hi) return false;
    }
    // The low bound can be tested only on the whole number, as the first digits of a good one may
    // lie below it. On any failure *out keeps its earlier value.
    if (n < lo) return false;
    *out = n;
    return true;
}

// The decode arguments: 0 with *opt filled, -1 after --help, else the exit status.
int ParseDecodeArguments(int argc, char** argv, zxhost::DecodeOptions* opt) {
    // opt->format alone can't tell a default from a choice. The format is settled after the loop,
    // because -o and --format may come in either order.
    bool formatGiven = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option whose branch below reads argv[++i] has to be in this list: the check that
        // follows is what keeps that read inside the arguments.
        const bool takesValue = a == "-o" || a == "--threads" || a == "--road" || a == "--format";
        if (takesValue && i + 1 >= argc) {
            std::fprintf(stderr, "zxhost: option '%s' needs a value\n", a.c_str());
            return zxhost::kExitUsage;
        }
        // Arguments are handled in order, so a bad one before --help is still reported as an
        // error, and those after it are not looked at.
        if (a == "--help" || a == "-h") {
            PrintDecodeHelp(stdout);
            return -1;
        } else if (a == "-o") {
            // The value is taken as it stands, even with a leading dash, which is how "-o -" comes
            // to mean standard output. If an option is repeated, the last one counts.
            opt->output = argv[++i];
        } else if (a == "--format") {
            // The index moves on here, so argv[i] in the message below is the value and no longer
            // the option.
            if (!zxhost::ParsePictureFile(argv[++i], &opt->format)) {
                std::fprintf(stderr, "zxhost: bad format '%s' (yuv, y4m or 2vuy)\n", argv[i]);
                return zxhost::kExitUsage;
            }
            formatGiven = true;
        } else if (a == "--threads") {
            if (!ParseCount(argv[++i], 0, 64, &opt->threads)) {
                std::fprintf(stderr, "zxhost: bad thread count '%s' (0 to 64)\n", argv[i]);
                return zxhost::kExitUsage;
            }
        } else if (a == "--road") {
            // One value can carry both settings: "mpt:3" names the road and the number of pictures
            // in flight.
            if (!zxhost::ParseRoad(argv[++i], &opt->road, &opt->slots)) {
                std::fprintf(stderr,
                             "zxhost: bad road '%s' (pipeline, slices, mpt[:N] or "
                             "mpt-general[:N], N 1 to 16)\n",
                             argv[i]);
                return zxhost::kExitUsage;
            }
        } else if (a == "--plain-kernels") {
            opt->plainKernels = true;
        } else if (a == "--md5") {
            opt->md5 = true;
        } else if (a == "--fail-fast") {
            opt->failFast = true;
        } else if (a == "--fork") {
            opt->fork = true;
        } else if (a == "--verbose" || a == "-v") {
            opt->verbose = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            // A lone "-" does not get here, since it stands for standard input and is taken as the
            // input name below. A file whose name begins with a dash can be given as "./-name".
            std::fprintf(stderr, "zxhost: unknown decode option '%s' (see zxhost decode --help)\n",
                         a.c_str());
            return zxhost::kExitUsage;
        } else if (opt->input.empty()) {
            opt->input = a;
        } else {
            std::fprintf(stderr, "zxhost: unexpected argument '%s'\n", a.c_str());
            return zxhost::kExitUsage;
        }
    }
    // An empty argument also ends up here, because it leaves the input name empty.
    if (opt->input.empty()) {
        std::fprintf(stderr, "zxhost: decode needs an input (see zxhost decode --help)\n");
        return zxhost::kExitUsage;
    }
    // This has to be settled before the run starts: RunDecode opens the output with "wb", which
    // would empty the input before a byte of it was read.
    if (!opt->output.empty() && zxhost::OutputIsInput(opt->input, opt->output)) {
        std::fputs(zxhost::OutputIsInputMessage(opt->input, opt->output).c_str(), stderr);
        return zxhost::kExitUsage;
    }
    // With no output the kind is set to kFile, so the device case below does not apply and the
    // format keeps its default.
    const zxhost::OutputKind kind =
        opt->output.empty() ? zxhost::OutputKind::kFile : zxhost::OutputKindOf(opt->output);
    // RunDecode then opens no output at all, while MD5 lines are still printed if asked for.
    opt->discardOutput = kind == zxhost::OutputKind::kDiscard;
    // An explicit --format overrides all three cases. Otherwise "-" is tested first, then devices
    // and FIFOs, and only a regular name reaches PictureFileOfName, which sets the format from it
    // as part of the condition.
    if (opt->output == "-" && !formatGiven) {
        opt->format = zxhost::PictureFile::kY4m;
    } else if (kind != zxhost::OutputKind::kFile && !formatGiven) {
        // A device or a FIFO has no name to go by: planar pictures.
        opt->format = zxhost::PictureFile::kI420;
    } else if (!opt->output.empty() && !formatGiven && opt->output != "-" &&
               !zxhost::PictureFileOfName(opt->output, &opt->format)) {
        std::fprintf(stderr,
                     "zxhost: %s: no picture format of that name: name it .yuv, .y4m or .2vuy, "
                     "or give --format\n",
                     opt->output.c_str());
        return zxhost::kExitUsage;
    }
    // Only an explicitly chosen road with several pictures in flight is refused; the default and
    // the roads that take one picture at a time go through.
    if (opt->fork && opt->road != zxhost::Road::kDefault && !zxhost::SinglePicture(opt->road)) {
        std::fprintf(stderr, "zxhost: --fork decodes on the helper's own road; no --road\n");
        return zxhost::kExitUsage;
    }
    return 0;
}

// "--flag=value" as "--flag value", as other programs take it (the value keeps any later '=').
std::vector<std::string> SplitFlagValues(int argc, char** argv) {
    // The result can be longer than argc, so callers must take the count from it.
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        // The program name and the command are left alone, and so are single-dash options.
        // "--threads=4" has its '=' at index 9 and is split there; "--=x" has it at 2, with no
        // flag name before it, and stays whole.
        if (i > 1 && a.rfind("--", 0) == 0 && eq != std::string::npos && eq > 2) {
            out.push_back(a.substr(0, eq));
            // The value may be empty: "--threads=" passes on an empty text, which ParseCount then
            // refuses.
            out.push_back(a.substr(eq + 1));
        } else {
            out.push_back(a);
        }
    }
    return out;
}

// Returns the process's exit status. It expects arguments already put through SplitFlagValues, so
// the parsers see each value as an argument of its own.
int Main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return zxhost::kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        PrintUsage(stdout);
        return zxhost::kExitOk;
    }
    if (command == "--version") {
        // The last %s is filled by the preprocessor choice at the end of the argument list; each
        // branch there must supply exactly one string.
        std::printf(
            "zxhost %s (decompressor component 0x%x, compressor component 0x%x)\n"
            "built by %s, %s build, commit %s\n"
            "kernels: SSE2 (the plain ones with --plain-kernels)%s\n",
            zx264::Version(), static_cast<unsigned>(zx::JVTDecoVersion()),
            static_cast<unsigned>(zx::JVTCompVersion()), ZX_COMPILER, ZX_BUILD_TYPE, ZX_COMMIT,
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
            ", under a sanitizer"
#else
            ""
#endif
        );
        return zxhost::kExitOk;
    }
    if (command == "encode") {
        zxhost::EncodeOptions options;
        // The parser gets only what follows the program name and the command; argc is at least 2
        // here, so the count can't go negative.
        const int rc = zxhost::ParseEncodeArguments(argc - 2, argv + 2, &options);
        // A negative result means the help was printed, which is a success; a positive one is
        // already the exit status.
        if (rc != 0) return rc < 0 ? zxhost::kExitOk : rc;
        zxhost::InstallInterruptHandlers();
        return zxhost::RunEncode(options);
    }
    if (command == "decode") {
        zxhost::DecodeOptions options;
        const int rc = ParseDecodeArguments(argc - 2, argv + 2, &options);
        if (rc != 0) return rc < 0 ? zxhost::kExitOk : rc;
        // Installed only once the arguments are good and before any input is opened, so that the
        // read loop of RunDecode can notice a signal, stop between pictures and still finish its
        // output and summary.
        zxhost::InstallInterruptHandlers();
        return zxhost::RunDecode(options);
    }
    std::fprintf(stderr, "zxhost: unknown command '%s' (decode or encode)\n", command.c_str());
    PrintUsage(stderr);
    return zxhost::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // Owns the text that the pointers below refer to, so it must stay alive and unchanged until
    // Main returns.
    std::vector<std::string> args = SplitFlagValues(argc, argv);
    std::vector<char*> pointers;
    // The loop has to go by reference: pointers into copies would dangle after each turn.
    for (std::string& a : args) pointers.push_back(a.data());
    // Keeps the usual argv form, with a null after the last argument. The null is not counted,
    // which is why the size of args is passed on and not that of pointers.
    pointers.push_back(nullptr);
    return Main(static_cast<int>(args.size()), pointers.data());
}
