// The frame-type decision of the lookahead: every picture gets a picture-type code 0..18 (slice
// type, IDR, reference, later references needed) and a temporal layer, from the flat pattern of
// key and intra intervals and non-reference runs, or from the layered pattern of a B-picture
// hierarchy.
#pragma once

#include <cstdint>

#include "base/picture.h"
#include "base/picture_analysis.h"
#include "encoder/motion/coding_descriptor.h"
#include "encoder/params.h"

namespace zx {

struct RateControlContext;

// Picture-type codes 0, 1, 2, 4, 5, 8 and 9 (0x337 as a bit mask over the code).
inline bool InReferenceCodeSet(uint32_t code) { return code < 16 && ((0x337u >> code) & 1); }
// Later reference pictures each code needs.
uint32_t LaterReferencesNeeded(uint32_t code);

struct FrameTypeState {
    Picture* lastReference;
    MbAnalysisRecords* immediateRecords;  // decision mode 1 only
    uint8_t dpReferenceRequest;
    uint8_t newestReferenceRequest;
    uint8_t nonRefRun;
    uint8_t nonRefCount;
    uint32_t intraPeriod;  // 0 counts as never
    uint32_t keyInterval;  // 0 counts as never
    uint8_t runLength;
    uint16_t* motionTable;  // decision mode 1 only
    int64_t meanMotion;
    uint8_t keyState;
    uint8_t intraState;
    uint32_t lastIdrFrame;
    uint32_t lastIntraFrame;
    uint8_t layers;
    uint8_t groupSize;
    uint8_t groupPos;
    // Field coding: the layered decision of the latest first field, which its second field
    // takes over (a frame's two fields share one position of the group).
    uint8_t pairCode;
    uint8_t pairLayer;
    // The analysis pass's code of the latest first field, which its second field follows.
    uint8_t analysisPairCode;
};

// 0, 1 when the immediate records cannot be allocated, kNoMemory for their arrays.
int32_t FrameTypeStateInit(FrameTypeState* st, const EncoderParams* params);
void FrameTypeStateFree(FrameTypeState* st);

// sp: -1 without rate control, 0 in the analysis pass, 1 later (the multipass form).
void DecideFrameTypes(FrameTypeState* st, const EncoderParams* params, RateControlContext* rc,
                      PictureCodingDescriptor* scratch, Picture* pp, Picture* p0, Picture* pf,
                      Picture* pn, Picture* pc, int8_t sp);
void DecideFrameTypesSinglePass(FrameTypeState* st, const EncoderParams* params,
                                PictureCodingDescriptor* scratch, Picture* pp, Picture* p0,
                                Picture* pf, Picture* pn, Picture* pc);
uint32_t DecideFlatPictureType(FrameTypeState* st, uint32_t frame, uint8_t keyRequest, uint8_t cut,
                               uint8_t fieldFlag, uint8_t nonRefChoice, uint32_t* distanceOut,
                               uint32_t* layerOut, uint8_t secondField = 0);
// secondField: the picture is the second field of a frame; away from key and intra points it
// takes the first field's code and layer and leaves the group where the first field put it.
uint32_t DecideLayeredPictureType(FrameTypeState* st, uint32_t frame, uint8_t keyRequest,
                                  uint8_t cut, uint8_t nonRefChoice, uint32_t motion,
                                  uint32_t nextMotion, uint32_t* distanceOut, uint32_t* layerOut,
                                  uint8_t secondField);
// The frame-rate refresh of the first picture: key and intra intervals from their seconds.
void RefreshPictureFrameRate(FrameTypeState* st, const EncoderParams* params, const Picture* x);
// The flat or layered type code of p0 (pf: the picture after it, or null) with its IDR distance
// and temporal layer.
uint32_t DecidePictureTypeOf(FrameTypeState* st, const EncoderParams* params, const Picture* p0,
                             const Picture* pf, uint32_t* distance, uint32_t* layer);
// The multipass decision: sp 0 records the decision in the rate-control model and codes the
// analysis pass's fixed pattern (a frame recorded as intra where the pattern has a reference P
// frame is coded intra, so that the pass spends what the intra frames of later passes cost),
// sp 1 replays the recorded types.
void DecideFrameTypesMultipass(FrameTypeState* st, const EncoderParams* params,
                               RateControlContext* rc, Picture* pp, Picture* p0, Picture* pf,
                               Picture* pn, Picture* pc, int8_t sp);
void RecordAnalysisDecision(FrameTypeState* st, const EncoderParams* params, RateControlContext* rc,
                            Picture* pp, Picture* p0, Picture* pf, Picture* pn, Picture* pc);
// rc: the model whose recorded decision for p0 the pattern follows at intra frames, or null.
void AnalysisPassPictureTypes(FrameTypeState* st, const EncoderParams* params,
                              const RateControlContext* rc, Picture* p0);
bool IsReferencePicture(const FrameTypeState* st, const RateControlContext* rc,
                        const Picture* picture, int8_t sp);

// The picture's coding fields from a code, its temporal layer and the layer count.
void SetPictureTypeCode(Picture* picture, uint32_t code, uint32_t layer, uint32_t layerCount);
// The temporal layer and the type code a picture was given.
inline uint32_t PictureLayer(const Picture* p) { return p->coding8 & 15; }
inline uint32_t PictureTypeCode(const Picture* p) { return p->coding6; }
inline bool NeedsNoLaterReference(const Picture* p) { return p->coding5 != 0; }

}  // namespace zx
