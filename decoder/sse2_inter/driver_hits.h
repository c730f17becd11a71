// Per-driver hit marks of the SSE2 inter drivers: one relaxed word per entry point, 1 once the
// entry point has run since the last reset, kept in builds made with the test suites
// (ZX_INTER_DRIVER_HITS), so that stream tests can show which drivers ran. Other builds mark
// nothing and report 0.
#pragma once

#include <cstdint>

namespace zx {

enum class InterDriverId : uint8_t {
    kCtxFrameNoWpNoWait = 0,
    kCtxFrameNoWpWait,
    kCtxFrameWpWait,
    kRecFrameNoWpNoWait,
    kRecFrameNoWpWait,
    kRecFrameWpWait,
    kCtxFieldNoWpNoWait,
    kCtxFieldWpNoWait,
    kCtxFieldNoWpWait,
    kCtxFieldWpWait,
    kRecFieldNoWpNoWait,
    kRecFieldNoWpWait,
    kRecFieldWpWait,
    kCtxFrameWpNoWait,
    kRecFrameWpNoWait,
    // Not a driver: the row pipeline's zero-motion shortcut of CABAC field macroblocks.
    kZeroMotionMbField,
    kCount,
};

bool InterDriverHitsCounted();
uint64_t InterDriverHits(InterDriverId id);
void ResetInterDriverHits();
void CountInterDriverHit(InterDriverId id);

}  // namespace zx
