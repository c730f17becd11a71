// Every pair of the kernel registry timed in both forms on one draw of random inputs:
// Registry/<kernel>/plain and Registry/<kernel>/sse2.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "tests/kernels/kernel_check.h"

namespace zx::test {
namespace {

[[maybe_unused]] const bool kRegistered = [] {
    for (const KernelEntry& e : KernelRegistry()) {
        for (const bool sse2 : {false, true}) {
            const std::string name = "Registry/" + e.name + (sse2 ? "/sse2" : "/plain");
            benchmark::RegisterBenchmark(name.c_str(), [&e, sse2](benchmark::State& state) {
                const std::function<void()> call = e.prepare(KernelSeed(), sse2);
                for (auto _ : state) call();
            });
        }
    }
    return true;
}();

}  // namespace
}  // namespace zx::test
