// The host's object table: process-local objects behind 32-bit references, so that records
// with fixed 32-bit fields can name them. Each entry has a kind; a reference resolves only to
// an object of the kind asked for.
#pragma once

#include <cstdint>

#include "host/types.h"

namespace zx::host {

enum class ObjectKind : uint32_t {
    kFrameOptions = 1,
    kPixelBuffer = 2,
    kSessionOptions = 3,
    kCompressionFrameOptions = 4,
    kSourceFrame = 5,
    kEncodedFrame = 6,
    kCompressionSession = 7,
    kMultiPassStorage = 8,
    kComponent = 9,
};

// 0 when the table cannot grow.
HostRef RegisterObject(ObjectKind kind, void* object);
// The object, or null for 0, an unknown reference or one of another kind.
void* ResolveObject(HostRef ref, ObjectKind kind);
// Forgets the reference and returns its object (null when unknown); the caller frees it.
void* UnregisterObject(HostRef ref, ObjectKind kind);

}  // namespace zx::host
