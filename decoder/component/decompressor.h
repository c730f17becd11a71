// The decompressor component: the instance block the host-side dispatcher allocates, the
// per-frame record, and the entry points that take a stream from its image description
// through the bands of every frame into the host's pixel buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "decoder/decoder_types.h"
#include "host/decompression.h"
#include "host/types.h"

namespace zx {

struct DecoderContext;

// The instance block: 12752 bytes, zero-filled by the dispatcher and, on the out-of-process
// road, shared with the helper process, so every offset is fixed. Process-local pointers
// live in the DecompressorLocal side record; their fields here only say 0 (none) or 1.
struct DecompressorInstance {
    uint8_t reserved0[8];
    uint32_t target;
    uint32_t imageDescription;  // 0 or 1
    uint32_t ringDescriptionOffset;
    uint32_t pixelFormatList;  // 0 or 1
    uint32_t dstPixelFormat;   // 32 is 32-bit ARGB
    int32_t fullRange;
    int32_t width;   // coded
    int32_t height;  // coded
    uint8_t reserved40[20];
    host::Fixed sourceGamma;
    uint32_t gammaFlag;
    host::Fixed gammaRatio;
    uint8_t reserved72[8];
    uint8_t lumaTable[256];
    uint8_t chromaTable[256];
    uint32_t machineProfile[4];  // profile constant, SIMD probe, processors, MHz (777: unprobed)
    uint8_t reserved608[48];
    uint32_t decoder;  // 0 or 1
    uint32_t decoderOptionBits;
    int32_t uuidValue;
    int32_t framing;
    int32_t usage;
    uint8_t alphaMode;
    uint8_t reserved677[3];
    uint8_t outOfProcess[11476];  // offsets 680 to 12155: the helper road's fields
    uint32_t argbScratch;         // 0 or 1
    uint8_t reserved12160[312];
    uint32_t sampleBuffer;  // 0 or 1
    uint32_t sampleCapacity;
    uint8_t reserved12480;
    char helperPath[259];
    int32_t inflightLimit;
    uint32_t lastFailedFrame;
    uint8_t reserved12748[4];
};
static_assert(sizeof(DecompressorInstance) == 12752);
static_assert(offsetof(DecompressorInstance, target) == 8);
static_assert(offsetof(DecompressorInstance, imageDescription) == 12);
static_assert(offsetof(DecompressorInstance, pixelFormatList) == 20);
static_assert(offsetof(DecompressorInstance, dstPixelFormat) == 24);
static_assert(offsetof(DecompressorInstance, fullRange) == 28);
static_assert(offsetof(DecompressorInstance, width) == 32);
static_assert(offsetof(DecompressorInstance, height) == 36);
static_assert(offsetof(DecompressorInstance, sourceGamma) == 60);
static_assert(offsetof(DecompressorInstance, gammaFlag) == 64);
static_assert(offsetof(DecompressorInstance, gammaRatio) == 68);
static_assert(offsetof(DecompressorInstance, lumaTable) == 80);
static_assert(offsetof(DecompressorInstance, chromaTable) == 336);
static_assert(offsetof(DecompressorInstance, machineProfile) == 592);
static_assert(offsetof(DecompressorInstance, decoder) == 656);
static_assert(offsetof(DecompressorInstance, decoderOptionBits) == 660);
static_assert(offsetof(DecompressorInstance, uuidValue) == 664);
static_assert(offsetof(DecompressorInstance, framing) == 668);
static_assert(offsetof(DecompressorInstance, usage) == 672);
static_assert(offsetof(DecompressorInstance, alphaMode) == 676);
static_assert(offsetof(DecompressorInstance, outOfProcess) == 680);
static_assert(offsetof(DecompressorInstance, argbScratch) == 12156);
static_assert(offsetof(DecompressorInstance, sampleBuffer) == 12472);
static_assert(offsetof(DecompressorInstance, sampleCapacity) == 12476);
static_assert(offsetof(DecompressorInstance, helperPath) == 12481);
static_assert(offsetof(DecompressorInstance, inflightLimit) == 12740);
static_assert(offsetof(DecompressorInstance, lastFailedFrame) == 12744);

// The per-frame record: the codec's 56-byte part of the host's decompress record, also the
// frame slot of the out-of-process road.
struct FrameRecord {
    uint32_t frameNumber;
    uint8_t slotIndex;
    uint8_t slotInUse;
    uint8_t frameType;  // 1 key frame, 2 difference frame, 3 droppable difference frame
    uint8_t decoded;
    uint8_t skipCode;
    uint8_t drawn;
    uint8_t displayable;
    uint8_t reserved11;
    host::Fixed rate;
    int16_t status;
    uint8_t reserved18[2];
    uint32_t decodeMs;
    uint32_t outputMs;
    uint32_t dataSize;
    uint32_t dataOffset;
    FrameTimeRecord time;
    host::HostRef frameOptions;
    uint8_t skipped;
    uint8_t reserved53[3];
};
static_assert(sizeof(FrameRecord) == 56);
static_assert(offsetof(FrameRecord, frameNumber) == 0);
static_assert(offsetof(FrameRecord, frameType) == 6);
static_assert(offsetof(FrameRecord, decoded) == 7);
static_assert(offsetof(FrameRecord, drawn) == 9);
static_assert(offsetof(FrameRecord, displayable) == 10);
static_assert(offsetof(FrameRecord, rate) == 12);
static_assert(offsetof(FrameRecord, dataSize) == 28);
static_assert(offsetof(FrameRecord, time) == 36);
static_assert(offsetof(FrameRecord, frameOptions) == 48);
static_assert(offsetof(FrameRecord, skipped) == 52);

// What one process keeps of an instance.
struct DecompressorLocal {
    host::Handle imageDescription;  // the host's, not owned
    host::Handle pixelFormatList;
    DecoderContext* decoder;
    uint8_t* argbScratch;
    uint8_t* sampleBuffer;
};

// The side record of an instance, made on first use; null without memory.
DecompressorLocal* DecompressorLocalOf(DecompressorInstance* inst);
// Null when the instance has none yet.
DecompressorLocal* FindDecompressorLocal(const DecompressorInstance* inst);
// The dispatcher's close: disposes the decoder (JVTLibDecoDispose), frees the buffers and
// forgets the side record. The block itself stays the dispatcher's.
void DecompressorInstanceRelease(DecompressorInstance* inst);

inline constexpr uint32_t kFormatArgb32 = 32;
inline constexpr uint32_t kMachineProfileUnprobed = 777;
// No frame number the host gives: the value of lastFailedFrame before any frame failed.
inline constexpr uint32_t kNoFailedFrame = 0xFFFFFFFF;
inline constexpr int16_t kStatusSampleOverflow = -30;
inline constexpr int16_t kStatusNoScratch = -8960;
inline constexpr int16_t kStatusFieldFrameRefused = -8989;

int32_t JVTDecoVersion();
int16_t JVTDecoTarget(DecompressorInstance* inst, uint32_t target);
int16_t JVTDecoQueueStarting();
int16_t JVTDecoQueueStopping();
int16_t JVTDecoInitialize(DecompressorInstance* inst, host::ZXDecompressCapabilities* caps);
int16_t JVTDecoPreflight(DecompressorInstance* inst, host::ZXDecompressParams* params);
int16_t JVTDecoBeginBand(DecompressorInstance* inst, host::ZXDecompressParams* params,
                         host::ZXDecompressRecord* drp);
int16_t JVTDecoDecodeBand(DecompressorInstance* inst, host::ZXDecompressRecord* drp);
int16_t JVTDecoDrawBand(DecompressorInstance* inst, host::ZXDecompressRecord* drp);
int16_t JVTDecoEndBand(DecompressorInstance* inst, host::ZXDecompressRecord* drp);

// Copies the frame's dataSize bytes of sample into *buffer (reused when large enough, else
// 5 x dataSize bytes), through the record's data-loading callback when it has one. A sample
// over maxBytes is refused with -50 before anything is allocated.
Status GatherCompressedData(host::ZXDecompressRecord* drp, uint8_t** buffer, uint32_t* capacity,
                            uint32_t maxBytes);

// Frame type from ScanSampleNalTypes' answer.
uint8_t FrameTypeOf(int32_t isIdr, int32_t refIdc);
// Decoder option bits: keep both slice-start lists for usage 1 and 3; ignore the private SEI
// for a 'uuid' value of 1 on a processor known to run at most at 1249 MHz (0 is unknown).
uint32_t DecoderOptionBitsFor(int32_t usage, int32_t uuidValue, uint32_t cpuMHz);
// The configuration handed to the library, with the two further words it does not read.
struct ComponentDecoderConfig {
    DecoderConfig config;
    int32_t further[2];
};
ComponentDecoderConfig DecoderConfigFor(int32_t usage, int32_t activeProcessors);

// The luma and chroma lookup tables from gammaRatio and fullRange.
void BuildGammaTables(DecompressorInstance* inst);
// The alpha road's scratch (packed 4:2:2 rows of 2 x width bytes, then the alpha plane of
// width bytes per row) as 32-bit A, R, G, B pixels; BT.709 coefficients when bt709.
void ConvertScratchToArgb(const uint8_t* scratch, int32_t width, int32_t height, uint8_t* dst,
                          uint32_t dstRowBytes, bool bt709);

}  // namespace zx
