// The damaged inputs of shared/repro: their paths, an Annex B reproducer in the decode fuzz
// target's layout, a decode through zxhost's own road into a file, and a time limit for runs
// that once hung.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/decode_fuzz_input.h"
#include "tests/support/stream_files.h"
#include "tools/zx264/sample_cutter.h"
#include "tools/zxhost_decode.h"

namespace zx::test {

// Damaged streams whose pictures on standard input once depended on what each read() returned.
inline constexpr const char* kArrivalInputs[] = {
    "arrival/stdin-arrival-01.264", "arrival/stdin-arrival-02.264", "arrival/stdin-arrival-03.264",
    "arrival/stdin-arrival-04.264", "arrival/stdin-arrival-05.264", "arrival/stdin-arrival-06.264",
    "arrival/stdin-arrival-07.264", "arrival/stdin-arrival-08.264", "arrival/stdin-arrival-09.264",
    "arrival/stdin-arrival-10.264", "arrival/stdin-arrival-11.264", "arrival/stdin-arrival-12.264",
    "arrival/stdin-arrival-13.264", "arrival/stdin-arrival-14.264", "arrival/stdin-arrival-15.264",
    "arrival/stdin-arrival-16.264"};

inline std::string ReproPath(const std::string& name) {
    return std::string(ZX_SHARED_DIR) + "/repro/" + name;
}

// The files of a folder of the source tree (a fuzz target's regression inputs or seeds), by name.
inline std::vector<std::filesystem::path> SourceFiles(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(ZX_SOURCE_DIR) / folder)) {
        files.push_back(entry);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// An Annex B reproducer as decode fuzz input: one packet per sample as zxhost cuts the stream.
inline std::vector<uint8_t> ReproAsFuzzInput(const std::string& name) {
    const std::vector<uint8_t> bytes = ReadFileBytes(ReproPath(name));
    const zxhost::CutStream cut = zxhost::CutWholeStream(bytes.data(), bytes.size());
    std::vector<std::vector<uint8_t>> samples;
    for (const auto& [begin, end] : cut.samples) {
        samples.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(begin),
                             bytes.begin() + static_cast<ptrdiff_t>(end));
    }
    return MakeDecodeFuzzInput(samples, 0);  // control byte 0: Annex B
}

// Runs body on a thread of its own. A body still running after `seconds` is a hang, which no
// test can recover from: it is reported and the process ends.
inline void WithinSeconds(int seconds, const std::string& what, const std::function<void()>& body) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t([&] {
        body();
        const std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
        std::fprintf(stderr, "%s: still decoding after %d s (a hang)\n", what.c_str(), seconds);
        std::fflush(stderr);
        std::abort();
    }
    lock.unlock();
    t.join();
}

// The decode fuzz target's run of an input on a road, within a time limit.
inline void FuzzInputWithin(int seconds, const std::vector<uint8_t>& input, DecodeFuzzRoad road,
                            const std::string& what) {
    WithinSeconds(seconds, what, [&] { RunDecodeFuzzInput(input.data(), input.size(), road); });
}

// What zxhost decode writes for a reproducer: its exit status and the pictures ('2vuy', in
// display order).
struct ZxhostRun {
    int exitStatus = -1;
    std::vector<uint8_t> pictures;
};

inline ZxhostRun DecodeWithZxhost(const std::string& name, int32_t threads, int32_t slots,
                                  zxhost::Road road = zxhost::Road::kPipeline) {
    const std::string out = ::testing::TempDir() + "zx_repro_" + std::to_string(::getpid()) + "_" +
                            std::to_string(threads) + "_" + std::to_string(slots) + ".2vuy";
    zxhost::DecodeOptions o;
    o.input = ReproPath(name);
    o.output = out;
    o.threads = threads;
    o.road = road;
    if (slots > 0) {
        o.road = zxhost::Road::kMptGeneral;
        o.slots = slots;
    }
    ZxhostRun r;
    r.exitStatus = zxhost::RunDecode(o);
    r.pictures = ReadFileBytes(out);
    std::remove(out.c_str());
    return r;
}

// A zxhost decode of a stream file (or of a reproducer, by its name) with MD5 lines on a road,
// its output captured: the exit status and what it wrote to standard error.
struct ZxhostReport {
    int exitStatus = -1;
    std::string errors;
    std::string md5s;
};

inline ZxhostReport DecodeReportingFile(const std::string& path, zxhost::Road road, int32_t slots,
                                        int32_t threads = 1, bool failFast = false,
                                        bool fork = false) {
    zxhost::DecodeOptions o;
    o.input = path;
    o.md5 = true;
    o.threads = threads;
    o.road = road;
    o.slots = slots;
    o.failFast = failFast;
    o.fork = fork;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ZxhostReport r;
    r.exitStatus = zxhost::RunDecode(o);
    r.errors = ::testing::internal::GetCapturedStderr();
    r.md5s = ::testing::internal::GetCapturedStdout();
    return r;
}

inline ZxhostReport DecodeReporting(const std::string& name, zxhost::Road road, int32_t slots,
                                    int32_t threads = 1, bool failFast = false, bool fork = false) {
    return DecodeReportingFile(ReproPath(name), road, slots, threads, failFast, fork);
}

// The lines of a report that say what failed: access units and pictures, one by one and in
// the summary (not the timing, nor what only one road counts).
inline std::vector<std::string> FailureLines(const std::string& errors) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < errors.size()) {
        const size_t end = std::min(errors.find('\n', at), errors.size());
        const std::string line = errors.substr(at, end - at);
        if (line.find("access unit") != std::string::npos ||
            line.find("not output") != std::string::npos) {
            lines.push_back(line);
        }
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Every road zxhost decodes on in process.
struct ZxhostRoad {
    const char* name;
    zxhost::Road road;
    int32_t slots;
    int32_t threads;
};
inline constexpr ZxhostRoad kZxhostRoads[] = {{"pipeline", zxhost::Road::kPipeline, 1, 1},
                                              {"slices, 4 threads", zxhost::Road::kSlices, 1, 4},
                                              {"mpt:2", zxhost::Road::kMpt, 2, 1},
                                              {"mpt:4", zxhost::Road::kMpt, 4, 1},
                                              {"mpt-general:2", zxhost::Road::kMptGeneral, 2, 1},
                                              {"mpt-general:3", zxhost::Road::kMptGeneral, 3, 1}};

}  // namespace zx::test
