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
struct DecoderOutputDesc;
struct ForkRoad;

// The per-frame record: the codec's 56-byte part of the host's decompress record, also the
// frame slot of the out-of-process road (where `decoded` is the slot's state and the bytes at
// 4, 5 and 8 its index, its in-use flag and its skip code).
struct FrameRecord {
    uint32_t frameNumber;
    uint8_t slotIndex;
    uint8_t slotInUse;
    uint8_t frameType;  // 1 key frame, 2 difference frame, 3 droppable difference frame
    uint8_t decoded;
    uint8_t skipCode;
    uint8_t drawn;
    uint8_t displayable;
    // 1 once drawn through the out-of-process road: the picture has an intra mode that reads
    // samples not available to it (a damaged stream, decoded with substitutes for them). The
    // helper's slot record carries it across.
    uint8_t withheldIntra;
    host::Fixed rate;
    int16_t status;
    // Carried across as withheldIntra: the macroblocks concealed (at most 65535) and whether
    // one field was drawn without its other field.
    uint16_t concealedMbs;
    uint32_t decodeMs;
    uint32_t outputMs;
    uint32_t dataSize;
    uint32_t dataOffset;
    FrameTimeRecord time;
    host::HostRef frameOptions;
    uint8_t skipped;
    uint8_t loneField;
    uint8_t reserved54[2];
};
static_assert(sizeof(FrameRecord) == 56);
static_assert(offsetof(FrameRecord, frameNumber) == 0);
static_assert(offsetof(FrameRecord, slotIndex) == 4);
static_assert(offsetof(FrameRecord, slotInUse) == 5);
static_assert(offsetof(FrameRecord, frameType) == 6);
static_assert(offsetof(FrameRecord, decoded) == 7);
static_assert(offsetof(FrameRecord, skipCode) == 8);
static_assert(offsetof(FrameRecord, drawn) == 9);
static_assert(offsetof(FrameRecord, displayable) == 10);
static_assert(offsetof(FrameRecord, rate) == 12);
static_assert(offsetof(FrameRecord, status) == 16);
static_assert(offsetof(FrameRecord, concealedMbs) == 18);
static_assert(offsetof(FrameRecord, decodeMs) == 20);
static_assert(offsetof(FrameRecord, outputMs) == 24);
static_assert(offsetof(FrameRecord, dataSize) == 28);
static_assert(offsetof(FrameRecord, dataOffset) == 32);
static_assert(offsetof(FrameRecord, time) == 36);
static_assert(offsetof(FrameRecord, frameOptions) == 48);
static_assert(offsetof(FrameRecord, skipped) == 52);
static_assert(offsetof(FrameRecord, loneField) == 53);

inline constexpr int kForkSlots = 200;
inline constexpr int kForkQueueEntries = 100;

