// zxhost encode: its arguments, and the compressor component road (a compression session as a
// host drives it).
#include "tools/zxhost_encode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>

#include "base/dpb.h"
#include "base/picture.h"
#include "base/simd.h"
#include "encoder/component/compressor.h"
#include "encoder/encoder_lib.h"
#include "encoder/option_parser.h"
#include "encoder/params.h"
#include "encoder/profile_level.h"
#include "encoder/source_convert.h"
#include "host/access_keys.h"
#include "host/component.h"
#include "host/compression.h"
#include "host/image_description.h"
#include "host/pixel_buffer.h"
#include "host/plist.h"
#include "tools/zx264/picture_files.h"
#include "tools/zx264/status_text.h"
#include "tools/zxhost_decode.h"
#include "tools/zxhost_encode_run.h"
#include "tools/zxhost_interrupt.h"
#include "tools/zxhost_quality.h"

namespace zxhost {

using zx::Status;

namespace {

// ---- Arguments -----------------------------------------------------------------------------

// The access keys and preferences the compressor reads.
constexpr const char* kAccessKeys[] = {
    "H264_CompressorUsage",  "jvtExtraParamsStr",          "jvtBufferingType",
    "jvtBufferingSizeInSec", "jvtBufferingAvgBps",         "jvtWindowSizeInSec",
    "jvtBufferingMaxBps",    "H264_NumNonReferenceFrames", "H264_NumPartialSyncFrames"};
constexpr const char* kPreferences[] = {"H264_CompressorUsage"};

template <size_t N>
bool Known(const char* const (&names)[N], const std::string& name) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// The compressor road's QP when nothing sets the rate: on camera content about the bytes of
// x264's default (CRF 23) and a PSNR within a few dB of it.
constexpr int32_t kDefaultQp = 25;

// The usage codes that have a preset; the component's property also takes 3, which codes as 0.
bool UsageHasPreset(uint32_t code) { return zx::UsageFromName(zx::UsageName(code)) == code; }

bool WholeNumber(const std::string& v, int64_t lo, int64_t hi) {
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    return !v.empty() && end && *end == 0 && errno == 0 && n >= lo && n <= hi;
}

bool PositiveReal(const std::string& v) {
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    return !v.empty() && end && *end == 0 && std::isfinite(x) && x > 0;
}

// Why the compressor would ignore or misread this value of an access key or preference (it
// reads any text without complaint); "" when it takes it. jvtExtraParamsStr is checked as words.
std::string KeyValueRefusal(const std::string& name, const std::string& v) {
    const auto refuse = [&](const char* range) { return name + "=" + v + " refused: " + range; };
    constexpr int64_t kI32 = 2147483647;
    if (name == "H264_NumNonReferenceFrames")
        return WholeNumber(v, 0, 5) ? "" : refuse("the value must be a whole number 0 to 5");
    if (name == "H264_NumPartialSyncFrames")
        return WholeNumber(v, 0, kI32) ? "" : refuse("the value must be a whole number 0 or more");
    if (name == "jvtBufferingSizeInSec" || name == "jvtWindowSizeInSec")
        return PositiveReal(v) ? "" : refuse("the value must be a positive number of seconds");
    if (name == "jvtBufferingAvgBps" || name == "jvtBufferingMaxBps")
        return WholeNumber(v, 1, kI32) ? "" : refuse("the value must be bits/s, 1 to 2147483647");
    if (name == "jvtBufferingType")
        return v == "vbr" || v == "VBR" || v == "SlidingWindow" || v == "slidingwindow"
                   ? ""
                   : refuse("the value must be vbr, VBR, SlidingWindow or slidingwindow");
    if (name == "H264_CompressorUsage")
        return zx::UsageFromName(v.c_str()) != 0 || v == "DefaultSinglePass"
                   ? ""
                   : refuse(
                         "the value must be DefaultSinglePass, Velmora, Broadcaster, Capture, "
                         "Quindle, TervaneTV or Sorphane");
    return "";
}

// The same for the option words the compressor made its encoder from.
std::string CreationReason(Status created, const std::string& optionString) {
    std::vector<std::string> words;
    std::istringstream in(optionString);
    for (std::string w; in >> w;) words.push_back(w);
    std::vector<const char*> pointers;
    for (const std::string& w : words) pointers.push_back(w.c_str());
    zx::EncoderParams p{};
    (void)zx::SetEncoderParamDefaults(&p);
    if (zx::ParseEncoderOptions(0, 0, static_cast<int32_t>(pointers.size()), pointers.data(), &p) !=
        Status::kOk)
        return "";
    return zxhost::CreationReason(created, p);
}

// A buffer size with no rate to fill it: the passes would raise the QP to 51 for a buffer of
// no bits, pass after pass. "" when the keys give a rate or no buffer size.
std::string BufferWithoutRate(const EncodeOptions& o) {
    std::string size;
    bool rate = o.bitrate >= 0;
    for (const auto& [k, v] : o.keys) {
        if (k == "jvtBufferingSizeInSec") size = v;
        if (k == "jvtBufferingAvgBps") rate = true;
    }
    if (size.empty() || rate) return "";
    return "--key jvtBufferingSizeInSec=" + size +
           " refused: a buffer needs a rate (--bitrate or --key jvtBufferingAvgBps=BITS)";
}

// A bit rate that reads as bits per second given in kilobits.
constexpr int64_t kLargeKbps = 100000;
constexpr int64_t kMinBitRate = 1000;  // bits per second

}  // namespace

bool ParseBitRate(const std::string& text, int64_t* bitsPerSecond) {
    double scale = 1000;  // kilobits
    std::string number = text;
    if (number.size() > 3 && number.compare(number.size() - 3, 3, "bps") == 0) {
        scale = 1;
        number.resize(number.size() - 3);
    } else if (!number.empty() && (number.back() == 'k' || number.back() == 'K')) {
        number.pop_back();
    } else if (!number.empty() && number.back() == 'M') {
        scale = 1000000;
        number.pop_back();
    }
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos ||
        number.find('.') != number.rfind('.') || number == ".")
        return false;
    const double bits = std::strtod(number.c_str(), nullptr) * scale;
    if (!std::isfinite(bits) || bits < 1 || bits > 2147483647.0) return false;
    *bitsPerSecond = std::llround(bits);
    return true;
}

std::string CompressorExtraWords(const EncodeOptions& o) {
    std::string s;
    const auto add = [&](const char* word, int32_t value) {
        if (value >= 0) s += std::string(s.empty() ? "" : " ") + word + " " + std::to_string(value);
    };
    add("-06", o.bframes);
    add("-32", o.refs);
    if (o.cabac) add("-37", 1);
    add("-34", o.slices);
    add("-35", o.threads);
    return s;
}

