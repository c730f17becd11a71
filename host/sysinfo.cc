// Linux probes for the system values: the affinity mask for the processor count, cpufreq or
// /proc/cpuinfo for the clock.
#include "host/sysinfo.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace zx::host {
namespace {

constexpr int kNotFound = 5;

std::mutex overridesLock;
std::map<std::string, std::optional<uint64_t>>& Overrides() {
    static std::map<std::string, std::optional<uint64_t>> overrides;
    return overrides;
}

// The processors the calling thread may run on (what nproc prints). The mask grows until the
// kernel's fits: a fixed one of 1024 processors is refused on larger machines, whose count
// would then be the machine's instead of the process's.
std::optional<uint64_t> ActiveCpus() {
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        const int got = sched_getaffinity(0, bytes, set);
        const int error = got == 0 ? 0 : errno;
        const int n = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (n > 0) return static_cast<uint64_t>(n);
        if (got == 0 || error != EINVAL) break;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) return static_cast<uint64_t>(online);
    return std::nullopt;
}

std::optional<uint64_t> MaxFrequencyHz() {
    if (FILE* f = std::fopen("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "r")) {
        unsigned long long khz = 0;
        const bool ok = std::fscanf(f, "%llu", &khz) == 1 && khz > 0;
        std::fclose(f);
        if (ok) return static_cast<uint64_t>(khz) * 1000u;
    }
    // No cpufreq (virtual machines): take the fastest "cpu MHz" line.
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (!f) return std::nullopt;
    double best = 0;
    char line[512];
    while (std::fgets(line, sizeof(line), f)) {
        if (std::strncmp(line, "cpu MHz", 7) != 0) continue;
        const char* colon = std::strchr(line, ':');
        double mhz = 0;
        if (colon && std::sscanf(colon + 1, "%lf", &mhz) == 1 && mhz > best) best = mhz;
    }
    std::fclose(f);
    if (best <= 0) return std::nullopt;
    return static_cast<uint64_t>(best * 1e6);
}

int WriteValue(uint64_t v, void* value, size_t* size) {
    if (*size == 4) {
        const uint32_t v32 = static_cast<uint32_t>(v);
        std::memcpy(value, &v32, 4);
    } else if (*size >= 8) {
        std::memcpy(value, &v, 8);
        *size = 8;
    } else {
        return kNotFound;
    }
    return 0;
}

}  // namespace

int QuerySystemValue(const char* name, void* value, size_t* size) {
    if (!name || !value || !size) return kNotFound;
    {
        std::lock_guard<std::mutex> guard(overridesLock);
        auto it = Overrides().find(name);
        if (it != Overrides().end()) {
            return it->second ? WriteValue(*it->second, value, size) : kNotFound;
        }
    }
    std::optional<uint64_t> v;
    if (std::strcmp(name, "cpu.active") == 0) {
        v = ActiveCpus();
    } else if (std::strcmp(name, "cpu.frequency_max") == 0) {
        v = MaxFrequencyHz();
    }
    return v ? WriteValue(*v, value, size) : kNotFound;
}

void SetSystemValueForTest(const char* name, std::optional<uint64_t> value) {
    std::lock_guard<std::mutex> guard(overridesLock);
    Overrides()[name] = value;
}

void ClearSystemValuesForTest() {
    std::lock_guard<std::mutex> guard(overridesLock);
    Overrides().clear();
}

}  // namespace zx::host