// The instance block: 12752 bytes, zero-filled by the dispatcher and, on the out-of-process
// road, shared with the helper process, so every offset is fixed. Process-local pointers,
// handles, threads and descriptors live in side records; their fields here only say 0 (none)
// or 1.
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
    uint32_t helperWidthMbs;
    uint8_t reserved44[8];
    uint32_t helperHeightMapUnits;
    uint8_t reserved56[4];
    host::Fixed sourceGamma;
    uint32_t gammaFlag;
    host::Fixed gammaRatio;
    uint8_t reserved72[8];
    uint8_t lumaTable[256];
    uint8_t chromaTable[256];
    uint32_t machineProfile[4];  // profile constant, SIMD probe, processors, MHz (777: unprobed)
    uint32_t ringSize;
    uint32_t ringBase;        // 0 or 1
    uint32_t helperRingBase;  // 0 or 1
    uint32_t ringWrite;
    char serviceName[32];
    uint32_t decoder;  // 0 or 1
    uint32_t decoderOptionBits;
    int32_t uuidValue;
    int32_t framing;
    int32_t usage;
    uint8_t alphaMode;
    uint8_t reserved677[3];
    // The out-of-process road, offsets 680 to 12155.
    int32_t clientPid;
    int32_t helperPid;             // -1 while a helper is being replaced
    uint32_t outputServerThread;   // 0 or 1
    uint32_t parentWatcherThread;  // 0 or 1
    uint8_t parentGone;
    uint8_t reserved697[3];
    uint32_t exitWatcherThread;  // 0 or 1
    int32_t helperState;         // 0 running, 1 ended, 2 restart pending, 3 restarting
    uint8_t helperCrashed;
    uint8_t stopRequest;
    uint8_t reserved710[2];
    FrameRecord slots[kForkSlots];
    uint32_t nextSlot;
    uint8_t requestQueue[kForkQueueEntries];
    uint8_t outputQueue[kForkQueueEntries];
    uint32_t requestHead;
    uint32_t requestTail;
    uint32_t outputHead;
    uint32_t outputTail;
    uint32_t lastDecodeBandFrame;
    uint32_t lastDecodedFrame;
    int32_t pendingOutputs;
    int32_t deferredRequests;
    uint32_t dstMapSize;
    uint32_t dstPageOffset;
    uint32_t argbScratch;  // 0 or 1
    uint8_t ditherUsed;
    uint8_t reserved12161[11];
    uint32_t dstRowBytes;
    uint8_t reserved12176[12];
    uint8_t awaitingOutputPort;
    char requestSemName[35];
    uint32_t requestSem;        // 0 or 1: the component's
    uint32_t requestSemHelper;  // 0 or 1: the helper's
    char completionSemName[32];
    uint32_t completionSem;
    uint32_t completionSemHelper;
    uint32_t timebaseNumer;
    uint32_t timebaseDenom;
    uint32_t helperStats[24];  // cleared by the helper at start
    uint32_t restartCountdown;
    uint32_t restartBudget;
    uint32_t budgetCounter;
    uint8_t catchUp;
    uint8_t reserved12389[3];
    uint32_t servicePort;        // 0 or 1
    uint32_t helperServicePort;  // 0 or 1
    uint32_t outputPort;         // 0 or 1
    uint8_t reserved12404[4];
    uint32_t outputSendRight;   // 0 or 1
    uint32_t notificationPort;  // 0 or 1
    uint32_t clientTask;        // 0 or 1
    // Out-of-process road: where the first failing slice of the last frame decoded stopped
    // (its frame number; the place as SliceFailurePlace gives it, found 0 for none, else the
    // picture's structure plus 1), written by the helper before the frame's status.
    uint32_t failedSliceFrame;
    int32_t failedSliceFirstMb;
    int32_t failedSliceStopMb;
    int16_t failedSliceIndex;
    uint8_t failedSliceNalType;
    uint8_t failedSliceFound;
    uint16_t fmbsCount;
    uint16_t fmssCount;
    uint16_t fmbsList[8];
    uint16_t fmssList[8];
    uint32_t sampleBuffer;  // 0 or 1
    uint32_t sampleCapacity;
    // Out-of-process road: why the helper refused the last failed frame's picture outside its
    // slices (a PictureRefusal; with failedSliceFrame), written with the slice's place.
    uint8_t failedRefusal;
    char helperPath[259];
    int32_t inflightLimit;
    uint32_t lastFailedFrame;
    uint8_t reserved12748[4];
};
static_assert(sizeof(DecompressorInstance) == 12752);
static_assert(offsetof(DecompressorInstance, target) == 8);
static_assert(offsetof(DecompressorInstance, imageDescription) == 12);
static_assert(offsetof(DecompressorInstance, ringDescriptionOffset) == 16);
static_assert(offsetof(DecompressorInstance, pixelFormatList) == 20);
static_assert(offsetof(DecompressorInstance, dstPixelFormat) == 24);
static_assert(offsetof(DecompressorInstance, fullRange) == 28);
static_assert(offsetof(DecompressorInstance, width) == 32);
static_assert(offsetof(DecompressorInstance, height) == 36);
static_assert(offsetof(DecompressorInstance, helperWidthMbs) == 40);
static_assert(offsetof(DecompressorInstance, helperHeightMapUnits) == 52);
static_assert(offsetof(DecompressorInstance, sourceGamma) == 60);
static_assert(offsetof(DecompressorInstance, gammaFlag) == 64);
static_assert(offsetof(DecompressorInstance, gammaRatio) == 68);
static_assert(offsetof(DecompressorInstance, lumaTable) == 80);
static_assert(offsetof(DecompressorInstance, chromaTable) == 336);
static_assert(offsetof(DecompressorInstance, machineProfile) == 592);
static_assert(offsetof(DecompressorInstance, ringSize) == 608);
static_assert(offsetof(DecompressorInstance, ringBase) == 612);
static_assert(offsetof(DecompressorInstance, helperRingBase) == 616);
static_assert(offsetof(DecompressorInstance, ringWrite) == 620);
static_assert(offsetof(DecompressorInstance, serviceName) == 624);
static_assert(offsetof(DecompressorInstance, decoder) == 656);
static_assert(offsetof(DecompressorInstance, decoderOptionBits) == 660);
static_assert(offsetof(DecompressorInstance, uuidValue) == 664);
static_assert(offsetof(DecompressorInstance, framing) == 668);
static_assert(offsetof(DecompressorInstance, usage) == 672);
static_assert(offsetof(DecompressorInstance, alphaMode) == 676);
static_assert(offsetof(DecompressorInstance, clientPid) == 680);
static_assert(offsetof(DecompressorInstance, helperPid) == 684);
static_assert(offsetof(DecompressorInstance, outputServerThread) == 688);
static_assert(offsetof(DecompressorInstance, parentWatcherThread) == 692);
static_assert(offsetof(DecompressorInstance, parentGone) == 696);
static_assert(offsetof(DecompressorInstance, exitWatcherThread) == 700);
static_assert(offsetof(DecompressorInstance, helperState) == 704);
static_assert(offsetof(DecompressorInstance, helperCrashed) == 708);
static_assert(offsetof(DecompressorInstance, stopRequest) == 709);
static_assert(offsetof(DecompressorInstance, slots) == 712);
static_assert(offsetof(DecompressorInstance, nextSlot) == 11912);
static_assert(offsetof(DecompressorInstance, requestQueue) == 11916);
static_assert(offsetof(DecompressorInstance, outputQueue) == 12016);
static_assert(offsetof(DecompressorInstance, requestHead) == 12116);
static_assert(offsetof(DecompressorInstance, requestTail) == 12120);
static_assert(offsetof(DecompressorInstance, outputHead) == 12124);
static_assert(offsetof(DecompressorInstance, outputTail) == 12128);
static_assert(offsetof(DecompressorInstance, lastDecodeBandFrame) == 12132);
static_assert(offsetof(DecompressorInstance, lastDecodedFrame) == 12136);
static_assert(offsetof(DecompressorInstance, pendingOutputs) == 12140);
static_assert(offsetof(DecompressorInstance, deferredRequests) == 12144);
static_assert(offsetof(DecompressorInstance, dstMapSize) == 12148);
static_assert(offsetof(DecompressorInstance, dstPageOffset) == 12152);
static_assert(offsetof(DecompressorInstance, argbScratch) == 12156);
static_assert(offsetof(DecompressorInstance, ditherUsed) == 12160);
static_assert(offsetof(DecompressorInstance, dstRowBytes) == 12172);
static_assert(offsetof(DecompressorInstance, awaitingOutputPort) == 12188);
static_assert(offsetof(DecompressorInstance, requestSemName) == 12189);
static_assert(offsetof(DecompressorInstance, requestSem) == 12224);
static_assert(offsetof(DecompressorInstance, requestSemHelper) == 12228);
static_assert(offsetof(DecompressorInstance, completionSemName) == 12232);
static_assert(offsetof(DecompressorInstance, completionSem) == 12264);
static_assert(offsetof(DecompressorInstance, completionSemHelper) == 12268);
static_assert(offsetof(DecompressorInstance, timebaseNumer) == 12272);
static_assert(offsetof(DecompressorInstance, timebaseDenom) == 12276);
static_assert(offsetof(DecompressorInstance, helperStats) == 12280);
static_assert(offsetof(DecompressorInstance, restartCountdown) == 12376);
static_assert(offsetof(DecompressorInstance, restartBudget) == 12380);
static_assert(offsetof(DecompressorInstance, budgetCounter) == 12384);
static_assert(offsetof(DecompressorInstance, catchUp) == 12388);
static_assert(offsetof(DecompressorInstance, servicePort) == 12392);
static_assert(offsetof(DecompressorInstance, helperServicePort) == 12396);
static_assert(offsetof(DecompressorInstance, outputPort) == 12400);
static_assert(offsetof(DecompressorInstance, outputSendRight) == 12408);
static_assert(offsetof(DecompressorInstance, notificationPort) == 12412);
static_assert(offsetof(DecompressorInstance, clientTask) == 12416);
static_assert(offsetof(DecompressorInstance, fmbsCount) == 12436);
static_assert(offsetof(DecompressorInstance, fmssCount) == 12438);
static_assert(offsetof(DecompressorInstance, fmbsList) == 12440);
static_assert(offsetof(DecompressorInstance, fmssList) == 12456);
static_assert(offsetof(DecompressorInstance, sampleBuffer) == 12472);
static_assert(offsetof(DecompressorInstance, sampleCapacity) == 12476);
static_assert(offsetof(DecompressorInstance, helperPath) == 12481);
static_assert(offsetof(DecompressorInstance, inflightLimit) == 12740);
static_assert(offsetof(DecompressorInstance, lastFailedFrame) == 12744);

// What one process keeps of an instance.
struct DecompressorLocal {
    host::Handle imageDescription;  // the host's, not owned
    host::Handle pixelFormatList;
    DecoderContext* decoder;
    uint8_t* argbScratch;
    uint8_t* sampleBuffer;
    ForkRoad* fork;  // the out-of-process road's own state, or null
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

// The sample's dataSize bytes into dst: at once from the record's data pointer, or piece by
// piece through its data-loading callback, whose data position is given back afterwards.
Status LoadSampleData(host::ZXDecompressRecord* drp, uint8_t* dst, uint32_t size);

// The output descriptor of a packed destination of the instance's coded size.
DecoderOutputDesc PackedDestination(const DecompressorInstance* inst, uint8_t* base,
                                    uint32_t rowBytes, uint32_t format);
// A right edge that is not on a macroblock boundary: in the rows above bottomEdge (and below
// `height`) the luma sample after it repeats the one two pixels before, so that filters
// reading one pixel beyond see picture content.
void RepeatRightEdge(int32_t height, const DecoderOutputDesc& desc);
// The luma table of the output calls: none without a gamma correction (a ratio of 1.0, or 0
// when no gamma request came).
const uint8_t* OutputLumaTable(const DecompressorInstance* inst);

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