void PrintEncodeHelp(FILE* f) {
    std::fputs(
        "usage: zxhost encode INPUT.y4m -o OUTPUT.264 [options]\n"
        "  INPUT.y4m        progressive 8-bit 4:2:0 y4m: a file, or '-' for standard input;\n"
        "                   raw I420 (.yuv, or '-') with --input-res\n"
        "  -o OUTPUT.264    the Annex B stream: a file, or '-' for standard output; an\n"
        "                   output that is the input is refused\n"
        "A flag takes its value after a space or an '='. SIGINT or SIGTERM ends\n"
        "the encode after the picture in hand (the stream stays whole, exit status 130); a\n"
        "second one ends it at once.\n"
        "The encode goes through the compressor component (a usage preset, session options,\n"
        "access keys and preferences) unless --params or --road library sends it through the\n"
        "encoder library with option words. The flags of both roads mean the same on each;\n"
        "the run starts with the road, its option words and the settings they give, shows its\n"
        "progress on a terminal and ends with a summary, all on standard error: the PSNR as\n"
        "x264 gives it (the mean of Y, U and V, Avg the mean of each picture's over its three\n"
        "planes, Global that of the whole run's error; 100 dB at most).\n"
        "Both roads:\n"
        "  --qp N           a constant QP: on the compressor road 7 to 40 (12 to 40 with the\n"
        "                   Capture preset and the presets with adaptive QP, which codes no\n"
        "                   macroblock below 12), through the session's quality; on the\n"
        "                   library road 0 to 51 (\"-08 N\"). Without --qp, --bitrate or\n"
        "                   --quality (or a key that sets them: jvtExtraParamsStr,\n"
        "                   jvtBuffering...) the default preset (DefaultSinglePass, named or\n"
        "                   not) codes at QP 25 and the library road at its own QP 26: on\n"
        "                   camera content about x264's default (CRF 23), 1.1 to 1.7 times\n"
        "                   its bytes; the other presets at their own quality\n"
        "  --bitrate RATE   average bit rate in kbit/s ('500', '500k'; '2M' in Mbit/s;\n"
        "                   '300000bps' in bit/s), 1 to 2147483 kbit/s: the session's\n"
        "                   'aver', or \"-30 2 -20 BITS\"; the Capture preset codes a QP,\n"
        "                   and refuses it unless --passes\n"
        "  --keyint N       at most N frames between key frames ('kyfr', or \"-22 N\")\n"
        "  --bframes N      B pictures between references (\"-06 N\"; the compressor road\n"
        "                   takes 0 to 16 and allows reordering for it)\n"
        "  --refs N         reference frames (\"-32 N\"; compressor road 1 to 16)\n"
        "  --cabac          CABAC entropy coding (\"-37 1\")\n"
        "  --slices N       slices per picture (\"-34 N\"; compressor road 1 to 256)\n"
        "  --threads N      encoder threads, 0 for one per processor (\"-35 N\"); the stream\n"
        "                   is the same whatever the count\n"
        "  --frames N       at most N frames of the input\n"
        "  --input-res WxH  the input is raw planar I420 of that size (a y4m input keeps\n"
        "                   its header's: another size is refused)\n"
        "  --fps N[/D]      the frame rate (over the y4m header's; 25 for raw input)\n"
        "  --sar W:H        the sample aspect ratio the stream states\n"
        "  --ssim           the summary also gives the mean luma SSIM\n"
        "  --passes         a multipass encode: on the compressor road a session through the\n"
        "                   host's pass protocol; on the library road every pass the library\n"
        "                   plans (the words need a pass count, \"-10 N\")\n"
        "  --recon FILE     the final stream's reconstructed pictures, display order, I420\n"
        "  --stats FILE     one line per picture of the final stream\n"
        "  --dump-options   the road, option words and settings on standard output\n"
        "  --plain-kernels  the plain kernels instead of the SSE2 ones\n"
        "  --road ROAD      compressor (the default) or library\n"
        "Compressor road:\n"
        "  --usage NAME     DefaultSinglePass, Velmora, Broadcaster, Capture, Quindle,\n"
        "                   TervaneTV, Sorphane, or the usage code 0, 1, 2, 4, 6, 7\n"
        "                   or 8 (codes without a preset are refused)\n"
        "  --quality Q      compression quality 0..1023 (session option 'qual')\n"
        "  --key TYPE=VAL   an access key the compressor reads, e.g.\n"
        "                   jvtExtraParamsStr=\"-08 30\" (after the flags' words)\n"
        "                   (a value outside the key's range is refused)\n"
        "  --pref KEY=VAL   a preference of the framework domain (H264_CompressorUsage)\n"
        "Library road:\n"
        "  --params WORDS   encoder option words, after those the flags give\n"
        "  --high           High profile with the 8x8 transform (\"-153 100 -152 1\")\n"
        "  --pass-log FILE  with --passes: one line per pass (type, pictures, bytes, and the\n"
        "                   plan that followed it: next type, QP, pivot, pivot solver,\n"
        "                   the buffer runs it found)\n"
        "Exit status: 0 encoded; 1 the input could not be read, the output not written or\n"
        "the encode failed; 2 bad command line; 3 no picture encoded (no output is left);\n"
        "130 interrupted.\n"
        "A last frame cut short is reported and left out.\n",
        f);
}

namespace {

// What the argument loop keeps from flag to flag.
struct ArgScan {
    int argc;
    char** argv;
    std::string range;  // the range of the last number refused, for its message
    bool compressorOnly = false, libraryOnly = false;
    std::string compressorFlag, libraryFlag;  // the last flag of one road only

