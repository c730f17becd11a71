/*
 * Reads H.264 parameter sets out of the 'avcC' record of an image description and compares two
 * descriptions by them. One internal parser walks the record and serves a plain and a preflight
 * entry point, which differ in one status and in how the first SPS is turned into a picture
 * format. The description readers fetch the extension as a handle, parse it while locked, dispose
 * of it and then turn the length size into a framing. The equivalence check runs that same path on
 * both descriptions and also looks at picture size and the 'uuid' extension.
 */
#include "decoder/component/avc_config.h"

#include <cstring>
#include <memory>

#include "base/memory.h"
#include "bitstream/nal.h"
#include "decoder/component/decompressor.h"
#include "decoder/nal_dispatch.h"
#include "host/core.h"
#include "host/image_description.h"

namespace zx {
namespace {

constexpr uint32_t kAvcCType = host::FourCC("avcC");
constexpr uint32_t kUuidType = host::FourCC("uuid");
// A description with this codec type is reported as Annex B framing, whatever length size its
// record gives.
constexpr uint32_t kAnnexBCodecType = host::FourCC("h264");

uint32_t ReadBe16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

// Copies `count` length-prefixed units from the record at *at into data, removing emulation
// prevention; each unit and the running total are held to their limits. Every length field
// is checked to lie inside the record before it is read.
Status ReadUnits(const uint8_t* record, uint32_t size, uint32_t* at, uint32_t count,
                 uint32_t unitLimit, uint32_t totalLimit, Status topBitStatus, uint8_t* data,
                 uint32_t* sizes) {
    // Units are packed end to end after removal, while the limits count raw bytes. A 20-byte unit
    // that loses 2 bytes puts the next one at offset 18 with rawTotal at 20. As stored never
    // exceeds rawTotal, each copy stays within totalLimit bytes of data.
    uint32_t stored = 0;
    uint32_t rawTotal = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // *at never passes size, so this unsigned subtraction can't wrap; the check on len below
        // keeps that true for the next round.
        if (size - *at < 2) return Status::kGeneral;
        const uint32_t len = ReadBe16(record + *at);
        // A length of 32768 or more gets the status the caller chose, ahead of the ordinary limit
        // check.
        if (len & 0x8000) return topBitStatus;
        if (len > unitLimit || rawTotal + len > totalLimit) return Status::kUnsupported;
        *at += 2;
        if (len > size - *at) return Status::kGeneral;
        std::memcpy(data + stored, record + *at, len);
        sizes[i] = RemoveEmulationPrevention(data + stored, len);
        stored += sizes[i];
        rawTotal += len;
        *at += len;
    }
    return Status::kOk;
}

// Byte 4 holds the length size less one in its low two bits and byte 5 the SPS count in its low
// five: 0xFF gives 4 and 0xE1 gives 1. Outputs are written as parsing goes, so after a failure
// they may be partly filled.
Status ParseRecord(const uint8_t* record, uint32_t size, uint32_t* lengthSize, uint8_t* spsData,
                   uint32_t* spsSizes, uint32_t* spsCount, uint8_t* ppsData, uint32_t* ppsSizes,
                   uint32_t* ppsCount, PictureFormat* format, uint8_t* alphaMode, bool preflight) {
    if (size > kAvcConfigMaxBytes) return Status::kUnsupported;
    // Bytes 4 and 5 must exist before anything is read.
    if (!record || size < 6) return Status::kGeneral;
    *lengthSize = (record[4] & 3u) + 1;
    *spsCount = record[5] & 31u;
    // The five bits can say up to 31, so the count is checked before it drives writes into
    // spsSizes.
    if (*spsCount > kAvcConfigMaxSps) return Status::kUnsupported;
    uint32_t at = 6;
    if (Status s = ReadUnits(record, size, &at, *spsCount, kAvcConfigSpsUnitBytes,
                             kAvcConfigSpsBytes, Status::kUnsupported, spsData, spsSizes);
        s != Status::kOk) {
        return s;
    }
    // The PPS count byte must be present even if it is 0; a record that ends after its SPS units
    // is refused.
    if (at >= size) return Status::kGeneral;
    *ppsCount = record[at++];
    if (*ppsCount > kAvcConfigMaxPps) return Status::kUnsupported;
    // PPS units have one limit for both the single unit and the total. Only here does preflight
    // change a status: an oversized length with its top bit set is kBadData instead of
    // kUnsupported.
    if (Status s =
            ReadUnits(record, size, &at, *ppsCount, kAvcConfigPpsBytes, kAvcConfigPpsBytes,
                      preflight ? Status::kBadData : Status::kUnsupported, ppsData, ppsSizes);
        s != Status::kOk) {
        return s;
    }
    // Callers that want just the units pass no format, and for them a record with no SPS is
    // acceptable.
    if (!format) return Status::kOk;
    if (*spsCount == 0) return Status::kBadData;
    // The format comes from the first SPS alone, already stripped of emulation prevention bytes;
    // later ones are stored but not looked at.
    if (preflight) return SpsNalToPictureFormatWithAlpha(spsData, spsSizes[0], format, alphaMode);
    return SpsNalToPictureFormat(spsData, spsSizes[0], format);
}

// The size test comes first so that a short extension is never compared past its end.
bool StartsWithSystemUuid(host::Handle ext) {
    return ext && host::XDMemGetHandleSize(ext) >= sizeof(kSystemUuid) &&
           std::memcmp(*ext, kSystemUuid, sizeof(kSystemUuid)) == 0;
}

// 0 no 'uuid' extension, 1 the first one carries the system's UUID, 2 it does not.
int FirstUuidTag(host::Handle desc) {
    host::Handle ext = nullptr;
    if (host::ZXGetImageDescriptionExtension(desc, &ext, kUuidType, 1) != host::kNoErr) return 0;
    const int tag = StartsWithSystemUuid(ext) ? 1 : 2;
    // The handle belongs to this function once fetched, and the tag has to be worked out before it
    // goes.
    host::XDMemDisposeHandle(ext);
    return tag;
}

// One offset serves both buffers because the loop stops at the first size that differs. The counts
// must already be equal, as only one is passed.
bool SameUnits(const uint8_t* a, const uint32_t* aSizes, const uint8_t* b, const uint32_t* bSizes,
               uint32_t count) {
    uint32_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (aSizes[i] != bSizes[i] || std::memcmp(a + offset, b + offset, aSizes[i]) != 0)
            return false;
        offset += aSizes[i];
    }
    return true;
}

