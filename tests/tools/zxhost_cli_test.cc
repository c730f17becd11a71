// The zxhost program as people run it, each run a child process: corpus MD5s through pipes and
// FIFOs that deliver a few bytes at a time, standard output as the picture output, peak memory
// (getrusage of the child, through a small launcher) that does not grow with the stream's
// length, and the failures a script must be able to see (exit status and message).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bitstream/nal.h"
#include "tests/support/bit_builder.h"
#include "tests/support/stream_files.h"
#include "tests/support/withheld_intra_stream.h"
#include "tools/zx264/picture_files.h"
#include "tools/zx264/picture_md5.h"
#include "tools/zx264/sample_cutter.h"
#include "tools/zx264/status_text.h"
#include "tools/zx264/zx264.h"
#include "tools/zxhost_decode.h"
#include "tools/zxhost_input_kind.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

struct ChildRun {
    int exitCode = -1;  // -1: ended by a signal
    std::string out;
    std::string err;
    long maxRssKb = 0;
};

// How the child's standard input is fed.
enum class Feed {
    kNone,      // /dev/null
    kFile,      // the file `path`
    kSlowPipe,  // `bytes` through a pipe, a few at a time
    kSlowFifo,  // `bytes` through the FIFO `path`, a few at a time (named among the arguments)
};

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

// Writes the bytes in pieces of 1 to 7, each once the reader has taken the last, so that the
// reader's reads end inside start codes and NAL units.
void WriteSlowly(int fd, const Bytes& bytes, pid_t child) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<size_t> piece(1, 7);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool paced = true;
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = paced ? std::min(piece(rng), bytes.size() - at) : bytes.size() - at;
        const ssize_t w = ::write(fd, bytes.data() + at, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // the reader is gone
        at += static_cast<size_t>(w);
        for (int queued = 1; paced && queued > 0;) {
            if (::ioctl(fd, FIONREAD, &queued) != 0) queued = 0;
            if (queued > 0 && ::waitpid(child, nullptr, WNOHANG) != 0) return;
            if (std::chrono::steady_clock::now() > deadline) paced = false;
        }
    }
}

class ZxhostCli : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zxhost_cli_" +
               std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ::mkdir(dir_.c_str(), 0700);
        // A reader that goes away must not end the test with SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        for (const std::string& f : files_) std::remove(f.c_str());
        ::rmdir(dir_.c_str());
    }

    std::string Temp(const std::string& name) {
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }

    ChildRun Run(const std::vector<std::string>& args, Feed feed = Feed::kNone,
                 const std::string& path = "", const Bytes& bytes = {},
                 const std::string& stdoutPath = "") {
        ChildRun r;
        const std::string outPath = stdoutPath.empty() ? Temp("out") : stdoutPath;
        const std::string errPath = Temp("err");
        // Through the launcher, which measures zxhost's own peak.
        const std::string resultPath = Temp("result");
        std::vector<std::string> argv{ZX_PEAK_RSS_PATH, resultPath, ZXHOST_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        // ASan keeps freed blocks in a quarantine that grows with the run's length; that is
        // the sanitizer's memory, not the program's.
        std::vector<std::string> env;
        std::string asan = "ASAN_OPTIONS=";
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
                asan = std::string(*e) + ":";
            } else {
                env.emplace_back(*e);
            }
        }
        env.push_back(asan + "quarantine_size_mb=0");
        std::vector<char*> cenv;
        for (std::string& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);

        int pipeFds[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (feed == Feed::kSlowPipe) {
            EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
            posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        } else {
            const std::string in = feed == Feed::kFile ? path : "/dev/null";
            posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        EXPECT_EQ(spawned, 0) << ZXHOST_PATH;
        if (spawned != 0) return r;

        if (feed == Feed::kSlowPipe) {
            WriteSlowly(pipeFds[1], bytes, pid);
            ::close(pipeFds[1]);
        } else if (feed == Feed::kSlowFifo) {
            // Opened once the child has opened its end for reading.
            int fd = -1;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (fd < 0 && std::chrono::steady_clock::now() < until &&
                   ::waitpid(pid, nullptr, WNOHANG) == 0) {
                fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_GE(fd, 0) << "the FIFO was never opened for reading";
            if (fd >= 0) {
                ::fcntl(fd, F_SETFL, 0);
                WriteSlowly(fd, bytes, pid);
                ::close(fd);
            }
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        std::istringstream result(ReadText(resultPath));
        EXPECT_TRUE(result >> r.exitCode >> r.maxRssKb) << "the launcher failed";
        if (stdoutPath.empty()) r.out = ReadText(outPath);
        r.err = ReadText(errPath);
        return r;
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

std::string StreamPath(const std::string& name) { return zx::test::SharedStreamPath(name); }

std::string ReferenceMd5(const std::string& name) {
    return ReadText(std::string(ZX_SHARED_DIR) + "/streams/" + name + ".md5");
}

TEST_F(ZxhostCli, CorpusMd5sThroughPipesThatDeliverAFewBytesAtATime) {
    ZX_NEEDS_SHARED();
    struct Case {
        const char* stream;
        Feed feed;
    };
    for (const Case& c :
         {Case{"b_cabac_spatial", Feed::kSlowPipe}, Case{"mbaff_cabac", Feed::kSlowFifo}}) {
        SCOPED_TRACE(c.stream);
        const Bytes bytes = zx::test::ReadFileBytes(StreamPath(c.stream));
        ASSERT_FALSE(bytes.empty());
        std::string input = "-";
        if (c.feed == Feed::kSlowFifo) {
            input = Temp("fifo");
            ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
        }
        const ChildRun r = Run({"decode", input, "--md5"}, c.feed, input, bytes);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, ReferenceMd5(c.stream)) << r.err;
    }
}

TEST_F(ZxhostCli, ForkDecodesInAHelperProcess) {
    ZX_NEEDS_SHARED();
    const Bytes bytes = zx::test::ReadFileBytes(StreamPath("mbaff_cavlc"));
    ASSERT_FALSE(bytes.empty());
    const ChildRun r = Run({"decode", "-", "--md5", "--fork"}, Feed::kSlowPipe, "", bytes);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, ReferenceMd5("mbaff_cavlc")) << r.err;
}

// The MD5 list of the pictures of a planar file: I420 frames back to back, or y4m.
std::string PlanarMd5s(const std::string& bytes, int width, int height, bool y4m) {
    const size_t frame = size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2);
    size_t at = 0;
    if (y4m) {
        at = bytes.find('\n');
        if (at == std::string::npos) return "no y4m header";
        ++at;
    }
    std::string out;
    for (int i = 0; at < bytes.size(); ++i) {
        if (y4m) {
            if (bytes.compare(at, 6, "FRAME\n") != 0)
                return "no FRAME line at " + std::to_string(at);
            at += 6;
        }
        if (bytes.size() - at < frame) return "a short frame";
        zxhost::Md5 m;
        zxhost::Md5Init(&m);
        zxhost::Md5Update(&m, reinterpret_cast<const uint8_t*>(bytes.data() + at), frame);
        out += std::to_string(i) + " " + zxhost::Md5Final(&m) + "\n";
        at += frame;
    }
    return out;
}

// -o writes the format its name says: I420 and y4m hold the pictures --md5 hashes (the corpus
// MD5s), '2vuy' the packed pictures; standard output takes y4m unless --format says otherwise,
// and --md5 then goes to standard error.
TEST_F(ZxhostCli, OutputFormatsHoldTheReferencePictures) {
    ZX_NEEDS_SHARED();
    struct Case {
        const char* stream;
        int width, height;
    };
    for (const Case& c : {Case{"crop_odd", 200, 120}, Case{"field_pairs", 0, 0}}) {
        SCOPED_TRACE(c.stream);
        int w = c.width, h = c.height;
        for (const zx::test::StreamEntry& e : zx::test::ListSharedStreams())
            if (e.name == c.stream) w = e.width, h = e.height;
        const std::string ref = ReferenceMd5(c.stream);
        const std::string yuv = Temp("pictures.yuv"), y4m = Temp("pictures.Y4M");
        const ChildRun toYuv = Run({"decode", StreamPath(c.stream), "-o", yuv});
        const ChildRun toY4m = Run({"decode", StreamPath(c.stream), "-o", y4m});
        EXPECT_EQ(toYuv.exitCode, 0) << toYuv.err;
        EXPECT_EQ(toY4m.exitCode, 0) << toY4m.err;
        EXPECT_EQ(PlanarMd5s(ReadText(yuv), w, h, false), ref);
        const std::string y4mBytes = ReadText(y4m);
        EXPECT_EQ(PlanarMd5s(y4mBytes, w, h, true), ref);
        EXPECT_EQ(y4mBytes.substr(0, y4mBytes.find('\n')),
                  "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 " +
                      (c.width ? "Ip A1:1 C420mpeg2" : "It A0:0 C420jpeg"));
        const ChildRun toStdout =
            Run({"decode", "-", "-o", "-", "--md5"}, Feed::kFile, StreamPath(c.stream));
        EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
        EXPECT_TRUE(toStdout.out == y4mBytes);
        EXPECT_NE(toStdout.err.find(ref), std::string::npos) << toStdout.err;
    }
    const std::string file = Temp("pictures.2vuy");
    const ChildRun toFile = Run({"decode", StreamPath("crop_odd"), "-o", file});
    const ChildRun toStdout =
        Run({"decode", "-", "-o", "-", "--format", "2vuy"}, Feed::kFile, StreamPath("crop_odd"));
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
    EXPECT_EQ(toStdout.out.size(), size_t{20} * 200 * 120 * 2);
    EXPECT_TRUE(toStdout.out == ReadText(file));
    if (std::system("ffmpeg -version > /dev/null 2>&1") == 0) {
        // An independent reader takes the y4m as planar 4:2:0 pictures of the stream's size.
        const std::string y4m = Temp("ff.y4m"), framemd5 = Temp("ff.md5");
        ASSERT_EQ(Run({"decode", StreamPath("crop_odd"), "-o", y4m}).exitCode, 0);
        ASSERT_EQ(std::system(
                      ("ffmpeg -nostdin -v error -i " + y4m + " -f framemd5 " + framemd5).c_str()),
                  0);
        const std::vector<std::string> lines = Lines(ReadText(framemd5));
        const std::vector<std::string> want = Lines(ReferenceMd5("crop_odd"));
        ASSERT_GE(lines.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            const std::string& l = lines[lines.size() - want.size() + i];
            EXPECT_EQ(l.substr(l.rfind(' ') + 1), want[i].substr(want[i].find(' ') + 1)) << i;
        }
    }
}

// Every road gives the reference pictures, with --threads keeping its meaning on each; one
// run reads a slow pipe, so that pictures are drawn while later ones are still in flight.
TEST_F(ZxhostCli, EveryRoadGivesTheReferencePictures) {
    ZX_NEEDS_SHARED();
    for (const char* name : {"b_cabac_temporal", "p_cavlc_slices"}) {
        for (const char* road : {"slices", "mpt", "mpt:1", "mpt:16", "mpt-general:3"}) {
            SCOPED_TRACE(std::string(name) + " on " + road);
            const ChildRun r =
                Run({"decode", StreamPath(name), "--md5", "--road", road, "--threads", "2"});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, ReferenceMd5(name));
        }
    }
    const ChildRun r = Run({"decode", "-", "--md5", "--road", "mpt:3"}, Feed::kSlowPipe, "",
                           zx::test::ReadFileBytes(StreamPath("weightb")));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, ReferenceMd5("weightb"));
}

