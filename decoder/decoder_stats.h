// What a host asks of a decoder besides its pictures: the counts of the roads it took, for a
// report, and on the multi-picture road the waits for pictures in flight and the failures of
// slices decoded in its slots. The host needs no header of the roads themselves.
#pragma once

#include <cstdint>

#include "decoder/decoder_lib.h"

namespace zx {

struct DecoderRoadCounts {
    uint64_t pipelineRuns = 0;       // pictures the row pipeline decoded
    uint64_t teamPictures = 0;       // pictures whose slices a row team decoded
    uint64_t waitPairs = 0;          // field pairs the multi-picture slots decoded in wait mode
    uint64_t earlyPairs = 0;         // frames of pairs started before their references completed
    uint64_t crossSampleFields = 0;  // second fields looked for among other frame ids
};

// The counts of one decoder so far (null: none).
DecoderRoadCounts JVTLibDecoRoadCounts(const DecoderContext* ctx);
// Slices that every decoder of the process decoded through the row-pass macroblock loops.
uint64_t JVTLibDecoRowPassSliceCount();

// Multi-picture road: waits until picture frameId is decoded, or until every picture is.
void JVTLibDecoWaitPicture(DecoderContext* ctx, uint32_t frameId);
void JVTLibDecoWaitIdle(DecoderContext* ctx);
// Multi-picture road: waits until picture frameId is decoded (true) or the slot the next
// decode call takes is idle (false), whichever comes first (true at once on other roads).
bool JVTLibDecoWaitPictureOrSlot(DecoderContext* ctx, uint32_t frameId);
// Multi-picture road: whether a slot still decodes picture frameId (false on other roads), and
// a wait until the slot the next decode call takes is free (none on other roads).
bool JVTLibDecoPictureInFlight(DecoderContext* ctx, uint32_t frameId);
void JVTLibDecoWaitNextSlot(DecoderContext* ctx);
// The host draws every picture packed ('2vuy', no planar destination): on the multi-picture
// road each slot packs its frames while deblocking them, off the drawing thread, and a draw
// that sets DecoderOutputDesc::lendPacked is lent the packed plane instead of a copy. Set
// before the first decode call.
void JVTLibDecoSetPackedDraws(DecoderContext* ctx, bool packed);
// The next failure of a slice decoded in a slot, oldest first, and where its slice stopped
// (place may be null); false when none is left.
bool JVTLibDecoTakeSliceFailure(DecoderContext* ctx, uint32_t* frameId, int32_t* status,
                                SliceFailurePlace* place = nullptr);
// Why the last decode call, of that frame id, refused its picture with the generic status
// outside its slices (place->refusal, sliceIndex -1; the same on every road); false when it
// did not.
bool JVTLibDecoLastRefusal(const DecoderContext* ctx, uint32_t frameId, int32_t status,
                           SliceFailurePlace* place);
// One picture at a time: where the first failing slice of the frame id's decoded pictures
// stopped when it failed with `status` (the first field's when both fields did); false when
// no slice of them failed so.
bool JVTLibDecoPictureFailedSlice(DecoderContext* ctx, uint32_t frameId, int32_t status,
                                  SliceFailurePlace* place);
// Multi-picture road: whether the failure the last decode call returned is also queued with its
// submission (JVTLibDecoTakeSliceFailure then gives it in submission order, the slices' failures
// of earlier submissions first); false for a failure before any submission, and on other roads.
bool JVTLibDecoLastFailureQueued(const DecoderContext* ctx);

// Whether a decoded picture of the frame id (a frame or either field) has an intra mode that
// reads samples not available to it: a damaged stream, decoded with substitutes for those
// samples (the same pictures on every road) rather than failed, so the host can report it.
// Asked once the picture is decoded, before its output releases it.
bool JVTLibDecoPictureReadWithheld(DecoderContext* ctx, uint32_t frameId);
// The macroblocks of the frame id's decoded pictures (a frame, or both fields) that no slice
// covered, or that a failed slice left, concealed. Asked as JVTLibDecoPictureReadWithheld is.
uint32_t JVTLibDecoPictureConcealedMbs(DecoderContext* ctx, uint32_t frameId);

}  // namespace zx
