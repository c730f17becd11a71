// The encode campaign: seeded random combinations of zxhost encode's flags and option words, at
// small odd and even sizes, on both roads (compressor and library). Each combination runs as a
// child process with a time limit and passes when
//   - the exit status is one the README gives: 0 with a stream, 2 or a refusal that says why,
//     3 with no stream left; never a signal, a sanitizer report or a failed encode;
//   - on 0, the stream holds one picture per frame asked for, FFmpeg's pictures equal --recon
//     exactly, and so do our decoder's (except where the stream's private SEI makes our decoder
//     post-process its output, which --recon does not show);
//   - on 0, what was asked is what was coded, or the run says it is not: the settings line
//     keeps each flag asked (--qp, --bitrate, --bframes, --refs, --slices, --cabac, --keyint)
//     or a line names the flag the words do not keep; the frame rate is the source's; the
//     stream's entropy coder, profile, 8x8 transform, B pictures and slices per picture are
//     those of the settings line; its level holds the picture size, the macroblock rate, the
//     reference frames (max_num_ref_frames within H.264's MaxDpbFrames) and the bits (each
//     access unit through the coded picture buffer the level gives a stream without HRD
//     parameters);
//     and a rate target over a run of 20 frames or more is met within the rate tests' widest
//     bounds (0.85 to 1.2 of it) or the summary says it was not reached.
// The seed is printed; combination i of seed S is the same whatever the count, so that
// --first I --count 1 replays it, and every failure prints its seed, index and command. The
// environment's ZX_CAMPAIGN_SEED (and ZX_CAMPAIGN_COUNT), when set, stand in for --seed (and
// --count): a new seed draws new combinations.
//
//   zx_encode_campaign [--seed S] [--first I] [--count N] [--jobs N] [--limit SECONDS]
//                      [--zxhost PATH]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/encode_e2e.h"
#include "tests/support/mutation_rng.h"

