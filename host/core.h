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

// Pointer blocks. The allocation size of a block made by XDMemNewPtr; 0 for any other pointer.
uint8_t* XDMemNewPtr(uint32_t size);
uint8_t* XDMemNewPtrClear(uint32_t size);
void XDMemDisposePtr(void* p);
uint32_t XDMemGetPtrSize(const void* p);

// 16.16 fixed point. HRFixDiv saturates to 0x7FFFFFFF or -0x7FFFFFFF (by the sign of a) when
// the quotient does not fit or b is 0.
Fixed HRFixDiv(Fixed a, Fixed b);
double HRFix2X(Fixed f);
// Rounds half away from zero and saturates; NaN gives 0.
Fixed HRX2Fix(double x);

struct ZXRect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};
void HRSetRect(ZXRect* r, int16_t left, int16_t top, int16_t right, int16_t bottom);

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
