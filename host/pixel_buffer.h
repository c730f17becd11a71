// Pixel buffers of the stand-in host: '2vuy' (2 bytes per pixel: Cb, Y0, Cr, Y1) and 32-bit
// ARGB (format code 32; bytes A, R, G, B), with 64-byte aligned base and row bytes a multiple
// of 64, extended pixels to the right and below, a lock count and integer attachments.
#pragma once

#include <cstdint>

#include "host/types.h"

namespace zx::host {

constexpr uint32_t kPixelFormat2vuy = FourCC("2vuy");
constexpr uint32_t kPixelFormat32Argb = 32;

HostStatus YJPixelBufferCreate(int32_t width, int32_t height, uint32_t format, int32_t extendRight,
                               int32_t extendBottom, HostRef* out);
void YJPixelBufferRelease(HostRef buffer);
// Locks nest; an unlock without a lock is refused with kParamErr.
HostStatus YJPixelBufferLockBaseAddress(HostRef buffer);
HostStatus YJPixelBufferUnlockBaseAddress(HostRef buffer);
// Null, or 0, for an unknown buffer.
uint8_t* YJPixelBufferGetBaseAddress(HostRef buffer);
uint32_t YJPixelBufferGetBytesPerRow(HostRef buffer);
int32_t YJPixelBufferGetWidth(HostRef buffer);
int32_t YJPixelBufferGetHeight(HostRef buffer);
uint32_t YJPixelBufferGetPixelFormatType(HostRef buffer);
// The extended pixels the buffer was made with (0, 0 for an unknown buffer).
void YJPixelBufferGetExtendedPixels(HostRef buffer, int32_t* right, int32_t* bottom);
// The buffer's current lock count (0 for an unknown buffer): for tests.
int32_t YJPixelBufferGetLockCount(HostRef buffer);

HostStatus YJBufferSetAttachment(HostRef buffer, const char* key, int32_t value);
// kNotFoundErr when the buffer has no attachment of that key.
HostStatus YJBufferGetAttachment(HostRef buffer, const char* key, int32_t* value);

}  // namespace zx::host
