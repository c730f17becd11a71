// Shared by the encoder transform and intra tests: the seeded generator, residual patterns of
// 8-bit video (with the worst cases for the 16-bit arithmetic) and a guarded output area.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace zx::enc_test {

inline uint32_t Seed() {
    const char* s = std::getenv("ZX_TEST_SEED");
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 20240611u;
}

// kRandom: uniform -255..255; kWorst: +/-255 patterns (constant, sample and 4x4-block
// checkerboards, alternating rows, random signs); kRealistic: mostly small values.
enum class Draw { kRandom, kWorst, kRealistic };
inline const char* DrawName(Draw d) {
    return d == Draw::kRandom ? "random" : d == Draw::kWorst ? "worst" : "realistic";
}
inline constexpr Draw kDraws[] = {Draw::kRandom, Draw::kWorst, Draw::kRealistic};

// A residual of `count` samples laid out `width` per row.
inline void FillResidual(int16_t* r, int count, int width, Draw draw, std::mt19937& rng) {
    const int pattern = static_cast<int>(rng() % 6);
    const int16_t sign = rng() % 2 ? 255 : -255;
    for (int i = 0; i < count; ++i) {
        const int x = i % width, y = i / width;
        switch (draw) {
            case Draw::kRandom:
                r[i] = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
                break;
            case Draw::kRealistic:
                r[i] = static_cast<int16_t>(rng() % 4 ? static_cast<int>(rng() % 21) - 10
                                                      : static_cast<int>(rng() % 121) - 60);
                break;
            case Draw::kWorst: {
                const bool plus = pattern == 0   ? true
                                  : pattern == 1 ? (x + y) % 2 == 0
                                  : pattern == 2 ? (x / 4 + y / 4) % 2 == 0
                                  : pattern == 3 ? y % 2 == 0
                                  : pattern == 4 ? (x / 8 + y / 8) % 2 == 0
                                                 : rng() % 2 == 0;
                r[i] = plus ? sign : static_cast<int16_t>(-sign);
                break;
            }
        }
    }
}

// The +255/-255 checkerboard of 4x4 blocks.
inline void Checkerboard4x4(int16_t* r, int count, int width) {
    for (int i = 0; i < count; ++i) {
        const int x = i % width, y = i / width;
        r[i] = (x / 4 + y / 4) % 2 ? -255 : 255;
    }
}

inline constexpr int16_t kSentinel = 0x5a5a;

// An output area with sentinel values on both sides; outputs start `shift` elements in (0 or 1,
// so that 16-byte alignment is not assumed).
struct GuardedArea {
    static constexpr int kPad = 32;
    static constexpr int kSize = 1024;
    std::vector<int16_t> buf;
    int shift;
    explicit GuardedArea(int shift_) : buf(kPad + kSize + kPad, kSentinel), shift(shift_) {}
    int16_t* At(int element) { return buf.data() + kPad + shift + element; }
    uint8_t* Bytes(int element) { return reinterpret_cast<uint8_t*>(At(element)); }
};

// Whole-area comparison, then the sentinels outside the first `used` output elements.
inline ::testing::AssertionResult SameAreas(const GuardedArea& a, const GuardedArea& b, int used) {
    for (size_t i = 0; i < a.buf.size(); ++i) {
        if (a.buf[i] != b.buf[i]) {
            return ::testing::AssertionFailure()
                   << "element " << static_cast<int>(i) - GuardedArea::kPad - a.shift
                   << " differs: plain " << a.buf[i] << ", sse2 " << b.buf[i];
        }
    }
    for (size_t i = 0; i < a.buf.size(); ++i) {
        const int e = static_cast<int>(i) - GuardedArea::kPad - a.shift;
        if ((e < 0 || e >= used) && a.buf[i] != kSentinel) {
            return ::testing::AssertionFailure() << "guard element " << e << " written";
        }
    }
    return ::testing::AssertionSuccess();
}

// First differing element of two arrays of n values (pitch per row), as a message.
template <class A, class B>
::testing::AssertionResult SameValues(const A* got, const B* want, int n, int pitch) {
    for (int i = 0; i < n; ++i) {
        if (static_cast<int64_t>(got[i]) != static_cast<int64_t>(want[i])) {
            return ::testing::AssertionFailure()
                   << "first difference at (x " << i % pitch << ", y " << i / pitch << "): got "
                   << static_cast<int64_t>(got[i]) << ", want " << static_cast<int64_t>(want[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zx::enc_test
