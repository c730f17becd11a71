// The harness that walks the kernel registry: for each plain/SSE2 pair it draws the same seeded
// inputs for both forms, runs each form on its own copy and compares every byte the runs leave
// behind (outputs, the inputs and the guard bytes around them); in bench mode it times one form
// on one draw.
//
// A fixture describes one kernel signature:
//   using Fn = ...;                                   the kernel's function type
//   static constexpr int kIterations = n;             draws per input class
//   void Fill(std::mt19937& rng, Input input, int i); the inputs of draw i (fully reset)
//   void Run(Fn fn);                                  one call of a form
//   std::vector<Region> Regions();                    what the two runs must agree on
// The fixture is made once per check and refilled for every draw, so it may keep state that a
// kernel carries from one call to the next.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/simd.h"

namespace zx::test {

enum class Input : uint8_t {
    kRandom,     // uniform draws over the kernel's legal input domain
    kWorstCase,  // extremes: all-minimum, all-maximum, alternating, saturating sums
    kRealistic,  // what streams produce: small values, thresholds just either side
};
inline constexpr Input kInputs[] = {Input::kRandom, Input::kWorstCase, Input::kRealistic};
const char* InputName(Input input);

// A byte range both runs must leave identical; rowElements (0: none) and the element size
// place a difference in (x, y) and give its value.
struct Region {
    std::string name;
    const void* data;
    size_t bytes;
    uint32_t elementBytes = 1;  // 1, 2 or 4; values printed signed for 2 and 4
    size_t rowElements = 0;
    ptrdiff_t origin = 0;  // element index of (0, 0): guard elements come before it
};

template <typename T>
Region RegionOf(std::string name, const T* data, size_t count, size_t rowElements = 0,
                ptrdiff_t origin = 0) {
    return {std::move(name), data,  count * sizeof(T), static_cast<uint32_t>(sizeof(T)),
            rowElements,     origin};
}

// "" when the regions agree, else the first difference with both values.
std::string FirstDifference(const std::vector<Region>& plain, const std::vector<Region>& sse2);

// Seed of every check: ZX_TEST_SEED when set, else a fixed default.
uint32_t KernelSeed();

// Buffers with guard bytes around the area a kernel may touch, filled from rng so that a stray
// read gives a stray value and a stray write shows in the compare.
struct GuardedBytes {
    std::vector<uint8_t> bytes;
    size_t guard = 0;
    void Reset(size_t size, size_t guardBytes, std::mt19937& rng) {
        guard = guardBytes;
        bytes.resize(size + 2 * guardBytes);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    }
    uint8_t* data() { return bytes.data() + guard; }
};

// Fills with the input class: uniform, extremes (0, 255, alternating) or smooth content.
void FillSamples(uint8_t* p, size_t n, std::mt19937& rng, Input input);

struct KernelEntry {
    std::string name;
    // Both forms over every input class: "" or the report of the first difference.
    std::function<std::string(uint32_t seed)> check;
    // One draw of random inputs (the fixture's last, its largest case) made once; each call of
    // the result runs the chosen form on it.
    std::function<std::function<void()>(uint32_t seed, bool sse2)> prepare;
};

template <typename Fixture>
std::string CheckPair(const KernelPair<typename Fixture::Fn>& pair, uint32_t seed) {
    auto plain = std::make_unique<Fixture>();
    auto sse2 = std::make_unique<Fixture>();
    std::mt19937 rng(seed);
    for (const Input input : kInputs) {
        for (int i = 0; i < Fixture::kIterations; ++i) {
            std::mt19937 forSse2 = rng;
            plain->Fill(rng, input, i);
            sse2->Fill(forSse2, input, i);
            plain->Run(pair.plain);
            sse2->Run(pair.sse2);
            const std::vector<Region> regions = plain->Regions();
            std::string d = regions.empty() ? "the draw has nothing to compare"
                                            : FirstDifference(regions, sse2->Regions());
            if (!d.empty()) {
                std::ostringstream o;
                o << pair.name << ": seed " << seed << ", " << InputName(input) << " draw " << i
                  << ": " << d;
                return o.str();
            }
        }
    }
    return "";
}

template <typename Fixture>
KernelEntry Entry(const KernelPair<typename Fixture::Fn>& pair) {
    return {pair.name, [pair](uint32_t seed) { return CheckPair<Fixture>(pair, seed); },
            [pair](uint32_t seed, bool sse2) -> std::function<void()> {
                std::shared_ptr<Fixture> f = std::make_shared<Fixture>();
                std::mt19937 rng(seed);
                f->Fill(rng, Input::kRandom, Fixture::kIterations - 1);
                const auto fn = sse2 ? pair.sse2 : pair.plain;
                return [f, fn] { f->Run(fn); };
            }};
}

// Every plain/SSE2 pair of the library, in layer order.
const std::vector<KernelEntry>& KernelRegistry();

}  // namespace zx::test