namespace {

using zx::test::MutationRng;

struct Size {
    uint32_t w, h;
};
// Odd macroblock counts, sizes that are no whole macroblocks, and a few whole ones; the last
// three hold an odd number of macroblock rows in each field (176x144, 720x480) or a field
// height that is no whole macroblock row (200x120).
constexpr Size kSizes[] = {{16, 16}, {34, 18}, {48, 32},   {64, 48},   {50, 30},
                           {80, 64}, {98, 66}, {176, 144}, {200, 120}, {720, 480}};
constexpr uint32_t kSourceFrames = 40;
// A rate is checked over runs of at least this many frames (a rate target needs time).
constexpr uint32_t kRateFrames = 20;

std::string Num(MutationRng& r, int32_t lo, int32_t hi) {
    return std::to_string(lo + static_cast<int32_t>(r.Below(static_cast<uint32_t>(hi - lo + 1))));
}

// Flags of both roads.
std::string CommonFlag(MutationRng& r) {
    switch (r.Below(9)) {
        case 0:
            return "--qp " + Num(r, 10, 45);
        case 1:
            return "--bitrate " + Num(r, 20, 2000);
        case 2:
            return "--keyint " + Num(r, 1, 10);
        case 3:
            return "--bframes " + Num(r, 0, 3);
        case 4:
            return "--refs " + (r.OneIn(8) ? Num(r, 5, 16) : Num(r, 1, 4));
        case 5:
            return "--cabac";
        case 6:
            return "--slices " + Num(r, 1, 3);
        case 7:
            return "--threads " + Num(r, 1, 8);
        default:
            return "--plain-kernels";
    }
}

// Option words of the library road, with values inside their ranges.
std::string LibraryWords(MutationRng& r) {
    switch (r.Below(31)) {
        case 0:
            return "-06 " + Num(r, 0, 3);
        case 1:
            return "-32 " + Num(r, 1, 4);
        case 2:
            return "-37 1";
        case 3:
            return "-34 " + Num(r, 1, 3);
        case 4:
            return "-22 " + Num(r, 1, 12);
        case 5:
            return "-118 " + Num(r, 0, 3);
        case 6:
            return "-153 100 -152 1";
        case 7:
            return "-93";
        case 8:
            return "-95";
        case 9:
            return r.OneIn(2) ? "-41" : "-42";
        case 10:
            return "-24 " + Num(r, 0, 2);
        case 11:
            return "-44 0";
        case 12:
            return "-54";
        case 13:
            return "-15 " + std::string(r.OneIn(2) ? "2" : "3");
        case 14:
            return "-16 " + std::string(r.OneIn(2) ? "2" : "3");
        case 15:
            return "-18 2";
        case 16:
            return "-14 2";
        case 17:
            return "-160";
        case 18:
            return "-151 1";
        case 19:
            return "-190 1";
        case 20:
            return "-08 " + Num(r, 0, 51);
        case 21:
            return "-30 2 -20 " + Num(r, 50000, 2000000);
        case 22:
            return "-23 1";
        case 23:
            return "-59";
        case 24:
            return "-156 1 -153 100";
        case 25:
            return "-28 " + Num(r, 10, 45);
        case 26:
            return "-27 " + Num(r, 10, 45);
        case 27: {
            constexpr const char* kPresets[] = {"-139", "-140", "-141", "-142", "-116", "-117",
                                                "-128", "-129", "-67",  "-68",  "-74"};
            return kPresets[r.Below(11)];
        }
        case 28:
            return "-119 " + Num(r, 0, 1);
        case 29:
            return "-150 1";  // field pictures
        default:
            return "-10 " + Num(r, 1, 3) + " -30 2 -20 " + Num(r, 50000, 500000);
    }
}

// Flags of the compressor road.
std::string CompressorFlag(MutationRng& r) {
    constexpr const char* kUsages[] = {
        "DefaultSinglePass", "Velmora", "Broadcaster", "Capture", "Quindle", "TervaneTV",
        "Sorphane",          "0",       "2",           "4",       "6",       "8"};
    switch (r.Below(6)) {
        case 0:
            return "--usage " + std::string(kUsages[r.Below(12)]);
        case 5:
            return "--key " + zx::test::Quoted("jvtExtraParamsStr=-08 " + Num(r, 0, 51));
        case 1:
            return "--quality " + Num(r, 0, 1023);
        case 2:
            return "--key H264_NumNonReferenceFrames=" + Num(r, 0, 5);
        case 3:
            return "--key jvtBufferingType=vbr --key jvtBufferingSizeInSec=" + Num(r, 1, 4) +
                   " --key jvtBufferingAvgBps=" + Num(r, 50000, 800000);
        default:
            return "--key H264_NumPartialSyncFrames=" + Num(r, 0, 8);
    }
}

struct Combination {
    std::string args;  // after "encode SOURCE -o STREAM --recon RECON"
    Size size;
    uint32_t frames;
    bool library;
    std::string words;  // --params
};

Combination Make(uint64_t seed, uint64_t index) {
    MutationRng r{seed * 0x100000001B3ull + index};
    Combination c;
    c.size = kSizes[r.Below(sizeof kSizes / sizeof kSizes[0])];
    // The largest size codes few frames.
    c.frames = 1 + r.Below(c.size.w * c.size.h > 200 * 120 ? 4 : 8);
    c.library = r.OneIn(2);
    std::string words;
    for (uint32_t k = 0, n = 2 + r.Below(6); k < n; ++k) {
        if (r.OneIn(3)) {
            c.args += " " + CommonFlag(r);
        } else if (c.library) {
            words += (words.empty() ? "" : " ") + LibraryWords(r);
        } else {
            c.args += " " + CompressorFlag(r);
        }
    }
    if (r.OneIn(4)) {
        c.args += " --passes";
        // The library road's passes are those the words plan.
        if (c.library) words += (words.empty() ? "" : " ") + std::string("-10 ") + Num(r, 1, 3);
    }
    c.args += c.library ? " --road library" : " --road compressor";
    if (!words.empty()) c.args += " --params " + zx::test::Quoted(words);
    c.words = words;
    // A rate asked of a small picture is coded long enough to be checked.
    const bool rate =
        c.args.find("--bitrate") != std::string::npos || words.find("-20 ") != std::string::npos;
    if (rate && c.size.w * c.size.h <= 176 * 144 && r.OneIn(2))
        c.frames = kRateFrames + r.Below(kSourceFrames - kRateFrames + 1);
    c.args += " --frames " + std::to_string(c.frames);
    return c;
}

// ---- What was asked against what was coded ------------------------------------------------

// The last value of each flag of the command (the parser keeps the last), "" when absent.
std::map<std::string, std::string> AskedFlags(const std::string& args) {
    std::map<std::string, std::string> asked;
    std::istringstream in(args);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    for (size_t i = 0; i < w.size(); ++i) {
        const std::string& a = w[i];
        if (a == "--cabac" || a == "--passes" || a == "--plain-kernels" || a == "--high" ||
            a == "--ssim" || a == "--dump-options") {
            asked[a] = "1";
        } else if (a.rfind("--", 0) == 0 && i + 1 < w.size() && a != "--params" && a != "--key") {
            asked[a] = w[++i];
        }
    }
    return asked;
}

struct SettingsLine {
    bool found = false;
    uint32_t w = 0, h = 0;
    double fps = 0;
    bool rateModel = false;
    double targetKbps = 0;
    int qp = -1;
    int bFrames = 0, refs = 0, slices = 0, keyInterval = 0, profile = 0;
    bool cabac = false, transform8x8 = false, fields = false, adaptive = false;
};

// "zxhost encode: settings 64x48, 25.000 frames/s, QP 26, 0 B pictures, ..."
SettingsLine ParseSettings(const std::string& log) {
    SettingsLine s;
    const size_t at = log.find("zxhost encode: settings ");
    if (at == std::string::npos) return s;
    const size_t eol = log.find('\n', at);
    const std::string line =
        log.substr(at + 24, eol == std::string::npos ? std::string::npos : eol - at - 24);
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        const size_t comma = line.find(", ", from);
        parts.push_back(line.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 2;
    }
    const auto ends = [](const std::string& t, const std::string& tail) {
        return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (parts.size() < 9 || std::sscanf(parts[0].c_str(), "%ux%u", &s.w, &s.h) != 2 ||
        std::sscanf(parts[1].c_str(), "%lf", &s.fps) != 1)
        return s;
    size_t k = 2;
    for (; k < parts.size() && !ends(parts[k], " B pictures"); ++k) {
        const std::string& r = parts[k];
        if (r.rfind("rate model ", 0) == 0 && r.find(" at ") != std::string::npos) {
            s.rateModel = true;
            s.targetKbps = std::strtod(r.c_str() + r.find(" at ") + 4, nullptr);
        } else if (r.rfind("QP ", 0) == 0) {
            s.qp = std::atoi(r.c_str() + 3);
        } else if (r == "adaptive") {
            s.adaptive = true;
        }
    }
    if (k + 6 >= parts.size()) return s;
    s.bFrames = std::atoi(parts[k].c_str());
    s.refs = std::atoi(parts[k + 1].c_str());
    s.cabac = parts[k + 2] == "CABAC";
    s.slices = std::atoi(parts[k + 3].c_str());
    if (parts[k + 4].rfind("key interval ", 0) == 0)
        s.keyInterval = std::atoi(parts[k + 4].c_str() + 13);
    if (parts[k + 5].rfind("profile ", 0) == 0) s.profile = std::atoi(parts[k + 5].c_str() + 8);
    for (size_t m = k + 6; m < parts.size(); ++m) {
        if (parts[m] == "8x8 transform") s.transform8x8 = true;
        if (parts[m] == "field pictures") s.fields = true;
    }
    s.found = ends(parts.back(), " threads") && s.profile > 0;
    return s;
}

// The kbit/s of the summary line ("..., 12345 bytes, 250.3 kbit/s, ..."), 0 when absent.
double SummaryKbps(const std::string& log) {
    const size_t at = log.find(" bytes, ");
    return at == std::string::npos ? 0.0 : std::strtod(log.c_str() + at + 8, nullptr);
}

// What FFmpeg's header trace shows of the stream.
struct StreamFacts {
    int64_t profileIdc = -1, levelIdc = -1, constraintSet3 = 0, maxNumRefFrames = -1;
    int64_t widthMbs = 0, heightMapUnits = 0, frameMbsOnly = 1;
    std::vector<int64_t> entropy, transform8x8;  // of each PPS
    uint32_t bSlices = 0;
    uint32_t mostSlicesInAPicture = 0;
};

StreamFacts TraceStream(const std::string& stream) {
    int status = 0;
    const std::string out = zx::test::Shell(
        "ffmpeg -nostdin -v info -i " + stream + " -c copy -bsf:v trace_headers -f null - 2>&1",
        &status);
    StreamFacts f;
    std::istringstream in(out);
    bool firstSps = true, inSps = false;
    uint32_t slicesNow = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("] Sequence Parameter Set") != std::string::npos) {
            inSps = firstSps;
            firstSps = false;
            continue;
        }
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string t; words >> t;) w.push_back(t);
        if (w.size() < 7 || w[w.size() - 2] != "=") {
            if (w.size() >= 4 && !std::isdigit(static_cast<unsigned char>(w[3][0]))) inSps = false;
            continue;
        }
        const std::string& e = w[4];
        const int64_t v = std::strtoll(w.back().c_str(), nullptr, 10);
        if (inSps) {
            if (e == "profile_idc") f.profileIdc = v;
            if (e == "level_idc") f.levelIdc = v;
            if (e == "constraint_set3_flag") f.constraintSet3 = v;
            if (e == "max_num_ref_frames") f.maxNumRefFrames = v;
            if (e == "pic_width_in_mbs_minus1") f.widthMbs = v + 1;
            if (e == "pic_height_in_map_units_minus1") f.heightMapUnits = v + 1;
            if (e == "frame_mbs_only_flag") f.frameMbsOnly = v;
        }
        if (e == "entropy_coding_mode_flag") f.entropy.push_back(v);
        if (e == "transform_8x8_mode_flag") f.transform8x8.push_back(v);
        if (e == "first_mb_in_slice") {
            slicesNow = v == 0 ? 1 : slicesNow + 1;
            f.mostSlicesInAPicture = std::max(f.mostSlicesInAPicture, slicesNow);
        }
        if (e == "slice_type" && v % 5 == 1) ++f.bSlices;
    }
    return f;
}