    // The whole number after argv[i], lo to hi, into *v (i moves to it).
    bool Number(int& i, int32_t* v, int32_t lo, int32_t hi) {
        range = " (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
        if (i + 1 >= argc) return false;
        char* end = nullptr;
        const char* text = argv[++i];
        const long n = std::strtol(text, &end, 10);
        if (!*text || !end || *end || n < lo || n > hi) return false;
        *v = static_cast<int32_t>(n);
        return true;
    }
};

bool Exit(int* status, int code) {
    *status = code;
    return true;
}

// A flag of both roads or of the library road at argv[i] (its value after it): false when it
// is none; else *okOut false for a bad value, or *status an exit status to end with.
bool BothRoadsFlag(ArgScan* s, int& i, EncodeOptions* o, bool* okOut, int* status) {
    ArgScan& scan = *s;
    const int argc = scan.argc;
    char** argv = scan.argv;
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    std::string& range = scan.range;
    bool& ok = *okOut;
    const auto number = [&](int& at, int32_t* v, int32_t lo, int32_t hi) {
        return scan.Number(at, v, lo, hi);
    };
    bool& libraryOnly = scan.libraryOnly;
    std::string& libraryFlag = scan.libraryFlag;
    if (a == "-o" && hasValue) {
        o->output = argv[++i];
    } else if (a == "--params" && hasValue) {
        o->params = argv[++i];
        libraryOnly = true;
        libraryFlag = a;
    } else if (a == "--road" && hasValue) {
        const std::string r = argv[++i];
        ok = r == "compressor" || r == "library";
        o->road = r == "library" ? EncodeRoad::kLibrary : EncodeRoad::kCompressor;
        o->roadGiven = true;
    } else if (a == "--recon" && hasValue) {
        o->recon = argv[++i];
    } else if (a == "--stats" && hasValue) {
        o->stats = argv[++i];
    } else if (a == "--qp") {
        ok = number(i, &o->qp, 0, 51);
    } else if (a == "--bframes") {
        ok = number(i, &o->bframes, 0, 255);
    } else if (a == "--refs") {
        ok = number(i, &o->refs, 1, 32);
    } else if (a == "--keyint") {
        ok = number(i, &o->keyint, 1, 0x7FFFFFFF);
    } else if (a == "--slices") {
        ok = number(i, &o->slices, 1, 65535);
    } else if (a == "--threads") {
        ok = number(i, &o->threads, 0, 64);
    } else if (a == "--frames") {
        ok = number(i, &o->frames, 0, 0x7FFFFFFF);
    } else if (a == "--cabac") {
        o->cabac = true;
    } else if (a == "--high") {
        o->high = true;
        libraryOnly = true;
        libraryFlag = a;
    } else if (a == "--passes") {
        o->passes = true;
    } else if (a == "--pass-log" && hasValue) {
        o->passLog = argv[++i];
        libraryOnly = true;
        libraryFlag = a;
    } else if (a == "--plain-kernels") {
        o->plainKernels = true;
    } else if (a == "--dump-options") {
        o->dumpOptions = true;
    } else if (a == "--ssim") {
        o->ssim = true;
    } else if (a == "--input-res" && hasValue) {
        ok = ParseRatio(argv[++i], 'x', &o->inputWidth, &o->inputHeight) &&
             std::strchr(argv[i], 'x');
        range = " (WIDTHxHEIGHT)";
    } else if (a == "--fps" && hasValue) {
        const std::string rate = argv[++i];
        ok = ParseRatio(rate, '/', &o->fpsNum, &o->fpsDen) ||
             ParseRatio(rate, ':', &o->fpsNum, &o->fpsDen);
        if (!ok && rate.find_first_not_of("0123456789.") == std::string::npos) {
            // A decimal rate, in thousandths (29.97 is 29970/1000).
            const double v = std::strtod(rate.c_str(), nullptr);
            ok = std::isfinite(v) && v >= 0.001 && v <= 1000;
            o->fpsNum = static_cast<uint32_t>(std::llround(v * 1000));
            o->fpsDen = 1000;
        }
        range = " (N or N/D frames per second)";
    } else if (a == "--sar" && hasValue) {
        const std::string sar = argv[++i];
        ok = sar.find_first_of(":/") != std::string::npos &&
             (ParseRatio(sar, ':', &o->sarWidth, &o->sarHeight) ||
              ParseRatio(sar, '/', &o->sarWidth, &o->sarHeight)) &&
             o->sarWidth <= 65535 && o->sarHeight <= 65535;
        range = " (W:H, each 1 to 65535)";
    } else {
        return false;
    }
    (void)status;
    return true;
}

// The same for the flags of the compressor road (--usage, --bitrate, --quality, --key, --pref).
bool CompressorRoadFlag(ArgScan* s, int& i, EncodeOptions* o, bool* okOut, int* status) {
    ArgScan& scan = *s;
    const int argc = scan.argc;
    char** argv = scan.argv;
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    bool& ok = *okOut;
    const auto number = [&](int& at, int32_t* v, int32_t lo, int32_t hi) {
        return scan.Number(at, v, lo, hi);
    };
    bool& compressorOnly = scan.compressorOnly;
    std::string& compressorFlag = scan.compressorFlag;
    if (a == "--usage" && hasValue) {
        o->usage = argv[++i];
        if (WholeNumber(o->usage, 0, 4294967295) &&
            !UsageHasPreset(static_cast<uint32_t>(std::stoull(o->usage)))) {
            std::fprintf(stderr,
                         "zxhost: --usage %s refused: the usage codes are 0 DefaultSinglePass, "
                         "1 Velmora, 2 Broadcaster, 4 Capture, 6 Quindle, 7 TervaneTV, "
                         "8 Sorphane\n",
                         o->usage.c_str());
            return Exit(status, kExitUsage);
        }
        compressorOnly = true;
        compressorFlag = a;
    } else if (a == "--bitrate" && hasValue) {
        ok = ParseBitRate(argv[++i], &o->bitrate);
        if (ok && o->bitrate < kMinBitRate) {
            // Below it a target vanishes in the rate control's units (the session's bytes
            // per second, a fraction of a bit per picture).
            std::fprintf(stderr,
                         "zxhost: --bitrate %s: the rate control takes 1 to 2147483 kbit/s "
                         "(1000bps to 2147483647bps)\n",
                         argv[i]);
            return Exit(status, kExitUsage);
        }
        if (ok && std::strpbrk(argv[i], "kKMb") == nullptr && o->bitrate >= kLargeKbps * 1000) {
            std::fprintf(stderr,
                         "zxhost: warning: --bitrate %s is %.1f Mbit/s: the unit is kbit/s "
                         "(write %sbps for bits per second)\n",
                         argv[i], o->bitrate / 1e6, argv[i]);
        }
    } else if (a == "--quality") {
        ok = number(i, &o->quality, 0, 1023);
        compressorOnly = true;
        compressorFlag = a;
    } else if ((a == "--key" || a == "--pref") && hasValue) {
        const std::string kv = argv[++i];
        const size_t eq = kv.find('=');
        ok = eq != std::string::npos && eq > 0;
        if (ok) {
            const std::string name = kv.substr(0, eq);
            const bool key = a == "--key";
            if (key ? !Known(kAccessKeys, name) : !Known(kPreferences, name)) {
                std::fprintf(stderr, "zxhost: %s: the compressor reads no %s named '%s'\n",
                             a.c_str(), key ? "access key" : "preference", name.c_str());
                return Exit(status, kExitUsage);
            }
            if (const std::string why = KeyValueRefusal(name, kv.substr(eq + 1)); !why.empty()) {
                std::fprintf(stderr, "zxhost: %s %s\n", a.c_str(), why.c_str());
                return Exit(status, kExitUsage);
            }
            (key ? o->keys : o->prefs).emplace_back(name, kv.substr(eq + 1));
        }
        compressorOnly = true;
        compressorFlag = a;
    } else {
        return false;
    }
    return true;
}

// The input and the files written: 0, or the exit status with its message.
int CheckFiles(const EncodeOptions* o) {
    if (o->input.empty() || o->output.empty()) {
        std::fprintf(stderr,
                     "zxhost: encode needs an input and -o OUTPUT (see zxhost encode --help)\n");
        return kExitUsage;
    }
    for (const std::string* written : {&o->output, &o->recon, &o->stats, &o->passLog}) {
        if (!written->empty() && OutputIsInput(o->input, *written)) {
            std::fputs(OutputIsInputMessage(o->input, *written).c_str(), stderr);
            return kExitUsage;
        }
    }
    if (o->inputWidth == 0 && o->input != "-" && o->input.size() > 4) {
        std::string ext = o->input.substr(o->input.size() - 4);
        for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (ext == ".yuv") {
            std::fprintf(stderr, "zxhost: %s: raw input needs its size: --input-res WxH\n",
                         o->input.c_str());
            return kExitUsage;
        }
    }
    return 0;
}

// The road the flags choose and the flags that go together: 0, or the exit status.
int CheckRoadAndFlags(const ArgScan& scan, EncodeOptions* o) {
    const bool libraryOnly = scan.libraryOnly, compressorOnly = scan.compressorOnly;
    const std::string &libraryFlag = scan.libraryFlag, &compressorFlag = scan.compressorFlag;
    if (!o->roadGiven && libraryOnly) o->road = EncodeRoad::kLibrary;
    if (o->road == EncodeRoad::kCompressor && libraryOnly) {
        std::fprintf(stderr, "zxhost: %s is for the library road, not the compressor road\n",
                     libraryFlag.c_str());
        return kExitUsage;
    }
    if (o->road == EncodeRoad::kLibrary && compressorOnly) {
        std::fprintf(stderr, "zxhost: %s is for the compressor road, not the library road\n",
                     compressorFlag.c_str());
        return kExitUsage;
    }
    if (o->qp >= 0 && (o->bitrate >= 0 || o->quality >= 0)) {
        std::fprintf(stderr, "zxhost: --qp sets the QP, --%s a rate or quality: give one\n",
                     o->bitrate >= 0 ? "bitrate" : "quality");
        return kExitUsage;
    }
    if (const std::string why = BufferWithoutRate(*o); !why.empty()) {
        std::fprintf(stderr, "zxhost: %s\n", why.c_str());
        return kExitUsage;
    }
    if (!o->passLog.empty() && !o->passes) {
        std::fprintf(stderr, "zxhost: --pass-log needs --passes\n");
        return kExitUsage;
    }
    return 0;
}

// The flags' words on the compressor road, as its access key takes them: 0, or the exit
// status.
int CheckCompressorWords(const EncodeOptions* o) {
    // What the compressor's access key takes of the flags' words, named by the flag.
    struct Limit {
        const char* flag;
        int32_t value, lo, hi;
    };
    for (const Limit& l : {Limit{"--bframes", o->bframes, 0, 16}, Limit{"--refs", o->refs, 1, 16},
                           Limit{"--slices", o->slices, 1, 256}}) {
        if (l.value >= 0 && (l.value < l.lo || l.value > l.hi)) {
            std::fprintf(stderr,
                         "zxhost: bad value '%d' for '%s' (%d to %d on the compressor road; "
                         "--road library takes more)\n",
                         l.value, l.flag, l.lo, l.hi);
            return kExitUsage;
        }
    }
    // The access key takes the flags' words first; words it would refuse are named here.
    std::string extra = CompressorExtraWords(*o);
    for (const auto& [k, v] : o->keys)
        if (k == "jvtExtraParamsStr") extra += (extra.empty() ? "" : " ") + v;
    char refused[68] = {};
    if (!extra.empty() && !zx::ExtraParamsAllowed(extra.c_str(), refused, sizeof refused)) {
        std::fprintf(stderr,
                     "zxhost: the compressor road does not take the option word '%s' or its "
                     "value (its access key's words: %s)\n",
                     refused, extra.c_str());
        return kExitUsage;
    }
    return 0;
}

}  // namespace