// Without --road the thread count picks the road: the macroblock loops with two pictures in
// flight at one thread, three at two and one more than the threads (at most
// kDefaultRoadSlots) above, the pipeline for the fork road; a road given is kept.
TEST(ZxhostDefaultRoad, FollowsTheThreadCount) {
    using zxhost::Road;
    struct Case {
        int32_t threads, processors;
        Road road;
        bool fork;
        Road want;
        int32_t wantSlots;
    } cases[] = {
        {0, 1, Road::kDefault, false, Road::kMpt, zxhost::kOneThreadSlots},
        {1, 15, Road::kDefault, false, Road::kMpt, zxhost::kOneThreadSlots},
        {0, 2, Road::kDefault, false, Road::kMpt, zxhost::kTwoThreadSlots},
        {0, 3, Road::kDefault, false, Road::kMpt, 4},
        {0, 11, Road::kDefault, false, Road::kMpt, zxhost::kDefaultRoadSlots},
        {0, 15, Road::kDefault, false, Road::kMpt, zxhost::kDefaultRoadSlots},
        {2, 15, Road::kDefault, false, Road::kMpt, zxhost::kTwoThreadSlots},
        {5, 1, Road::kDefault, false, Road::kMpt, 6},
        {64, 15, Road::kDefault, false, Road::kMpt, zxhost::kDefaultRoadSlots},
        {0, 15, Road::kDefault, true, Road::kPipeline, 4},
        {0, 15, Road::kSlices, false, Road::kSlices, 4},
        {8, 15, Road::kPipeline, false, Road::kPipeline, 4},
    };
    for (const Case& c : cases) {
        zxhost::DecodeOptions o;
        o.threads = c.threads;
        o.road = c.road;
        o.fork = c.fork;
        const zxhost::DecodeOptions got = zxhost::DefaultRoad(o, c.processors);
        EXPECT_EQ(got.road, c.want) << c.threads << " threads, " << c.processors << " processors";
        EXPECT_EQ(got.slots, c.wantSlots) << c.threads << " threads, " << c.processors;
        EXPECT_EQ(got.threads, c.threads);
    }
}

// The default road keeps one picture more than threads in flight, up to kSmallPictureSlots, for
// frames up to 1280x720; larger or unknown frames keep the road's slots, and so does a road given.
TEST(ZxhostDefaultRoad, SmallPicturesTakeMoreSlots) {
    zxhost::DecodeOptions o;
    const zxhost::DecodeOptions all = zxhost::DefaultRoad(o, 15);
    EXPECT_EQ(zxhost::SlotsForPicture(all, 80 * 45), 16);
    o.threads = 8;
    EXPECT_EQ(zxhost::SlotsForPicture(zxhost::DefaultRoad(o, 15), 80 * 45), 9);
    EXPECT_EQ(zxhost::SlotsForPicture(all, 80 * 45 + 1), zxhost::kDefaultRoadSlots);
    EXPECT_EQ(zxhost::SlotsForPicture(all, 0), zxhost::kDefaultRoadSlots);
    o.threads = 64;
    EXPECT_EQ(zxhost::SlotsForPicture(zxhost::DefaultRoad(o, 15), 22 * 18),
              zxhost::kSmallPictureSlots);
    o.threads = 2;
    EXPECT_EQ(zxhost::SlotsForPicture(zxhost::DefaultRoad(o, 15), 22 * 18),
              zxhost::kTwoThreadSlots);
    zxhost::DecodeOptions given;
    given.road = zxhost::Road::kMpt;
    given.slots = 6;
    EXPECT_EQ(zxhost::SlotsForPicture(zxhost::DefaultRoad(given, 15), 22 * 18), 6);
}

// The program's default road at one, two and four threads: the same pictures, on the
// macroblock loops.
TEST_F(ZxhostCli, DefaultRoadTakesTheLoops) {
    ZX_NEEDS_SHARED();
    for (const char* name : {"p_cabac", "field_pairs"}) {
        for (const char* threads : {"1", "2", "4"}) {
            SCOPED_TRACE(std::string(name) + " at " + threads + " threads");
            const ChildRun r =
                Run({"decode", StreamPath(name), "--md5", "--threads", threads, "--verbose"});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, ReferenceMd5(name));
            EXPECT_NE(r.err.find("on the macroblock loops"), std::string::npos) << r.err;
            // Without --verbose the summary keeps to what a user asked about.
            const ChildRun quiet = Run({"decode", StreamPath(name), "--threads", threads});
            EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
            EXPECT_EQ(quiet.err.find("macroblock"), std::string::npos) << quiet.err;
        }
    }
}

TEST_F(ZxhostCli, PeakMemoryDoesNotGrowWithTheStreamLength) {
    ZX_NEEDS_SHARED();
    constexpr int kCopies = 40;
    const std::string name = "intra_cavlc";
    const Bytes one = zx::test::ReadFileBytes(StreamPath(name));
    ASSERT_FALSE(one.empty());
    Bytes many;
    for (int i = 0; i < kCopies; ++i) many.insert(many.end(), one.begin(), one.end());
    const std::string longPath = Temp("long.264");
    WriteFile(longPath, many);

    const ChildRun single = Run({"decode", StreamPath(name), "--md5", "--threads", "1"});
    const ChildRun repeated = Run({"decode", longPath, "--md5", "--threads", "1"});
    ASSERT_EQ(single.exitCode, 0) << single.err;
    ASSERT_EQ(repeated.exitCode, 0) << repeated.err;
    // Each copy starts a new IDR period: the same pictures again, in order.
    const std::vector<std::string> want = Lines(ReferenceMd5(name));
    const std::vector<std::string> got = Lines(repeated.out);
    ASSERT_EQ(got.size(), want.size() * kCopies);
    for (size_t i = 0; i < got.size(); ++i) {
        const std::string& w = want[i % want.size()];
        ASSERT_EQ(got[i], std::to_string(i) + w.substr(w.find(' '))) << "picture " << i;
    }
    // Holding the whole stream would add its size; streaming adds next to nothing. Half the
    // stream's size leaves a wide margin for the allocator and a busy machine.
    const long growthKb = repeated.maxRssKb - single.maxRssKb;
    const long boundKb = static_cast<long>(many.size() / 1024 / 2);
    EXPECT_LT(growthKb, boundKb) << "peak " << single.maxRssKb << " KB for one copy, "
                                 << repeated.maxRssKb << " KB for " << kCopies;
    std::printf("peak memory: %ld KB for one copy, %ld KB for %d copies (%zu bytes)\n",
                single.maxRssKb, repeated.maxRssKb, kCopies, many.size());
}

// The MD5 lists of streams played one after the other, numbered on.
std::string Concatenated(const std::vector<std::string>& lists) {
    std::string out;
    size_t n = 0;
    for (const std::string& list : lists)
        for (const std::string& line : Lines(list))
            out += std::to_string(n++) + line.substr(line.find(' ')) + "\n";
    return out;
}

Bytes Joined(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An IDR access unit of a High 10 stream: its SPS, a PPS and a slice header; enough for any
// decoder to name the format, none here to decode it.
Bytes HighTenAccessUnit() {
    const Bytes sps = zx::test::BitBuilder()
                          .u(8, 0x67)
                          .u(8, 110)
                          .u(8, 0)
                          .u(8, 30)
                          .ue(0)    // seq_parameter_set_id
                          .ue(1)    // 4:2:0
                          .ue(2)    // 10-bit luma
                          .ue(2)    // 10-bit chroma
                          .u(1, 0)  // no transform bypass
                          .u(1, 0)  // no scaling matrices
                          .ue(0)
                          .ue(0)
                          .ue(0)
                          .ue(1)
                          .u(1, 0)
                          .ue(21)
                          .ue(17)  // 352x288
                          .u(1, 1)
                          .u(1, 1)
                          .u(1, 0)
                          .u(1, 0)
                          .Rbsp();
    const Bytes pps = zx::test::BitBuilder().u(8, 0x68).ue(0).ue(0).u(1, 0).u(1, 0).ue(0).Rbsp();
    const Bytes slice = zx::test::BitBuilder().u(8, 0x65).ue(0).ue(7).ue(0).u(4, 0).ue(0).Rbsp();
    Bytes out;
    for (const Bytes* nal : {&sps, &pps, &slice}) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nal->begin(), nal->end());
    }
    return out;
}

// A stream whose SPS changes the picture size gets a new decoder for the new size, as a host
// makes one for a new image description, on every road; a y4m output keeps its first size.
TEST_F(ZxhostCli, ASizeChangeGetsANewDecoder) {
    ZX_NEEDS_SHARED();
    const std::string path = Temp("sizes.264");
    WriteFile(path, Joined({zx::test::ReadFileBytes(StreamPath("crop_odd")),
                            zx::test::ReadFileBytes(StreamPath("intra_cavlc")),
                            zx::test::ReadFileBytes(StreamPath("crop_odd"))}));
    const std::string want = Concatenated(
        {ReferenceMd5("crop_odd"), ReferenceMd5("intra_cavlc"), ReferenceMd5("crop_odd")});
    for (const std::vector<std::string>& road :
         {std::vector<std::string>{}, {"--road", "mpt:3"}, {"--road", "slices"}, {"--fork"}}) {
        SCOPED_TRACE(road.empty() ? "pipeline" : road.back());
        std::vector<std::string> args = {"decode", path, "--md5"};
        args.insert(args.end(), road.begin(), road.end());
        const ChildRun r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, want) << r.err;
        EXPECT_NE(r.err.find("access unit 21: a new coding format, 352x288: a new decoder"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("access unit 51: a new coding format, 200x120"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;
    }
    const std::string y4m = Temp("sizes.y4m");
    const ChildRun r = Run({"decode", path, "-o", y4m});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(PlanarMd5s(ReadText(y4m), 200, 120, true),
              Concatenated({ReferenceMd5("crop_odd"), ReferenceMd5("crop_odd")}));
    EXPECT_NE(r.err.find("30 pictures not output, the first (picture 21): its size 352x288 is "
                         "not the y4m stream's 200x120"),
              std::string::npos)
        << r.err;
    // One line for the run left out, and the summary in the size written.
    EXPECT_NE(r.err.find("30 pictures (21 to 50) not output: their size 352x288"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("picture 22"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("zxhost: 40 pictures, 200x120,"), std::string::npos) << r.err;
}

// A format the decoder does not take is named for what it is: at the start the run has nothing
// to decode; after a size change its access units fail, counted, and the run goes on.
TEST_F(ZxhostCli, AStreamOfAnotherFormatIsNamed) {
    ZX_NEEDS_SHARED();
    const Bytes highTen = HighTenAccessUnit();
    const std::string alone = Temp("high10.264"), after = Temp("then_high10.264");
    WriteFile(alone, Joined({highTen, highTen}));
    WriteFile(after, Joined({zx::test::ReadFileBytes(StreamPath("crop_odd")), highTen, highTen}));
    const std::string format = "High 10 profile (110), 4:2:0, 10-bit";
    const ChildRun first = Run({"decode", alone, "--md5"});
    EXPECT_EQ(first.exitCode, 3) << first.err;
    EXPECT_NE(first.err.find("the decoder could not be made (status -8969, bad data); the stream "
                             "is " +
                             format),
              std::string::npos)
        << first.err;
    const ChildRun later = Run({"decode", after, "--md5"});
    EXPECT_EQ(later.exitCode, 0) << later.err;
    EXPECT_EQ(later.out, ReferenceMd5("crop_odd"));
    EXPECT_NE(later.err.find("access unit 21: a new coding format: the decoder could not be made"),
              std::string::npos)
        << later.err;
    EXPECT_NE(later.err.find("2 of 22 access units failed, the first (access unit 21): not "
                             "decoded: the decoder could not be made"),
              std::string::npos)
        << later.err;
    EXPECT_NE(later.err.find(format), std::string::npos) << later.err;
}

// Through the session itself: the unit no decoder could be made for is counted as failed, and
// the counts name the fatal stop.
TEST(DecodeSessionFatal, IsCountedAndNamed) {
    const Bytes highTen = Joined({HighTenAccessUnit(), HighTenAccessUnit()});
    std::vector<std::pair<zx264::DecodeReport, std::string>> lines;
    zx264::DecodeSettings settings;
    settings.report = [&](zx264::DecodeReport kind, const std::string& line) {
        lines.emplace_back(kind, line);
    };
    zx264::DecodeSession* s = nullptr;
    ASSERT_EQ(zx264::DecodeSessionOpen(settings, &s), 0);
    ASSERT_EQ(zx264::DecodeSessionSend(s, highTen.data(), highTen.size()), 0);
    zx264::DecodeSessionFlush(s);
    zx264::DecodedPicture p;
    EXPECT_FALSE(zx264::DecodeSessionReceive(s, &p));
    const zx264::DecodeCounts c = zx264::DecodeSessionCounts(s);
    zx264::DecodeSessionClose(s);
    EXPECT_EQ(c.pictures, 0u);
    EXPECT_TRUE(c.stopped);
    EXPECT_EQ(c.failedAccessUnits, 1u);
    EXPECT_EQ(c.firstFailedAccessUnit, 1u);
    EXPECT_EQ(c.firstFailure, -8969);
    EXPECT_EQ(c.fatalStatus, -8969);
    EXPECT_NE(c.fatalText.find("High 10 profile (110)"), std::string::npos) << c.fatalText;
    EXPECT_EQ(c.firstFailureText, c.fatalText);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, zx264::DecodeReport::kFatal);
    EXPECT_EQ(lines[0].second, c.fatalText);
}

// Filler data carries nothing: a stream padded with large filler units between its access
// units decodes to the same pictures in about the same memory.
TEST_F(ZxhostCli, FillerDataCostsNoMemory) {
    ZX_NEEDS_SHARED();
    constexpr int kFillers = 64;
    const Bytes stream = zx::test::ReadFileBytes(StreamPath("intra_cavlc"));
    const zxhost::CutStream cut = zxhost::CutWholeStream(stream.data(), stream.size());
    ASSERT_GT(cut.samples.size(), 2u);
    Bytes filler{0, 0, 0, 1, 0x0C};
    filler.insert(filler.end(), size_t{1} << 20, 0xFF);
    filler.push_back(0x80);
    const size_t split = static_cast<size_t>(cut.samples[1].first);
    Bytes padded(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(split));
    for (int i = 0; i < kFillers; ++i) padded.insert(padded.end(), filler.begin(), filler.end());
    padded.insert(padded.end(), stream.begin() + static_cast<ptrdiff_t>(split), stream.end());
    const std::string path = Temp("padded.264");
    WriteFile(path, padded);
    const ChildRun plain = Run({"decode", StreamPath("intra_cavlc"), "--md5", "--threads", "1"});
    const ChildRun r = Run({"decode", "-", "--md5", "--threads", "1"}, Feed::kFile, path);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, ReferenceMd5("intra_cavlc"));
    // Holding the padding would add 64 MB; dropping it adds the read buffer.
    EXPECT_LT(r.maxRssKb - plain.maxRssKb, 8 * 1024)
        << "peak " << plain.maxRssKb << " KB without filler, " << r.maxRssKb << " KB with";
}

// The first sample's parameter sets alone, and a stream whose sample `damaged` has its slice
// cut to a few bytes.
Bytes ParameterSetsOnly(const Bytes& stream) {
    zxhost::CutStream cut = zxhost::CutWholeStream(stream.data(), stream.size());
    Bytes out;
    for (const Bytes* nal : {&cut.sps, &cut.pps}) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nal->begin(), nal->end());
    }
    return out;
}