struct LevelLimits {
    int64_t idc;                                       // 9: level 1b
    int64_t maxMbps, maxFs, maxDpbMbs, maxBr, maxCpb;  // MaxBR, MaxCPB in cpbBrVclFactor units
};
// H.264 Table A-1.
constexpr LevelLimits kLevels[] = {{10, 1485, 99, 396, 64, 175},
                                   {9, 1485, 99, 396, 128, 350},
                                   {11, 3000, 396, 900, 192, 500},
                                   {12, 6000, 396, 2376, 384, 1000},
                                   {13, 11880, 396, 2376, 768, 2000},
                                   {20, 11880, 396, 2376, 2000, 2000},
                                   {21, 19800, 792, 4752, 4000, 4000},
                                   {22, 20250, 1620, 8100, 4000, 4000},
                                   {30, 40500, 1620, 8100, 10000, 10000},
                                   {31, 108000, 3600, 18000, 14000, 14000},
                                   {32, 216000, 5120, 20480, 20000, 20000},
                                   {40, 245760, 8192, 32768, 20000, 25000},
                                   {41, 245760, 8192, 32768, 50000, 62500},
                                   {42, 522240, 8704, 34816, 50000, 62500},
                                   {50, 589824, 22080, 110400, 135000, 135000},
                                   {51, 983040, 36864, 184320, 240000, 240000},
                                   {52, 2073600, 36864, 184320, 240000, 240000}};

