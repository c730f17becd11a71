// System values of the stand-in host: "cpu.active" (4 bytes, processors this process may run
// on) and "cpu.frequency_max" (8 bytes, the highest processor clock in Hz).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zx::host {

// 0 on success; on failure nothing is written. `*size` is the buffer size in and the value
// size out.
int QuerySystemValue(const char* name, void* value, size_t* size);

// Test hook: makes QuerySystemValue answer `name` with `value` (or fail, when empty) until it
// is cleared with ClearSystemValuesForTest.
void SetSystemValueForTest(const char* name, std::optional<uint64_t> value);
void ClearSystemValuesForTest();

}  // namespace zx::host