int ParseEncodeArguments(int argc, char** argv, EncodeOptions* o) {
    ArgScan scan{argc, argv, {}, false, false, {}, {}};
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        bool ok = true;
        int status = 0;
        if (a == "--help" || a == "-h") {
            PrintEncodeHelp(stdout);
            return -1;
        } else if (BothRoadsFlag(&scan, i, o, &ok, &status) ||
                   CompressorRoadFlag(&scan, i, o, &ok, &status)) {
            if (status != 0) return status;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "zxhost: unknown or incomplete encode option '%s'\n", a.c_str());
            return kExitUsage;
        } else if (o->input.empty()) {
            o->input = a;
        } else {
            std::fprintf(stderr, "zxhost: unexpected argument '%s'\n", a.c_str());
            return kExitUsage;
        }
        if (!ok) {
            const std::string value =
                i < argc && argv[i] != a ? std::string(" '") + argv[i] + "'" : "";
            std::fprintf(stderr, "zxhost: bad value%s for '%s'%s\n", value.c_str(), a.c_str(),
                         a == "--bitrate"
                             ? " (kbit/s: 500, 500k, 2M or 300000bps; 1 to 2147483 kbit/s)"
                             : scan.range.c_str());
            return kExitUsage;
        }
    }
    if (const int rc = CheckFiles(o); rc != 0) return rc;
    if (const int rc = CheckRoadAndFlags(scan, o); rc != 0) return rc;
    return o->road == EncodeRoad::kCompressor ? CheckCompressorWords(o) : 0;
}

bool UsesLibraryRoad(const EncodeOptions& o) {
    return o.road == EncodeRoad::kLibrary || (!o.roadGiven && !o.params.empty());
}

int RunEncode(const EncodeOptions& o) {
    return UsesLibraryRoad(o) ? RunEncodeLibrary(o) : RunEncodeComponent(o);
}

namespace host = zx::host;
using zx::host::Handle;

namespace {

// The host side of one component encode: the session's callbacks write the emitted frames as
// Annex B (parameter sets from the description's avcC before the first frame), note each
// one's result, and give back the buffers of frames the compressor is done with.
struct ComponentHost {
    StreamOutput* out = nullptr;
    RunReport* report = nullptr;
    FILE* stats = nullptr;
    zx::CompressorInstance* compressor = nullptr;
    Handle desc = nullptr;
    bool writing = true;  // only the output pass of a multipass session writes
    bool wroteParameterSets = false;
    bool badFrame = false;
    uint32_t coded = 0;
    std::map<host::HostRef, host::HostRef> buffers;  // source frame -> its pixel buffer
    std::vector<host::HostRef> done;
    // Pixel buffers of frames the compressor let go, for the next frames: a buffer made and
    // freed a frame, out of order with the others, would grow the heap with the stream.
    std::vector<host::HostRef> spare;