// The bytes of each access unit (a field of a field pair is one) in decode order, as FFmpeg's
// parser cuts them.
std::vector<int64_t> AccessUnitBytes(const std::string& stream) {
    int status = 0;
    const std::string out = zx::test::Shell(
        "ffprobe -v error -show_entries packet=size -of csv=p=0 " + stream + " 2>/dev/null",
        &status);
    std::vector<int64_t> sizes;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            sizes.push_back(std::strtoll(line.c_str(), nullptr, 10));
    return sizes;
}

// "" when the access units pass through the coded picture buffer H.264 infers for a stream
// without HRD parameters (BitRate = cpbBrNalFactor x MaxBR, CpbSize = cpbBrNalFactor x MaxCPB,
// variable rate), given the largest initial removal delay that buffer allows (CpbSize / BitRate:
// the buffer full at the first removal); else the first access unit that has not arrived whole
// by its removal time. Access units are removed evenly at the frame rate (fields at twice it).
std::string CpbProblem(const std::vector<int64_t>& bytes, uint32_t frames, double fps,
                       double bitRate, double cpbSize) {
    if (bytes.empty() || fps <= 0) return "";
    const double interval = static_cast<double>(frames) / static_cast<double>(bytes.size()) / fps;
    double held = cpbSize;  // bits arrived and not yet removed
    for (size_t n = 0; n < bytes.size(); ++n) {
        const double bits = static_cast<double>(bytes[n]) * 8;
        if (bits > held)
            return "access unit " + std::to_string(n) + " (" + std::to_string(bytes[n]) +
                   " bytes) has not arrived by its removal time at " +
                   std::to_string(bitRate / 1000) + " kbit/s into a buffer of " +
                   std::to_string(cpbSize / 1000) + " kbit";
        held = std::min(cpbSize, held - bits + bitRate * interval);
    }
    return "";
}

