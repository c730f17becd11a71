// The decompressor's questions and settings outside decoding: component properties of the
// stream's 'avcC' record, the codec information, the compressed-image size, the extended
// frame options of each frame and the gamma negotiation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/decompression.h"
#include "host/types.h"

namespace zx {

struct DecompressorInstance;
struct DecoderContext;
struct FrameRecord;

// The decompressor's extended frame options, 52 bytes.
struct FrameOptionsRecord {
    uint32_t fmbsCount;
    uint32_t fmssCount;
    uint32_t usage;  // 0, 1, 2, 3 or 100
    uint16_t fmbsList[8];
    uint16_t fmssList[8];
    uint32_t pstp;
    uint32_t hdcr;
};
static_assert(sizeof(FrameOptionsRecord) == 52);
static_assert(offsetof(FrameOptionsRecord, fmbsList) == 12);
static_assert(offsetof(FrameOptionsRecord, fmssList) == 28);
static_assert(offsetof(FrameOptionsRecord, pstp) == 44);
static_assert(offsetof(FrameOptionsRecord, hdcr) == 48);

using host::kStatusBufferTooSmall;
using host::kStatusUnknownProperty;
inline constexpr int16_t kStatusPropertyNotAvailable = -2200;
inline constexpr host::Fixed kGamma2_2 = 0x23333;
inline constexpr host::Fixed kGamma2_22 = 0x238E4;
inline constexpr host::Fixed kGammaNone = 0x10000;

// Class 'avc1' or 'h264'. On entry the first pointer-sized word of `value` holds the address
// of the stream's 'avcC' record and recordSize its length; valueSize is the size of the value
// buffer, which must hold that address and then the property (4, 8 or 10 bytes; else -2184).
int16_t JVTDecoGetComponentProperty(DecompressorInstance* inst, uint32_t propClass, uint32_t id,
                                    uint32_t recordSize, void* value, uint32_t valueSize,
                                    uint32_t* sizeUsed);
int16_t JVTDecoGetComponentPropertyInfo(DecompressorInstance* inst, uint32_t propClass, uint32_t id,
                                        uint32_t* type, uint32_t* size, uint32_t* flags);
int16_t JVTDecoGetCodecInfo(DecompressorInstance* inst, void* info);
// *size = the description's data size; without a description, the allocation size of the
// host block at `data` (0 when the host did not make it).
int16_t JVTDecoGetCompressedImageSize(DecompressorInstance* inst, host::Handle desc,
                                      const uint8_t* data, int32_t bufferSize,
                                      host::DataLoadingProc proc, uint32_t* size);

int16_t JVTDecoNewExtendedFrameOptions(DecompressorInstance* inst, FrameOptionsRecord** out);
int16_t JVTDecoDisposeExtendedFrameOptions(DecompressorInstance* inst, FrameOptionsRecord* rec);
int16_t JVTDecoCopyExtendedFrameOptions(DecompressorInstance* inst, const FrameOptionsRecord* from,
                                        FrameOptionsRecord* to);
int16_t JVTDecoExtendedFrameOptionsGetPropertyInfo(DecompressorInstance* inst,
                                                   FrameOptionsRecord* rec, uint32_t propClass,
                                                   uint32_t id, uint32_t* type, uint32_t* size,
                                                   uint32_t* flags);
int16_t JVTDecoExtendedFrameOptionsGetProperty(DecompressorInstance* inst, FrameOptionsRecord* rec,
                                               uint32_t propClass, uint32_t id, uint32_t bufferSize,
                                               void* value, uint32_t* sizeUsed);
int16_t JVTDecoExtendedFrameOptionsSetProperty(DecompressorInstance* inst, FrameOptionsRecord* rec,
                                               uint32_t propClass, uint32_t id, uint32_t size,
                                               const void* value);
// The entry points above in the form the host's frame options call them.
host::ZXFrameOptionsProcs DecompressorFrameOptionsProcs(DecompressorInstance* inst);

// After a decode: the decoder's slice-start lists into the frame's options.
int16_t SetFrameSliceOptions(int16_t status, FrameRecord* frame, int32_t usage,
                             DecoderContext* decoder);

int16_t JVTDecoRequestGammaLevel(DecompressorInstance* inst, host::Fixed sourceGamma,
                                 host::Fixed destinationGamma, uint32_t* codecDoesGamma);
int16_t JVTDecoGetSourceDataGammaLevel(DecompressorInstance* inst, host::Fixed* out);

}  // namespace zx
