// The decode campaign: seeded mutants of the corpus streams (tests/support/stream_mutator.h),
// each decoded by zxhost's decode road on every road asked for, in a child process of its own
// with a time limit. A run fails when a child crashes, hangs, leaks (LeakSanitizer, in builds
// that have it), prints a sanitizer report or ends with another status than zxhost's two for a
// damaged stream (0: pictures came out, 3: none did), or, with --compare R, when a road gives
// other pictures (MD5 lines), another exit status or other failed access units than road R
// does for the same mutant. --repeat N decodes each mutant N times on every multi-picture road
// (the runs go at once when --jobs allows): the runs must agree with each other. Each failing
// mutant is kept with a line that says the road, the command and how it failed. The summary
// names each road's slowest run and its mutant (a stall that stays under --limit shows there).
//
//   zx_decode_campaign [--seed S] [--first I] [--count N] [--roads R,R...] [--fork-share K]
//                      [--samples N] [--limit SECONDS] [--jobs N] [--keep DIR] [--bases B,B...]
//                      [--write-mutant FILE] [--compare R] [--repeat N] [--classes all|headers]
//                      [--stdin-runs N]
//
// Roads: default (zxhost's defaults), threads1, pipeline:T, slices:T, mpt:N, mpt-general:N, fork
// and stdin (slices:1 reading standard input, fed in seeded uneven pieces of 1 to 4,096 bytes,
// one per read(), --stdin-runs times per mutant with other pieces each time, default 3); fork
// runs on one mutant in K (--fork-share, default 1: every mutant). The bases are the corpus
// streams and the decoder tests' fixtures, those above 720x576 cut to their first samples.
// Without --seed the seed is ZX_CAMPAIGN_SEED's, else 1. Mutant i of seed S is the same
// whatever the other options: --seed S --first I --count 1 makes it again.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/piece_feeder.h"
#include "tests/support/stream_files.h"
#include "tests/support/stream_mutator.h"
#include "tools/zxhost_decode.h"

// LeakSanitizer's check, present in builds with AddressSanitizer.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

using zx::test::Mutant;
using zx::test::MutationBase;

struct Road {
    std::string name;
    zxhost::DecodeOptions options;
    bool reference = false;  // the --compare road: the others must give what it gives
    bool inPieces = false;   // standard input, fed in seeded pieces
};

bool MultiPicture(const Road& r) {
    return !r.options.fork &&
           (r.options.road == zxhost::Road::kMpt || r.options.road == zxhost::Road::kMptGeneral);
}

struct Options {
    uint64_t seed = 1;
    bool seedGiven = false;
    uint64_t first = 0;
    uint64_t count = 100;
    std::vector<Road> roads;
    uint32_t forkShare = 1;
    int stdinRuns = 3;
    uint32_t samples = 8;
    int limitSeconds = 60;
    int jobs = 1;
    std::string keep;
    std::vector<std::string> bases;
    std::string writeMutant;
    std::string compare;
    int repeat = 1;
    bool headerClasses = false;  // --classes headers: the header and parameter-set classes only
};

bool ParseRoadName(const std::string& name, Road* out) {
    out->name = name;
    zxhost::DecodeOptions& o = out->options;
    o.md5 = true;
    const size_t colon = name.find(':');
    const std::string kind = name.substr(0, colon);
    const int n = colon == std::string::npos ? -1 : std::atoi(name.c_str() + colon + 1);
    if (name == "default") return true;
    if (name == "threads1") {
        o.threads = 1;
        return true;
    }
    if (name == "fork") {
        o.fork = true;
        return true;
    }
    if (name == "stdin") {
        o.road = zxhost::Road::kSlices;
        o.threads = 1;
        out->inPieces = true;
        return true;
    }
    if ((kind == "pipeline" || kind == "slices") && n >= 1 && n <= 64) {
        o.road = kind == "slices" ? zxhost::Road::kSlices : zxhost::Road::kPipeline;
        o.threads = n;
        return true;
    }
    if (kind == "mpt" || kind == "mpt-general") {
        return zxhost::ParseRoad(name.c_str(), &o.road, &o.slots);
    }
    return false;
}