// "" when the level of the stream holds it, else why not. The macroblock rate binds the time
// between pictures (a stream of one picture has none); the bits go through the level's coded
// picture buffer (CpbProblem).
std::string LevelProblem(const StreamFacts& f, const SettingsLine& s, uint32_t frames,
                         const std::vector<int64_t>& auBytes) {
    int64_t idc = f.levelIdc;
    // Level 1b: level_idc 11 with constraint_set3_flag in Baseline and Main, or 9.
    if (idc == 11 && f.constraintSet3 && (f.profileIdc == 66 || f.profileIdc == 77)) idc = 9;
    const LevelLimits* l = nullptr;
    for (const LevelLimits& x : kLevels)
        if (x.idc == idc) l = &x;
    if (!l) return "level_idc " + std::to_string(f.levelIdc) + " is no level of H.264";
    const int64_t frameMbs = f.widthMbs * f.heightMapUnits * (f.frameMbsOnly ? 1 : 2);
    const std::string at = "level_idc " + std::to_string(f.levelIdc) + ": ";
    if (frameMbs > l->maxFs) return at + std::to_string(frameMbs) + " macroblocks a frame";
    const double side = std::sqrt(8.0 * static_cast<double>(l->maxFs));
    if (f.widthMbs > side || f.heightMapUnits * (f.frameMbsOnly ? 1 : 2) > side)
        return at + "a side beyond sqrt(8 x MaxFS) macroblocks";
    if (frames > 1 &&
        static_cast<double>(frameMbs) * s.fps > static_cast<double>(l->maxMbps) * 1.0001)
        return at + std::to_string(frameMbs) + " macroblocks at " + std::to_string(s.fps) +
               " frames/s pass MaxMBPS " + std::to_string(l->maxMbps);
    const int64_t maxDpbFrames = std::min<int64_t>(l->maxDpbMbs / frameMbs, 16);
    if (f.maxNumRefFrames > maxDpbFrames)
        return at + "max_num_ref_frames " + std::to_string(f.maxNumRefFrames) +
               " passes MaxDpbFrames " + std::to_string(maxDpbFrames);
    // cpbBrNalFactor (H.264 Table A-2): 1200 below the High profiles, 1500 for High.
    const double factor = f.profileIdc >= 100 ? 1500 : 1200;
    if (const std::string cpb =
            CpbProblem(auBytes, frames, s.fps, static_cast<double>(l->maxBr) * factor,
                       static_cast<double>(l->maxCpb) * factor);
        !cpb.empty())
        return at + cpb;
    return "";
}

