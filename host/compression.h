// The compression side of the stand-in host: session options, source frames, compression
// frame options, encoded frames, the compression session that receives them, and in-memory
// multipass storage. Every object is a reference-counted entry of the host's object table; a
// Create call gives its maker one reference.
#pragma once

#include <cstdint>

#include "host/decompression.h"
#include "host/plist.h"
#include "host/types.h"

namespace zx::host {

constexpr uint32_t kSessionOptionsClass = FourCC("icso");

// Pass-mode flags of the host's multipass protocol. The host asks for a pass with flags it got
// from the previous ProcessBetweenPasses answer (or kPassModeFirst). kPassModeOutputPass: this
// pass emits frames and is the last one; kPassModeWithFlag: the library's pass flag is set.
constexpr uint32_t kPassModeOutputPass = 1;
constexpr uint32_t kPassModeFlagB = 2;
constexpr uint32_t kPassModeFlagC = 4;
constexpr uint32_t kPassModeFlagD = 8;
constexpr uint32_t kPassModeFlagE = 16;
constexpr uint32_t kPassModeWithFlag = 32;
// The answers of ProcessBetweenPasses.
constexpr uint32_t kPassAnswerDone = 13;     // no further pass
constexpr uint32_t kPassAnswerOutput = 11;   // the output pass comes next
constexpr uint32_t kPassAnswerAnother = 12;  // another pass with an open encoder
constexpr uint32_t kPassAnswerFirst = 28;    // a pass without an encoder yet
constexpr uint32_t kPassAnswerRepeat = 22;   // the counting pass again

// ---- Session options -------------------------------------------------------------------

HostStatus ZXCompressionSessionOptionsCreate(HostRef* out);
HostRef ZXCompressionSessionOptionsRetain(HostRef options);
void ZXCompressionSessionOptionsRelease(HostRef options);
// Class 'icso' only (-2195 otherwise). Set stores the bytes; Get copies at most bufferSize
// bytes of a stored value: -2195 and nothing written when the option is absent.
HostStatus ZXCompressionSessionOptionsSetProperty(HostRef options, uint32_t propClass, uint32_t id,
                                                  uint32_t size, const void* value);
HostStatus ZXCompressionSessionOptionsGetProperty(HostRef options, uint32_t propClass, uint32_t id,
                                                  uint32_t bufferSize, void* value,
                                                  uint32_t* sizeUsed);
void ZXCompressionSessionOptionsSetAllowTemporalCompression(HostRef options, bool allow);
// True unless switched off (and for an unknown reference).
bool ZXCompressionSessionOptionsGetAllowTemporalCompression(HostRef options);

// ---- Compression frame options ---------------------------------------------------------

// Frame options holding one codec record made by procs.newOptions (the compressor's extended
// frame options); class 'h264' properties go to the codec.
HostStatus ZXCompressionFrameOptionsCreate(const ZXFrameOptionsProcs* procs, HostRef* out);
void ZXCompressionFrameOptionsRelease(HostRef options);
void ZXCompressionFrameOptionsSetForceKeyFrame(HostRef options, bool force);
bool ZXCompressionFrameOptionsGetForceKeyFrame(HostRef options);
HostStatus ZXCompressionFrameOptionsGetProperty(HostRef options, uint32_t propClass, uint32_t id,
                                                uint32_t bufferSize, void* value,
                                                uint32_t* sizeUsed);
HostStatus ZXCompressionFrameOptionsSetProperty(HostRef options, uint32_t propClass, uint32_t id,
                                                uint32_t size, const void* value);

// ---- Source frames ---------------------------------------------------------------------

// A frame of a pixel buffer (not owned: the caller keeps it alive) at a display time; the
// frame options (or 0) are not owned either.
HostStatus ZXCompressorSourceFrameCreate(HostRef pixelBuffer, int64_t displayTimeStamp,
                                         int64_t displayDuration, int32_t timeScale,
                                         HostRef frameOptions, HostRef* out);
HostRef ZXCompressorSourceFrameRetain(HostRef frame);
void ZXCompressorSourceFrameRelease(HostRef frame);
HostRef ZXCompressorSourceFrameGetPixelBuffer(HostRef frame);
HostRef ZXCompressorSourceFrameGetFrameOptions(HostRef frame);
HostStatus ZXCompressorSourceFrameGetDisplayTimeStampAndDuration(HostRef frame, int64_t* timeStamp,
                                                                 int64_t* duration,
                                                                 int32_t* timeScale);
// Live references of the frame (0 once freed): for tests.
int32_t ZXCompressorSourceFrameGetRetainCountForTest(HostRef frame);

// ---- Encoded frames and the session ----------------------------------------------------

struct ZXCompressionSessionCallbacks {
    void* user;
    // The session received an encoded frame for `sourceFrame`; the frame stays valid for the
    // call. The status is the emit call's status.
    HostStatus (*emit)(void* user, HostRef encodedFrame, HostRef sourceFrame);
    // The codec gave up the source frame without output.
    void (*drop)(void* user, HostRef sourceFrame);
};

HostStatus ZXCompressionSessionCreate(const ZXCompressionSessionCallbacks* callbacks, HostRef* out);
void ZXCompressionSessionRelease(HostRef session);

// A frame of `capacity` bytes (1 to 2^30).
HostStatus ZXEncodedFrameCreateMutable(HostRef session, HostRef sourceFrame, uint32_t capacity,
                                       HostRef* out);
void ZXEncodedFrameRelease(HostRef frame);
uint8_t* ZXEncodedFrameGetDataPtr(HostRef frame);
uint32_t ZXEncodedFrameGetCapacity(HostRef frame);
// kParamErr for a size above the capacity (the size is left as it was).
HostStatus ZXEncodedFrameSetDataSize(HostRef frame, uint32_t size);
uint32_t ZXEncodedFrameGetDataSize(HostRef frame);
HostStatus ZXEncodedFrameSetMediaSampleFlags(HostRef frame, uint32_t flags);
uint32_t ZXEncodedFrameGetMediaSampleFlags(HostRef frame);
HostStatus ZXEncodedFrameSetFrameType(HostRef frame, uint32_t type);
uint32_t ZXEncodedFrameGetFrameType(HostRef frame);

// Hands the frame to the session's emit callback; `count` must be 1.
HostStatus ZXCompressorSessionEmitEncodedFrame(HostRef session, HostRef encodedFrame, int32_t count,
                                               HostRef sourceFrame);
HostStatus ZXCompressorSessionDropFrame(HostRef session, HostRef sourceFrame);

// ---- Multipass storage -----------------------------------------------------------------

HostStatus ZXMultiPassStorageCreate(HostRef* out);
void ZXMultiPassStorageRelease(HostRef storage);
// Stores a copy of the data's bytes under (time stamp, index), replacing what was there.
HostStatus ZXMultiPassStorageSetDataAtTimeStamp(HostRef storage, int64_t timeStamp, int32_t index,
                                                WQRef data);
// A new data object with the stored bytes (the caller releases it); kNotFoundErr when there
// is none.
HostStatus ZXMultiPassStorageCopyDataAtTimeStamp(HostRef storage, int64_t timeStamp, int32_t index,
                                                 WQRef* out);
uint32_t ZXMultiPassStorageGetRecordCount(HostRef storage);

}  // namespace zx::host