// The samples zxhost cuts the stream into.
std::vector<zxhost::Sample> SamplesOf(const Bytes& stream) {
    zxhost::SampleCutter c;
    zxhost::CutterPush(&c, stream.data(), stream.size());
    zxhost::CutterFinish(&c);
    std::vector<zxhost::Sample> samples;
    for (zxhost::Sample s; zxhost::CutterNext(&c, &s);) samples.push_back(std::move(s));
    return samples;
}

Bytes WithTruncatedSlice(const Bytes& stream, size_t damaged) {
    Bytes out;
    const std::vector<zxhost::Sample> samples = SamplesOf(stream);
    for (size_t i = 0; i < samples.size(); ++i) {
        const zxhost::Sample& s = samples[i];
        size_t end = s.bytes.size();
        for (const zxhost::NalSpan& n : s.nals) {
            const int type = s.bytes[n.start] & 31;
            if (i == damaged && (type == 1 || type == 5)) end = n.start + 4;
        }
        out.insert(out.end(), s.bytes.begin(), s.bytes.begin() + static_cast<ptrdiff_t>(end));
    }
    return out;
}

TEST_F(ZxhostCli, DamagedAccessUnitsAreCountedAndFatalOnlyWithFailFast) {
    ZX_NEEDS_SHARED();
    const Bytes stream = WithTruncatedSlice(zx::test::ReadFileBytes(StreamPath("intra_cavlc")), 5);
    const std::string path = Temp("damaged.264");
    WriteFile(path, stream);

    const ChildRun kept = Run({"decode", path, "--md5"});
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(Lines(kept.out).size(), 29u);
    EXPECT_NE(kept.err.find("access unit 6: status"), std::string::npos) << kept.err;
    EXPECT_NE(kept.err.find("1 of 30 access units failed, the first (access unit 6)"),
              std::string::npos)
        << kept.err;

    const ChildRun stopped = Run({"decode", path, "--md5", "--fail-fast"});
    EXPECT_EQ(stopped.exitCode, 3) << stopped.err;
    EXPECT_LE(Lines(stopped.out).size(), 5u);
    EXPECT_NE(stopped.err.find("--fail-fast"), std::string::npos) << stopped.err;
}

// A picture whose intra modes read samples that are not available (a damaged stream) is
// decoded from substitutes for them, reported with its access unit and counted in the summary,
// and the run goes on with exit status 0: the same pictures and report on every road.
TEST_F(ZxhostCli, IntraModesReadingWithheldSamplesAreReportedOnEveryRoad) {
    const std::string path = Temp("withheld.264");
    WriteFile(path, zx::test::WithheldIntraStream());
    // The second picture as FFmpeg decodes it; the others with the row above as mid-grey.
    const std::string md5 =
        "0 399b43f4c9b6b78478722e48ea5380c3\n1 75f50df95588985f75d982a8da4095df\n"
        "2 399b43f4c9b6b78478722e48ea5380c3\n";
    for (const std::vector<std::string>& road : {std::vector<std::string>{},
                                                 {"--road", "pipeline"},
                                                 {"--road", "slices"},
                                                 {"--threads", "1", "--road", "slices"},
                                                 {"--road", "mpt:3"},
                                                 {"--road", "mpt-general:2"},
                                                 {"--plain-kernels", "--road", "pipeline"},
                                                 {"--fail-fast"},
                                                 {"--fork"}}) {
        SCOPED_TRACE(road.empty() ? "default" : road.back());
        std::vector<std::string> args = {"decode", path, "--md5"};
        args.insert(args.end(), road.begin(), road.end());
        const ChildRun r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, md5);
        const std::string report =
            ": an intra prediction mode reads samples that are not available";
        EXPECT_NE(r.err.find("access unit 1" + report), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("access unit 2" + report), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("access unit 3" + report), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("zxhost: 2 access units with intra modes that read samples that are "
                             "not available"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;
    }
}

// The stream with one non-reference field pair moved late in display order: both of its
// fields get pic_order_cnt_lsb `lsb` (field_pairs: frame_num of 16 bits, POC lsb of 8, both
// fields of a frame in one sample). The decoder has let the pair go, as stale, long before
// its turn to be shown comes.
Bytes WithLateFieldPair(const Bytes& stream, size_t pair, uint8_t lsb) {
    Bytes out;
    const std::vector<zxhost::Sample> samples = SamplesOf(stream);
    for (size_t i = 0; i < samples.size(); ++i) {
        const zxhost::Sample& s = samples[i];
        for (const zxhost::NalSpan& n : s.nals) {
            Bytes unit(s.bytes.begin() + static_cast<ptrdiff_t>(n.start),
                       s.bytes.begin() + static_cast<ptrdiff_t>(n.start + n.size));
            const int type = unit[0] & 31;
            if (i == pair && type == 1) {
                unit.resize(
                    zx::RemoveEmulationPrevention(unit.data(), static_cast<uint32_t>(unit.size())));
                size_t bit = 8;
                const auto read = [&](int count) {
                    uint32_t v = 0;
                    for (int k = 0; k < count; ++k, ++bit)
                        v = (v << 1) | ((unit[bit >> 3] >> (7 - (bit & 7))) & 1u);
                    return v;
                };
                const auto readUe = [&] {
                    int zeros = 0;
                    while (read(1) == 0) ++zeros;
                    return (1u << zeros) - 1 + read(zeros);
                };
                for (int k = 0; k < 3; ++k) (void)readUe();  // first_mb, slice_type, PPS id
                (void)read(16);                              // frame_num
                if (read(1)) (void)read(1);                  // field_pic_flag, bottom_field_flag
                for (int k = 0; k < 8; ++k, ++bit) {
                    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit & 7));
                    unit[bit >> 3] = static_cast<uint8_t>(
                        ((lsb >> (7 - k)) & 1) ? unit[bit >> 3] | mask : unit[bit >> 3] & ~mask);
                }
                Bytes framed(4 + 2 * unit.size());
                framed.resize(zx::NalToAnnexB(unit.data(), static_cast<uint32_t>(unit.size()),
                                              framed.data()));
                out.insert(out.end(), framed.begin(), framed.end());
                continue;
            }
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), unit.begin(), unit.end());
        }
    }
    return out;
}

// A picture that is due and does not come out (its turn comes some sixty pictures later) is
// reported, counted in the summary and, with --fail-fast, ends the run, on the single-picture
// road and through the helper process alike.
TEST_F(ZxhostCli, APictureThatDoesNotComeOutIsAFailure) {
    ZX_NEEDS_SHARED();
    const std::string path = Temp("late_pair.264");
    WriteFile(path, WithLateFieldPair(zx::test::ReadFileBytes(StreamPath("field_pairs")), 2, 60));
    for (const char* road : {"", "--fork"}) {
        SCOPED_TRACE(road);
        std::vector<std::string> args = {"decode", path, "--md5"};
        if (*road) args.push_back(road);
        const ChildRun kept = Run(args);
        EXPECT_EQ(kept.exitCode, 0) << kept.err;
        EXPECT_EQ(Lines(kept.out).size(), 99u);
        EXPECT_NE(kept.err.find("picture 3 not output (status"), std::string::npos) << kept.err;
        EXPECT_NE(kept.err.find("1 pictures not output, the first (picture 3)"), std::string::npos)
            << kept.err;
        EXPECT_EQ(kept.err.find("access units failed"), std::string::npos) << kept.err;

        args.push_back("--fail-fast");
        const ChildRun stopped = Run(args);
        EXPECT_EQ(stopped.exitCode, 3) << stopped.err;
        EXPECT_NE(stopped.err.find("stopped at the first failure (--fail-fast)"), std::string::npos)
            << stopped.err;
        EXPECT_LT(Lines(stopped.out).size(), 60u);
    }
}