    void Put(const uint8_t* data, size_t n) { out->Put(data, n); }
    void PutParameterSets() {
        Handle ext = nullptr;
        if (host::ZXGetImageDescriptionExtension(desc, &ext, host::FourCC("avcC"), 1) != 0) return;
        const uint8_t* r = *ext;
        const uint32_t size = host::XDMemGetHandleSize(ext);
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        if (size >= 11) {
            const uint32_t s = uint32_t{r[6]} << 8 | r[7];
            if (8 + s + 3 <= size) {
                const uint32_t p = uint32_t{r[9 + s]} << 8 | r[10 + s];
                if (11 + s + p <= size) {
                    Put(kStart, 4);
                    Put(r + 8, s);
                    Put(kStart, 4);
                    Put(r + 11 + s, p);
                    wroteParameterSets = true;
                }
            }
        }
        host::XDMemDisposeHandle(ext);
    }
    static host::HostStatus Emit(void* user, host::HostRef frame, host::HostRef source) {
        auto* h = static_cast<ComponentHost*>(user);
        h->done.push_back(source);
        if (!h->writing) return 0;
        if (!h->wroteParameterSets) h->PutParameterSets();
        const uint8_t* d = host::ZXEncodedFrameGetDataPtr(frame);
        const uint32_t n = host::ZXEncodedFrameGetDataSize(frame);
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        // Four-byte big-endian lengths become start codes.
        for (uint32_t at = 0; at < n;) {
            if (n - at < 4) {
                h->badFrame = true;
                break;
            }
            const uint32_t len = uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 |
                                 uint32_t{d[at + 2]} << 8 | d[at + 3];
            if (len > n - at - 4) {
                h->badFrame = true;
                break;
            }
            h->out->Put(kStart, 4);
            h->out->PutPicture(d + at + 4, len);
            at += 4 + len;
        }
        h->out->Flush();
        // The frame is emitted right after it was coded (or read back from the pass store
        // into the same record): the record is its result.
        if (const zx::EncoderHandle* e = zx::CompressorEncoderHandle(h->compressor)) {
            const zx::FrameCodingResult& r = *e->resultRecord;
            h->report->Picture(r);
            if (h->stats) WriteStatsLine(h->stats, r);
        }
        ++h->coded;
        return 0;
    }
    static void Drop(void* user, host::HostRef source) {
        static_cast<ComponentHost*>(user)->done.push_back(source);
    }
    // Frees the references of the frames the compressor has let go of (emitted, dropped, or
    // in a pass that emits nothing, no longer pending), keeping their buffers for new frames.
    void Collect() {
        const auto pending = [&](host::HostRef f) {
            if (!compressor) return true;
            for (int32_t i = 0; i < compressor->pendingCount; ++i)
                if (compressor->pendingFrames[i] == f) return true;
            return false;
        };
        for (auto it = buffers.begin(); it != buffers.end();) {
            if (pending(it->first) &&
                std::find(done.begin(), done.end(), it->first) == done.end()) {
                ++it;
                continue;
            }
            spare.push_back(it->second);
            host::ZXCompressorSourceFrameRelease(it->first);
            it = buffers.erase(it);
        }
        done.clear();
    }
    // A pixel buffer for the next frame: a spare one, or a new one of the session's size and
    // extended pixels; 0 when none can be made.
    host::HostRef Buffer(uint32_t w, uint32_t h, int32_t extRight, int32_t extBottom) {
        if (!spare.empty()) {
            const host::HostRef b = spare.back();
            spare.pop_back();
            return b;
        }
        host::HostRef b = 0;
        if (host::YJPixelBufferCreate(static_cast<int32_t>(w), static_cast<int32_t>(h),
                                      host::kPixelFormat2vuy, extRight, extBottom, &b) != 0)
            return 0;
        return b;
    }
    void ReleaseAll() {
        for (auto& [f, b] : buffers) {
            host::YJPixelBufferRelease(b);
            host::ZXCompressorSourceFrameRelease(f);
        }
        buffers.clear();
        for (host::HostRef b : spare) host::YJPixelBufferRelease(b);
        spare.clear();
    }
};

// The usage a session will have: the preference wins over the key, the key over the property.
uint32_t EffectiveUsage(const EncodeOptions& o, uint32_t property) {
    uint32_t usage = property;
    for (const auto& [k, v] : o.keys)
        if (k == "H264_CompressorUsage") usage = zx::UsageFromName(v.c_str());
    for (const auto& [k, v] : o.prefs)
        if (k == "H264_CompressorUsage") usage = zx::UsageFromName(v.c_str());
    return usage;
}

// Access keys whose values may set the rate or the QP (the extra option words, the buffer).
bool KeysSetTheRate(const EncodeOptions& o) {
    for (const auto& [k, v] : o.keys)
        if (k == "jvtExtraParamsStr" || k.rfind("jvtBuffering", 0) == 0 ||
            k == "jvtWindowSizeInSec")
            return true;
    return false;
}

// A rate in bits per second as --bitrate takes it: "500 kbit/s", "300.5 kbit/s".
std::string BitRateText(int64_t bitsPerSecond) {
    char text[48];
    if (bitsPerSecond % 1000 == 0)
        std::snprintf(text, sizeof text, "%lld kbit/s",
                      static_cast<long long>(bitsPerSecond / 1000));
    else
        std::snprintf(text, sizeof text, "%.3f kbit/s", bitsPerSecond / 1000.0);
    return text;
}

// The session quality that gives QP `qp` with the quality map's low anchor; -1 when none does.
int32_t QualityForQp(int32_t qp, int32_t lowAnchor) {
    for (int32_t q = 1023; q >= 0; --q)
        if (zx::QualityToQp(q, lowAnchor, 19, 26, 40) == qp) return q;
    return -1;
}

// Every frame of the source (or the first --frames), for a multipass session that cannot seek
// back to them; false, with error, when the source cannot be read.
bool ReadAllFrames(const EncodeOptions& o, Y4mInput* in, std::vector<std::vector<uint8_t>>* held,
                   bool* warned, std::string* error) {
    for (std::vector<uint8_t> frame;
         (o.frames < 0 || held->size() < static_cast<size_t>(o.frames)) &&
         NextFrame(in, &frame, warned, error);)
        held->push_back(std::move(frame));
    return error->empty();
}

// The frames the run will code as far as it knows: --frames, or fewer when the source holds
// fewer (0: not known).
uint64_t FramesToCode(const EncodeOptions& o, uint64_t frameEstimate) {
    return o.frames >= 0 && (frameEstimate == 0 || frameEstimate > static_cast<uint64_t>(o.frames))
               ? static_cast<uint64_t>(o.frames)
               : frameEstimate;
}

// The usage the flags name (haveUsage false when none) and the session quality: --qp by the
// preset's quality map, or the default quality when nothing sets the rate or the preset. A
// nonzero exit status when the flags cannot be taken.
int ChooseUsageAndQuality(const EncodeOptions& o, uint32_t& usage, bool& haveUsage,
                          int32_t& quality) {
    usage = 0;
    haveUsage = false;
    if (!o.usage.empty()) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(o.usage.c_str(), &end, 10);
        if (end && *end == 0) {
            usage = static_cast<uint32_t>(n);
        } else {
            usage = zx::UsageFromName(o.usage.c_str());
            if (usage == 0 && o.usage != "DefaultSinglePass")
                return Fail("unknown usage '" + o.usage + "'", kExitUsage);
        }
        haveUsage = true;
    }
    // --qp through the session's quality, by the map of the preset's quality step.
    quality = o.quality;
    if (o.qp >= 0) {
        const uint32_t u = EffectiveUsage(o, usage);
        if (u == zx::kUsageVelmora)
            return Fail("--qp: the Velmora preset codes at its bit rate, not at a QP", kExitUsage);
        const int32_t low = u == zx::kUsageCapture ? 12 : 7;
        quality = QualityForQp(o.qp, low);
        if (quality < 0)
            return Fail("--qp " + std::to_string(o.qp) + ": the compressor road reaches QP " +
                            std::to_string(low) + " to 40 (--road library reaches 0 to 51)",
                        kExitUsage);
    }

