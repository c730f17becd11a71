// The decompressor's reading of its image description: the 'avcC' decoder configuration
// record (out-of-band SPS and PPS, NAL length size), the framing code of the samples and the
// value of the system's own 'uuid' extension.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "bitstream/parameter_sets.h"
#include "host/types.h"

namespace zx {

inline constexpr uint32_t kAvcConfigMaxBytes = 3000;
inline constexpr uint32_t kAvcConfigMaxSps = 16;
inline constexpr uint32_t kAvcConfigMaxPps = 32;
inline constexpr uint32_t kAvcConfigSpsBytes = 1500;
inline constexpr uint32_t kAvcConfigSpsUnitBytes = 500;
inline constexpr uint32_t kAvcConfigPpsBytes = 3000;

// The 16 bytes that open the system's own 'uuid' extension.
inline constexpr uint8_t kSystemUuid[16] = {0x6b, 0x68, 0x40, 0xf2, 0x5f, 0x24, 0x4f, 0xc5,
                                            0xba, 0x39, 0xa5, 0x1b, 0xcf, 0x03, 0x23, 0xf3};

// The parameter sets of one record, emulation prevention removed, back to back.
struct AvcConfig {
    uint32_t lengthSize;
    uint32_t spsCount;
    uint32_t ppsCount;
    uint32_t spsSizes[kAvcConfigMaxSps];
    uint32_t ppsSizes[kAvcConfigMaxPps];
    uint8_t spsData[kAvcConfigSpsBytes];
    uint8_t ppsData[kAvcConfigPpsBytes];
};

// spsData holds 1500 bytes, spsSizes 16 words, ppsData 3000 bytes, ppsSizes 32 words. With
// `format`, the first SPS's picture format. On failure the outputs are partly written.
Status ParseAvcConfigRecord(const uint8_t* record, uint32_t size, uint32_t* lengthSize,
                            uint8_t* spsData, uint32_t* spsSizes, uint32_t* spsCount,
                            uint8_t* ppsData, uint32_t* ppsSizes, uint32_t* ppsCount,
                            PictureFormat* format);
// The Preflight form: a PPS length with its top bit set is malformed data (-8969) rather
// than over the limit, and *alphaMode becomes 3 when the first SPS unit continues with an
// SPS extension that parses, else 0.
Status ParseAvcConfigRecordPreflight(const uint8_t* record, uint32_t size, uint32_t* lengthSize,
                                     uint8_t* spsData, uint32_t* spsSizes, uint32_t* spsCount,
                                     uint8_t* ppsData, uint32_t* ppsSizes, uint32_t* ppsCount,
                                     PictureFormat* format, uint8_t* alphaMode);

// Reads the description's 'avcC' (the host's status when it has none; -108 for missing
// buffers) and sets *framing: 3, 4 or 5 by the length size, 0 for a codec type 'h264'; a
// length size of 3 gives -1 and leaves *framing alone.
Status ReadAvcConfigFromDescription(host::Handle desc, int32_t* framing, uint8_t* spsData,
                                    uint32_t* spsSizes, uint32_t* spsCount, uint8_t* ppsData,
                                    uint32_t* ppsSizes, uint32_t* ppsCount);
Status ReadAvcConfig(host::Handle desc, int32_t* framing, AvcConfig* config);

// The value of the first 'uuid' extension that carries the system's UUID, or -1.
int32_t ReadUuidValue(host::Handle desc);

struct DecompressorInstance;
// *equivalent 1 when the instance's current description and `desc` have the same size, the
// same tag and the same parameter sets.
int16_t JVTDecoIsImageDescriptionEquivalent(DecompressorInstance* inst, host::Handle desc,
                                            uint8_t* equivalent);

}  // namespace zx
