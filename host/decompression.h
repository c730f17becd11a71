// Decompression records of the stand-in host: the capability record, the decompress
// parameters, the per-frame decompress record with its data-loading callback, a streamer that
// feeds a sample through that callback, and decompression frame options whose class 'h264'
// properties the decompressor's extended-frame-options entry points answer.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core.h"
#include "host/types.h"

namespace zx::host {

constexpr HostStatus kEndOfDataErr = -39;
constexpr HostStatus kUnknownPropertyErr = -2195;

// Frame-time flags.
constexpr uint32_t kFrameTimeShowAgain = 1u << 1;
constexpr uint32_t kFrameTimeNotScheduled = 1u << 2;
constexpr uint32_t kFrameTimeDoNotDisplay = 1u << 5;
// Condition flags of the decompress parameters.
constexpr uint32_t kConditionBuildGammaTables = 1u << 11;

struct ZXFrameTime {
    Fixed rate;  // 16.16 playback rate
    uint32_t flags;
};

// The codec's capability record. The bytes at 8 to 27 are feature bytes the decompressor sets
// at initialisation; the fields from 28 are its answers to the decompress parameters.
struct ZXDecompressCapabilities {
    uint32_t recordSize;            // bytes of this record as the host made it
    uint32_t decompressRecordSize;  // size of the codec's per-frame record
    uint8_t featureBytes[20];       // offsets 8 to 27
    uint32_t flags;
    int16_t wantedPixelSize;
    int16_t extendWidth;
    int16_t extendHeight;
    int16_t bandMin;
    int16_t bandInc;
    int16_t reserved;
};
static_assert(sizeof(ZXDecompressCapabilities) == 44);

struct ZXDecompressParams {
    Handle imageDescription;
    uint32_t frameNumber;
    uint32_t conditionFlags;
    uint32_t dstPixelFormat;  // 0: use pixelSize
    int16_t pixelSize;
    uint32_t accuracy;
    ZXFrameTime* frameTime;  // or null
    HostRef frameOptions;    // or 0
    ZXDecompressCapabilities* capabilities;
    Handle wantedPixelFormatList;  // written by the codec
    int32_t dstWidth;              // written by the codec
    int32_t dstHeight;             // written by the codec
    ZXRect bandRect;               // written by the codec
};

// Makes `bytes` bytes readable at *dataPtr (it may move the pointer); 0 makes nothing new
// readable, a negative count moves the position back. kEndOfDataErr when the sample ends
// before the bytes asked for.
using DataLoadingProc = HostStatus (*)(uint8_t** dataPtr, int32_t bytes, void* refcon);

struct ZXDataProcRecord {
    DataLoadingProc proc;  // or null: the whole sample is at `data`
    void* refcon;
};

struct ZXDecompressRecord {
    uint8_t* baseAddr;  // destination
    int32_t rowBytes;
    uint8_t* data;  // compressed sample (a window of it with a data proc)
    ZXDataProcRecord dataProc;
    void* userDecompressRecord;  // the codec's per-frame record, host-allocated
    uint8_t frameType;           // written by the codec
    HostRef pixelBuffer;         // destination pixel buffer, or 0
    int32_t timeBudget;
};

// A window over an in-memory sample for the data-loading callback. At the start the first
// 32768 bytes (or the whole sample, if shorter) are readable at data(); each call records its
// byte count. The window is its own copy, exactly as long as what is readable, so a read past
// what the callback granted is caught.
struct SampleStreamer {
    SampleStreamer(const uint8_t* sample, uint32_t size);
    uint8_t* data() { return window.data(); }
    static HostStatus Proc(uint8_t** dataPtr, int32_t bytes, void* refcon);

    const uint8_t* sample;
    uint32_t sampleSize;
    uint32_t windowStart;  // sample offset of window[0]
    std::vector<uint8_t> window;
    std::vector<int32_t> calls;

private:
    void Refill(uint32_t from, uint32_t bytes);
};

// The decompressor's extended-frame-options entry points, as the host calls them.
struct ZXFrameOptionsProcs {
    void* instance;
    HostStatus (*newOptions)(void* instance, void** record);
    HostStatus (*disposeOptions)(void* instance, void* record);
    HostStatus (*getProperty)(void* instance, void* record, uint32_t propClass, uint32_t id,
                              uint32_t bufferSize, void* value, uint32_t* sizeUsed);
    HostStatus (*setProperty)(void* instance, void* record, uint32_t propClass, uint32_t id,
                              uint32_t size, const void* value);
};

constexpr uint32_t kCodecFrameOptionsClass = FourCC("h264");

// Frame options holding one codec record made by procs.newOptions. Properties of class 'h264'
// go to the codec; other classes are unknown (-2195).
HostStatus ZXDecompressionFrameOptionsCreate(const ZXFrameOptionsProcs* procs, HostRef* out);
void ZXDecompressionFrameOptionsRelease(HostRef options);
HostStatus ZXDecompressionFrameOptionsGetProperty(HostRef options, uint32_t propClass, uint32_t id,
                                                  uint32_t bufferSize, void* value,
                                                  uint32_t* sizeUsed);
HostStatus ZXDecompressionFrameOptionsSetProperty(HostRef options, uint32_t propClass, uint32_t id,
                                                  uint32_t size, const void* value);

}  // namespace zx::host
