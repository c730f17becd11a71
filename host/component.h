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

// The 20-byte component description.
struct ZXComponentDescription {
    uint32_t type;
    uint32_t subType;
    uint32_t manufacturer;
    uint32_t flags;
    uint32_t flagsMask;
};
static_assert(sizeof(ZXComponentDescription) == 20);

constexpr uint32_t kImageCompressorType = FourCC("imco");
constexpr uint32_t kImageDecompressorType = FourCC("imdc");
constexpr uint32_t kBaseCodecSubType = FourCC("base");

// A component instance of the given description, as the host makes one before opening the
// codec; 0 without memory.
HostRef ZXNewComponentInstance(const ZXComponentDescription& description);
// Closes an instance made by ZXNewComponentInstance or ZXOpenADefaultComponent.
HostStatus ZXCloseComponent(HostRef instance);
HostStatus ZXSetComponentInstanceStorage(HostRef instance, void* storage);
void* ZXGetComponentInstanceStorage(HostRef instance);
HostStatus ZXGetComponentInfo(HostRef instance, ZXComponentDescription* out);
// Opens the default component of that type and subtype: the stand-in has the base image codec
// ('imdc', 'base') only, a stub that accepts a target and a close. kResourceNotFoundErr for
// others.
HostStatus ZXOpenADefaultComponent(uint32_t type, uint32_t subType, HostRef* out);
HostStatus ZXComponentSetTarget(HostRef instance, HostRef target);
HostRef ZXComponentGetTarget(HostRef instance);
// Test hook: the next `n` default-component opens fail with kMemFullErr.
void ZXFailDefaultComponentOpensForTest(uint32_t n);
// Number of component instances alive in the process.
int32_t ZXLiveComponentCount();

}  // namespace zx::host
