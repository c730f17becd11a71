// The encoder library: one handle per coded picture stream, made from a parameter block, fed one
// source picture per call and returning each coded picture's NAL units in the caller's framing
// with a 60-byte result record; the parameter-set output; and a sink for the reconstructed
// pictures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/pixel_format.h"
#include "base/status.h"
#include "bitstream/nal.h"
#include "encoder/frame_result.h"
#include "encoder/params.h"

namespace zx {

struct Lookahead;
struct EncoderContext;
struct RateControlContext;
struct ComplexityBucket;
struct Picture;

// The source picture as the frame pump describes it.
struct SourcePictureDesc {
    const uint8_t* base;
    uint32_t rowBytes;
    uint32_t pixelFormat;
    uint32_t alignedWidth;
    uint32_t width;
    uint32_t alignedHeight;
    uint32_t alignedHeight2;
    uint32_t height;
    uint8_t forcedCut;
    uint8_t fieldPicture;
    uint8_t fieldBytes;
    uint8_t secondField;
    int32_t duration;
    int32_t displayTime;
    int32_t timeScale;
    uint32_t frameNumber;
    uint32_t planarRows;
    uint8_t clearChroma;
};

// What EncodeFrame leaves of the last picture: its NAL units (each behind an 8-byte 'zxjv'
// header in the data buffer) and its result.
struct PictureOutput {
    uint32_t coded;
    NalUnitList nals;  // sampleData: the buffer, sampleSize: bytes used
    uint32_t nalCapacity;
    FrameCodingResult result;
};

// Called with each reconstructed picture as a decoder outputs it (deblocked), before its
// reference marking; field pictures one field at a time.
using ReconSinkFn = void (*)(void* user, const Picture* picture);

struct EncoderHandle {
    EncoderParams params;
    Lookahead* lookahead;
    EncoderContext* encoder;
    RateControlContext* rateControl;
    PictureOutput output;
    EncoderParams savedParams;
    uint32_t frameBufferCapacity;
    uint8_t* frameBuffer;
    uint32_t frameBufferSize;
    FrameCodingResult* resultRecord;
    uint32_t resultRecordSize;
    ComplexityBucket* ownBucket;  // made by the handle when complexity control runs without passes
    ReconSinkFn reconSink;
    void* reconUser;
};

// The workers of a handle for the block: its thread count, else one per CPU (plus one for the
// picture driver unless the search keeps every CPU busy). kParam for a negative count.
Status EncoderThreadCount(const EncoderParams* p, uint32_t* threads);

// Settles the kernel switch, chooses profile and level and bends the caller's block to them,
// then makes the handle. *out receives the handle as soon as it exists, also when a later step
// fails (the caller disposes it). kParam for a block no level holds, kNoMemory, or the status
// of the failing step.
Status JVTLibEncoCreate(uint32_t totalFrames, EncoderParams* params, EncoderHandle** out);
void JVTLibEncoDispose(EncoderHandle* h);
void JVTLibEncoUsageHook();

// ---- Passes of a multipass encode (a handle made with a pass count above 0) ------------------
// Per pass: JVTLibEncoBeginPass (type), the pictures, drain, JVTLibEncoProcessBetweenPasses,
// which gives the next type; 127 ends the encode.
struct MultipassParams;
// Type 0 settles profile and level only; type 1 keeps the block and sets the analysis
// settings; every other type re-makes the lookahead and the encoder context (10 to 12 with
// re-encoding on, 11 with the buffer's slack threshold at 5 % of its delay). kInconsistent for
// type 20 without a complexity bucket, kGeneral without rate control, or the failing step.
Status JVTLibEncoBeginPass(EncoderHandle* h, uint32_t framing, uint32_t type);
// *type = the next pass (127: none); kOk without touching *type when the block has no passes.
Status JVTLibEncoProcessBetweenPasses(uint32_t first, EncoderHandle* h, uint32_t* type);
Status JVTLibEncoMarkFinalPass(EncoderHandle* h);
int32_t JVTLibEncoIsOpen(const EncoderHandle* h);
Status JVTLibEncoGetMultipassParams(EncoderHandle* h, MultipassParams* out);
Status JVTLibEncoSetPassFlag(EncoderHandle* h, uint8_t v);
Status JVTLibEncoGetPassFlag(EncoderHandle* h, uint8_t* out);
Status JVTLibEncoGetPassByte(EncoderHandle* h, uint32_t* out);
// The rate control's per-frame pass data, for a host that keeps it in the library. Get: 1 when
// the blob or the record of the frame was copied (see PassDataGet), 0 otherwise, also when the
// block's passDataEnabled is 0 or the handle has no rate control. Put: kInconsistent when
// passDataEnabled is 0 or there is no rate control, else PassDataPut's status; `unused` is not
// read.
int32_t JVTLibEncoGetPassData(EncoderHandle* h, uint32_t frame, uint32_t* blobSize, uint8_t* blob,
                              uint32_t* recordSize, PassFrameRecord* record);
Status JVTLibEncoPutPassData(EncoderHandle* h, uint32_t frame, uint32_t size, const uint8_t* blob,
                             uint32_t unused, const PassFrameRecord* record);

inline uint8_t* JVTLibEncoGetFrameBuffer(EncoderHandle* h) { return h->frameBuffer; }
inline FrameCodingResult* JVTLibEncoGetResultRecord(EncoderHandle* h) { return h->resultRecord; }
inline uint32_t JVTLibEncoGetFrameBufferSize(EncoderHandle* h) { return h->frameBufferSize; }
inline uint32_t JVTLibEncoGetResultRecordSize(EncoderHandle* h) { return h->resultRecordSize; }
uint32_t JVTLibEncoGetSubPictureCount(EncoderHandle* h);
uint32_t JVTLibEncoGetSubPictureBytes(EncoderHandle* h, uint32_t i);

// The reconstructed-picture sink (null: none).
void JVTLibEncoSetReconSink(EncoderHandle* h, ReconSinkFn sink, void* user);

// How far the rate control got toward the bit-rate target (option "-20") so far: a target
// beyond the QPs it gives shows as pictures coded at an end of a picture rate model's range
// (single pass) or as plans ended by the planner's QP limits (multipass).
struct RateOutcome {
    uint32_t targetBitRate;  // 0: no target
    // Single pass (and the analysis pass): the pictures whose QP a picture rate model chose,
    // and of them those coded at the highest QP it gives (or a low-rate cap), and at the
    // lowest; the QPs are those of the last such picture.
    uint32_t modelPictures;
    uint32_t picturesAtTop;
    uint32_t picturesAtBottom;
    int32_t topQp;
    int32_t bottomQp;
    // Multipass, once a coded pass was planned from: the rate error of the last pass in per
    // cent (positive: too many bits) and the QP limit that ended the plans (+1 a pass at QP 45
    // or above still spent too many bits, -1 one at 12 or below too few, 0 none).
    uint8_t planned;
    double passError;
    int32_t qpLimit;
    // The level the stream's SPS states (level1b: level 1b) and its profile, which the rate
    // coded must keep to.
    uint8_t levelIdc;
    uint8_t level1b;
    uint8_t profileIdc;
};
// kParam for a null argument.
Status JVTLibEncoGetRateOutcome(const EncoderHandle* h, RateOutcome* out);

// One source picture (src null: drain). out receives the coded picture in `framing` (0 Annex B,
// 2 the core's boxes, 3/4/5 length prefixes of 1, 2, 4 bytes) and holds frameBufferCapacity
// bytes: a picture that does not fit fails with kGeneral and nothing is written past it.
// Returns kOk, 1 when no free picture or list can be had, kGeneral for a source that is not
// '2vuy', an overflowing release or a framing this call does not write, kParam for a source
// larger than the encoder's pictures, kBadData for a frame-option list of more than 8 entries,
// or the failing step's status.
Status JVTLibEncoEncodePicture(EncoderHandle* h, FrameInfo* info, const SourcePictureDesc* src,
                               uint32_t framing, uint32_t* outSize, uint8_t* out,
                               uint32_t* resultSize, FrameCodingResult* result, uint8_t* fromStore,
                               uint8_t* pending, uint8_t* cutFlag, uint8_t alpha);
// One NAL unit behind `framing` (0 start code, 3/4/5 a 1-, 2- or 4-byte length) with emulation
// prevention, at out + *used; *used grows by the bytes written. kGeneral, with nothing written,
// for another framing, when the bytes would pass `capacity`, or when the escaped length does
// not fit a 1- or 2-byte prefix.
Status PutFramedNal(const uint8_t* nal, uint32_t length, uint32_t framing, uint8_t* out,
                    uint32_t capacity, uint32_t* used);
// Every unit of the list the same way, or for framing 2 its data buffer unchanged. A unit that
// fails leaves the units before it written.
Status PutFramedNals(const NalUnitList* nals, uint32_t framing, uint8_t* out, uint32_t capacity,
                     uint32_t* used);
// The output step of a coded picture: h->output's units in the framing behind the SEI messages
// that are due (buffering period and picture timing when the stream states its buffer, the
// private SEI), and the filler a constant-rate buffer needs. *streamBits: the access unit's
// bits for the buffer model when the stream states it (parameter sets written in the byte
// stream since the last unit included), else 0.
Status PutCodedPicture(EncoderHandle* h, uint32_t framing, uint8_t* out, uint32_t capacity,
                       uint32_t* outSize, uint32_t* streamBits);
// Commits h->output's picture to the encoder's buffer model (streamBits, or the result's bits
// when 0) and keeps the slack in the result; false when there is no model to commit to.
bool CommitToBufferModel(EncoderHandle* h, uint32_t streamBits);
// Field k of a result, widened (signed fields sign-extended); kParam for k 13 and above 15.
Status JVTLibEncoGetResultField(const FrameCodingResult* r, uint32_t k, uint32_t* value);
uint32_t JVTLibEncoNextFrameIndex(EncoderHandle* h);

// Parameter sets in mode 0 (start code and emulation prevention) or 1 (the raw NAL unit);
// the PPS also takes mode 5 (as 0). out holds the NAL unit with its start code and escapes.
Status JVTLibEncoWriteSps(EncoderHandle* h, uint32_t mode, uint32_t* size, uint8_t* out);
Status JVTLibEncoWritePps(EncoderHandle* h, uint32_t mode, uint32_t* size, uint8_t* out);
Status JVTLibEncoWritePpsWithId1(EncoderHandle* h, uint32_t mode, uint32_t* size, uint8_t* out);
Status JVTLibEncoWriteSpsAndExtension(EncoderHandle* h, uint32_t mode, uint32_t* spsSize,
                                      uint8_t* sps, uint32_t* extSize, uint8_t* ext);
// kGeneral without rate control or when time is not a frame time of the pass.
Status JVTLibEncoNextInterestingTime(EncoderHandle* h, const int64_t* time, int64_t* next);

}  // namespace zx