    // The Capture preset codes a constant QP from the session's quality: a rate would be
    // dropped in silence (its passes code one).
    if (o.bitrate >= 0 && !o.passes && EffectiveUsage(o, usage) == zx::kUsageCapture)
        return Fail("--bitrate " + BitRateText(o.bitrate) +
                        ": the Capture preset codes a constant QP from its quality (--qp 12 to "
                        "40 or --quality), not a bit rate; with --passes it codes a rate",
                    kExitUsage);

    // The default preset, named or not, with nothing that sets the rate or the QP: the default
    // quality (the preset's own, QP 19, makes several times the bytes users of other encoders
    // expect).
    if (quality < 0 && o.bitrate < 0 && EffectiveUsage(o, usage) == zx::kUsageDefault &&
        !KeysSetTheRate(o))
        quality = QualityForQp(kDefaultQp, 7);
    return 0;
}

// The access keys (the extra option words joined into one "jvtExtraParamsStr") and the
// preferences the compressor reads, and the kernel switch.
void LoadKeysAndPreferences(const EncodeOptions& o) {
    host::AccessKeyStoreClear();
    {
        std::string extra = CompressorExtraWords(o);
        for (const auto& [k, v] : o.keys) {
            if (k == "jvtExtraParamsStr") {
                extra += (extra.empty() ? "" : " ") + v;
            } else {
                host::AccessKeyStoreAdd(k, v);
            }
        }
        if (!extra.empty()) host::AccessKeyStoreAdd("jvtExtraParamsStr", extra);
    }
    for (const auto& [k, v] : o.prefs)
        host::PreferenceStoreSet(host::kFrameworkPreferenceDomain, k.c_str(), v.c_str());
    if (o.plainKernels) zx::UseSimdKernels = 0;
}

// The session options the flags give (frame rate, rate or quality, key interval, B pictures,
// the session's length, multipass), set on options; what was set, as the start line names it.
std::string SetSessionOptions(host::HostRef options, const EncodeOptions& o, const Y4mHeader& y4m,
                              int32_t quality, uint64_t length) {
    const auto setOption = [&](const char* id, const void* v, uint32_t size) {
        const uint32_t code = uint32_t{static_cast<uint8_t>(id[0])} << 24 |
                              uint32_t{static_cast<uint8_t>(id[1])} << 16 |
                              uint32_t{static_cast<uint8_t>(id[2])} << 8 |
                              static_cast<uint8_t>(id[3]);
        (void)host::ZXCompressionSessionOptionsSetProperty(options, host::kSessionOptionsClass,
                                                           code, size, v);
    };
    // The session options, as the start of the run names them.
    std::string sessionOptions;
    const auto note = [&](const char* id, const std::string& value) {
        sessionOptions += std::string(sessionOptions.empty() ? "" : ", ") + "'" + id + "' " + value;
    };
    const host::Fixed rate = host::HRX2Fix(static_cast<double>(y4m.rateNum) / y4m.rateDen);
    setOption("fran", &rate, 4);
    note("fran", std::to_string(host::HRFix2X(rate)).substr(0, 6));
    if (o.bitrate >= 0) {
        const uint32_t aver = static_cast<uint32_t>(o.bitrate / 8);
        setOption("aver", &aver, 4);
        note("aver", std::to_string(aver) + " bytes/s");
    }
    if (quality >= 0) {
        setOption("qual", &quality, 4);
        note("qual", std::to_string(quality));
    }
    if (o.keyint >= 0) {
        setOption("kyfr", &o.keyint, 4);
        note("kyfr", std::to_string(o.keyint));
    }
    if (o.bframes > 0) {
        const uint8_t reorder = 1;
        setOption("b ok", &reorder, 1);
        note("b ok", "1");
    }
    if (length > 0) {
        setOption("frco", &length, 8);
        note("frco", std::to_string(length));
    }
    if (o.passes) {
        const uint32_t one = 1;
        setOption("imps", &one, 4);
        note("imps", "1");
    }
    return sessionOptions;
}

// Why the encoder the preset made is not what the flags asked for (a --qp it does not code,
// flags it does not keep), or "".
std::string PresetRefusal(const EncodeOptions& o, const zx::CompressorInstance* c,
                          const zx::EncoderParams& params) {
    std::string startFailure;
    if (o.bitrate >= 0 && params.rateModel == zx::kRateModelNone && !o.passes)
        startFailure = "--bitrate " + BitRateText(o.bitrate) + ": the " + zx::UsageName(c->usage) +
                       " preset codes " + Settings(params) + ", not a bit rate";
    else if (o.qp >= 0 && (params.rateModel != zx::kRateModelNone || params.qp != o.qp))
        startFailure = "--qp " + std::to_string(o.qp) + ": the " + zx::UsageName(c->usage) +
                       " preset codes " + Settings(params);
    else if (o.qp >= 0 && params.adaptiveQp != 0 && o.qp < zx::kAdaptiveQpMin)
        startFailure = "--qp " + std::to_string(o.qp) + ": the " + zx::UsageName(c->usage) +
                       " preset's adaptive QP codes QP " + std::to_string(zx::kAdaptiveQpMin) +
                       " to 40 (--road library reaches 0 to 51)";
    else if (const std::string lost = FlagsNotKept(o, params); !lost.empty())
        startFailure = "the " + std::string(zx::UsageName(c->usage)) + " preset (profile " +
                       std::to_string(params.profile) + ") does not keep " + lost +
                       ": leave those flags out or choose another usage";
    return startFailure;
}

// A source frame of the packed picture, in a pixel buffer with the session's extended pixels,
// its buffer kept by the host until the compressor lets the frame go; 0 when no buffer is made.
host::HostRef MakeSourceFrame(const std::vector<uint8_t>& packed, uint32_t w, uint32_t ht,
                              int32_t extRight, int32_t extBottom, const Y4mHeader& y4m,
                              uint32_t index, ComponentHost* hostSide) {
    const host::HostRef buffer = hostSide->Buffer(w, ht, extRight, extBottom);
    host::HostRef frame = 0;
    if (!buffer) return 0;
    const uint32_t rowBytes = host::YJPixelBufferGetBytesPerRow(buffer);
    const uint32_t packedRow = Align16(w) * 2;
    uint8_t* base = host::YJPixelBufferGetBaseAddress(buffer);
    for (uint32_t r = 0; r < Align16(ht); ++r)
        std::memcpy(base + size_t{r} * rowBytes, packed.data() + size_t{r} * packedRow, packedRow);
    (void)host::ZXCompressorSourceFrameCreate(buffer, int64_t{index} * y4m.rateDen, y4m.rateDen,
                                              static_cast<int32_t>(y4m.rateNum), 0, &frame);
    hostSide->buffers[frame] = buffer;
    return frame;
}

