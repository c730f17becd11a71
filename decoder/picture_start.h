// The steps both decode roads share around the slices of a picture: the first slice header and
// the picture start (decoded picture buffer, picture decoder, loop filter), the preparation of
// a slice in its slice-decoder slot, its registration with the loop filter, reference marking
// and the first-macroblock lists. The single-picture road (DecodePicture) runs them on the
// calling thread around its slice jobs; multi-picture threading runs the start, the slice
// preparation and the marking on the submitting thread and the rest on the slot's worker.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "decoder/decoder_lib.h"
#include "decoder/decoder_types.h"

namespace zx {

struct LoopFilterContext;
struct PicturePool;
struct RefListBlock;
struct RefListMarking;
struct RefView;
struct PictureDecoder;
struct SampleNalList;
struct SliceDecoderSlot;
struct SliceHeader;
struct SliceMbContext;
struct SpsRecord;

// What a decode road brings to a picture start.
struct PictureStartRequest {
    const uint8_t* firstSlice;  // the first slice NAL unit, emulation prevention removed
    uint32_t firstSliceSize;
    uint32_t pictureId;  // the frame id
    int32_t usage;       // the component's 'usag' value: the picture store's set-up mode
    int32_t alphaMode;   // 0, 1 or 3
    // The private SEI's flag A is in force: slices must be coded with deblocking off.
    uint8_t requireDeblockingOff;
    // The picture becomes ready for output only once decoded (multi-picture threading).
    uint8_t deferReady;
    // Macroblock-adaptive frames deblock into the picture's own output plane as well; the
    // single-picture road leaves their output to the output conversion.
    uint8_t mbaffOwnPlane;
    // A frame is packed into its own plane while deblocked, not at its draw (the host's draws
    // are all packed).
    uint8_t packWhileDecoding;
    // The private-SEI bytes and playback rate the picture is decoded with, kept for its output.
    uint8_t seiSeen;
    uint8_t seiFlagA;
    uint8_t seiFlagB;
    int32_t playbackRate;
};

// An in-band SPS that would give the first SPS of the store (whose geometry the decoder's
// buffers, the picture pool and the output have) another picture size or layout (frames, field
// pairs, macroblock pairs): kUnsupported for the
// whole sample, before any of its parameter sets is stored; the SPS id is refused in the store,
// and in prescanStore when one is given (the field prescan's, which then fails the refused
// sequence's slices as the decode pass does, not reading them against the sets stored before).
// `escaped`: the sample's units still carry emulation prevention.
Status CheckSampleGeometry(const SampleNalList* s, ParameterSetStore* store, bool escaped,
                           ParameterSetStore* prescanStore = nullptr);

// Parses the first slice header into slot 0 of the picture decoder (the alpha road's primary
// IDR state and auxiliary value included) and records the requirement on deblocking.
Status ParseFirstSliceHeader(PictureDecoder* pd, const PictureStartRequest& req);
// Starts the picture of the header ParseFirstSliceHeader left in slot 0: the picture store
// makes it (pd->currentPicture, null when nothing was started; on a failed start what the store
// had obtained), the private-SEI record is kept, the picture decoder's geometry, the loop
// filter's picture, own output plane, cleared masks and status bytes and the filter records of
// every slice are set, and the picture's row progress starts at kRowsNone. kUnsupported when the
// SPS or the picture does not fit the decoder's buffers, kGeneral when the own plane is missing.
Status StartDecoderPicture(PictureDecoder* pd, DecoderContext* ctx, const PictureStartRequest& req);

// Parses the job's slice header into the slot with the job's alpha mode and sets the slice up:
// its parameter sets into job->sps and job->pps, its reference lists (under the decode mutex),
// the slice context and the reference-index map; job->auxParam receives the auxiliary value the
// header reported. *decode becomes false for a primary slice on the auxiliary-only pass (alpha
// mode 1), which is left undecoded. An SP or SI slice keeps its header and, when they exist,
// its parameter sets, and gets no lists: RegisterSlice refuses it. With concealOnly (a pass
// that decodes no macroblock, only conceals and completes the picture) lists that cannot be
// built are left empty instead of failing the set-up.
Status PrepareSliceSlot(PictureDecoder* pd, DecoderContext* ctx, SliceDecoderSlot* slot,
                        SliceJob* job, Picture* picture, bool* decode, bool concealOnly = false);
// What a slice's set-up takes from the decoder's shared state, taken on the submitting thread
// when the slice is set up later on another (multi-picture threading): the reference lists
// and their marking as they stood when the picture was submitted, and the picture pool then.
struct TakenSliceLists {
    const RefListBlock* lists;
    const RefListMarking* marking;
    const PicturePool* pool;
    // The SSE2 drivers' views of pictures, 2 for each (frame view, field view), taken with the
    // lists; a list entry not among them gets its view made now.
    const Picture* const* viewPictures;
    const RefView* views;
    uint32_t viewCount;
};
// PrepareSliceSlot with the lists, their marking and the pool numbering taken earlier: it reads
// neither the picture buffer nor the pictures' marking. Without lists only the header and the
// parameter sets are read (kGeneral for a slice that would need lists).
Status PrepareSliceSlotWithLists(PictureDecoder* pd, DecoderContext* ctx, SliceDecoderSlot* slot,
                                 SliceJob* job, Picture* picture, const TakenSliceLists& taken);
// The first part of PrepareSliceSlot alone: the header, the parameter sets and the reference
// lists into slot->refLists (which an SP or SI slice does not get); the slice context is not set
// up. *listsMade tells whether the lists were built (also when building them failed).
Status PrepareSliceLists(PictureDecoder* pd, DecoderContext* ctx, SliceDecoderSlot* slot,
                         SliceJob* job, Picture* picture, bool* listsMade,
                         bool concealOnly = false);
// Before any slice of the picture runs, on the calling thread: each slice's header is read for
// its first macroblock. A slice naming the parameter sets of another sequence than the first
// slice's, of another structure (field_pic_flag, bottom_field_flag), or starting where a slice
// earlier in the sample starts, is refused with -8969; each
// other slice ends before the next first macroblock in address order. So the slices of a
// picture, which run at once on several threads, never decode the same macroblocks, and what
// they decode does not depend on their timing. The store's active SPS is the first slice's
// afterwards. jobs[0..sliceCount) carry their NAL units.
Status PlanPictureSlices(PictureDecoder* pd, SliceJob* jobs, int32_t sliceCount);

// The slice's first macroblock into the job and its record with the loop filter. kGeneral for
// a slice without parameter sets and for an SP or SI slice, which are not decoded (no filter
// record: their macroblocks are concealed).
Status RegisterSlice(PictureDecoder* pd, SliceDecoderSlot* slot, SliceJob* job);

// Decoded reference picture marking of the current picture (H.264 clause 8.2.5) with the
// operations of slot 0's header; `done` (the decoded flag, or under multi-picture threading the
// marking flag) is set on the picture and on a field partner coded as a field. An auxiliary
// coded picture stops being a reference.
Status MarkCurrentPicture(PictureDecoder* pd, DecoderContext* ctx, uint8_t Picture::*done);

// The source of concealment for the current picture: the last reference picture in stream
// order, never the picture itself; null conceals with grey.
Picture* ConcealmentSource(DecoderContext* ctx, const Picture* current);
// Makes p (or none) the last reference picture. The pool reuses neither it nor its storage
// until another takes its place: whether the store still holds a picture depends on how far
// the host has drawn, which must not decide how a later picture is concealed.
void SetLastReferencePicture(DecoderContext* ctx, Picture* p);

// The picture decoder's two first-macroblock lists from the jobs' report flags.
void KeepFirstMbLists(PictureDecoder* pd, int32_t sliceCount, const SliceJob* jobs);

// The first of jobs[0, count) that failed, and where (status 0: none did), in picture pic.
// Jobs at and past sliceCount are the picture's finishing pass, no slice of its sample.
SliceFailurePlace FirstSliceFailure(const SliceJob* jobs, int32_t count, int32_t sliceCount,
                                    const Picture* pic);

// The loop filter's picture fields (field picture, cropping, frame_mbs_only_flag) and the
// slice's filter record (type, filter mode and offsets).
Status StoreSliceFilterRecord(LoopFilterContext* lf, const SliceHeader* h, const SpsRecord* sps,
                              uint32_t sliceIndex);
// The SPS describes the picture size and layout the decoder's buffers were made for.
bool SpsFitsDecoder(const SpsRecord* sps, const PictureDecoder* pd);

}  // namespace zx