// Words or keys that may change what a flag asked for (later words win in the parser).
bool WordsMayChange(const Combination& c, const std::vector<std::string>& which) {
    std::istringstream in(c.words);
    for (std::string t; in >> t;)
        if (std::find(which.begin(), which.end(), t) != which.end()) return true;
    return c.args.find("jvtExtraParamsStr") != std::string::npos;
}

// "" when the run coded what it was asked, or said where it does not; else what differs.
std::string AskedAgainstCoded(const Combination& c, const std::string& log,
                              const std::string& stream) {
    const SettingsLine s = ParseSettings(log);
    if (!s.found) return "no settings line";
    const std::map<std::string, std::string> asked = AskedFlags(c.args);
    const auto get = [&](const char* flag) {
        auto it = asked.find(flag);
        return it == asked.end() ? std::string() : it->second;
    };
    std::string why;
    const auto differs = [&](const std::string& what) {
        if (why.empty()) why = what;
    };
    // A flag asked and not coded, with no line naming it.
    const auto kept = [&](const char* flag, const std::string& value, bool same) {
        if (value.empty() || same) return;
        if (log.find(std::string(flag) + " " + value + " (it codes") != std::string::npos ||
            log.find(std::string(flag) + " (it codes") != std::string::npos)
            return;
        differs(std::string(flag) + " " + value + " asked, not coded and not said");
    };
    const std::string bf = get("--bframes"), refs = get("--refs"), sl = get("--slices");
    const std::string ki = get("--keyint"), qp = get("--qp"), br = get("--bitrate");
    if (!WordsMayChange(c, {"-06", "-68", "-139", "-140", "-141", "-142", "-116", "-117", "-128",
                            "-129", "-67", "-74", "-22", "-23"})) {
        kept("--bframes", bf, bf.empty() || std::stoi(bf) == s.bFrames);
        kept("--keyint", ki, ki.empty() || std::stoi(ki) == s.keyInterval);
    }
    if (!WordsMayChange(c, {"-32", "-118"}))
        kept("--refs", refs, refs.empty() || std::stoi(refs) == s.refs);
    if (!WordsMayChange(c, {"-34", "-67"}))
        kept("--slices", sl, sl.empty() || std::stoi(sl) == s.slices);
    if (!WordsMayChange(c, {"-37", "-141", "-116", "-117", "-128", "-129"}))
        kept("--cabac", get("--cabac"), get("--cabac").empty() || s.cabac);
    // Adaptive QP codes no macroblock below 12: the line shows 12 for a QP asked below it.
    kept("--qp", qp,
         qp.empty() || (!s.rateModel && (s.qp == std::stoi(qp) ||
                                         (s.adaptive && s.qp == 12 && std::stoi(qp) < 12))));
    kept("--bitrate", br,
         br.empty() || (s.rateModel && std::fabs(s.targetKbps - std::stod(br)) < 0.05));
    // The source's frame rate (25 frames/s).
    if (std::fabs(s.fps - 25.0) > 0.001)
        differs("the settings line codes " + std::to_string(s.fps) +
                " frames/s for a 25 frames/s source");
    // The stream against the settings line.
    const StreamFacts f = TraceStream(stream);
    if (f.profileIdc < 0) return why.empty() ? "FFmpeg's trace shows no SPS" : why;
    for (const int64_t e : f.entropy)
        if ((e != 0) != s.cabac) differs("the PPS's entropy coder is not the settings line's");
    for (const int64_t t : f.transform8x8)
        if ((t != 0) != s.transform8x8)
            differs("the PPS's 8x8 transform is not the settings line's");
    const int64_t profile = s.profile == 88 ? 77 : s.profile;
    if (profile != f.profileIdc)
        differs("profile_idc " + std::to_string(f.profileIdc) + ", the settings line says " +
                std::to_string(s.profile));
    if (s.bFrames == 0 && f.bSlices > 0)
        differs(std::to_string(f.bSlices) + " B slices where the settings line says 0 B pictures");
    if (f.mostSlicesInAPicture > static_cast<uint32_t>(s.slices))
        differs(std::to_string(f.mostSlicesInAPicture) +
                " slices in a picture where the settings "
                "line says " +
                std::to_string(s.slices));
    if (f.maxNumRefFrames > 16)
        differs("max_num_ref_frames " + std::to_string(f.maxNumRefFrames) + " (H.264: 16 at most)");
    if (const std::string l = LevelProblem(f, s, c.frames, AccessUnitBytes(stream)); !l.empty())
        differs(l);
    const double kbps = SummaryKbps(log);
    // The rate reached, or the line that says it was not.
    if (s.rateModel && c.frames >= kRateFrames && log.find("not reached") == std::string::npos) {
        const double ratio = kbps / s.targetKbps;
        if (ratio < 0.85 || ratio > 1.2)
            differs(std::to_string(kbps) + " kbit/s for a target of " +
                    std::to_string(s.targetKbps) + " kbit/s, not said");
    }
    return why;
}