std::vector<std::string> SplitList(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: zx_decode_campaign [--seed S] [--first I] [--count N] [--roads R,R...]\n"
                 "         [--fork-share K] [--samples N] [--limit SECONDS] [--jobs N]\n"
                 "         [--keep DIR] [--bases B,B...] [--write-mutant FILE] [--compare R]\n"
                 "         [--repeat N] [--classes all|headers] [--stdin-runs N]\n"
                 "  roads: default, threads1, pipeline:T, slices:T, mpt:N, mpt-general:N, fork,\n"
                 "         stdin\n"
                 "  without --seed, the seed is ZX_CAMPAIGN_SEED's (1 when it is not set)\n");
    return 2;
}

bool ParseArgs(int argc, char** argv, Options* o) {
    std::string roads =
        "default,pipeline:1,slices:1,slices:2,slices:4,mpt:2,mpt:4,mpt-general:2,mpt-general:3,"
        "fork,stdin";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const std::string v = argv[++i];
        if (a == "--seed") {
            o->seed = std::strtoull(v.c_str(), nullptr, 0);
            o->seedGiven = true;
        } else if (a == "--first") {
            o->first = std::strtoull(v.c_str(), nullptr, 0);
        } else if (a == "--count") {
            o->count = std::strtoull(v.c_str(), nullptr, 0);
        } else if (a == "--roads") {
            roads = v;
        } else if (a == "--fork-share") {
            o->forkShare = static_cast<uint32_t>(std::max(1, std::atoi(v.c_str())));
        } else if (a == "--samples") {
            o->samples = static_cast<uint32_t>(std::max(1, std::atoi(v.c_str())));
        } else if (a == "--limit") {
            o->limitSeconds = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--jobs") {
            o->jobs = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--keep") {
            o->keep = v;
        } else if (a == "--bases") {
            o->bases = SplitList(v);
        } else if (a == "--write-mutant") {
            o->writeMutant = v;
        } else if (a == "--compare") {
            o->compare = v;
        } else if (a == "--classes") {
            if (v != "all" && v != "headers") return false;
            o->headerClasses = v == "headers";
        } else if (a == "--repeat") {
            o->repeat = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--stdin-runs") {
            o->stdinRuns = std::max(1, std::atoi(v.c_str()));
        } else {
            return false;
        }
    }
    if (!o->seedGiven) {
        const char* env = std::getenv("ZX_CAMPAIGN_SEED");
        if (env && *env) {
            char* end = nullptr;
            o->seed = std::strtoull(env, &end, 0);
            if (*end != '\0') {
                std::fprintf(stderr, "zx_decode_campaign: ZX_CAMPAIGN_SEED '%s' is no number\n",
                             env);
                return false;
            }
        }
    }
    for (const std::string& name : SplitList(roads)) {
        Road r;
        if (!ParseRoadName(name, &r)) {
            std::fprintf(stderr, "zx_decode_campaign: unknown road '%s'\n", name.c_str());
            return false;
        }
        o->roads.push_back(r);
    }
    if (!o->compare.empty()) {
        Road r;
        if (!ParseRoadName(o->compare, &r)) {
            std::fprintf(stderr, "zx_decode_campaign: unknown road '%s'\n", o->compare.c_str());
            return false;
        }
        r.reference = true;
        o->roads.insert(o->roads.begin(), r);
    }
    return !o->roads.empty();
}

// What is kept of a base above 720x576: its first samples (mutants take at most --samples from
// its head, and a splice draws its samples from these), and no more than its first NAL units,
// so that a mutant whose slices each become an access unit of their own (a rewritten SPS, a
// picture of a slice per macroblock) still decodes in seconds under the sanitizers.
constexpr size_t kLargeBaseSamples = 12;
constexpr size_t kLargeBaseUnits = 128;