TEST_F(ZxhostCli, FailuresEndWithAMessageAndTheirExitStatus) {
    ZX_NEEDS_SHARED();
    const std::string stream = StreamPath("crop_odd");
    const std::string noParameterSets = Temp("garbage.264");
    WriteFile(noParameterSets, Bytes(4096, 0x5A));
    const std::string parameterSetsOnly = Temp("sets.264");
    WriteFile(parameterSetsOnly, ParameterSetsOnly(zx::test::ReadFileBytes(stream)));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdoutPath;
        int exitCode;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"a directory", {"decode", ZX_SHARED_DIR}, "", 1, {"cannot read: Is a directory"}},
        {"a missing file", {"decode", ZX_SHARED_DIR "/none.264"}, "", 1, {"cannot open"}},
        {"a full output file",
         {"decode", stream, "-o", "/dev/full", "--format", "2vuy"},
         "",
         1,
         {"/dev/full: cannot write", "zxhost: 0 pictures"}},
        {"a full standard output",
         {"decode", stream, "--md5"},
         "/dev/full",
         1,
         {"standard output: cannot write", "zxhost: 0 pictures"}},
        {"no parameter sets", {"decode", noParameterSets}, "", 3, {"no sequence parameter set"}},
        {"no picture", {"decode", parameterSetsOnly}, "", 3, {"no picture decoded"}},
        {"an empty thread count", {"decode", stream, "--threads", ""}, "", 2, {"thread count"}},
        {"a partly numeric thread count",
         {"decode", stream, "--threads", "4x"},
         "",
         2,
         {"thread count"}},
        {"a signed thread count", {"decode", stream, "--threads", "+4"}, "", 2, {"thread count"}},
        {"too many threads", {"decode", stream, "--threads", "65"}, "", 2, {"thread count"}},
        {"a missing value", {"decode", stream, "--threads"}, "", 2, {"needs a value"}},
        {"an unknown road",
         {"decode", stream, "--road", "pipes"},
         "",
         2,
         {"bad road 'pipes' (pipeline, slices, mpt[:N] or mpt-general[:N]"}},
        {"an output name of no picture format",
         {"decode", stream, "-o", "pictures.mp4"},
         "",
         2,
         {"pictures.mp4: no picture format", ".yuv, .y4m or .2vuy"}},
        {"an unknown format", {"decode", stream, "-o", "-", "--format", "rgb"}, "", 2, {"'rgb'"}},
        {"an unknown command", {"frobnicate"}, "", 2, {"unknown command 'frobnicate'"}},
        {"no command", {}, "", 2, {"usage: zxhost decode"}},
        {"an unknown decode option", {"decode", stream, "--fast"}, "", 2, {"'--fast'"}},
        {"a road with no slot count", {"decode", stream, "--road", "mpt:"}, "", 2, {"bad road"}},
        {"no slots", {"decode", stream, "--road", "mpt-general:0"}, "", 2, {"bad road"}},
        {"too many slots", {"decode", stream, "--road", "mpt:17"}, "", 2, {"bad road"}},
        {"slots on the slice road", {"decode", stream, "--road", "slices:2"}, "", 2, {"bad road"}},
        {"a road with the fork", {"decode", stream, "--road", "mpt", "--fork"}, "", 2, {"--fork"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun r = Run(c.args, Feed::kNone, "", {}, c.stdoutPath);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        for (const std::string& m : c.messages)
            EXPECT_NE(r.err.find(m), std::string::npos) << "'" << m << "' not in: " << r.err;
    }
}

// ---- zxhost encode ----

