// Pointer blocks and 16.16 fixed-point helpers of the stand-in host.
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "host/core.h"

namespace zx::host {
namespace {

// Live pointer blocks and their sizes: the size query answers only for blocks made here.
std::mutex blockLock;

// The map is built on first use, so a block made during static initialisation elsewhere still
// finds it. Callers hold blockLock for as long as they use the reference or an iterator.
std::unordered_map<const void*, uint32_t>& Blocks() {
    static std::unordered_map<const void*, uint32_t> blocks;
    return blocks;
}

uint8_t* NewPtrImpl(uint32_t size, bool clear) {
    // A zero size still allocates one byte, so a null result means no memory; the size recorded is
    // 0.
    auto* p = static_cast<uint8_t*>(clear ? std::calloc(size ? size : 1, 1)
                                          : std::malloc(size ? size : 1));
    if (!p) return nullptr;
    std::lock_guard<std::mutex> guard(blockLock);
    Blocks()[p] = size;
    return p;
}

}  // namespace

uint8_t* XDMemNewPtr(uint32_t size) { return NewPtrImpl(size, false); }
uint8_t* XDMemNewPtrClear(uint32_t size) { return NewPtrImpl(size, true); }

void XDMemDisposePtr(void* p) {
    if (!p) return;
    {
        // The entry goes before the memory does: once freed, the address could be handed to
        // another thread, whose new entry would then be erased.
        std::lock_guard<std::mutex> guard(blockLock);
        if (Blocks().erase(p) == 0) return;  // not ours: never freed blindly
    }
    std::free(p);
}

uint32_t XDMemGetPtrSize(const void* p) {
    std::lock_guard<std::mutex> guard(blockLock);
    auto it = Blocks().find(p);
    return it == Blocks().end() ? 0 : it->second;
}

Fixed HRFixDiv(Fixed a, Fixed b) {
    constexpr int64_t kMax = 0x7FFFFFFF;
    if (b == 0) return a < 0 ? static_cast<Fixed>(-kMax) : static_cast<Fixed>(kMax);
    // Widening first keeps the scaled dividend from overflowing: 1.0 / 2.0 is 65536 * 65536 /
    // 131072 = 32768, or 0.5.
    const int64_t q = (static_cast<int64_t>(a) * 65536) / b;
    if (q > kMax) return static_cast<Fixed>(kMax);
    if (q < -kMax) return static_cast<Fixed>(-kMax);
    return static_cast<Fixed>(q);
}

double HRFix2X(Fixed f) { return static_cast<double>(f) / 65536.0; }

Fixed HRX2Fix(double x) {
    // NaN fails both range checks below, and casting it to an integer is undefined.
    if (std::isnan(x)) return 0;
    const double v = std::round(x * 65536.0);
    if (v >= 2147483647.0) return 0x7FFFFFFF;
    if (v <= -2147483647.0) return -0x7FFFFFFF;
    return static_cast<Fixed>(v);
}

void HRSetRect(ZXRect* r, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    if (!r) return;
    r->left = left;
    r->top = top;
    r->right = right;
    r->bottom = bottom;
}

}  // namespace zx::host
