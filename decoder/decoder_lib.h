// The decoder library interface: creation from the out-of-band parameter sets and a
// configuration, the decode roads, output in display order, the small accessors and dispose.
#pragma once

#include <cstdint>

#include "base/block_pool.h"
#include "base/dpb.h"
#include "base/picture.h"
#include "base/status.h"
#include "base/thread.h"
#include "bitstream/parameter_sets.h"
#include "decoder/decoder_types.h"
#include "decoder/mpt.h"

namespace zx {

struct PictureDecoder;
struct DecoderOutputDesc;

// A one-shot signal: set by one thread, awaited by others, reset between uses.
struct OneShotEvent {
    Mutex* mutex;
    Cond* cond;
    int32_t isSet;
};

// The first field handed to the pipeline thread.
struct PipelineJob {
    uint32_t frameId;
    int32_t framing;
    uint32_t size;
    FrameTimeRecord* time;
    uint8_t* data;
    DecoderContext* context;
    int32_t usage;
    int32_t* result;
};

// The private-SEI bytes and playback rate a picture was decoded with, kept for its output.
struct PicturePrivateSei {
    const Picture* picture;
    uint8_t seen;
    uint8_t flagA;
    uint8_t flagB;
    int32_t playbackRate;
};

struct DecoderContext {
    // Multi-picture threading (threading type -9999).
    int32_t lastSlot;  // slot of the last submission, -1 after creation
    int32_t slotCount;
    int32_t inFlight;  // busy slots
    Mutex* mptMutex;   // guards the slots' busy flags, inFlight and their reference counts
    Cond* mptCond;     // signalled when a slot becomes idle
    MptSlot slots[kMaxInflightPictures];
    MptFailureQueue mptFailures;  // under mptMutex
    int32_t singlePictureRoad;
    ParameterSetStore parameterSets;
    ParameterSetStore prescanParameterSets;
    DecodedPictureBuffer dpb;
    PicturePool picturePool;
    Mutex* decodeMutex;
    BlockPool blockPool;
    PictureDecoder* pictureDecoder;
    PictureDecoder* pipelineDecoder;
    OneShotEvent firstFieldStarted;
    int32_t pipelineQuit;
    Thread* pipelineThread;
    Semaphore* pipelineStart;
    Semaphore* pipelineDone;
    OneShotEvent firstFieldComplete;
    int32_t pipelineState;  // -1 nothing seen, 0 fields, 1 frames, 2 both
    PipelineJob pipelineJob;
    int32_t pipelineResult;
    uint8_t pipelineRefusal;  // the PictureRefusal of the pipeline thread's failed first field
    // The last decode call's failure: on one picture at a time why its picture was refused
    // (a PictureRefusal, with the call's frame id); on the multi-picture road whether it is
    // also queued with its submission (taken with the slots' failures, in submission order).
    uint8_t lastRefusal;
    uint8_t lastFailureQueued;
    uint32_t lastRefusalFrame;
    int32_t fieldStreamSeen;
    uint32_t outputState;
    // A sample held both fields of a frame: the host numbers frames, not fields.
    uint8_t pairSamplesSeen;
    // Field pictures whose second field the field-stream rules looked for among other frame
    // ids (the store's order-count records and the fields it still holds decide, so the choice
    // depends on how far decoding is ahead of output).
    uint32_t crossSampleFieldOutputs;
    int32_t threadingType;
    int32_t sliceThreadingMode;
    // The last reference picture decoded: the source of concealment. It holds a reference
    // count, and so does the record whose planes it lives in (a second field's first field).
    Picture* lastReferencePicture;
    Picture* lastReferenceStorage;
    // One record per picture of the pool, found by the picture's address.
    PicturePrivateSei pictureSei[kPicturePoolMax];
    uint8_t blockPoolReady;
    uint8_t dpbReady;
    uint8_t poolReady;
    // Every draw of the host is packed (JVTLibDecoSetPackedDraws): the multi-picture slots pack
    // each frame into its own plane while deblocking it, and a draw may lend that plane.
    uint8_t packedDraws;
};

Status JVTLibDecoCreate(DecoderContext** out, const uint8_t* spsData, const uint32_t* spsSizes,
                        int32_t spsCount, const uint8_t* ppsData, const uint32_t* ppsSizes,
                        int32_t ppsCount, DecoderConfig* config, uint32_t optionBits,
                        uint8_t dumpDecodeComplexityInfoAndFPS);
// Accepts null. Joins every thread the context started.
void JVTLibDecoDispose(DecoderContext* ctx);

uint32_t JVTLibDecoIsFrameReady(DecoderContext* ctx, uint32_t frameId);
int32_t JVTLibDecoHasFrame(DecoderContext* ctx, uint32_t frameId);
uint32_t JVTLibDecoIsFrameMbsOnly(DecoderContext* ctx);
uint32_t JVTLibDecoGetWidthInMbs(DecoderContext* ctx);
uint32_t JVTLibDecoGetHeightInMapUnits(DecoderContext* ctx);
uint32_t JVTLibDecoGetFmbsCount(DecoderContext* ctx);
uint16_t* JVTLibDecoGetFmbsList(DecoderContext* ctx);
uint32_t JVTLibDecoGetFmssCount(DecoderContext* ctx);
uint16_t* JVTLibDecoGetFmssList(DecoderContext* ctx);

// Decode roads. time may be null except for JVTLibDecoDecodeAndOutput.
Status JVTLibDecoDecodeFrame(uint32_t frameId, int32_t framing, uint32_t size,
                             FrameTimeRecord* time, uint8_t* data, DecoderContext* ctx,
                             int32_t usage);
Status JVTLibDecoDecodeFrameSingle(uint32_t frameId, int32_t framing, uint32_t size,
                                   FrameTimeRecord* time, uint8_t* data, DecoderContext* ctx,
                                   int32_t usage, int32_t* pictureResult, int32_t alphaMode,
                                   int32_t auxiliaryPass, uint32_t reuseSavedLengths);
Status JVTLibDecoDecodeAndOutput(uint32_t frameId, int32_t framing, uint32_t size,
                                 FrameTimeRecord* time, uint8_t* data, DecoderContext* ctx,
                                 DecoderOutputDesc* out, int32_t* outputResult, int32_t usage,
                                 const uint8_t* lumaTable, uint32_t gammaFlag);
uint32_t PipelineThreadMain(void* ctx);
// The private SEI of a sample: the last unit whose value is 1, 2 or 3 decides (seen; flag A
// for 1 and 2; flag B for 1 and 3); all 0 without one.
SamplePrivateSei ReadSamplePrivateSei(const SampleNalList* s);
// The frame time of a decode call: the deblocking shortcut level and the loop filter's QP skip
// threshold. Returns the playback rate (kPlaybackRateNormal without a record).
int32_t ApplyFrameTime(PictureDecoder* pd, const FrameTimeRecord* time);
// One pass of the alpha road over a sample, alpha mode 3, without the private SEI: the
// primary pass (auxiliaryPass 0) unescapes and keeps the unit lengths, the auxiliary pass
// takes them back and decodes the auxiliary coded picture.
Status DecodeAlphaRoadPass(DecoderContext* ctx, uint32_t frameId, int32_t framing, uint32_t size,
                           FrameTimeRecord* time, uint8_t* data, int32_t usage,
                           int32_t auxiliaryPass);

// The private-SEI record of a picture, kept under the decode mutex because the pipeline
// thread decodes pictures while the caller decodes and outputs others. A picture without a
// record reads as decoded without the SEI.
void SetPicturePrivateSei(DecoderContext* ctx, const PicturePrivateSei& record);
PicturePrivateSei GetPicturePrivateSei(DecoderContext* ctx, const Picture* p);

}  // namespace zx