// The first `frames` frames of a shared source as a y4m file, and a piece of the next frame
// when `cut`.
std::string SourceFrames(const std::string& path, int frames, bool cut = false) {
    const std::string src = ReadText(std::string(ZX_SHARED_DIR) + "/sources/foreman_352x288.y4m");
    const size_t frame = 6 + 352 * 288 * 3 / 2;
    const size_t header = src.find('\n') + 1;
    std::string out = src.substr(0, header + frame * size_t(frames) + (cut ? frame / 3 : 0));
    std::ofstream(path, std::ios::binary) << out;
    return path;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// An Annex B stream begins with an SPS.
bool StartsAsAStream(const std::string& bytes) {
    return bytes.size() > 4 && bytes.compare(0, 4, std::string("\0\0\0\1", 4)) == 0 &&
           (bytes[4] & 31) == 7;
}

// Every case of the encode command line: its exit status, what goes to standard output and to
// standard error, and whether the stream file is left.
TEST_F(ZxhostCli, EncodeCommandLines) {
    ZX_NEEDS_SHARED();
    const std::string source = SourceFrames(Temp("src.y4m"), 3);
    const std::string cut = SourceFrames(Temp("cut.y4m"), 2, true);
    const std::string headerOnly = SourceFrames(Temp("header.y4m"), 0);
    const std::string out = Temp("out.264");
    enum class Out { kEmpty, kStream, kText };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdinPath;
        int exitCode;
        Out stdoutHolds;
        std::vector<std::string> stdoutHas, stderrHas, stderrLacks;
        bool fileLeft;
    };
    const std::vector<Case> cases = {
        {"help",
         {"encode", "--help"},
         "",
         0,
         Out::kText,
         {"usage: zxhost encode", "--bitrate RATE"},
         {},
         {},
         false},
        {"version",
         {"--version"},
         "",
         0,
         Out::kText,
         {"zxhost 1.", "compressor component", "built by ", " build, commit ", "kernels: SSE2"},
         {},
         {},
         false},
        {"standard input to standard output",
         {"encode", "-", "-o", "-"},
         source,
         0,
         Out::kStream,
         {},
         {"compressor road, usage DefaultSinglePass", "zxhost encode: options 352 288 ",
          "3 pictures (I ", "PSNR Mean Y:", " Global:"},
         {},
         false},
        {"a file", {"encode", source, "-o", out}, "", 0, Out::kEmpty, {}, {"3 pictures"}, {}, true},
        {"a directory",
         {"encode", ZX_SHARED_DIR, "-o", out},
         "",
         1,
         Out::kEmpty,
         {},
         {"Is a directory"},
         {},
         false},
        {"a header and no frame",
         {"encode", headerOnly, "-o", out},
         "",
         3,
         Out::kEmpty,
         {},
         {"no frame to encode"},
         {},
         false},
        {"no frames asked for",
         {"encode", source, "-o", out, "--frames", "0"},
         "",
         3,
         Out::kEmpty,
         {},
         {"no frame to encode"},
         {},
         false},
        {"a last frame cut short",
         {"encode", cut, "-o", out},
         "",
         0,
         Out::kEmpty,
         {},
         {"warning: " + cut + ": the last frame is cut short (" +
              std::to_string((6 + 152064) / 3 - 6) + " of 152064 bytes): not encoded",
          "2 pictures"},
         {},
         true},
        {"a last frame cut short, library road",
         {"encode", cut, "-o", out, "--road", "library"},
         "",
         0,
         Out::kEmpty,
         {},
         {"the last frame is cut short", "library road", "2 pictures"},
         {},
         true},
        {"a header and no frame, library road",
         {"encode", headerOnly, "-o", out, "--road", "library"},
         "",
         3,
         Out::kEmpty,
         {},
         {"no frame to encode"},
         {},
         false},
        {"no frames asked for, multipass",
         {"encode", source, "-o", out, "--frames", "0", "--passes"},
         "",
         3,
         Out::kEmpty,
         {},
         {"no frame to encode"},
         {},
         false},
        {"a bit rate in megabits",
         {"encode", source, "-o", out, "--bitrate", "2M"},
         "",
         0,
         Out::kEmpty,
         {},
         {"rate model 2 at 2000.0 kbit/s"},
         {},
         true},
        {"a bit rate in bits",
         {"encode", source, "-o", out, "--bitrate", "300000bps"},
         "",
         0,
         Out::kEmpty,
         {},
         {"rate model 2 at 300.0 kbit/s"},
         {"warning"},
         true},
        {"a bit rate that reads as bits",
         {"encode", source, "-o", out, "--bitrate", "150000"},
         "",
         0,
         Out::kEmpty,
         {},
         {"--bitrate 150000 is 150.0 Mbit/s: the unit is kbit/s (write 150000bps for bits"},
         {},
         true},
        {"a bit rate without a number",
         {"encode", source, "-o", out, "--bitrate", "fast"},
         "",
         2,
         Out::kEmpty,
         {},
         {"bad value 'fast' for '--bitrate' (kbit/s"},
         {},
         false},
        {"an unknown access key",
         {"encode", source, "-o", out, "--key", "jvtQp=30"},
         "",
         2,
         Out::kEmpty,
         {},
         {"no access key named 'jvtQp'"},
         {},
         false},
        {"an unknown preference",
         {"encode", source, "-o", out, "--pref", "Usage=Capture"},
         "",
         2,
         Out::kEmpty,
         {},
         {"no preference named 'Usage'"},
         {},
         false},
        {"a word the access key refuses",
         {"encode", source, "-o", out, "--key", "jvtExtraParamsStr=-130"},
         "",
         2,
         Out::kEmpty,
         {},
         {"option word '-130'"},
         {},
         false},
        {"a QP the compressor road cannot reach",
         {"encode", source, "-o", out, "--qp", "45"},
         "",
         2,
         Out::kEmpty,
         {},
         {"reaches QP 7 to 40"},
         {},
         false},
        {"a QP",
         {"encode", source, "-o", out, "--qp", "26"},
         "",
         0,
         Out::kEmpty,
         {},
         {"compressor road", "settings 352x288, 25.000 frames/s, QP 26,"},
         {},
         true},
        {"a QP with the Velmora preset",
         {"encode", source, "-o", out, "--qp", "26", "--usage", "Velmora"},
         "",
         2,
         Out::kEmpty,
         {},
         {"Velmora preset codes at its bit rate"},
         {},
         false},
        {"threads",
         {"encode", source, "-o", out, "--threads", "2"},
         "",
         0,
         Out::kEmpty,
         {},
         {"compressor road", " -35 2\n", "2 threads"},
         {},
         true},
        {"a library flag",
         {"encode", source, "-o", out, "--high", "--road", "compressor"},
         "",
         2,
         Out::kEmpty,
         {},
         {"--high is for the library road"},
         {},
         false},
        {"the library road",
         {"encode", source, "-o", out, "--high", "--qp", "30"},
         "",
         0,
         Out::kEmpty,
         {},
         {"library road", "options 352 288 -21 25.000000 -08 30 -153 100 -152 1",
          "profile 100, 8x8 transform"},
         {},
         true},
        {"the option words on standard output",
         {"encode", source, "-o", out, "--dump-options"},
         "",
         0,
         Out::kText,
         {"zxhost encode: compressor road", "zxhost encode: options 352 288 -61 1",
          "zxhost encode: settings "},
         {"3 pictures"},
         {"zxhost encode: options"},
         true},
        {"the option words beside a stream on standard output",
         {"encode", source, "-o", "-", "--dump-options"},
         "",
         0,
         Out::kStream,
         {},
         {"zxhost encode: options 352 288 -61 1"},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(out.c_str());
        const ChildRun r =
            Run(c.args, c.stdinPath.empty() ? Feed::kNone : Feed::kFile, c.stdinPath);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        switch (c.stdoutHolds) {
            case Out::kEmpty:
                EXPECT_EQ(r.out, "");
                break;
            case Out::kStream:
                EXPECT_TRUE(StartsAsAStream(r.out)) << r.out.substr(0, 200);
                break;
            case Out::kText:
                EXPECT_FALSE(r.out.empty());
                break;
        }
        for (const std::string& m : c.stdoutHas)
            EXPECT_NE(r.out.find(m), std::string::npos) << "'" << m << "' not in: " << r.out;
        for (const std::string& m : c.stderrHas)
            EXPECT_NE(r.err.find(m), std::string::npos) << "'" << m << "' not in: " << r.err;
        for (const std::string& m : c.stderrLacks)
            EXPECT_EQ(r.err.find(m), std::string::npos) << "'" << m << "' in: " << r.err;
        EXPECT_EQ(Exists(out), c.fileLeft);
        if (c.exitCode == 0 && c.fileLeft) {
            // What was written decodes, as many pictures as were encoded.
            const ChildRun d = Run({"decode", out, "--md5"});
            EXPECT_EQ(d.exitCode, 0) << d.err;
            EXPECT_EQ(Lines(d.out).size(), c.args[1] == cut ? 2u : 3u);
        }
    }
}

// The flags both roads know keep the compressor road: a thread count leaves the stream as it
// is; --stats and --recon describe the final stream on both roads, a multipass session's too.
TEST_F(ZxhostCli, EncodeFlagsKeepTheirMeaningOnBothRoads) {
    ZX_NEEDS_SHARED();
    const std::string source = SourceFrames(Temp("src.y4m"), 6);
    const std::string one = Temp("one.264"), eight = Temp("eight.264");
    ASSERT_EQ(Run({"encode", source, "-o", one, "--threads", "1"}).exitCode, 0);
    ASSERT_EQ(Run({"encode", source, "-o", eight, "--threads", "8"}).exitCode, 0);
    EXPECT_TRUE(ReadText(one) == ReadText(eight));
    struct Case {
        const char* name;
        std::vector<std::string> flags;
    };
    for (const Case& c :
         {Case{"compressor road", {}}, Case{"compressor road, passes", {"--passes"}},
          Case{"library road", {"--road", "library"}},
          Case{"library road, passes", {"--params", "-10 2 -30 2 -20 400000", "--passes"}}}) {
        SCOPED_TRACE(c.name);
        const std::string stream = Temp("s.264"), recon = Temp("s.yuv"), stats = Temp("s.tsv"),
                          decoded = Temp("d.yuv");
        std::vector<std::string> args = {"encode",  source, "-o",      stream,
                                         "--recon", recon,  "--stats", stats};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const ChildRun r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const ChildRun d = Run({"decode", stream, "-o", decoded});
        ASSERT_EQ(d.exitCode, 0) << d.err;
        EXPECT_EQ(ReadText(recon).size(), size_t{6} * 352 * 288 * 3 / 2);
        EXPECT_TRUE(ReadText(recon) == ReadText(decoded));
        EXPECT_EQ(Lines(ReadText(stats)).size(), 7u);  // the header and a line per picture
    }
}

// What an encode cannot code as asked is refused with the range it takes (exit 2, no file), or
// said where the option words themselves changed it.
TEST_F(ZxhostCli, EncodeRefusesWhatItWouldNotCodeAsAsked) {
    ZX_NEEDS_SHARED();
    const std::string source = SourceFrames(Temp("src.y4m"), 3);
    const std::string out = Temp("out.264");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> stderrHas;
    };
    const std::string qpRange =
        "preset's adaptive QP codes QP 12 to 40 (--road library reaches 0 to 51)";
    const std::string rateRange =
        "the rate control takes 1 to 2147483 kbit/s (1000bps to 2147483647bps)";
    const std::vector<Case> cases = {
        {"QP 7, default preset", {"--qp", "7"}, 2, {"--qp 7: the DefaultSinglePass " + qpRange}},
        {"QP 11, default preset", {"--qp", "11"}, 2, {"--qp 11: the DefaultSinglePass " + qpRange}},
        {"QP 9, Sorphane",
         {"--qp", "9", "--usage", "Sorphane"},
         2,
         {"--qp 9: the Sorphane " + qpRange}},
        {"QP 12, default preset", {"--qp", "12"}, 0, {"QP 12, adaptive,"}},
        {"QP 7, Broadcaster", {"--qp", "7", "--usage", "Broadcaster"}, 0, {"QP 7, 1 B pictures"}},
        {"QP 6", {"--qp", "6", "--usage", "Broadcaster"}, 2, {"reaches QP 7 to 40"}},
        {"QP 7 and adaptive QP, library road",
         {"--qp", "7", "--params", "-64 1"},
         0,
         {"QP 12, adaptive,"}},
        {"1 bit/s", {"--bitrate", "1bps"}, 2, {"--bitrate 1bps: " + rateRange}},
        {"999 bit/s, library road",
         {"--bitrate", "999bps", "--road", "library"},
         2,
         {"--bitrate 999bps: " + rateRange}},
        {"half a kilobit", {"--bitrate", "0.5"}, 2, {"--bitrate 0.5: " + rateRange}},
        {"beyond the top", {"--bitrate", "2147484k"}, 2, {"1 to 2147483 kbit/s"}},
        {"1 kbit/s", {"--bitrate", "1", "--road", "library"}, 0, {"rate model 2 at 1.0 kbit/s"}},
        {"field coding in passes",
         {"--passes", "--params", "-10 2 -30 2 -20 400000 -150 1"},
         2,
         {"--passes does not take field coding (-150)"}},
        // The low-delay presets' planned passes once dropped fields (see the option rows).
        {"field coding with the low-delay preset's passes, library road",
         {"--params", "-117 -150 1"},
         0,
         {"field pictures"}},
        {"field coding with the low-delay preset without passes, library road",
         {"--params", "-117 -150 1 -10 0"},
         0,
         {"field pictures"}},
        {"CABAC and B pictures, Sorphane",
         {"--usage", "Sorphane", "--cabac", "--bframes", "2"},
         2,
         {"the Sorphane preset (profile 66) does not keep --cabac (it codes CAVLC), --bframes 2 "
          "(it "
          "codes 0 B pictures): leave those flags out or choose another usage"}},
        // The first frame is coded and written before the settings are known: still no file.
        {"CABAC, Sorphane, a frame at one thread",
         {"--usage", "Sorphane", "--cabac", "--threads", "1", "--frames", "1"},
         2,
         {"the Sorphane preset (profile 66) does not keep --cabac"}},
        {"CABAC and B pictures, Broadcaster",
         {"--usage", "Broadcaster", "--cabac", "--bframes", "2"},
         0,
         {"2 B pictures", "CABAC"}},
        {"CABAC and B pictures against the option words, library road",
         {"--cabac", "--bframes", "2", "--params", "-141"},
         0,
         {"the option words do not keep --cabac (it codes CAVLC), --bframes 2 (it codes 0 B "
          "pictures)"}},
        {"QP against the words' rate model, library road",
         {"--qp", "30", "--params", "-117"},
         0,
         {"the option words do not keep --qp 30 (it codes rate model 1 at 600.0 kbit/s)"}},
        {"a rate against the words' QP, library road",
         {"--bitrate", "300", "--params", "-30 0"},
         0,
         {"the option words do not keep --bitrate 300 (it codes QP "}},
        // Three pictures are too few for the rate control to settle on a target far off.
        {"a rate three pictures cannot reach, library road",
         {"--bitrate", "100", "--road", "library"},
         0,
         {"bit-rate target 100.0 kbit/s not reached (+",
          "the rate control had not settled when the source ended (3 pictures)"}},
        // A constant QP has no target to reach (the block's default rate is none).
        {"a QP, library road", {"--road", "library"}, 0, {"QP 26, ", "!not reached"}},
        // The Capture preset codes a constant QP from its quality: a rate is refused as --qp
        // is with Velmora, named by the preset, however the preset is chosen.
        {"a rate, Capture",
         {"--usage", "Capture", "--bitrate", "500"},
         2,
         {"--bitrate 500 kbit/s: the Capture preset codes a constant QP from its quality (--qp "
          "12 to 40 or --quality), not a bit rate; with --passes it codes a rate"}},
        {"a rate, Capture by the preference",
         {"--pref", "H264_CompressorUsage=Capture", "--bitrate", "2M"},
         2,
         {"--bitrate 2000 kbit/s: the Capture preset codes a constant QP"}},
        {"a rate, Capture passes",
         {"--usage", "Capture", "--bitrate", "500", "--passes"},
         0,
         {"rate model 2 at 500.0 kbit/s"}},
        // It codes the source's frame rate, as the settings line says.
        {"Capture at the source's rate",
         {"--usage", "Capture"},
         0,
         {"352x288, 25.000 frames/s, QP 19, "}},
        {"Capture at --fps",
         {"--usage", "Capture", "--fps", "30"},
         0,
         {"352x288, 30.000 frames/s, QP 19, "}},
        // The default preset named is the default.
        {"the default preset named",
         {"--usage", "DefaultSinglePass"},
         0,
         {"usage DefaultSinglePass; session options 'fran' 25.000, 'qual' 566", "QP 25, adaptive"}},
        {"the default preset by its code", {"--usage", "0"}, 0, {"QP 25, adaptive"}},
        {"the default preset by the key",
         {"--key", "H264_CompressorUsage=DefaultSinglePass"},
         0,
         {"QP 25, adaptive"}},
        {"a key that sets no rate",
         {"--key", "H264_NumPartialSyncFrames=2"},
         0,
         {"QP 25, adaptive"}},
        {"another preset at its own quality", {"--usage", "Sorphane"}, 0, {"QP 19, "}},
        // A y4m input takes its size from its header.
        {"a y4m input given another size",
         {"--input-res", "176x144"},
         2,
         {"--input-res 176x144 refused: ",
          " is y4m of 352x288 (a y4m input takes its size from "
          "its header)"}},
        {"a y4m input given another size, library road",
         {"--input-res", "352x240", "--road", "library"},
         2,
         {"--input-res 352x240 refused: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(out.c_str());
        std::vector<std::string> args = {"encode", source, "-o", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildRun r = Run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // "!TEXT": the run does not say TEXT.
        for (const std::string& m : c.stderrHas) {
            if (m.rfind('!', 0) == 0)
                EXPECT_EQ(r.err.find(m.substr(1)), std::string::npos) << "'" << m << "': " << r.err;
            else
                EXPECT_NE(r.err.find(m), std::string::npos) << "'" << m << "' not in: " << r.err;
        }
        EXPECT_EQ(Exists(out), c.exitCode == 0);
    }
}

// A y4m input given its own size with --input-res is read as y4m, from a file or a pipe: the
// stream is the one without the flag, and no FRAME line is read as samples.
TEST_F(ZxhostCli, EncodeReadsAY4mGivenItsOwnSize) {
    ZX_NEEDS_SHARED();
    const std::string source = SourceFrames(Temp("src.y4m"), 3);
    const std::string out = Temp("out.264"), plain = Temp("plain.264");
    for (const char* road : {"compressor", "library"}) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(road) + (pipe ? ", standard input" : ", a file"));
            const std::string in = pipe ? "-" : source;
            const Feed feed = pipe ? Feed::kFile : Feed::kNone;
            const ChildRun without = Run({"encode", in, "-o", plain, "--road", road}, feed, source);
            const ChildRun with = Run(
                {"encode", in, "-o", out, "--road", road, "--input-res", "352x288"}, feed, source);
            ASSERT_EQ(without.exitCode, 0) << without.err;
            ASSERT_EQ(with.exitCode, 0) << with.err;
            EXPECT_EQ(with.err.find("warning"), std::string::npos) << with.err;
            EXPECT_NE(with.err.find("3 pictures"), std::string::npos) << with.err;
            EXPECT_EQ(ReadText(out), ReadText(plain));
        }
    }
}

// A damaged FRAME line mid-file ends the source as a cut-short last frame does, on both roads:
// the whole frames before it are encoded, the damage reported.
TEST_F(ZxhostCli, EncodeEndsTheSourceAtADamagedFrameLine) {
    ZX_NEEDS_SHARED();
    std::string damaged = ReadText(SourceFrames(Temp("five.y4m"), 5));
    const size_t frame = 6 + 352 * 288 * 3 / 2;
    damaged.replace(damaged.find('\n') + 1 + 3 * frame, 5, "FRXME");
    const std::string mid = Temp("damaged.y4m");
    std::ofstream(mid, std::ios::binary) << damaged;
    const std::string out = Temp("out.264");
    for (const char* road : {"compressor", "library"}) {
        SCOPED_TRACE(std::string("damaged FRAME line, ") + road + " road");
        std::remove(out.c_str());
        const ChildRun r = Run({"encode", mid, "-o", out, "--road", road});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("warning: " + mid +
                             ": frame 3 has a damaged FRAME line: it and the "
                             "rest of the file: not encoded"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("3 pictures"), std::string::npos) << r.err;
        const ChildRun d = Run({"decode", out, "--md5"});
        EXPECT_EQ(d.exitCode, 0) << d.err;
        EXPECT_EQ(Lines(d.out).size(), 3u);
    }
}