// Where the bytes of the first `samples` samples and at most `units` NAL units of a base end.
size_t LargeBaseEnd(const MutationBase& b, size_t samples, size_t units) {
    size_t end = b.samples[std::min(samples, b.samples.size()) - 1].second;
    size_t seen = 0;
    for (size_t i = 0; i + 2 < end; ++i) {
        if (b.bytes[i] != 0 || b.bytes[i + 1] != 0 || b.bytes[i + 2] != 1) continue;
        if (++seen > units) return i;
        i += 2;
    }
    return end;
}

// The corpus streams (those above 720x576 cut to their first samples, so that a mutant of them
// decodes in about the time of a smaller one) and the streams of the decoder tests' data folder.
std::vector<MutationBase> LoadBases(const std::vector<std::string>& only) {
    std::map<std::string, std::string> paths;
    std::set<std::string> large;
    for (const zx::test::StreamEntry& e : zx::test::ListSharedStreams()) {
        paths[e.name] = zx::test::SharedStreamPath(e.name);
        if (e.width * e.height > 720 * 576) large.insert(e.name);
    }
    const std::filesystem::path data = std::filesystem::path(ZX_SOURCE_DIR) / "tests/decoder/data";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(data, ec)) {
        if (entry.path().extension() == ".264") {
            paths[entry.path().stem().string()] = entry.path().string();
        }
    }
    std::vector<MutationBase> bases;
    for (const auto& [name, path] : paths) {
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
        std::vector<uint8_t> bytes = zx::test::ReadFileBytes(path);
        if (bytes.empty()) continue;
        MutationBase b = zx::test::MakeMutationBase(name, bytes);
        if (large.count(name) && !b.samples.empty()) {
            const size_t end = LargeBaseEnd(b, kLargeBaseSamples, kLargeBaseUnits);
            if (end < bytes.size()) {
                bytes.resize(end);
                b = zx::test::MakeMutationBase(name, std::move(bytes));
            }
        }
        if (!b.samples.empty()) bases.push_back(std::move(b));
    }
    return bases;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// One decode of a mutant on a road, in a child process and its own process group.
struct Run {
    uint64_t index = 0;
    size_t road = 0;
    uint64_t pieceSeed = 0;  // the stdin road's pieces
    pid_t pid = -1;
    std::string input;
    std::string log;
    std::chrono::steady_clock::time_point start;
};

// The piece schedule of run `run` of mutant `index` on the stdin road.
uint64_t PieceSeed(uint64_t seed, uint64_t index, int run) {
    return (seed * 0x9E3779B97F4A7C15ull ^ (index + 1) * 0xC2B2AE3D27D4EB4Full ^
            static_cast<uint64_t>(run + 1) * 0x165667B19E3779F9ull) |
           1;  // never 0, which reads the file
}

// pieceSeed: the stdin road's, fed from the input file; 0 for a road that reads the file.
pid_t StartChild(const zxhost::DecodeOptions& o, const std::string& log, uint64_t pieceSeed) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    int status = 0;
    if (pieceSeed) {
        const std::vector<uint8_t> bytes = zx::test::ReadFileBytes(o.input);
        status = zx::test::RunDecodeFedInPieces(o, bytes,
                                                zx::test::PieceSchedule(bytes.size(), pieceSeed));
    } else {
        status = zxhost::RunDecode(o);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (__lsan_do_recoverable_leak_check && __lsan_do_recoverable_leak_check() != 0) status = 120;
    _exit(status);
}

// How a finished run failed; empty when it did not.
std::string Verdict(int waitStatus, const std::string& log) {
    for (const char* report : {"Sanitizer", "runtime error:", "LeakSanitizer"}) {
        if (log.find(report) != std::string::npos) return std::string("sanitizer report");
    }
    if (WIFSIGNALED(waitStatus)) {
        return std::string("killed by signal ") + std::to_string(WTERMSIG(waitStatus)) + " (" +
               strsignal(WTERMSIG(waitStatus)) + ")";
    }
    const int code = WEXITSTATUS(waitStatus);
    if (code == 120) return "leaks";
    if (code != zxhost::kExitOk && code != zxhost::kExitNotDecoded) {
        return "exit status " + std::to_string(code);
    }
    return {};
}

