/*
 * Supplies the non-template half of the kernel comparison: input bytes for the fixtures, the seed,
 * and the text that reports a mismatch. CheckPair passes the regions of both runs to
 * FirstDifference, which stops at the first differing byte and reads the values there through
 * ElementAt. Nothing here keeps state between calls; the generator belongs to the caller and
 * advances with each fill.
 */
#include "tests/kernels/kernel_check.h"

namespace zx::test {
namespace {

int64_t ElementAt(const Region& r, size_t index) {
    const auto* p = static_cast<const uint8_t*>(r.data) + index * r.elementBytes;
    switch (r.elementBytes) {
        case 2: {
            int16_t v;
            // Copying through memcpy avoids an unaligned or type-punned read, since a region is
            // only a byte address.
            std::memcpy(&v, p, 2);
            return v;
        }
        case 4: {
            int32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default:
            return *p;
    }
}

}  // namespace

const char* InputName(Input input) {
    switch (input) {
        case Input::kRandom:
            return "random";
        case Input::kWorstCase:
            return "worst-case";
        case Input::kRealistic:
            return "realistic";
    }
    return "?";
}

std::string FirstDifference(const std::vector<Region>& plain, const std::vector<Region>& sse2) {
    if (plain.size() != sse2.size()) return "the runs describe different regions";
    for (size_t k = 0; k < plain.size(); ++k) {
        const Region& a = plain[k];
        const Region& b = sse2[k];
        if (a.bytes != b.bytes) return a.name + ": sizes differ";
        if (std::memcmp(a.data, b.data, a.bytes) == 0) continue;
        const auto* pa = static_cast<const uint8_t*>(a.data);
        const auto* pb = static_cast<const uint8_t*>(b.data);
        // The scan needs no bound because memcmp has already found a difference within a.bytes.
        size_t byte = 0;
        while (pa[byte] == pb[byte]) ++byte;
        const size_t element = byte / a.elementBytes;
        std::ostringstream o;
        o << a.name << " element " << element;
        if (a.rowElements) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(element) - a.origin;
            const auto row = static_cast<ptrdiff_t>(a.rowElements);
            // Rounds towards minus infinity so that guard elements before the origin get negative
            // rows. With origin 32 and rows of 16, element 31 gives at = -1, y = -1 and x = 15.
            const ptrdiff_t y = at >= 0 ? at / row : -((-at + row - 1) / row);
            o << " (x " << at - y * row << ", y " << y << ")";
        }
        o << ": plain " << ElementAt(a, element) << ", sse2 " << ElementAt(b, element);
        return o.str();
    }
    return "";
}

uint32_t KernelSeed() {
    const char* s = std::getenv("ZX_TEST_SEED");
    // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal; text without a number gives
    // seed 0.
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 0)) : 20261227u;
}

void FillSamples(uint8_t* p, size_t n, std::mt19937& rng, Input input) {
    switch (input) {
        case Input::kRandom:
            for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
            return;
        case Input::kWorstCase: {
            // One pattern holds for the whole buffer; only pattern 3 draws again for each byte.
            const uint32_t pattern = rng() % 4;
            for (size_t i = 0; i < n; ++i) {
                p[i] = pattern == 0   ? 0
                       : pattern == 1 ? 255
                       : pattern == 2 ? ((i & 1) ? 255 : 0)
                                      : (rng() & 1 ? 255 : 0);
            }
            return;
        }
        case Input::kRealistic: {
            // Smooth runs with small noise: filters and predictions near their thresholds.
            int level = static_cast<int>(rng() % 256);
            for (size_t i = 0; i < n; ++i) {
                if (i % 4 == 0) level += static_cast<int>(rng() % 25) - 12;
                // Clamping the level itself keeps it from drifting out of range; the noise needs
                // its own clamp, as 255 + 3 would wrap to 2.
                level = level < 0 ? 0 : level > 255 ? 255 : level;
                const int v = level + static_cast<int>(rng() % 7) - 3;
                p[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            return;
        }
    }
}

}  // namespace zx::test