// A long file encodes in memory bounded by the picture size, the lookahead and the threads:
// 300 frames (the source looped) peak where 60 do, on the compressor road at one, three and
// the default threads and in a multipass session. Each picture's host buffers, made and freed
// out of order with the others, had grown the heap by up to half a megabyte a CIF frame.
TEST_F(ZxhostCli, EncodePeakMemoryDoesNotGrowWithTheFile) {
    ZX_NEEDS_SHARED();
    const std::string src = ReadText(std::string(ZX_SHARED_DIR) + "/sources/foreman_352x288.y4m");
    const size_t header = src.find('\n') + 1;
    const size_t frames = (src.size() - header) / (6 + 352 * 288 * 3 / 2);
    std::string looped = src.substr(0, header);
    while ((looped.size() - header) / (6 + 352 * 288 * 3 / 2) < 300) looped += src.substr(header);
    const std::string longPath = Temp("long.y4m");
    std::ofstream(longPath, std::ios::binary) << looped;
    ASSERT_GE(frames, 60u);
    const std::string out = Temp("out.264");
    for (const std::vector<std::string>& flags : std::vector<std::vector<std::string>>{
             {"--threads", "1"}, {"--threads", "3"}, {}, {"--passes", "--bitrate", "600"}}) {
        std::string name;
        for (const std::string& f : flags) name += f + " ";
        SCOPED_TRACE(name);
        std::vector<std::string> args = {"encode", longPath, "-o", out, "--frames", "60"};
        args.insert(args.end(), flags.begin(), flags.end());
        const ChildRun few = Run(args);
        args[5] = "300";
        const ChildRun many = Run(args);
        ASSERT_EQ(few.exitCode, 0) << few.err;
        ASSERT_EQ(many.exitCode, 0) << many.err;
        EXPECT_NE(many.err.find("300 pictures"), std::string::npos) << many.err;
        // 240 more CIF frames: 48 MB if each left half of its 2vuy buffer behind.
        EXPECT_LT(many.maxRssKb - few.maxRssKb, 12 * 1024)
            << "peak " << few.maxRssKb << " KB for 60 frames, " << many.maxRssKb << " KB for 300";
        std::printf("%speak memory: %ld KB for 60 frames, %ld KB for 300\n", name.c_str(),
                    few.maxRssKb, many.maxRssKb);
    }
}

// On a terminal an encode shows its progress on standard error, each update over the last:
// frames of the source, frames per second, the rate and the time left.
TEST_F(ZxhostCli, EncodeShowsProgressOnATerminal) {
    ZX_NEEDS_SHARED();
    const std::string source = SourceFrames(Temp("src.y4m"), 6);
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string side = ::ptsname(terminal);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, side.c_str(), O_RDWR | O_NOCTTY, 0);
    std::vector<std::string> args = {ZXHOST_PATH, "encode", source, "-o", Temp("out.264")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::string shown;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(terminal, buf, sizeof buf);
        if (n > 0) {
            shown.append(buf, static_cast<size_t>(n));
        } else if (!(n < 0 && errno == EINTR)) {
            break;  // the child closed its side
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(shown.find("\rzxhost encode: 1/6 frames, "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" frames/s, "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" kbit/s, 0:0"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
    EXPECT_NE(shown.find("6 pictures (I "), std::string::npos) << shown;
}

// A decode that takes more than a second (its input arrives in two halves, a second and a
// little apart) shows its progress on a terminal, pictures and pictures per second, and blanks
// it before the summary; with standard error on a file it shows none.
TEST_F(ZxhostCli, DecodeShowsProgressOnATerminalOnly) {
    ZX_NEEDS_SHARED();
    const Bytes stream = zx::test::ReadFileBytes(StreamPath("crop_odd"));
    const std::string errFile = Temp("err.txt");
    const auto decode = [&](bool onTerminal) {
        int terminal = -1;
        std::string side = errFile;
        if (onTerminal) {
            terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
            EXPECT_GE(terminal, 0);
            EXPECT_EQ(::grantpt(terminal), 0);
            EXPECT_EQ(::unlockpt(terminal), 0);
            side = ::ptsname(terminal);
        }
        int input[2] = {-1, -1};
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(
            &actions, 2, side.c_str(),
            onTerminal ? O_RDWR | O_NOCTTY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args = {ZXHOST_PATH, "decode", "-", "-o", "/dev/null"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        std::thread feed([&] {
            const size_t half = stream.size() / 2;
            EXPECT_EQ(::write(input[1], stream.data(), half), static_cast<ssize_t>(half));
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
            const size_t rest = stream.size() - half;
            EXPECT_EQ(::write(input[1], stream.data() + half, rest), static_cast<ssize_t>(rest));
            ::close(input[1]);
        });
        std::string shown;
        char buf[4096];
        while (onTerminal) {
            const ssize_t n = ::read(terminal, buf, sizeof buf);
            if (n > 0) {
                shown.append(buf, static_cast<size_t>(n));
            } else if (!(n < 0 && errno == EINTR)) {
                break;  // the child closed its side
            }
        }
        feed.join();
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
        if (!onTerminal) return ReadText(errFile);
        ::close(terminal);
        return shown;
    };
    const std::string shown = decode(true);
    EXPECT_NE(shown.find("\rzxhost decode: "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" pictures/s"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r" + std::string(78, ' ') + "\rzxhost: 20 pictures, 200x120,"),
              std::string::npos)
        << shown;
    const std::string text = decode(false);
    EXPECT_EQ(text.find("zxhost decode:"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_NE(text.find("zxhost: 20 pictures, 200x120,"), std::string::npos) << text;
}

// The long flags of a text.
std::vector<std::string> Flags(const std::string& text) {
    std::vector<std::string> flags;
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
            ++end;
        const std::string flag = text.substr(at, end - at);
        if (flag.size() > 2 && flag != "--help" && flag != "--version" &&
            std::find(flags.begin(), flags.end(), flag) == flags.end())
            flags.push_back(flag);
    }
    std::sort(flags.begin(), flags.end());
    return flags;
}

// The usage lines of the README name every flag each command's help names, and no other.
TEST_F(ZxhostCli, ReadmeUsageMatchesThePrograms) {
    const std::string readme = ReadText(std::string(ZX_SOURCE_DIR) + "/README.md");
    std::string decodeUsage, encodeUsage;
    for (size_t at = readme.find("```sh"); at != std::string::npos;
         at = readme.find("```sh", at + 1)) {
        const std::string block = readme.substr(at, readme.find("```", at + 5) - at);
        if (block.find("zxhost decode") != std::string::npos) decodeUsage += block;
        if (block.find("zxhost encode") != std::string::npos) encodeUsage += block;
    }
    for (const auto& [command, usage] :
         {std::pair<std::string, std::string>{"decode", decodeUsage}, {"encode", encodeUsage}}) {
        SCOPED_TRACE(command);
        const ChildRun help = Run({command, "--help"});
        ASSERT_EQ(help.exitCode, 0);
        EXPECT_EQ(Flags(usage), Flags(help.out)) << usage;
    }
}

// ---- What users of other codecs' programs expect ----

// An output that names the input (the same file, through a link, or standard input redirected
// from it) is refused before anything is opened for writing, and the input stays as it was.
TEST_F(ZxhostCli, AnOutputThatIsTheInputIsRefused) {
    ZX_NEEDS_SHARED();
    const std::string stream = Temp("copy.264"), link = Temp("link.264");
    const Bytes bytes = zx::test::ReadFileBytes(StreamPath("crop_odd"));
    WriteFile(stream, bytes);
    ASSERT_EQ(::symlink(stream.c_str(), link.c_str()), 0);
    const std::string source = SourceFrames(Temp("a.y4m"), 2);
    const std::string sourceBytes = ReadText(source);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdinPath;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"decode onto itself", {"decode", stream, "-o", stream, "--format", "yuv"}, "", stream},
        {"decode onto a link to it", {"decode", stream, "-o", link, "--format", "y4m"}, "", stream},
        {"decode of standard input onto its file",
         {"decode", "-", "-o", stream, "--format", "yuv"},
         stream,
         stream},
        {"encode onto itself", {"encode", source, "-o", source}, "", source},
        {"encode's reconstruction onto the source",
         {"encode", source, "-o", Temp("x.264"), "--recon", source},
         "",
         source},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun r =
            Run(c.args, c.stdinPath.empty() ? Feed::kNone : Feed::kFile, c.stdinPath);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not overwritten"), std::string::npos) << r.err;
        if (c.input == stream) {
            EXPECT_TRUE(zx::test::ReadFileBytes(stream) == bytes);
        } else {
            EXPECT_TRUE(ReadText(source) == sourceBytes);
        }
    }
}

// An output that is not a regular file takes planar I420 whatever its name; /dev/null is not
// written at all (the run is timed as other programs' runs are).
TEST_F(ZxhostCli, DevicesAndFifosTakePlanarPictures) {
    ZX_NEEDS_SHARED();
    const ChildRun toNull = Run({"decode", StreamPath("crop_odd"), "-o", "/dev/null"});
    EXPECT_EQ(toNull.exitCode, 0) << toNull.err;
    EXPECT_NE(toNull.err.find("zxhost: 20 pictures, 200x120"), std::string::npos) << toNull.err;
    const ChildRun md5ToNull = Run({"decode", StreamPath("crop_odd"), "-o", "/dev/null", "--md5"});
    EXPECT_EQ(md5ToNull.out, ReferenceMd5("crop_odd"));
    const std::string fifo = Temp("pictures.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] {
        std::ifstream f(fifo, std::ios::binary);
        std::stringstream text;
        text << f.rdbuf();
        got = text.str();
    });
    const ChildRun toFifo = Run({"decode", StreamPath("crop_odd"), "-o", fifo});
    reader.join();
    EXPECT_EQ(toFifo.exitCode, 0) << toFifo.err;
    EXPECT_EQ(PlanarMd5s(got, 200, 120, false), ReferenceMd5("crop_odd"));
}

// The y4m stream header says what FFmpeg's says of each corpus stream: size, frame rate,
// interlacing (fields or macroblock pairs: "It"), sample aspect ratio and chroma siting.
TEST(ZxhostY4mHeader, TagsAsAnIndependentDecoderWritesThem) {
    ZX_NEEDS_SHARED();
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    const char* tmp = std::getenv("TMPDIR");
    const std::string header =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/zxhost_y4m_" + std::to_string(::getpid());
    for (const zx::test::StreamEntry& e : zx::test::ListSharedStreams()) {
        SCOPED_TRACE(e.name);
        // The parameter sets lead the stream.
        const Bytes bytes = zx::test::ReadFileBytes(StreamPath(e.name));
        const zxhost::CutStream cut =
            zxhost::CutWholeStream(bytes.data(), std::min<size_t>(bytes.size(), 4096));
        std::string ours = zxhost::Y4mStreamHeader(e.width, e.height, cut.sps.data(),
                                                   static_cast<uint32_t>(cut.sps.size()));
        ours.pop_back();
        ASSERT_EQ(
            std::system(("ffmpeg -nostdin -v error -i " + StreamPath(e.name) +
                         " -frames:v 1 -f yuv4mpegpipe - 2>/dev/null | head -c 200 > " + header)
                            .c_str()),
            0);
        std::string theirs = ReadText(header);
        theirs = theirs.substr(0, theirs.find('\n'));
        // Full range is tagged as FFmpeg tags it; FFmpeg's other tags (X...) are its own.
        const bool full = theirs.find(" XCOLORRANGE=FULL") != std::string::npos;
        EXPECT_EQ(ours.find(" XCOLORRANGE=FULL") != std::string::npos, full) << ours;
        EXPECT_EQ(ours.substr(0, ours.find(" X")), theirs.substr(0, theirs.find(" X")));
    }
    std::remove(header.c_str());
}

// An input that is a container or raw pictures is named by its first bytes, with what zxhost
// reads and the command that makes it: nothing is decoded, exit 3, and no output file is left.
// From a pipe that hands over a few bytes at a time too. Containers made by FFmpeg, when it is
// there, are named too, and the command given extracts a stream that decodes.
TEST_F(ZxhostCli, ContainersAndRawPicturesAreNamed) {
    ZX_NEEDS_SHARED();
    const auto transport = [](size_t packet, size_t count) {
        Bytes b(packet * count, 0xFF);
        for (size_t k = 0; k < count; ++k) b[k * packet + packet - 188] = 0x47;
        return b;
    };
    const Bytes mp4 = {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0};
    const Bytes mkv = {0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 1};
    const std::string y4mText = "YUV4MPEG2 W64 H48 F25:1 Ip C420jpeg\nFRAME\n";
    const Bytes y4m(y4mText.begin(), y4mText.end());
    const Bytes stream = zx::test::ReadFileBytes(StreamPath("crop_odd"));
    Bytes g47 = stream;  // an Annex B stream whose bytes happen to hold 0x47 at 188 and 376
    g47[188] = g47[376] = 0x47;
    const struct {
        const char* name;
        Bytes bytes;
        zxhost::InputKind kind;
        const char* says;
    } cases[] = {
        {"clip.mp4", mp4, zxhost::InputKind::kIsoBmff, "an ISO base media file (MP4, MOV, 3GP)"},
        {"clip.mkv", mkv, zxhost::InputKind::kMatroska, "a Matroska or WebM file"},
        {"clip.ts", transport(188, 4), zxhost::InputKind::kMpegTs, "an MPEG transport stream"},
        {"short.ts", transport(188, 2), zxhost::InputKind::kMpegTs, "an MPEG transport stream"},
        {"clip.m2ts", transport(192, 4), zxhost::InputKind::kMpegTs, "an MPEG transport stream"},
        {"pictures.y4m", y4m, zxhost::InputKind::kY4m, "a YUV4MPEG2 file of raw pictures"},
        {"stream.264", stream, zxhost::InputKind::kAnnexB, ""},
        {"g47.264", g47, zxhost::InputKind::kAnnexB, ""},
        {"empty.264", {}, zxhost::InputKind::kAnnexB, ""},
        {"one.ts", transport(188, 1), zxhost::InputKind::kAnnexB, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zxhost::InputKindOf(c.bytes.data(), c.bytes.size()), c.kind);
        if (c.kind == zxhost::InputKind::kAnnexB) continue;
        const std::string path = Temp(c.name), out = Temp("out.yuv");
        WriteFile(path, c.bytes);
        const std::string stem = path.substr(0, path.rfind('.'));
        const std::string then =
            c.kind == zxhost::InputKind::kY4m
                ? "to encode it: zxhost encode " + path + " -o " + stem + ".264"
                : "extract its H.264 video as one with: ffmpeg -i " + path +
                      " -c:v copy -bsf:v h264_mp4toannexb -f h264 " + stem + ".264";
        const ChildRun file = Run({"decode", path, "-o", out});
        EXPECT_EQ(file.exitCode, 3) << file.err;
        EXPECT_EQ(file.err, "zxhost: " + path + ": this is " + c.says +
                                ", not an H.264 Annex B byte stream, which is what zxhost decode "
                                "reads; " +
                                then + "\n");
        EXPECT_FALSE(Exists(out));
        // What zxhost reads before it stops: all of it, so that the feed ends before zxhost.
        const Bytes head(c.bytes.begin(),
                         c.bytes.begin() + static_cast<ptrdiff_t>(std::min(
                                               c.bytes.size(), zxhost::kInputKindBytes - 1)));
        const ChildRun pipe = Run({"decode", "-", "-o", out}, Feed::kSlowPipe, "", head);
        EXPECT_EQ(pipe.exitCode, 3) << pipe.err;
        EXPECT_NE(pipe.err.find("zxhost: standard input: this is " + std::string(c.says)),
                  std::string::npos)
            << pipe.err;
        EXPECT_NE(pipe.err.find(" IN "), std::string::npos) << pipe.err;
        EXPECT_FALSE(Exists(out));
    }
    // A run that decodes no picture leaves no file either; one that decodes keeps it.
    const std::string empty = Temp("empty.264"), out = Temp("none.yuv");
    WriteFile(empty, {});
    EXPECT_EQ(Run({"decode", empty, "-o", out}).exitCode, 3);
    EXPECT_FALSE(Exists(out));
    EXPECT_EQ(Run({"decode", StreamPath("crop_odd"), "-o", out}).exitCode, 0);
    EXPECT_TRUE(Exists(out));
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    for (const char* extension : {"mp4", "mkv", "ts"}) {
        SCOPED_TRACE(extension);
        const std::string clip = Temp(std::string("made.") + extension);
        const std::string extracted = Temp("made.264");
        ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i "
                               "testsrc=size=64x48:rate=25 -frames:v 5 -pix_fmt yuv420p -c:v "
                               "libx264 " +
                               clip)
                                  .c_str()),
                  0);
        const ChildRun r = Run({"decode", clip, "--md5"});
        EXPECT_EQ(r.exitCode, 3) << r.err;
        const size_t at = r.err.find("ffmpeg -i ");
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string command = r.err.substr(at, r.err.find('\n', at) - at);
        EXPECT_EQ(command,
                  "ffmpeg -i " + clip + " -c:v copy -bsf:v h264_mp4toannexb -f h264 " + extracted);
        ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y" + command.substr(6)).c_str()), 0);
        const ChildRun decoded = Run({"decode", extracted, "--md5"});
        EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
        EXPECT_EQ(Lines(decoded.out).size(), 5u);
    }
}

// Full range survives a decode to y4m and an encode of that y4m, and limited range stays
// limited: the decode tags it (as FFmpeg does, when it is there to ask) and the encode takes
// the tag into the stream's VUI.
TEST_F(ZxhostCli, FullRangeSurvivesADecodeThenEncode) {
    ZX_NEEDS_SHARED();
    const bool ffmpeg = std::system("ffmpeg -version > /dev/null 2>&1") == 0;
    const std::string limited = SourceFrames(Temp("limited.y4m"), 2);
    std::string text = ReadText(limited);
    text.insert(text.find('\n'), " XCOLORRANGE=FULL");
    const std::string full = Temp("full.y4m");
    std::ofstream(full, std::ios::binary) << text;
    const auto firstLine = [](const std::string& path) {
        const std::string t = ReadText(path);
        return t.substr(0, t.find('\n'));
    };
    for (const bool isFull : {false, true}) {
        SCOPED_TRACE(isFull ? "full range" : "limited range");
        std::string source = isFull ? full : limited;
        for (int round = 0; round < 2; ++round) {
            const std::string stream = Temp("range" + std::to_string(round) + ".264");
            const std::string y4m = Temp("range" + std::to_string(round) + ".y4m");
            const ChildRun encode = Run({"encode", source, "-o", stream});
            ASSERT_EQ(encode.exitCode, 0) << encode.err;
            const ChildRun decode = Run({"decode", stream, "-o", y4m});
            ASSERT_EQ(decode.exitCode, 0) << decode.err;
            const std::string header = firstLine(y4m);
            EXPECT_EQ(header.find(" XCOLORRANGE=FULL") != std::string::npos, isFull) << header;
            if (ffmpeg && round == 0) {
                const std::string theirs = Temp("range_ffmpeg.y4m");
                ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i " + stream +
                                       " -frames:v 1 -f yuv4mpegpipe " + theirs)
                                          .c_str()),
                          0);
                EXPECT_EQ(firstLine(theirs).find(" XCOLORRANGE=FULL") != std::string::npos, isFull)
                    << firstLine(theirs);
            }
            source = y4m;  // the next round encodes what this one decoded
        }
    }
}