// What a run gave, for the comparison of roads: exit status, MD5 lines and failed units.
struct Outcome {
    size_t road = 0;
    uint64_t pieceSeed = 0;
    bool failed = false;  // crashed, hung or leaked: not compared
    int exitStatus = -1;
    std::vector<std::string> md5s;
    std::set<long> failedUnits;
};

Outcome ReadOutcome(size_t road, int waitStatus, const std::string& log, bool failed) {
    Outcome o;
    o.road = road;
    o.failed = failed || !WIFEXITED(waitStatus);
    o.exitStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    std::stringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos && space > 0 && line.size() == space + 33 &&
            std::all_of(line.begin(), line.begin() + static_cast<ptrdiff_t>(space), ::isdigit)) {
            o.md5s.push_back(line);
        }
        // "zxhost: INPUT: access unit N: status S, meaning"
        for (size_t at = line.find(": access unit "); at != std::string::npos;
             at = line.find(": access unit ", at + 1)) {
            o.failedUnits.insert(std::strtol(line.c_str() + at + 14, nullptr, 10));
        }
    }
    return o;
}

// How outcome b differs from the reference a; empty when it does not.
std::string Difference(const Outcome& a, const Outcome& b) {
    if (a.exitStatus != b.exitStatus) {
        return "exit status " + std::to_string(b.exitStatus) + " where the reference gives " +
               std::to_string(a.exitStatus);
    }
    if (a.md5s.size() != b.md5s.size()) {
        return std::to_string(b.md5s.size()) + " pictures where the reference gives " +
               std::to_string(a.md5s.size());
    }
    for (size_t k = 0; k < a.md5s.size(); ++k) {
        if (a.md5s[k] != b.md5s[k])
            return "picture '" + b.md5s[k] + "', reference '" + a.md5s[k] + "'";
    }
    if (a.failedUnits != b.failedUnits) return "other failed access units than the reference";
    return {};
}

