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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bitstream/nal.h"
#include "tests/support/stream_files.h"
#include "tools/zxhost_samples.h"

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
    const Bytes bytes = zx::test::ReadFileBytes(StreamPath("mbaff_cavlc"));
    ASSERT_FALSE(bytes.empty());
    const ChildRun r = Run({"decode", "-", "--md5", "--fork"}, Feed::kSlowPipe, "", bytes);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, ReferenceMd5("mbaff_cavlc")) << r.err;
}

TEST_F(ZxhostCli, PicturesToStandardOutputMatchAFile) {
    const std::string file = Temp("pictures.2vuy");
    const ChildRun toFile = Run({"decode", StreamPath("crop_odd"), "-o", file});
    const ChildRun toStdout = Run({"decode", "-", "-o", "-"}, Feed::kFile, StreamPath("crop_odd"));
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
    EXPECT_EQ(toStdout.out.size(), size_t{20} * 200 * 120 * 2);
    EXPECT_TRUE(toStdout.out == ReadText(file));
}

// Every road gives the reference pictures, with --threads keeping its meaning on each; one
// run reads a slow pipe, so that pictures are drawn while later ones are still in flight.
TEST_F(ZxhostCli, EveryRoadGivesTheReferencePictures) {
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

TEST_F(ZxhostCli, PeakMemoryDoesNotGrowWithTheStreamLength) {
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
         {"decode", stream, "-o", "/dev/full"},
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
        {"an unknown road", {"decode", stream, "--road", "pipes"}, "", 2, {"bad road"}},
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

}  // namespace
