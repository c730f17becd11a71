// Readers of the host's access-key store. Each walks the values of one key type (indexes 1 to
// 99, the last non-empty value wins) and compares or converts the text.
#pragma once

#include <cstdint>

#include "host/types.h"

namespace zx {

// Status: 0; the host's status (sign-extended); -1 when the key type has no value; -108.
int32_t AccessKeyMatches(host::PStr keyType, host::PStr value);
int32_t ReadAccessKeyNumber(host::PStr keyType, int32_t* out);
int32_t ReadAccessKeyDouble(host::PStr keyType, double* out);
// *out is null unless the call succeeds; then a 255-byte buffer the caller frees with MemFree.
int32_t ReadAccessKeyString(host::PStr keyType, char** out);

}  // namespace zx