// Configs come from MemCalloc, so they must go back through MemFree rather than delete.
struct ConfigDeleter {
    void operator()(AvcConfig* c) const { MemFree(c); }
};
using ConfigPtr = std::unique_ptr<AvcConfig, ConfigDeleter>;

ConfigPtr NewConfig() { return ConfigPtr(static_cast<AvcConfig*>(MemCalloc(sizeof(AvcConfig)))); }

}  // namespace

Status ParseAvcConfigRecord(const uint8_t* record, uint32_t size, uint32_t* lengthSize,
                            uint8_t* spsData, uint32_t* spsSizes, uint32_t* spsCount,
                            uint8_t* ppsData, uint32_t* ppsSizes, uint32_t* ppsCount,
                            PictureFormat* format) {
    return ParseRecord(record, size, lengthSize, spsData, spsSizes, spsCount, ppsData, ppsSizes,
                       ppsCount, format, nullptr, false);
}

// Fills alphaMode as well, but only when a format is asked for, since both come from the same
// reading of the SPS.
Status ParseAvcConfigRecordPreflight(const uint8_t* record, uint32_t size, uint32_t* lengthSize,
                                     uint8_t* spsData, uint32_t* spsSizes, uint32_t* spsCount,
                                     uint8_t* ppsData, uint32_t* ppsSizes, uint32_t* ppsCount,
                                     PictureFormat* format, uint8_t* alphaMode) {
    return ParseRecord(record, size, lengthSize, spsData, spsSizes, spsCount, ppsData, ppsSizes,
                       ppsCount, format, alphaMode, true);
}

Status ReadAvcConfigFromDescription(host::Handle desc, int32_t* framing, uint8_t* spsData,
                                    uint32_t* spsSizes, uint32_t* spsCount, uint8_t* ppsData,
                                    uint32_t* ppsSizes, uint32_t* ppsCount) {
    if (!spsData || !spsSizes || !spsCount || !ppsData || !ppsSizes || !ppsCount)
        return Status::kNoMemory;
    host::Handle ext = nullptr;
    // A missing extension hands the host's own error code back inside Status, so callers may see
    // values that Status doesn't name.
    if (host::HostStatus hs = host::ZXGetImageDescriptionExtension(desc, &ext, kAvcCType, 1);
        hs != host::kNoErr) {
        return static_cast<Status>(hs);
    }
    // Parsing works on the raw pointer *ext, so the handle stays locked until it ends. Unlocking
    // and disposal come before the status test so that a failed parse doesn't leak the handle.
    host::XDMemHLock(ext);
    uint32_t lengthSize = 0;
    Status st = ParseAvcConfigRecord(*ext, host::XDMemGetHandleSize(ext), &lengthSize, spsData,
                                     spsSizes, spsCount, ppsData, ppsSizes, ppsCount, nullptr);
    host::XDMemHUnlock(ext);
    host::XDMemDisposeHandle(ext);
    if (st != Status::kOk) return st;
    // There is no framing for 3-byte lengths. The test applies even if the caller didn't ask for
    // the framing, and also to Annex B descriptions.
    if (lengthSize == 3) return Status::kGeneral;
    const host::ImageDescriptionHeader* hdr = host::ImageDescriptionHeaderOf(desc);
    if (framing) {
        *framing = lengthSize == 1   ? kFramingLength1
                   : lengthSize == 2 ? kFramingLength2
                                     : kFramingLength4;
        if (hdr && hdr->codecType == kAnnexBCodecType) *framing = kFramingAnnexB;
    }
    return Status::kOk;
}