// A write that fails stops the encode at once with the system's reason, on both roads; an
// output that cannot be opened says why.
TEST_F(ZxhostCli, EncodeWriteFailuresStopAtTheFirstWithTheReason) {
    ZX_NEEDS_SHARED();
    const std::string source = SourceFrames(Temp("src.y4m"), 8);
    for (const std::vector<std::string>& road :
         {std::vector<std::string>{}, {"--road", "library"}}) {
        SCOPED_TRACE(road.empty() ? "compressor road" : "library road");
        const std::string stats = Temp("stats.tsv");
        std::vector<std::string> args = {"encode", source, "-o", "/dev/full", "--stats", stats};
        args.insert(args.end(), road.begin(), road.end());
        const ChildRun full = Run(args);
        EXPECT_EQ(full.exitCode, 1) << full.err;
        EXPECT_NE(full.err.find("/dev/full: cannot write: No space left on device"),
                  std::string::npos)
            << full.err;
        // The stats hold the header and at most the picture whose write failed.
        EXPECT_LE(Lines(ReadText(stats)).size(), 2u) << ReadText(stats);
        args = {"encode", source, "-o", Temp("none") + "/out.264"};
        args.insert(args.end(), road.begin(), road.end());
        const ChildRun missing = Run(args);
        EXPECT_EQ(missing.exitCode, 1) << missing.err;
        EXPECT_NE(missing.err.find("out.264: cannot open for writing: No such file or directory"),
                  std::string::npos)
            << missing.err;
    }
}

// A bad value exits 2 and names the option the user typed and its range, option words of
// --params included.
TEST_F(ZxhostCli, BadValuesNameTheOptionAndItsRange) {
    ZX_NEEDS_SHARED();
    const std::string source = SourceFrames(Temp("src.y4m"), 1);
    const std::string out = Temp("out.264");
    struct Case {
        std::vector<std::string> flags;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--params", "-08 99"}, "option words refused"},
        {{"--params", "-999 1"}, "option words refused"},
        {{"--bframes", "17"}, "bad value '17' for '--bframes' (0 to 16 on the compressor road"},
        {{"--refs", "0"}, "bad value '0' for '--refs' (1 to 32)"},
        {{"--slices", "300"}, "bad value '300' for '--slices' (1 to 256 on the compressor road"},
        {{"--qp", "99"}, "bad value '99' for '--qp' (0 to 51)"},
        {{"--qp"}, "bad value for '--qp' (0 to 51)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"encode", source, "-o", out};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        SCOPED_TRACE(args.back());
        const ChildRun r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(out));
    }
}

