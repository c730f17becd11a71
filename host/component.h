// Component services of the stand-in host: the codec's resources.
#pragma once

#include <cstdint>

#include "host/types.h"

namespace zx::host {

constexpr uint32_t kCodecInfoResource = FourCC("cdci");
constexpr int16_t kDecompressorInfoId = -18060;
constexpr int16_t kCompressorInfoId = -18061;
constexpr uint32_t kCodecInfoSize = 72;
// Our own code for a resource the component does not have.
constexpr HostStatus kResourceNotFoundErr = -192;

// A new handle holding the resource; the caller disposes it. The 'cdci' resources are the
// two 72-byte codec information records of the stand-in.
HostStatus ZXGetComponentResource(uint32_t component, uint32_t type, int16_t id, Handle* out);

}  // namespace zx::host
