// The encoder core's drivers: one step of the frame pump (EncodeFrame), the coding of one
// picture with its slice dispatch, re-coding checks and deblocking, the slice workers and their
// macroblock loop, and the picture-level rate-control hooks.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "bitstream/nal.h"
#include "encoder/encoder_context.h"

namespace zx {

struct PictureOutput;
struct RateFrameRecord;

// EncodeFrame states.
inline constexpr uint32_t kFrameNothing = 0;
inline constexpr uint32_t kFrameCoded = 2;
inline constexpr uint32_t kFrameSkipped = 4;

Status EncodeFrame(EncoderContext* ctx, RateFrameRecord* frames, PictureOutput* out,
                   uint32_t singlePass, uint32_t intraFlags, uint32_t analysisOnly,
                   uint32_t skipMarkedFrames, uint32_t* state, uint8_t auxiliary);
// The picture enters the decoded picture buffer in coding order.
Status CommitEncodedPicture(EncoderContext* ctx, Picture* pic);

// Codes currentPicture; the NAL units go to out's list.
Status EncodePicture(EncoderContext* ctx, RateFrameRecord* frames, PictureOutput* out,
                     uint8_t auxiliary);
// A slice that fails, or that no worker claims, fails the picture with its status.
Status DispatchSlices(EncoderContext* ctx, RateFrameRecord* frames, NalUnitList* nals,
                      uint32_t nalCapacity, uint8_t auxiliary);
// Which checks may ask for another attempt at the current picture, and what they keep between
// attempts.
struct PictureAttemptChecks {
    bool buffer;      // the buffer model's trial
    bool window;      // its sliding windows
    bool complexity;  // the decode-complexity budget
    bool modelC;      // model C's first picture
    bool escalate51;  // at QP 51 a P or B picture is coded once more with skip-only slices
    uint32_t cost;    // decode complexity of the last attempt
    uint32_t budget;
    bool budgetKnown;
    uint32_t frameMicros;
    uint32_t frame;
};
PictureAttemptChecks SetUpAttemptChecks(EncoderContext* ctx, const RateFrameRecord* frames);
// The bits the buffer checks count for the picture in `nals`: as the stream will carry them
// (framing, emulation prevention, room for the SEI messages) when it states the buffer, else
// the list's bytes.
uint32_t PictureBufferBits(const EncoderContext* ctx, const NalUnitList* nals);
// After attempt `attempt` of `bits`: true with the QP of the next attempt in *qpInOut (and the
// picture's skip-only byte set for the last one), or false when the picture stands.
bool CheckPictureAttempt(EncoderContext* ctx, PictureAttemptChecks* checks, uint32_t attempt,
                         uint32_t bits, int32_t* qpInOut);
// Grows the job arrays to `slices` and computes each slice's macroblock range.
Status PrepareEncodeJobs(EncodeJobTable* t, EncoderContext* ctx, int32_t slices,
                         uint8_t weightedLayout, uint8_t auxiliary);
uint32_t HalfPelBandJob(uintptr_t band);
// The first n slices' bytes into the list, each behind an 8-byte 'zxjv' header; kSliceOverrun
// when they do not fit its capacity.
Status PackSliceNals(EncoderContext* ctx, NalUnitList* nals, uint32_t capacity, uint32_t n);

uint32_t EncodeSliceJob(uintptr_t record);
// header: zeroed first; kUnsupported for what the encoder's parameter sets never make.
Status FillSliceHeader(EncoderSliceContext* sc, const SpsRecord* sps, const PpsRecord* pps,
                       uint32_t sliceType, uint32_t frameNum, int32_t poc, uint32_t nalUnitType,
                       uint32_t firstMb, uint32_t frameIndex, uint32_t fieldFlag,
                       uint32_t bottomField, int8_t sliceQp);
// The QP of macroblock a under adaptive QP (and the slice QP from its first macroblock).
int8_t AdaptiveMbQp(const Picture* pic, int8_t pictureQp, uint32_t mbAddr);
// The deblocking mode of a slice (0..4) from the encoder's mode, threshold and sub-pictures.
uint8_t SliceDeblockMode(const EncoderContext* ctx, uint32_t firstMb);

Status PictureRateBegin(EncoderContext* ctx, RateFrameRecord* frames);
Status PictureRateEnd(const NalUnitList* nals, EncoderContext* ctx);

}  // namespace zx
