// The compressor component: the instance record that the host keeps for each compression
// session, and the exported entry points through which the host configures it, hands it source
// frames and runs passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/encoder_lib.h"
#include "encoder/params.h"
#include "host/component.h"
#include "host/core.h"
#include "host/decompression.h"
#include "host/plist.h"
#include "host/types.h"

namespace zx {

using host::Fixed;
using host::Handle;
using host::HostRef;
using host::HostStatus;

inline constexpr int32_t kMaxPendingFrames = 100;
inline constexpr uint32_t kCompressorVersion = 0x40004;
inline constexpr uint32_t kOptionStringCapacity = 4096;

// Host statuses of the compressor besides those of host/types.h.
using host::kStatusBufferTooSmall;
using host::kStatusUnknownProperty;

struct CompressorInstance {
    HostRef self;
    HostRef delegate;
    HostRef target;
    host::ZXComponentDescription componentDescription;
    int32_t width;
    int32_t height;
    EncoderHandle* encoder;
    uint32_t outputFraming;
    HostRef session;
    HostRef sessionOptions;
    HostRef multipassStorage;
    HostRef pendingFrames[kMaxPendingFrames];
    int32_t pendingCount;
    Handle imageDescription;
    uint32_t encodedFrameCapacity;
    int32_t storageIndex;
    uint32_t countingPass;
    uint32_t submittedFrames;
    int32_t rateLimitBytes;
    float rateLimitSeconds;
    uint8_t endsFlags[2];
    uint32_t profile;
    uint32_t level;
    uint32_t usage;
    uint32_t allowTemporal;
    uint32_t allowReordering;
    uint32_t multiPass;
    uint32_t quality;
    Fixed frameRate;
    uint32_t maxKeyInterval;
    uint32_t partialSyncInterval;
    uint32_t frameCount;
    uint32_t averageBitRate;
    uint32_t longGop;
    uint32_t colourTagged;
    uint32_t refn;
    uint32_t nonReferenceRun;
    uint32_t videoFullRange;
    uint32_t colourPrimaries;
    uint32_t transferCharacteristics;
    uint32_t matrixCoefficients;
    uint32_t aspectRatioIdc;
    uint32_t sarWidth;
    uint32_t sarHeight;
    uint32_t videoFormat;
    int32_t cwin;
    float rpct;
    // The option string the last preset built (words blank-separated), and the first word of
    // "jvtExtraParamsStr" that the allow-list refused (empty when none was).
    char optionString[kOptionStringCapacity];
    char refusedExtraWord[68];
    // A sink for the reconstructed pictures, handed to the encoder when it is made.
    ReconSinkFn reconSink;
    void* reconUser;
};

// The 64-byte extended frame-options record.
struct CompressorFrameOptions {
    uint32_t fmbsCount;
    uint32_t fmssCount;
    uint32_t fmdsCount;
    uint16_t fmbsValues[8];
    uint16_t fmssValues[8];
    uint16_t fmdsValues[8];
    uint16_t lfsz;
    uint16_t pad;
};
static_assert(sizeof(CompressorFrameOptions) == 64);
static_assert(offsetof(CompressorFrameOptions, fmbsValues) == 12);
static_assert(offsetof(CompressorFrameOptions, fmdsValues) == 44);
static_assert(offsetof(CompressorFrameOptions, lfsz) == 60);

// ---- Instance and information ----------------------------------------------------------

// The first argument is not used; the record is registered as the storage of `self`.
HostStatus JVTCompOpen(void* storage, HostRef self);
HostStatus JVTCompClose(CompressorInstance* c);
uint32_t JVTCompVersion();
HostStatus JVTCompTarget(CompressorInstance* c, HostRef target);
HostStatus JVTCompGetCodecInfo(CompressorInstance* c, void* info);
HostStatus JVTCompGetMaxCompressionSize(CompressorInstance* c, HostRef source,
                                        const host::ZXRect* rect, int16_t depth, uint32_t quality,
                                        int32_t* size);
HostStatus JVTCompGetCompressionTime(CompressorInstance* c, HostRef source,
                                     const host::ZXRect* rect, int16_t depth,
                                     uint32_t* spatialQuality, uint32_t* temporalQuality,
                                     uint32_t* time);
HostStatus JVTCompGetInterestingTime(CompressorInstance* c, const int64_t* time, uint32_t flags,
                                     int64_t* next);

// ---- Properties and frame options ------------------------------------------------------

HostStatus JVTCompGetComponentProperty(CompressorInstance* c, uint32_t propClass, uint32_t id,
                                       uint32_t valueSize, void* value, uint32_t* sizeOut);
HostStatus JVTCompGetComponentPropertyInfo(CompressorInstance* c, uint32_t propClass, uint32_t id,
                                           uint32_t* type, uint32_t* size, uint32_t* flags);
HostStatus JVTCompSetComponentProperty(CompressorInstance* c, uint32_t propClass, uint32_t id,
                                       uint32_t valueSize, const void* value);
HostStatus JVTCompNewExtendedFrameOptions(CompressorInstance* c, CompressorFrameOptions** out);
HostStatus JVTCompDisposeExtendedFrameOptions(CompressorInstance* c, CompressorFrameOptions* r);
HostStatus JVTCompCopyExtendedFrameOptions(CompressorInstance* c, const CompressorFrameOptions* src,
                                           CompressorFrameOptions* dst);
HostStatus JVTCompExtendedFrameOptionsGetProperty(CompressorInstance* c, CompressorFrameOptions* r,
                                                  uint32_t propClass, uint32_t id,
                                                  uint32_t bufferSize, void* value,
                                                  uint32_t* sizeOut);
HostStatus JVTCompExtendedFrameOptionsGetPropertyInfo(CompressorInstance* c,
                                                      CompressorFrameOptions* r, uint32_t propClass,
                                                      uint32_t id, uint32_t* type, uint32_t* size,
                                                      uint32_t* flags);
HostStatus JVTCompExtendedFrameOptionsSetProperty(CompressorInstance* c, CompressorFrameOptions* r,
                                                  uint32_t propClass, uint32_t id,
                                                  uint32_t valueSize, const void* value);
// The compressor's frame-option entry points in the form the host's frame options call.
host::ZXFrameOptionsProcs CompressorFrameOptionsProcs(CompressorInstance* c);

// ---- Settings atoms --------------------------------------------------------------------

HostStatus JVTCompGetSettings(CompressorInstance* c, Handle settings);
HostStatus JVTCompSetSettings(CompressorInstance* c, Handle settings);

// ---- Session ---------------------------------------------------------------------------

HostStatus JVTCompPrepareToCompressFrames(CompressorInstance* c, HostRef session,
                                          HostRef sessionOptions, Handle imageDescription,
                                          void* compressorInfo, host::WQRef* attributes);

// ---- Frames ----------------------------------------------------------------------------

HostStatus JVTCompEncodeFrame(CompressorInstance* c, HostRef sourceFrame);
HostStatus JVTCompCompleteFrame(CompressorInstance* c, HostRef sourceFrame);

// ---- Passes ----------------------------------------------------------------------------

HostStatus JVTCompBeginPass(CompressorInstance* c, uint32_t passModeFlags, uint32_t flags,
                            HostRef multipassStorage);
HostStatus JVTCompEndPass(CompressorInstance* c);
HostStatus JVTCompProcessBetweenPasses(CompressorInstance* c, HostRef multipassStorage,
                                       uint8_t* interpolate, uint32_t* nextPassFlags);

// The instance's encoder handle (null before the session is created): for the command-line
// host's reconstruction output and for tests.
EncoderHandle* CompressorEncoderHandle(CompressorInstance* c);
// Sets the reconstructed-picture sink of the encoder, now or when it is made.
void CompressorSetReconSink(CompressorInstance* c, ReconSinkFn sink, void* user);

// ---- What a host names -----------------------------------------------------------------

// Usage codes of the compressor.
inline constexpr uint32_t kUsageDefault = 0;
inline constexpr uint32_t kUsageVelmora = 1;
inline constexpr uint32_t kUsageBroadcaster = 2;
inline constexpr uint32_t kUsageCapture = 4;
inline constexpr uint32_t kUsageQuindle = 6;
inline constexpr uint32_t kUsageTervaneTv = 7;
inline constexpr uint32_t kUsageSorphane = 8;

// The preset name of a usage code ("DefaultSinglePass" for codes without one of their own).
const char* UsageName(uint32_t usage);
// The code a key or preference text names exactly, or 0.
uint32_t UsageFromName(const char* name);

// Words of "jvtExtraParamsStr" that pass the allow-list, or false with the first refused word
// in *refused (at most 64 characters).
bool ExtraParamsAllowed(const char* text, char* refused, uint32_t refusedSize);

}  // namespace zx
