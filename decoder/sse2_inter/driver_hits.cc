#include "decoder/sse2_inter/driver_hits.h"

#include <atomic>

namespace zx {

namespace {

// On lines of their own: the marks are set on whichever thread reconstructs, and a word that
// another thread reads on the same line (the parse of the row pipeline reads its neighbours
// there) would move between the cores.
struct alignas(64) DriverHits {
    std::atomic<uint64_t> count[static_cast<int>(InterDriverId::kCount)];
};
DriverHits gHitTable;
auto& gHits = gHitTable.count;

}  // namespace

bool InterDriverHitsCounted() {
#if defined(ZX_INTER_DRIVER_HITS)
    return true;
#else
    return false;
#endif
}

uint64_t InterDriverHits(InterDriverId id) {
    return gHits[static_cast<int>(id)].load(std::memory_order_relaxed);
}

void ResetInterDriverHits() {
    for (auto& h : gHits) h.store(0, std::memory_order_relaxed);
}

void CountInterDriverHit([[maybe_unused]] InterDriverId id) {
#if defined(ZX_INTER_DRIVER_HITS)
    // Set once: a count raised for every macroblock by two threads at once moved its line
    // between their cores each time; a line that is only read stays in both caches.
    std::atomic<uint64_t>& hit = gHits[static_cast<int>(id)];
    if (hit.load(std::memory_order_relaxed) == 0) hit.store(1, std::memory_order_relaxed);
#endif
}

}  // namespace zx
