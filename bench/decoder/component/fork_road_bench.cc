// The out-of-process road against the in-process component road: each stream of the
// colon-separated list in ZX_FORK_BENCH_STREAMS (Annex B files; bench/fork_road.sh makes a
// 720p and a 1080p one) is played as a host plays it, every frame begun, decoded and drawn in
// display order into a '2vuy' buffer. Counters: pictures per second, draw latency (median and
// 99th percentile, milliseconds), the mean time of a frame's begin and decode bands, and
// pictures that did not arrive.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/decoder/component/decompressor_driver.h"

namespace zx::test {
namespace {

void PlayStream(benchmark::State& state, const std::string& path, bool fork) {
    const HostStream s = LoadHostStream(path, kFramingAnnexB);
    if (s.samples.empty()) {
        state.SkipWithError("stream not readable");
        return;
    }
    std::vector<double> latencies;
    double decodeMs = 0;
    size_t pictures = 0, missing = 0;
    for (auto _ : state) {
        HostOptions o;
        o.fork = fork;
        ComponentHost h(s, host::FourCC("h264"), o);
        if (h.Start() != 0) {
            state.SkipWithError("the component refused the stream");
            return;
        }
        const auto draw = [&](size_t k) {
            host::ZXDecompressRecord drp = h.Record(k);
            const auto t0 = std::chrono::steady_clock::now();
            (void)(fork ? JVTDecoDrawBand_ForkH264(h.instance(), &drp)
                        : JVTDecoDrawBand(h.instance(), &drp));
            latencies.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
            ++pictures;
            missing += h.frames()[k].drawn ? 0 : 1;
            (void)(fork ? JVTDecoEndBand_ForkH264(h.instance(), &drp)
                        : JVTDecoEndBand(h.instance(), &drp));
        };
        size_t next = 0;
        for (size_t k = 0; k < s.samples.size(); ++k) {
            const auto t0 = std::chrono::steady_clock::now();
            (void)h.BeginAndDecode(k);
            decodeMs +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
            for (; next < s.displayOrder.size() && s.displayOrder[next] <= k; ++next)
                draw(s.displayOrder[next]);
        }
        for (; next < s.displayOrder.size(); ++next) draw(s.displayOrder[next]);
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(q * (latencies.size() - 1))];
    };
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
    state.counters["draw_p50_ms"] = at(0.5);
    state.counters["draw_p99_ms"] = at(0.99);
    state.counters["missing"] = static_cast<double>(missing);
    state.counters["decode_ms"] = pictures ? decodeMs / static_cast<double>(pictures) : 0.0;
}

// Registered from the environment when the binary starts.
const bool registered = [] {
    const char* list = std::getenv("ZX_FORK_BENCH_STREAMS");
    std::string rest = list ? list : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string path = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (path.empty()) continue;
        const std::string name = path.substr(path.find_last_of('/') + 1);
        for (const bool fork : {false, true}) {
            benchmark::RegisterBenchmark(
                (std::string("ForkRoad/") + (fork ? "fork/" : "component/") + name).c_str(),
                [path, fork](benchmark::State& st) { PlayStream(st, path, fork); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(3);
        }
    }
    return true;
}();

}  // namespace
}  // namespace zx::test
