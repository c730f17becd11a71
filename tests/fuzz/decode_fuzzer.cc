// libFuzzer target for the decoder library: see tests/support/decode_fuzz_input.h for the input
// layout (packets, framing, slice threads, and the road: one picture at a time or
// multi-picture threading).
#include <cstddef>
#include <cstdint>

#include "tests/support/decode_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zx::test::RunDecodeFuzzInput(data, size);
    return 0;
}