std::string Command(const Road& r, const std::string& input, uint64_t pieceSeed) {
    const zxhost::DecodeOptions& o = r.options;
    if (r.inPieces) {
        return "zxhost decode - --md5 --threads 1 --road slices < " + input +
               " (fed in the pieces of seed " + std::to_string(pieceSeed) + ")";
    }
    std::string c = "zxhost decode " + input + " --md5";
    if (o.fork) return c + " --fork";
    if (o.threads) c += " --threads " + std::to_string(o.threads);
    if (o.road == zxhost::Road::kSlices) c += " --road slices";
    if (o.road == zxhost::Road::kPipeline) c += " --road pipeline";
    if (o.road == zxhost::Road::kMpt) c += " --road mpt:" + std::to_string(o.slots);
    if (o.road == zxhost::Road::kMptGeneral) c += " --road mpt-general:" + std::to_string(o.slots);
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!ParseArgs(argc, argv, &opt)) return Usage();
    const std::vector<MutationBase> bases = LoadBases(opt.bases);
    if (bases.empty()) {
        std::fprintf(stderr, "zx_decode_campaign: no base streams\n");
        return 1;
    }
    if (!opt.writeMutant.empty()) {
        const Mutant m =
            zx::test::MakeMutant(bases, opt.seed, opt.first, opt.samples, opt.headerClasses);
        std::printf("%s\n", m.description.c_str());
        return WriteFile(opt.writeMutant, m.bytes) ? 0 : 1;
    }
    const char* tmp = std::getenv("TEST_TMPDIR");
    const std::string dir =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/zx_campaign_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string keep = opt.keep.empty() ? dir + "/found" : opt.keep;

    std::vector<Run> running;
    std::map<uint64_t, Mutant> mutants;                 // those with runs still going
    std::map<uint64_t, int> pending;                    // runs left per mutant
    std::map<uint64_t, std::vector<Outcome>> outcomes;  // of the runs finished, per mutant
    uint64_t runs = 0, failures = 0, differences = 0;
    // The slowest run of each road and its mutant, for the summary (a stall shows there).
    std::vector<std::pair<double, uint64_t>> slowest(opt.roads.size(), {0.0, 0});
    const auto limit = std::chrono::seconds(opt.limitSeconds);

    // A failure of mutant `index` on road `road`, kept with its input and a line of what failed.
    const auto fail = [&](uint64_t index, size_t road, uint64_t pieceSeed,
                          const std::string& verdict, const std::string& log) {
        ++failures;
        const Mutant& m = mutants[index];
        const std::string stem =
            keep + "/campaign-s" + std::to_string(opt.seed) + "-i" + std::to_string(index);
        std::filesystem::create_directories(keep);
        WriteFile(stem + ".264", m.bytes);
        const std::string line = opt.roads[road].name + ": " +
                                 Command(opt.roads[road], stem + ".264", pieceSeed) + ": " +
                                 verdict;
        std::ofstream(stem + ".txt", std::ios::app) << line << "\n";
        std::fprintf(stderr,
                     "FAIL mutant %llu (%s) on %s: %s\n  again: %s --seed %llu --first %llu "
                     "--count 1 --roads %s%s%s%s\n%s\n",
                     static_cast<unsigned long long>(index), m.description.c_str(),
                     opt.roads[road].name.c_str(), verdict.c_str(), argv[0],
                     static_cast<unsigned long long>(opt.seed),
                     static_cast<unsigned long long>(index), opt.roads[road].name.c_str(),
                     opt.compare.empty() ? "" : " --compare ", opt.compare.c_str(),
                     opt.headerClasses ? " --classes headers" : "", log.substr(0, 6000).c_str());
    };
    // Every run of a mutant against the reference road's.
    // The runs of a mutant: each repeated run against its road's first, and every road
    // against the reference road.
    const auto compare = [&](uint64_t index) {
        const std::vector<Outcome>& got = outcomes[index];
        for (const Outcome& o : got) {
            const auto first = std::find_if(got.begin(), got.end(), [&](const Outcome& q) {
                return q.road == o.road && !q.failed;
            });
            if (o.failed || first == got.end() || &*first == &o) continue;
            const std::string d = Difference(*first, o);
            if (d.empty()) continue;
            ++differences;
            fail(index, o.road, o.pieceSeed, "differs from another run on the same road: " + d, {});
        }
        const auto ref = std::find_if(
            got.begin(), got.end(), [&](const Outcome& o) { return opt.roads[o.road].reference; });
        if (ref == got.end() || ref->failed) return;
        for (const Outcome& o : got) {
            if (o.failed || o.road == ref->road) continue;
            const std::string d = Difference(*ref, o);
            if (d.empty()) continue;
            ++differences;
            fail(index, o.road, o.pieceSeed, "differs from " + opt.compare + ": " + d, {});
        }
    };
    const bool comparing =
        !opt.compare.empty() || opt.repeat > 1 ||
        (opt.stdinRuns > 1 &&
         std::any_of(opt.roads.begin(), opt.roads.end(), [](const Road& r) { return r.inPieces; }));
    const auto finish = [&](Run& r, int waitStatus, const std::string& verdict) {
        ++runs;
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - r.start).count();
        if (took > slowest[r.road].first) slowest[r.road] = {took, r.index};
        const std::string log = ReadText(r.log);
        if (!verdict.empty()) fail(r.index, r.road, r.pieceSeed, verdict, log);
        if (comparing) {
            outcomes[r.index].push_back(ReadOutcome(r.road, waitStatus, log, !verdict.empty()));
            outcomes[r.index].back().pieceSeed = r.pieceSeed;
        }
        std::remove(r.log.c_str());
        if (--pending[r.index] == 0) {
            if (comparing) compare(r.index);
            outcomes.erase(r.index);
            std::remove(r.input.c_str());
            mutants.erase(r.index);
            pending.erase(r.index);
        }
    };
    // Reaps finished runs and kills those past the limit; waits a little when none ended.
    const auto reap = [&](size_t below) {
        while (running.size() >= below) {
            bool any = false;
            for (size_t k = 0; k < running.size();) {
                Run& r = running[k];
                int ws = 0;
                const pid_t done = waitpid(r.pid, &ws, WNOHANG);
                std::string verdict;
                if (done == r.pid) {
                    verdict = Verdict(ws, ReadText(r.log));
                } else if (std::chrono::steady_clock::now() - r.start > limit) {
                    kill(-r.pid, SIGKILL);
                    kill(r.pid, SIGKILL);
                    waitpid(r.pid, &ws, 0);
                    verdict =
                        "still decoding after " + std::to_string(opt.limitSeconds) + " s (a hang)";
                } else {
                    ++k;
                    continue;
                }
                finish(r, ws, verdict);
                running.erase(running.begin() + static_cast<ptrdiff_t>(k));
                any = true;
            }
            if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };

    const auto started = std::chrono::steady_clock::now();
    for (uint64_t i = opt.first; i < opt.first + opt.count; ++i) {
        Mutant m = zx::test::MakeMutant(bases, opt.seed, i, opt.samples, opt.headerClasses);
        const std::string input = dir + "/mutant-" + std::to_string(i) + ".264";
        if (!WriteFile(input, m.bytes)) {
            std::fprintf(stderr, "zx_decode_campaign: cannot write %s\n", input.c_str());
            return 1;
        }
        mutants[i] = std::move(m);
        const auto ownRuns = [&](size_t k) {
            if (opt.roads[k].options.fork && i % opt.forkShare != 0) return 0;
            if (opt.roads[k].inPieces) return opt.stdinRuns;
            return MultiPicture(opt.roads[k]) ? opt.repeat : 1;
        };
        int others = 0;
        for (size_t k = 0; k < opt.roads.size(); ++k) {
            if (!opt.roads[k].reference) others += ownRuns(k);
        }
        // The reference road runs only for mutants that another road decodes.
        const auto runsOf = [&](size_t k) {
            return opt.roads[k].reference && others == 0 ? 0 : ownRuns(k);
        };
        int count = 0;
        for (size_t k = 0; k < opt.roads.size(); ++k) count += runsOf(k);
        pending[i] = count;
        if (count == 0) {
            std::remove(input.c_str());
            mutants.erase(i);
            pending.erase(i);
            continue;
        }
        for (size_t k = 0, n = 0; k < opt.roads.size(); ++k) {
            for (int again = 0; again < runsOf(k); ++again, ++n) {
                reap(static_cast<size_t>(opt.jobs));
                Run r;
                r.index = i;
                r.road = k;
                r.input = input;
                if (opt.roads[k].inPieces) r.pieceSeed = PieceSeed(opt.seed, i, again);
                r.log = dir + "/log-" + std::to_string(i) + "-" + std::to_string(n) + ".txt";
                zxhost::DecodeOptions o = opt.roads[k].options;
                o.input = input;
                r.start = std::chrono::steady_clock::now();
                r.pid = StartChild(o, r.log, r.pieceSeed);
                if (r.pid < 0) {
                    std::fprintf(stderr, "zx_decode_campaign: fork failed: %s\n",
                                 std::strerror(errno));
                    return 1;
                }
                running.push_back(r);
            }
        }
    }
    reap(1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(
        stderr,
        "zx_decode_campaign: seed %llu, mutants %llu..%llu, %llu runs on %zu roads in "
        "%.1f s: %llu failed (%llu road differences)%s%s\n",
        static_cast<unsigned long long>(opt.seed), static_cast<unsigned long long>(opt.first),
        static_cast<unsigned long long>(opt.first + opt.count - 1),
        static_cast<unsigned long long>(runs), opt.roads.size(), seconds,
        static_cast<unsigned long long>(failures), static_cast<unsigned long long>(differences),
        failures ? ", inputs in " : "", failures ? keep.c_str() : "");
    for (size_t k = 0; k < opt.roads.size(); ++k) {
        std::fprintf(stderr, "  slowest run on %s: %.2f s (mutant %llu)\n",
                     opt.roads[k].name.c_str(), slowest[k].first,
                     static_cast<unsigned long long>(slowest[k].second));
    }
    // The scratch folder goes unless it holds the inputs kept.
    std::error_code ec;
    if (failures == 0 || !opt.keep.empty()) std::filesystem::remove_all(dir, ec);
    return failures ? 1 : 0;
}