// The passes of a multipass session: each begun, run over the source and ended, and the next
// planned, until the output pass; "" or what failed. passes counts the passes begun.
std::string RunSessionPasses(zx::CompressorInstance* c, host::HostRef storage,
                             ComponentHost* hostSide,
                             const std::function<std::string(uint32_t)>& runPass,
                             const std::function<void()>& start, const uint32_t& submitted,
                             uint32_t* passes, bool* levelRefused) {
    std::string failure;
    uint32_t flags = host::kPassAnswerFirst;
    for (int pass = 0; pass < 16 && failure.empty(); ++pass) {
        const bool outputPass = (flags & host::kPassModeOutputPass) != 0;
        hostSide->writing = outputPass;
        *passes = static_cast<uint32_t>(pass + 1);
        if (zx::HostStatus s = zx::JVTCompBeginPass(c, flags, 0, storage); s != 0) {
            start();
            const std::string why = zx::CompressorEncoderHandle(c)
                                        ? ""
                                        : CreationReason(static_cast<Status>(s), c->optionString);
            *levelRefused = !why.empty();
            failure = "pass " + std::to_string(pass) + " not begun (" + StatusText(s) + why + ")";
            break;
        }
        start();
        failure = runPass(*passes);
        if (!failure.empty() || submitted == 0) break;  // a source without frames
        if (Interrupted() && !outputPass) {
            failure = "interrupted before the output pass: nothing written";
            break;
        }
        if (zx::HostStatus s = zx::JVTCompEndPass(c); s != 0) {
            failure = "pass " + std::to_string(pass) + " not ended (" + StatusText(s) + ")";
            break;
        }
        hostSide->Collect();
        if (outputPass) break;
        uint8_t interpolate = 0;
        if (zx::HostStatus s = zx::JVTCompProcessBetweenPasses(c, storage, &interpolate, &flags);
            s != 0) {
            failure =
                "no pass planned after pass " + std::to_string(pass) + " (" + StatusText(s) + ")";
            break;
        }
        if (pass == 15) failure = "the passes did not end";
    }
    return failure;
}

// The reconstruction's last bytes: flushed as it was written, or, in a multipass session, the
// frames the last pass to code each made; "" or what failed.
std::string FinishReconstruction(const EncodeOptions& o, ReconWriter* recon,
                                 const ReconStore& store, FILE* f) {
    if (recon) {
        recon->Flush();
        if (!recon->ok()) return o.recon + ": cannot write: " + std::strerror(errno);
    }
    if (f && o.passes) {
        for (const auto& [frame, data] : store.frames)
            if (std::fwrite(data.data(), 1, data.size(), f) != data.size())
                return o.recon + ": cannot write: " + std::strerror(errno);
    }
    return "";
}

// A number of the pixel buffer attributes the session asks for, 0 when absent.
int32_t AttributeInt(host::WQRef attributes, const char* key) {
    int32_t v = 0;
    host::WQNumberGetValue(host::WQDictionaryGetValue(attributes, key), host::WQNumberType::kSInt32,
                           &v);
    return v;
}

}  // namespace

