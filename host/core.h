// Core services of the stand-in host: memory handles and string helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/types.h"

namespace zx::host {

// Handles. A handle's size is kept beside its block; resizing a locked handle that would have
// to move fails with kMemFullErr.
Handle XDMemNewHandle(uint32_t size);
Handle XDMemNewHandleClear(uint32_t size);
void XDMemDisposeHandle(Handle h);
uint32_t XDMemGetHandleSize(Handle h);
HostStatus XDMemSetHandleSize(Handle h, uint32_t size);
// Appends the bytes of src to dst.
HostStatus XDMemHandAndHand(Handle src, Handle dst);
HostStatus XDMemPtrToHand(const void* src, Handle* out, uint32_t size);
void XDMemHLock(Handle h);
void XDMemHUnlock(Handle h);

void HRBlockMoveData(const void* src, void* dst, size_t size);

// 0 when the two strings are equal without regard to ASCII case; otherwise -1 or 1 by the
// order of the first differing (case-folded) character or by length. `intl` is not used.
int16_t HRCompareString(PStr a, PStr b, const void* intl);
// Optional sign, then decimal digits up to the first non-digit; accumulates in 32 bits and
// wraps on overflow. An empty string or one without digits gives 0.
void HRStringToNum(PStr s, int32_t* out);
// Copies the characters to a NUL-terminated C string, cut to fit dstSize bytes.
void HRPStrToCStr(PStr s, char* dst, size_t dstSize);

}  // namespace zx::host