Status ReadAvcConfig(host::Handle desc, int32_t* framing, AvcConfig* c) {
    if (!c) return Status::kNoMemory;
    return ReadAvcConfigFromDescription(desc, framing, c->spsData, c->spsSizes, &c->spsCount,
                                        c->ppsData, c->ppsSizes, &c->ppsCount);
}

// Walks the 'uuid' extensions by 1-based index until one carries the system's UUID or the host has
// no more. The -1 for none can't be told from a stored value of FF FF FF FF.
int32_t ReadUuidValue(host::Handle desc) {
    for (int32_t index = 1;; ++index) {
        host::Handle ext = nullptr;
        if (host::ZXGetImageDescriptionExtension(desc, &ext, kUuidType, index) != host::kNoErr)
            return -1;
        // More than 19 bytes means the 16-byte UUID and the full four-byte value after it are both
        // there.
        const bool ours = host::XDMemGetHandleSize(ext) > 19 && StartsWithSystemUuid(ext);
        int32_t value = 0;
        if (ours) {
            const uint8_t* v = *ext + 16;
            // The value is big-endian: bytes 00 00 01 02 give 258. Widening to unsigned before the
            // shift keeps a high first byte out of the sign bit.
            value = static_cast<int32_t>(static_cast<uint32_t>(v[0]) << 24 |
                                         static_cast<uint32_t>(v[1]) << 16 |
                                         static_cast<uint32_t>(v[2]) << 8 | v[3]);
        }
        host::XDMemDisposeHandle(ext);
        if (ours) return value;
    }
}

int16_t JVTDecoIsImageDescriptionEquivalent(DecompressorInstance* inst, host::Handle desc,
                                            uint8_t* equivalent) {
    DecompressorLocal* local = inst ? FindDecompressorLocal(inst) : nullptr;
    host::Handle current = local ? local->imageDescription : nullptr;
    // Cleared before any early return, so a caller that ignores the error still reads "not
    // equivalent".
    if (equivalent) *equivalent = 0;
    if (!equivalent || !current || !desc) return host::kParamErr;
    const host::ImageDescriptionHeader* a = host::ImageDescriptionHeaderOf(current);
    const host::ImageDescriptionHeader* b = host::ImageDescriptionHeaderOf(desc);
    if (!a || !b) return host::kParamErr;
    const bool sameSize = a->width == b->width && a->height == b->height;
    // Compares only whether a first 'uuid' extension exists and whose it is; the value stored
    // behind the UUID plays no part.
    const bool sameTag = FirstUuidTag(current) == FirstUuidTag(desc);
    ConfigPtr ca = NewConfig(), cb = NewConfig();
    if (!ca || !cb) return host::kMemFullErr;
    // A description whose record can't be read makes the answer 0 with kNoErr, not an error. The
    // counts are compared before the units because SameUnits relies on them being equal. Framing
    // is not asked for, so a different length size alone doesn't make two descriptions differ.
    const bool sameSets =
        ReadAvcConfig(current, nullptr, ca.get()) == Status::kOk &&
        ReadAvcConfig(desc, nullptr, cb.get()) == Status::kOk && ca->spsCount == cb->spsCount &&
        ca->ppsCount == cb->ppsCount &&
        SameUnits(ca->spsData, ca->spsSizes, cb->spsData, cb->spsSizes, ca->spsCount) &&
        SameUnits(ca->ppsData, ca->ppsSizes, cb->ppsData, cb->ppsSizes, ca->ppsCount);
    *equivalent = sameSize && sameTag && sameSets ? 1 : 0;
    return host::kNoErr;
}

}  // namespace zx
