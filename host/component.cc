#include "host/component.h"

#include <cstring>

#include "host/core.h"

namespace zx::host {
namespace {

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The stand-in's codec information: a length-prefixed name in 32 bytes, then big-endian
// words: version, vendor, decompress flags, compress flags, format flags; the rest zero.
void FillCodecInfo(uint8_t* rec, bool compressor) {
    std::memset(rec, 0, kCodecInfoSize);
    static constexpr char kName[] = "H.264";
    rec[0] = static_cast<uint8_t>(sizeof(kName) - 1);
    std::memcpy(rec + 1, kName, sizeof(kName) - 1);
    PutBe32(rec + 32, 0x00040004);
    PutBe32(rec + 36, FourCC("zorv"));
    PutBe32(rec + 40, compressor ? 0 : 0x00000001);
    PutBe32(rec + 44, compressor ? 0x00000001 : 0);
    PutBe32(rec + 48, 0x00000018);
}

}  // namespace

HostStatus ZXGetComponentResource(uint32_t /*component*/, uint32_t type, int16_t id, Handle* out) {
    if (!out) return kParamErr;
    *out = nullptr;
    if (type != kCodecInfoResource || (id != kDecompressorInfoId && id != kCompressorInfoId))
        return kResourceNotFoundErr;
    Handle h = XDMemNewHandle(kCodecInfoSize);
    if (!h) return kMemFullErr;
    FillCodecInfo(*h, id == kCompressorInfoId);
    *out = h;
    return kNoErr;
}

}  // namespace zx::host
