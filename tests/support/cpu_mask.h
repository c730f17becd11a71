// Narrows the calling thread's affinity mask to the first `count` processors it may use, for
// the object's life (threads it starts meanwhile inherit the narrower mask).
#pragma once

#include <sched.h>

namespace zx::test {

class CpuMask {
public:
    explicit CpuMask(int count) {
        if (sched_getaffinity(0, sizeof(before_), &before_) != 0) return;
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < count; ++cpu) {
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &narrow);
                ++n;
            }
        }
        set_ = CPU_COUNT(&narrow) == count && sched_setaffinity(0, sizeof(narrow), &narrow) == 0;
    }
    ~CpuMask() {
        if (set_) (void)sched_setaffinity(0, sizeof(before_), &before_);
    }
    CpuMask(const CpuMask&) = delete;
    CpuMask& operator=(const CpuMask&) = delete;

    // False when the process may not run on that many processors.
    bool set() const { return set_; }
    int before() const { return CPU_COUNT(&before_); }

private:
    cpu_set_t before_{};
    bool set_ = false;
};

}  // namespace zx::test