// The stream holds an SEI of unregistered user data (the private SEI).
bool HasPrivateSei(const std::vector<uint8_t>& s) {
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1F) == 6 && s[i + 4] == 5)
            return true;
    return false;
}

std::string Source(const std::string& dir, Size z) {
    return dir + "/S_" + std::to_string(z.w) + "x" + std::to_string(z.h) + ".y4m";
}

// "" when the combination behaves, else what went wrong.
std::string Check(const std::string& zxhost, const std::string& dir, uint64_t index,
                  const Combination& c, int limit, std::string* command) {
    using namespace zx::test;
    const std::string base = dir + "/c" + std::to_string(index);
    const std::string stream = base + ".264", recon = base + ".rec.yuv", log = base + ".log";
    *command =
        zxhost + " encode " + Source(dir, c.size) + " -o " + stream + " --recon " + recon + c.args;
    int status = 0;
    (void)Shell("timeout -s KILL " + std::to_string(limit) + " " + *command + " > " + log + " 2>&1",
                &status);
    const std::string text = ReadText(log);
    const auto lastLine = [&] {
        std::string t = text;
        while (!t.empty() && t.back() == '\n') t.pop_back();
        return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
    };
    std::string why;
    if (text.find("Sanitizer") != std::string::npos ||
        text.find("runtime error") != std::string::npos)
        why = "sanitizer report: " + text.substr(0, 600);
    else if (status < 0 || status > 3)
        why = "exit status " + std::to_string(status) + ": " + lastLine();
    else if (status == 1 && text.find("refused") == std::string::npos)
        why = "the encode failed: " + lastLine();
    else if ((status == 1 || status == 2) && lastLine().find("zxhost") == std::string::npos)
        why = "a refusal without a reason";
    else if (status != 0 && std::filesystem::exists(stream))
        why = "exit " + std::to_string(status) + " left a stream";
    if (!why.empty() || status != 0) {
        RemoveFilesOf(base);
        return why;
    }
    const std::vector<uint8_t> want = ReadFile(recon), bytes = ReadFile(stream);
    const size_t frame = size_t{c.size.w} * c.size.h * 3 / 2;
    const uint32_t frames = std::min(c.frames, kSourceFrames);
    if (const std::string a = AskedAgainstCoded(c, text, stream); !a.empty()) {
        why = a + ": " + lastLine();
    } else if (want.size() != frame * frames) {
        why = std::to_string(want.size() / frame) + " pictures in --recon, " +
              std::to_string(frames) + " frames: " + lastLine();
    } else if (FfmpegToI420(stream, "-xerror", base + ".ff.yuv", base + ".ff.err") != 0) {
        why = "FFmpeg: " + ReadText(base + ".ff.err").substr(0, 300);
    } else if (const std::string m =
                   FirstI420Mismatch(ReadFile(base + ".ff.yuv"), want, c.size.w, c.size.h);
               !m.empty()) {
        why = "FFmpeg's pictures differ from --recon: " + m;
    } else if (!HasPrivateSei(bytes)) {
        (void)Shell(zxhost + " decode " + stream + " -o " + base + ".zx.yuv > /dev/null 2> " +
                        base + ".zx.err",
                    &status);
        if (status != 0) {
            why = "our decoder: exit " + std::to_string(status) + " " + ReadText(base + ".zx.err");
        } else if (const std::string z =
                       FirstI420Mismatch(ReadFile(base + ".zx.yuv"), want, c.size.w, c.size.h);
                   !z.empty()) {
            why = "our decoder's pictures differ from --recon: " + z;
        }
    }
    RemoveFilesOf(base);
    return why;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t seed = 1, first = 0, count = 100;
    int jobs = 4, limit = 120;
    std::string zxhost = ZXHOST_PATH;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--seed")
            seed = std::strtoull(v, nullptr, 10);
        else if (a == "--first")
            first = std::strtoull(v, nullptr, 10);
        else if (a == "--count")
            count = std::strtoull(v, nullptr, 10);
        else if (a == "--jobs")
            jobs = std::max(1, std::atoi(v));
        else if (a == "--limit")
            limit = std::max(1, std::atoi(v));
        else if (a == "--zxhost")
            zxhost = v;
        else {
            std::fprintf(stderr, "zx_encode_campaign: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    // A seed (and count) of the environment's draws new combinations in the same command.
    if (const char* e = std::getenv("ZX_CAMPAIGN_SEED"); e && *e)
        seed = std::strtoull(e, nullptr, 10);
    if (const char* e = std::getenv("ZX_CAMPAIGN_COUNT"); e && *e)
        count = std::strtoull(e, nullptr, 10);
    const char* tmp = std::getenv("TEST_TMPDIR");
    const std::string dir =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/encode_campaign_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    for (const Size z : kSizes) {
        int status = 0;
        (void)zx::test::Shell("ffmpeg -nostdin -v error -y -i " + std::string(ZX_SHARED_DIR) +
                                  "/sources/foreman_352x288.y4m -vf scale=" + std::to_string(z.w) +
                                  ":" + std::to_string(z.h) + " -frames:v " +
                                  std::to_string(kSourceFrames) + " -strict -1 " + Source(dir, z),
                              &status);
        if (status != 0) {
            std::fprintf(stderr, "zx_encode_campaign: FFmpeg made no source %ux%u\n", z.w, z.h);
            return 1;
        }
    }
    std::printf("encode campaign: seed %llu, combinations %llu to %llu\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(first + count - 1));
    std::fflush(stdout);
    std::atomic<uint64_t> next{first};
    std::atomic<uint32_t> failures{0}, coded{0};
    std::mutex printing;
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            for (uint64_t i; (i = next++) < first + count;) {
                const Combination c = Make(seed, i);
                std::string command;
                const std::string why = Check(zxhost, dir, i, c, limit, &command);
                if (why.empty()) {
                    ++coded;
                    continue;
                }
                ++failures;
                const std::lock_guard<std::mutex> lock(printing);
                std::printf("FAIL seed %llu combination %llu: %s\n  %s\n",
                            static_cast<unsigned long long>(seed),
                            static_cast<unsigned long long>(i), why.c_str(), command.c_str());
                std::fflush(stdout);
            }
        });
    for (std::thread& t : workers) t.join();
    std::filesystem::remove_all(dir);
    std::printf("encode campaign: seed %llu, %llu combinations, %u failed\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(count),
                failures.load());
    return failures ? 1 : 0;
}
