// The compressor's own steps between its entry points: the usage presets and their option
// strings, session creation with the 'avcC' record, the frame pump and the multipass records.
#pragma once

#include <cstdint>

#include "encoder/component/compressor.h"
#include "encoder/encoder_lib.h"
#include "encoder/params.h"

namespace zx {

// Size class 1..9 of a frame.
uint32_t FrameSizeClass(int32_t width, int32_t height);
// The bit rate words' value of a size class: the default column, or Velmora's.
uint32_t SizeClassBitRate(uint32_t sizeClass, bool velmora);

// Blank-separated words: runs of more than 64 characters are cut, at most 63 words.
inline constexpr int32_t kMaxParameterWords = 63;
inline constexpr int32_t kMaxParameterWordLength = 64;
int32_t SplitParameterWords(const char* text, uint32_t length, int32_t* wordCount,
                            char words[][kMaxParameterWordLength + 1]);

// The option string of a preset format: "%d" the width then the height, "%s" the bit-rate
// words; then "jvtExtraParamsStr" when it fits and passes the allow-list; split and parsed
// into the block. The string is kept in c->optionString. Returns the split status (0).
int32_t BuildUsageParamString(CompressorInstance* c, EncoderParams* p, const char* format,
                              const char* bitRateWords);
// The generic builder of the multipass route: the default column's bit-rate words.
int32_t BuildUsageParamStringGeneric(CompressorInstance* c, EncoderParams* p, uint32_t sizeClass,
                                     const char* format);

void ReadCompressorUsageKey(CompressorInstance* c);
void ReadCompressorUsagePreference(CompressorInstance* c);
void ReadBufferingTypeKey(EncoderParams* p);

// The shared rules.
void ApplyNonReferenceRunRule(CompressorInstance* c, EncoderParams* p);
void ApplyCwinRule(CompressorInstance* c, EncoderParams* p);
void SetQualityInEncoderParams(CompressorInstance* c, FrameInfo* info, EncoderParams* p, int32_t q0,
                               int32_t q1, int32_t q2, int32_t q3);
void ApplyBufferModelRule(EncoderParams* p);
void ReadBufferingKeys(EncoderParams* p);

// The configurator of the instance's usage; its status.
int32_t ConfigureEncoderForUsage(CompressorInstance* c, FrameInfo* info, EncoderParams* p);

// Session creation up to the encoder: the parameter block (and frame information) the encoder is
// made from. A non-zero status is a configurator's or the multipass builder's.
int32_t ConfigureEncoderSessionParams(CompressorInstance* c, FrameInfo* info, EncoderParams* p);
// The whole creation; on any failure the handle is disposed and c->encoder stays null.
int32_t CreateEncoderSession(CompressorInstance* c);
// The rest of session creation: the encoder made from a configured block, and its 'avcC'
// published.
int32_t CreateEncoderFromParams(CompressorInstance* c, EncoderParams* params);
// Writes the SPS and PPS, builds the record and sets the 'avcC' extension.
int32_t PublishAvcConfig(CompressorInstance* c);
void ReadSessionOptions(CompressorInstance* c);

// The 'avcC' record of one SPS and one PPS. Input framing 0 (4-byte start code), 1 (raw NAL
// units, converted first), 3, 4, 5 (1-, 2-, 4-byte length prefixes); output framing 3, 4, 5.
// *record is a new pointer block (XDMemNewPtr) the caller disposes.
int32_t BuildAvcConfigRecord(uint32_t inputFraming, const uint8_t* sps, uint32_t spsLength,
                             const uint8_t* pps, uint32_t ppsLength, uint32_t outputFraming,
                             uint8_t** record, uint32_t* recordLength);
int32_t BuildAvcConfigRecordPair(uint32_t inputFraming, const uint8_t* sps1, uint32_t sps1Length,
                                 const uint8_t* sps2, uint32_t sps2Length, const uint8_t* pps,
                                 uint32_t ppsLength, uint32_t outputFraming, uint8_t** record,
                                 uint32_t* recordLength);
int32_t SetImageDescriptionExtension(const uint8_t* bytes, uint32_t length, uint32_t type,
                                     uint32_t replace, Handle imageDescription);
void WriteCompatibilityUuidExtension(Handle imageDescription, uint32_t value);
// The 'uuid' extension for usages 6 and 8 up to 307200 pixels.
void MaybeWriteCompatibilityUuid(CompressorInstance* c);

// The frame pump.
// The key flag of a source frame: the session forbids temporal compression, the frame options
// force a key frame, or the instance allows no temporal compression.
uint32_t FrameKeyFlag(const CompressorInstance* c, HostRef frameOptions);
// The frame information the pump hands the encoder with a source frame (every field set): the
// session's rate (after re-reading 'aver'), the first frame's rate when it has no duration, the
// key flag, and the usage's frame options and 'lfsz'.
void FillFrameInfo(CompressorInstance* c, HostRef frameOptions, uint32_t key, uint32_t frameNumber,
                   int64_t duration, FrameInfo* f);
int32_t PumpEncoder(CompressorInstance* c, HostRef sourceFrame, HostRef* emitted, uint8_t* more);
int32_t EmitEncodedFrame(CompressorInstance* c, const uint8_t* frame, uint32_t frameLength,
                         const FrameCodingResult* result, uint32_t resultLength, HostRef* emitted);
int32_t StoreMultiPassData(HostRef storage, int64_t timeStamp, int32_t index, uint32_t length,
                           const void* bytes);
// Reads a stored record into dst of `capacity` bytes; *length 0 when there is none or it does
// not fit (its length beyond the data or the destination).
void ReadMultiPassData(HostRef storage, int64_t timeStamp, int32_t index, uint8_t* dst,
                       uint32_t capacity, uint32_t* length);
void RemovePendingSourceFrame(CompressorInstance* c, HostRef frame);
// Releases every pending frame and empties the list.
void ReleasePendingFrames(CompressorInstance* c);
// Index of the pending frame an output of display time `displayTime` belongs to, or -1.
int32_t MatchPendingFrame(const CompressorInstance* c, uint32_t displayTime);

// The share of the whole multipass work that one pass represents.
struct MultipassParams;
float MultipassShare(const MultipassParams& m);

}  // namespace zx
