// Sets the process-wide kernel switch for the lifetime of a scope (single-threaded tests only).
#pragma once

#include <cstdint>

#include "base/simd.h"

namespace zx::test {

class SimdSwitch {
public:
    explicit SimdSwitch(int32_t v) : saved_(UseSimdKernels) { UseSimdKernels = v; }
    ~SimdSwitch() { UseSimdKernels = saved_; }
    SimdSwitch(const SimdSwitch&) = delete;
    SimdSwitch& operator=(const SimdSwitch&) = delete;

private:
    int32_t saved_;
};

}  // namespace zx::test