int RunEncodeComponent(const EncodeOptions& o) {
    Y4mInput in;
    if (int rc = OpenY4m(o, &in); rc != 0) return rc;
    const Y4mHeader& y4m = in.header;
    if (y4m.width > 32767 || y4m.height > 32767) return Fail(in.name + ": picture too large");

    uint32_t usage = 0;
    bool haveUsage = false;
    int32_t quality = -1;
    if (int rc = ChooseUsageAndQuality(o, usage, haveUsage, quality); rc != 0) return rc;

    // Every frame a multipass session reads again, from memory when the input cannot seek.
    std::vector<std::vector<uint8_t>> held;
    const bool holdFrames = o.passes && in.dataStart < 0;
    std::string error;
    bool warned = false;
    if (holdFrames && !ReadAllFrames(o, &in, &held, &warned, &error)) return Fail(error);

    LoadKeysAndPreferences(o);

    StreamOutput out;
    if (!out.Open(o.output)) return Fail(out.Error());
    SideFiles side;
    if (!side.Open(o)) return Fail(side.error);
    // The final stream's reconstruction: written as it comes in one pass, kept per frame
    // across the passes of a multipass session (the last pass to code a frame made it).
    std::unique_ptr<ReconWriter> recon;
    ReconStore reconStore{y4m.width, y4m.height, false, {}};
    if (side.recon && !o.passes)
        recon = std::make_unique<ReconWriter>(side.recon.get(), y4m.width, y4m.height, false);

    RunReport report(y4m, holdFrames ? held.size() : FramesToCode(o, in.frameEstimate));
    ComponentHost hostSide;
    hostSide.out = &out;
    hostSide.report = &report;
    hostSide.stats = side.stats.get();
    const host::HostRef self = host::ZXNewComponentInstance(
        {host::kImageCompressorType, host::FourCC("avc1"), host::FourCC("zorv"), 0, 0});
    host::HostRef session = 0, options = 0, storage = 0;
    const host::ZXCompressionSessionCallbacks callbacks{&hostSide, ComponentHost::Emit,
                                                        ComponentHost::Drop};
    zx::CompressorInstance* c = nullptr;
    host::WQRef attributes = nullptr;
    const auto cleanUp = [&] {
        if (c) (void)zx::JVTCompClose(c);
        hostSide.ReleaseAll();
        host::WQRelease(attributes);
        if (hostSide.desc) host::XDMemDisposeHandle(hostSide.desc);
        host::ZXMultiPassStorageRelease(storage);
        host::ZXCompressionSessionOptionsRelease(options);
        host::ZXCompressionSessionRelease(session);
        host::ZXCloseComponent(self);
        host::AccessKeyStoreClear();
        host::PreferenceStoreClear();
    };
    if (zx::HostStatus s = zx::JVTCompOpen(nullptr, self); s != 0) {
        c = static_cast<zx::CompressorInstance*>(host::ZXGetComponentInstanceStorage(self));
        cleanUp();
        return Fail("compressor not opened (" + StatusText(s) + ")");
    }
    c = static_cast<zx::CompressorInstance*>(host::ZXGetComponentInstanceStorage(self));
    hostSide.compressor = c;
    if (haveUsage) {
        if (zx::HostStatus s = zx::JVTCompSetComponentProperty(c, host::FourCC("h264"),
                                                               host::FourCC("usag"), 4, &usage);
            s != 0) {
            cleanUp();
            return Fail("usage " + o.usage + " refused (" + StatusText(s) + ")", kExitUsage);
        }
    }
    // The source's sample aspect ratio and full range, as a host's settings ('spar', 'arwd',
    // 'arht', 'svfr') give them.
    if (const uint32_t idc = SourceAspectIdc(y4m); idc != 0) {
        c->aspectRatioIdc = idc;
        c->sarWidth = idc == 255 ? y4m.sarWidth : 0;
        c->sarHeight = idc == 255 ? y4m.sarHeight : 0;
    }
    if (y4m.fullRange) c->videoFullRange = 1;
    (void)host::ZXCompressionSessionCreate(&callbacks, &session);
    (void)host::ZXCompressionSessionOptionsCreate(&options);
    // The session's length, when the source file tells it: the rate control spreads the
    // budget over it.
    const uint64_t length =
        !in.raw         ? SessionFrameCount(in.f, in.frameBytes, o.frames)
        : o.frames >= 0 ? std::min<uint64_t>(in.frameEstimate, static_cast<uint64_t>(o.frames))
                        : in.frameEstimate;
    const std::string sessionOptions = SetSessionOptions(options, o, y4m, quality, length);
    if (o.passes) (void)host::ZXMultiPassStorageCreate(&storage);
    hostSide.desc = host::MakeImageDescription(
        host::FourCC("avc1"), static_cast<int16_t>(y4m.width), static_cast<int16_t>(y4m.height));
    if (zx::HostStatus s = zx::JVTCompPrepareToCompressFrames(c, session, options, hostSide.desc,
                                                              nullptr, &attributes);
        s != 0) {
        cleanUp();
        return Fail("session not prepared (" + StatusText(s) + ")");
    }
    const int32_t extRight = AttributeInt(attributes, host::kYJPixelBufferExtendedPixelsRightKey);
    const int32_t extBottom = AttributeInt(attributes, host::kYJPixelBufferExtendedPixelsBottomKey);
    QualitySink measured(y4m.width, y4m.height, o.ssim);
    ReconFanout fanout{nullptr, nullptr, &measured};
    if (recon) fanout = ReconFanout{&ReconWriter::Sink, recon.get(), &measured};
    if (side.recon && o.passes) fanout = ReconFanout{&ReconStore::Sink, &reconStore, &measured};
    zx::CompressorSetReconSink(c, &ReconFanout::Sink, &fanout);

    const uint32_t w = y4m.width, ht = y4m.height;
    // Once the session has made its encoder: the road and what it was made with, and a --qp
    // the preset did not keep.
    bool started = false;
    std::string startFailure;
    bool levelRefused = false;  // no level holds the stream the settings ask for
    const auto start = [&] {
        const zx::EncoderHandle* e = zx::CompressorEncoderHandle(c);
        if (started || !e) return;
        started = true;
        PrintStart(o,
                   std::string("compressor road, usage ") + zx::UsageName(c->usage) +
                       (o.passes ? ", multipass session" : "") + "; session options " +
                       sessionOptions,
                   c->optionString, e->params);
        startFailure = PresetRefusal(o, c, e->params);
    };
    uint32_t submitted = 0;
    // One pass over the source: every frame handed in, then every pending frame completed.
    const auto runPass = [&](uint32_t passNumber) -> std::string {
        std::vector<uint8_t> planar, packed;
        std::vector<host::HostRef> sent;
        if (passNumber > 1 && !holdFrames && !in.Rewind())
            return in.name + ": cannot read it again";
        submitted = 0;
        // An interrupt ends the pass after the frame in hand.
        while ((o.frames < 0 || submitted < static_cast<uint32_t>(o.frames)) && !Interrupted()) {
            if (holdFrames) {
                if (submitted >= held.size()) break;
                planar = held[submitted];
            } else if (!NextFrame(&in, &planar, &warned, &error)) {
                break;
            }
            PackSource(planar.data(), w, ht, &packed);
            measured.Source(submitted, planar);
            const host::HostRef frame =
                MakeSourceFrame(packed, w, ht, extRight, extBottom, y4m, submitted, &hostSide);
            if (!frame) return "no pixel buffer";
            const zx::HostStatus s = zx::JVTCompEncodeFrame(c, frame);
            start();
            if (out.failed()) return out.Error();
            if (c->countingPass) hostSide.done.push_back(frame);
            hostSide.Collect();
            if (s != 0 && !zx::CompressorEncoderHandle(c)) {
                const std::string why = CreationReason(static_cast<Status>(s), c->optionString);
                levelRefused = !why.empty();
                return std::string("the compressor made no encoder (") + StatusText(s) + why +
                       ") from the option words " + c->optionString;
            }
            if (s != 0)
                return "frame " + std::to_string(submitted) + " not coded (" + StatusText(s) + ")";
            if (!startFailure.empty()) return startFailure;
            sent.push_back(frame);
            ++submitted;
            report.Progress(submitted, passNumber, out.bytes());
        }
        if (!error.empty()) return error;
        for (host::HostRef frame : sent) {
            const zx::HostStatus s = zx::JVTCompCompleteFrame(c, frame);
            hostSide.Collect();
            if (out.failed()) return out.Error();
            if (s != 0) return "completing frames failed (" + StatusText(s) + ")";
        }
        return "";
    };

    std::string failure;
    uint32_t passes = 0;
    if (!o.passes) {
        failure = runPass(0);
    } else {
        failure = RunSessionPasses(c, storage, &hostSide, runPass, start, submitted, &passes,
                                   &levelRefused);
    }
    if (failure.empty() && out.failed()) failure = out.Error();
    if (failure.empty() && hostSide.badFrame) failure = "an emitted frame is not length-prefixed";
    if (failure.empty())
        failure = FinishReconstruction(o, recon.get(), reconStore, side.recon.get());
    const zx::RateOutcome outcome = RateOutcomeOf(zx::CompressorEncoderHandle(c));
    cleanUp();
    const bool startRefused = !startFailure.empty() && failure == startFailure;
    // A refusal leaves no stream, also when the first frame was coded and written before the
    // settings it was made with were known.
    if (startRefused || levelRefused) (void)out.Close(false);
    if (!failure.empty())
        return Fail(failure, startRefused || levelRefused ? kExitUsage
                             : Interrupted()              ? kExitInterrupted
                                                          : kExitIoError);
    if (hostSide.coded == 0) return Fail(in.name + ": no frame to encode", kExitNotDecoded);
    if (!out.Close(true)) return Fail(out.Error());
    report.Bytes(out.bytes());
    ReportInterrupt("the stream ends after the last picture coded");
    report.Summary(submitted, passes, measured.meter());
    PrintRateOutcome(outcome, report.BitsPerSecond(submitted));
    PrintLevelOutcome(outcome, report.BitsPerSecond(submitted), report.Seconds(submitted));
    return Interrupted() ? kExitInterrupted : kExitOk;
}

}  // namespace zxhost
