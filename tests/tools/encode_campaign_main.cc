// The encode campaign: seeded random combinations of zxhost encode's flags and option words, at
// small odd and even sizes, on both roads (compressor and library). Each combination runs as a
// child process with a time limit and passes when
//   - the exit status is one the README gives: 0 with a stream, 2 or a refusal that says why,
//     3 with no stream left; never a signal, a sanitizer report or a failed encode;
//   - on 0, the stream holds one picture per frame asked for, FFmpeg's pictures equal --recon
//     exactly, and so do our decoder's (except where the stream's private SEI makes our decoder
//     post-process its output, which --recon does not show).
// The seed is printed; combination i of seed S is the same whatever the count, so that
// --first I --count 1 replays it, and every failure prints its command.
//
//   zx_encode_campaign [--seed S] [--first I] [--count N] [--jobs N] [--limit SECONDS]
//                      [--zxhost PATH]
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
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
// Odd macroblock counts, sizes that are no whole macroblocks, and a few whole ones.
constexpr Size kSizes[] = {{16, 16}, {34, 18}, {48, 32}, {64, 48}, {50, 30}, {80, 64}, {98, 66}};
constexpr uint32_t kSourceFrames = 10;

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
            return "--refs " + Num(r, 1, 4);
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
    switch (r.Below(30)) {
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
};

Combination Make(uint64_t seed, uint64_t index) {
    MutationRng r{seed * 0x100000001B3ull + index};
    Combination c;
    c.size = kSizes[r.Below(sizeof kSizes / sizeof kSizes[0])];
    c.frames = 1 + r.Below(8);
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
    c.args += " --frames " + std::to_string(c.frames);
    return c;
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
    if (want.size() != frame * frames) {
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