// A run fed through a pipe that keeps delivering until the run ends, interrupted by `signals`
// signals once `ready` says so of the bytes written: its exit status and standard error.
struct Interrupted {
    int exitCode = -1;
    std::string err;
};
Interrupted InterruptFedRun(std::vector<std::string> args, const std::string& outPath,
                            const std::string& errPath, const Bytes& head, const Bytes& repeat,
                            const std::function<bool(size_t)>& ready, int signals) {
    args.insert(args.begin(), ZXHOST_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    Interrupted r;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return r;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    bool sent = false;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (size_t at = 0; ::waitpid(pid, &status, WNOHANG) == 0;) {
        const Bytes& part = written < head.size() ? head : repeat;
        const size_t offset = written < head.size() ? written : at;
        const ssize_t w = ::write(fds[1], part.data() + offset, part.size() - offset);
        if (w > 0) {
            written += static_cast<size_t>(w);
            if (&part == &repeat) at = (at + static_cast<size_t>(w)) % repeat.size();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!sent && ready(written)) {
            for (int k = 0; k < signals; ++k) ::kill(pid, SIGINT);
            sent = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
    }
    ::close(fds[1]);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = ReadText(errPath);
    return r;
}

// An interrupt ends an encode after the picture in hand: the stream is whole (an independent
// decoder reads it without a complaint), the summary is printed and the exit status is 130,
// though the input goes on; a second interrupt ends it at once. A decode interrupted the same
// way leaves a y4m of whole frames.
TEST_F(ZxhostCli, InterruptsEndRunsAfterAWholePicture) {
    ZX_NEEDS_SHARED();
    const std::string src = ReadText(std::string(ZX_SHARED_DIR) + "/sources/foreman_352x288.y4m");
    const size_t header = src.find('\n') + 1, frame = 6 + 352 * 288 * 3 / 2;
    const Bytes head(src.begin(), src.begin() + static_cast<long>(header));
    const Bytes frames(src.begin() + static_cast<long>(header),
                       src.begin() + static_cast<long>(header + 10 * frame));
    for (const std::vector<std::string>& road :
         {std::vector<std::string>{}, {"--road", "library", "--bframes", "2"}}) {
        SCOPED_TRACE(road.empty() ? "compressor road" : "library road");
        const std::string out = Temp("out.264"), err = Temp("err.txt");
        std::vector<std::string> args = {"encode", "-", "-o", out};
        args.insert(args.end(), road.begin(), road.end());
        const auto ready = [&](size_t written) { return written >= 12 * frame; };
        const Interrupted r = InterruptFedRun(args, "/dev/null", err, head, frames, ready, 1);
        EXPECT_EQ(r.exitCode, 130) << r.err;
        EXPECT_NE(r.err.find("zxhost: interrupted (SIGINT)"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" pictures (I "), std::string::npos) << r.err;
        const ChildRun d = Run({"decode", out, "--md5"});
        EXPECT_EQ(d.exitCode, 0) << d.err;
        EXPECT_EQ(d.err.find("failed"), std::string::npos) << d.err;
        EXPECT_GE(Lines(d.out).size(), 2u);
        if (std::system("ffmpeg -version > /dev/null 2>&1") == 0) {
            const std::string log = Temp("ffmpeg.txt");
            EXPECT_EQ(std::system(
                          ("ffmpeg -nostdin -v error -i " + out + " -f null - 2> " + log).c_str()),
                      0);
            EXPECT_EQ(ReadText(log), "");
        }
        if (road.empty()) {
            const Interrupted twice =
                InterruptFedRun(args, "/dev/null", err, head, frames, ready, 2);
            EXPECT_EQ(twice.exitCode, 130) << twice.err;
        }
    }
    const Bytes stream = zx::test::ReadFileBytes(StreamPath("hd_720p"));
    const std::string y4m = Temp("out.y4m"), err = Temp("err.txt");
    // Once a few pictures are out.
    const size_t picture = 1280 * 720 * 3 / 2;
    const auto written = [&](size_t) {
        struct stat st {};
        return ::stat(y4m.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) > 3 * picture;
    };
    const Interrupted r =
        InterruptFedRun({"decode", "-", "-o", y4m}, "/dev/null", err, {}, stream, written, 1);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("zxhost: interrupted (SIGINT)"), std::string::npos) << r.err;
    const std::string md5s = PlanarMd5s(ReadText(y4m), 1280, 720, true);
    EXPECT_EQ(md5s.find("no "), std::string::npos) << md5s << r.err;
    EXPECT_EQ(md5s.find("short"), std::string::npos) << md5s;
}

// The PSNR of the summary is x264's set of figures, measured on the reconstruction against the
// source, and capped where the two are the same.
TEST_F(ZxhostCli, EncodeSummaryGivesThePsnrFigures) {
    ZX_NEEDS_SHARED();
    const std::string source = SourceFrames(Temp("src.y4m"), 3);
    const std::string recon = Temp("recon.yuv");
    const ChildRun r = Run({"encode", source, "-o", Temp("out.264"), "--recon", recon, "--ssim"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The mean luma PSNR, worked out here from the files.
    const std::string src = ReadText(source), rec = ReadText(recon);
    const size_t header = src.find('\n') + 1, luma = 352 * 288, frame = luma * 3 / 2;
    ASSERT_EQ(rec.size(), 3 * frame);
    double mean = 0;
    for (size_t f = 0; f < 3; ++f) {
        double sse = 0;
        for (size_t i = 0; i < luma; ++i) {
            const double d = double(uint8_t(src[header + f * (frame + 6) + 6 + i])) -
                             double(uint8_t(rec[f * frame + i]));
            sse += d * d;
        }
        mean += 10 * std::log10(255.0 * 255.0 * luma / sse) / 3;
    }
    const size_t at = r.err.find("PSNR Mean Y:");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NEAR(std::strtod(r.err.c_str() + at + 12, nullptr), mean, 0.0015) << r.err;
    for (const char* figure : {" U:", " V:", " Avg:", " Global:", ", SSIM Mean Y:0.9"})
        EXPECT_NE(r.err.find(figure, at), std::string::npos) << figure << " in " << r.err;
    // A flat picture is coded exactly: every figure at the cap.
    const std::string flat = Temp("flat.y4m");
    std::string y4m = "YUV4MPEG2 W64 H48 F25:1 Ip C420jpeg\n";
    for (int f = 0; f < 2; ++f) y4m += "FRAME\n" + std::string(64 * 48 * 3 / 2, char(128));
    std::ofstream(flat, std::ios::binary) << y4m;
    for (const std::vector<std::string>& road :
         {std::vector<std::string>{}, {"--road", "library", "--qp", "10"}}) {
        std::vector<std::string> args = {"encode", flat, "-o", Temp("flat.264"), "--ssim"};
        args.insert(args.end(), road.begin(), road.end());
        const ChildRun exact = Run(args);
        EXPECT_EQ(exact.exitCode, 0) << exact.err;
        EXPECT_NE(exact.err.find("PSNR Mean Y:100.000 U:100.000 V:100.000 Avg:100.000 "
                                 "Global:100.000, SSIM Mean Y:1.0000000 (100.000db)"),
                  std::string::npos)
            << exact.err;
    }
}

// Raw I420 input takes its size from --input-res and its rate from --fps (25 without); --fps
// and --sar override a y4m's, on both roads; a flag's value may follow an '='.
TEST_F(ZxhostCli, RawInputAndTheRateAndAspectOverrides) {
    ZX_NEEDS_SHARED();
    const std::string source = SourceFrames(Temp("src.y4m"), 3);
    const std::string src = ReadText(source);
    const size_t header = src.find('\n') + 1, frame = 352 * 288 * 3 / 2;
    std::string raw;
    for (size_t f = 0; f < 3; ++f) raw += src.substr(header + f * (frame + 6) + 6, frame);
    const std::string yuv = Temp("src.yuv");
    std::ofstream(yuv, std::ios::binary) << raw;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Feed feed;
        std::string rate;  // of the settings the run starts with
        std::string tags;  // of the decoded y4m
    };
    const std::string out = Temp("out.264"), recon = Temp("recon.yuv"), decoded = Temp("d.y4m");
    const std::vector<Case> cases = {
        {"a raw file",
         {"encode", yuv, "--input-res", "352x288"},
         Feed::kNone,
         "352x288, 25.000 frames/s",
         " A0:0 "},
        {"raw standard input",
         {"encode", "-", "--input-res=352x288", "--fps=30000/1001"},
         Feed::kFile,
         "352x288, 29.970 frames/s",
         " A0:0 "},
        {"a y4m's rate and aspect overridden",
         {"encode", source, "--fps", "50", "--sar", "16:11"},
         Feed::kNone,
         "352x288, 50.000 frames/s",
         " A16:11 "},
        {"the same on the library road",
         {"encode", source, "--fps", "12.5", "--sar=12:11", "--road", "library"},
         Feed::kNone,
         "352x288, 12.500 frames/s",
         " A12:11 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", out, "--recon", recon});
        const ChildRun r = Run(args, c.feed, yuv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("3 pictures"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("settings " + c.rate), std::string::npos) << r.err;
        ASSERT_EQ(Run({"decode", out, "-o", decoded}).exitCode, 0);
        const std::string y4m = ReadText(decoded);
        EXPECT_NE(y4m.substr(0, y4m.find('\n')).find(c.tags), std::string::npos)
            << y4m.substr(0, 80);
        EXPECT_EQ(PlanarMd5s(y4m, 352, 288, true), PlanarMd5s(ReadText(recon), 352, 288, false));
    }
    for (const std::vector<std::string>& bad : {std::vector<std::string>{yuv},
                                                {yuv, "--input-res", "352"},
                                                {yuv, "--input-res", "351x288"},
                                                {source, "--fps", "0"},
                                                {source, "--sar", "1"}}) {
        std::vector<std::string> args = {"encode"};
        args.insert(args.end(), bad.begin(), bad.end());
        args.insert(args.end(), {"-o", out});
        SCOPED_TRACE(args[args.size() - 3]);
        const ChildRun r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
    }
}

}  // namespace

namespace zxhost {
namespace {

// Every status the decoder, the library and the out-of-process road give has its meaning; a
// value none of them gives is an unknown failure.
TEST(ZxhostStatus, EveryStatusPrintedHasItsMeaning) {
    for (const int32_t status : {-1, -10, -20, -50, -88, -100, -108, -666, -8960, -8966, -8967,
                                 -8969, -8972, -8989, -12346, 999}) {
        EXPECT_EQ(StatusText(status).find("unknown"), std::string::npos) << StatusText(status);
    }
    EXPECT_EQ(StatusText(-8966), "status -8966, no decoded picture of that frame");
    EXPECT_EQ(StatusText(-4242), "status -4242, an unknown failure");
}

// A failure with the generic status that a slice gave says where: the slice, its kind, its
// first macroblock and the macroblock where its data stopped making sense; a picture refused
// outside its slices says why. Any other status, or a place of another status, is the status
// alone.
TEST(ZxhostStatus, GenericSliceFailuresSayWhere) {
    struct Row {
        int32_t status;
        zx::SliceFailurePlace place;
        const char* text;
    };
    const Row rows[] = {
        {-1,
         {-1, 3, 40, 43, 1, 0, 0},
         "status -1, failure: slice 4 of the picture (a non-IDR slice from macroblock 40) "
         "stopped making sense at macroblock 43"},
        {-1,
         {-1, 0, 0, 9, 5, 1, 0},
         "status -1, failure: slice 1 of the top field (an IDR slice from macroblock 0) stopped "
         "making sense at macroblock 9"},
        {-1,
         {-1, 1, 200, 200, 1, 2, 0},
         "status -1, failure: slice 2 of the bottom field (a non-IDR slice from macroblock 200) "
         "stopped making sense at macroblock 200"},
        {-1,
         {-1, 2, -1, -1, 2, 0, 0},
         "status -1, failure: slice 3 of the picture (a slice data partition, its header "
         "unreadable)"},
        {-1,
         {-1, 0, 5, 7, 20, 0, 0},
         "status -1, failure: slice 1 of the picture (a NAL unit of type 20 from macroblock 5) "
         "stopped making sense at macroblock 7"},
        {-1,
         {-1, -1, -1, -1, 0, 0, 0},
         "status -1, failure in the concealment after the picture's "
         "last slice"},
        {-1, {0, -1, -1, -1, 0, 0, 0}, "status -1, failure"},   // no slice failed
        {-1, {-8969, 0, 0, 3, 1, 0, 0}, "status -1, failure"},  // another failure's place
        {-8969, {-8969, 0, 0, 3, 1, 0, 0}, "status -8969, bad data"},
        {-666, {-666, 1, 10, 10, 1, 0, 0}, "status -666, not supported"},
        // A picture refused outside its slices' data says why.
        {-1,
         {-1, -1, -1, -1, 0, 0, 4},
         "status -1, failure: the picture could not be started: no reference list can be "
         "built for it"},
        {-1,
         {-1, -1, -1, -1, 0, 0, 13},
         "status -1, failure: a slice header's reference list modifications are out of range "
         "(read before the picture started)"},
        {-1, {-1, -1, -1, -1, 0, 0, 200}, "status -1, failure"},  // a refusal of a later build
        {-8969, {-8969, -1, -1, -1, 0, 0, 11}, "status -8969, bad data"},
    };
    for (const Row& r : rows) EXPECT_EQ(FailureText(r.status, r.place), r.text);
}

}  // namespace
}  // namespace zxhost
