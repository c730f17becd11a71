// The decoded picture buffer shared by decoder and encoder: a ring of 30 states (one per
// access unit that opened a new counting period), picture order count, picture start with field
// pairing and frame_num gaps, reference marking, reference lists, output by smallest picture
// order count, and the encoder's reorder-buffer operations.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/thread.h"

namespace zx {

struct Picture;
struct PicturePool;
struct SpsRecord;
struct SliceHeader;
struct PictureFormat;

inline constexpr int kDpbStates = 30;
// Entries of one state. A picture takes two at most (a field pair, or a reference frame and its
// companion), and the state holds at once the 16 frames of H.264's largest picture buffer, as
// many pictures again still due for output (a host that draws a picture once the pictures that
// may precede it in display order have come, up to 16, does not draw early when references fill
// the buffer), the current picture and the 16 pictures in flight of multi-picture threading.
inline constexpr uint32_t kDpbStatePictures = 2 * (16 + 16 + 1 + 16);
// From this many entries on, an insertion first drops the unreferenced pictures already shown
// (field streams keep shown pictures for a while: a later frame id may still pair one).
inline constexpr uint32_t kDpbShownPictures = 48;
inline constexpr int kRefListEntries = 34;
inline constexpr int kMmcoOps = 8;
// Picture order counts that are not set, and the order count of the field a lone field lacks.
inline constexpr int32_t kPocUnset = static_cast<int32_t>(0x80000001u);
inline constexpr int32_t kPocAbsent = 2147483647;
// DpbPendingOutputDepth while older states still wait for output.
inline constexpr uint32_t kPendingDepthOlderState = 9999999;

// The reference lists of one slice (141 words), copied whole into the encoder's slice contexts.
struct RefListBlock {
    Picture* list0[kRefListEntries];
    Picture* list1[kRefListEntries];
    uint32_t parity0[kRefListEntries];  // 0 top field, 1 bottom field (field lists only)
    uint32_t parity1[kRefListEntries];
    int32_t size0;
    int32_t size1;
    int32_t initialSize0;
    int32_t initialSize1;
    Picture* colocated;
};

// The memory management control operations of one picture; operation i uses entry i of each
// array, and an operation code 0 ends the list.
struct MmcoOps {
    uint32_t op[kMmcoOps];
    uint32_t differenceOfPicNumsMinus1[kMmcoOps];
    uint32_t longTermPicNum[kMmcoOps];
    uint32_t longTermFrameIdx[kMmcoOps];
    uint32_t maxLongTermFrameIdxPlus1[kMmcoOps];
};

struct DpbState {
    int32_t poc;
    int32_t prevPocLsb;
    int32_t prevPocMsb;
    uint32_t count;  // entries of pictures in use, packed from the front
    uint32_t prevRefFrameNum;
    int32_t bottomPoc;
    int32_t topPoc;
    int32_t prevFrameNumOffset;
    int32_t prevFrameNum;
    int32_t maxLongTermFrameIdx;  // -1: no long-term frame indices
    uint32_t adaptiveMarking;
    MmcoOps mmco;
    uint32_t mmco5Seen;
    uint32_t index;  // position in the ring
    Picture* pictures[kDpbStatePictures];
};

struct DecodedPictureBuffer {
    Mutex* mutex;  // picture start, next output and mark-for-output; null in the encoder
    uint32_t numRefFrames;
    uint32_t encoderRefCount;
    DpbState states[kDpbStates];
    DpbState* writeState;
    DpbState* readState;
    uint32_t startRequested;
    RefListBlock refLists;
    uint32_t maxFrameNumMask;
    uint32_t lastRefFrameNum;
    uint32_t idrDisplayNumber;  // encoder: display number of the latest IDR picture stored
    int32_t startedAtNonIdr;
    int32_t firstPoc;
    int32_t largestPoc;
    int32_t previousPoc;
    uint32_t largestPocId;
    uint32_t previousPocId;
};

// ---- Store, states and output order ------------------------------------------------------

// Creates the mutex (kNoMemory when it cannot be made) and resets the buffer for the SPS.
Status DpbInitDecoder(const SpsRecord* sps, DecodedPictureBuffer* dpb);
// Resets every state and the list block; no picture is touched.
void DpbInit(DecodedPictureBuffer* dpb);
Status DpbDestroy(DecodedPictureBuffer* dpb);
// One step in ring order (none moves to the first entry); a pointer outside the ring is
// kBadData and is cleared.
Status DpbNextRingState(DpbState** state, DpbState* ring, int ringLength);
// Opens the next state for an IDR picture (or the first picture). Mode 1 or 3 carries an
// auxiliary picture per access unit: only a primary IDR picture opens a state there.
Status DpbAdvanceWriteState(uint32_t isIdr, DecodedPictureBuffer* dpb, uint32_t mode,
                            uint32_t isAuxiliary);
// Appends to the write state; a full state first drops its non-reference pictures.
Status DpbInsertPicture(Picture* picture, DecodedPictureBuffer* dpb);
// Removes every picture (all set) or those output and unreferenced, and compacts.
Status DpbPruneState(uint32_t all, DpbState* state);
uint32_t DpbHasPendingOutput(const DpbState* state);
// The newest ready picture with the id, from the read state to the write state. Kinds 1 and 3
// match frames and top fields of the given auxiliary value; other kinds frames and fields of the
// parity.
Picture* DpbFindPicture(uint32_t id, DecodedPictureBuffer* dpb, uint32_t kind, uint32_t auxiliary,
                        uint32_t parity);
// Mode 0: the waiting picture of the read state with the smallest order count, when it is ready
// and decoded. Mode 1: the picture with the id. A picture not to be shown is marked done here.
Picture* DpbNextOutputPicture(DecodedPictureBuffer* dpb, uint32_t id, uint32_t mode, uint32_t kind,
                              uint32_t auxiliary, uint32_t parity);
Picture* DpbMarkForOutputById(DecodedPictureBuffer* dpb, uint32_t id);
// How many pictures could be output in a row from the read state; kPendingDepthOlderState while
// it is not the write state.
uint32_t DpbPendingOutputDepth(const DecodedPictureBuffer* dpb);
// Marks pictures that lag the current id by more than 32 as output and releases older states;
// nothing (kGeneral) unless staleReleaseEnabled is set.
Status DpbReleaseStalePictures(DecodedPictureBuffer* dpb, uint32_t staleReleaseEnabled,
                               uint32_t currentId);
// Removes every picture of the write state and of the read state.
Status DpbClear(DecodedPictureBuffer* dpb);

// ---- Picture order count (H.264 clause 8.2.1) --------------------------------------------

// Sets poc, topPoc and bottomPoc of the state and keeps what the next picture needs.
Status DpbComputePoc(const SpsRecord* sps, const SliceHeader* sh, DpbState* state);

// ---- Picture start -----------------------------------------------------------------------

// One picture start: the active SPS with the picture format derived from it (the output
// geometry of the picture and of the records made with it), the first slice's header, and how
// the picture is made. Set-up mode 2 leaves the caches and clamp tables alone; mode 1 or 3
// carries an auxiliary picture per access unit; deferReady clears the picture's ready flag.
struct PictureStart {
    const SpsRecord* sps;
    const PictureFormat* format;
    const SliceHeader* sh;
    uint32_t setupMode;
    uint32_t auxiliaryMode;
    uint32_t isAuxiliary;
    uint32_t deferReady;
    uint32_t pictureId;
};

// The decoder's entry for each new picture (after it set startRequested). *out receives the
// picture obtained so far also when the start fails.
Status DpbStartPicture(const PictureStart& start, PicturePool* pool, DecodedPictureBuffer* dpb,
                       Picture** out);
// Frame or field geometry, pairing of a second field and the companion of a reference frame.
Status DpbSetUpPictureStructure(Picture* picture, uint32_t fieldPicFlag, uint32_t bottomFieldFlag,
                                const PictureStart& start, uint32_t count, Picture* const* pictures,
                                PicturePool* pool, DecodedPictureBuffer* dpb);
// Invents the reference frames (or field pairs) of a frame_num gap (H.264 clause 8.2.5.2).
Status DpbHandleFrameNumGap(const SliceHeader* sh, const SpsRecord* sps, PicturePool* pool,
                            DecodedPictureBuffer* dpb);
// Gives a P or B slice a grey reference when list 0 is empty and fills every unused entry.
Status DpbEnsureReferences(const PictureStart& start, Picture* current, PicturePool* pool,
                           DecodedPictureBuffer* dpb);

// ---- Reference marking (H.264 clause 8.2.5) ----------------------------------------------

// Marking and list building take the buffer's mutex as well, so that the output polls of the
// host's thread never see states or order counts half changed.
// 0, 1 (more references than num_ref_frames remain), kBadData or kGeneral.
int32_t DpbExecuteMmco(const MmcoOps* ops, uint32_t frameNum, const SpsRecord* sps,
                       DecodedPictureBuffer* dpb, Picture* current);
Status DpbSlidingWindowMarking(DecodedPictureBuffer* dpb);
Status DpbMmcoAssignLongTerm(DpbState* state, int32_t picNumX, int32_t longTermFrameIdx,
                             Picture* current);
Status DpbMmcoClearAll(DecodedPictureBuffer* dpb);

// ---- Reference lists (H.264 clause 8.2.4) ------------------------------------------------

// Initial lists of the current picture from the state's pictures, into callerBlock when given
// (its unused entries then repeat list 0's first entry) or into defaultBlock.
Status InitRefPicLists(RefListBlock* defaultBlock, uint32_t sliceType, Picture* current,
                       DpbState* state, uint32_t numRefFrames, uint32_t maxFrameNumMask,
                       RefListBlock* callerBlock);
// ref_pic_list_modification() of one list. parities may be null (frame lists).
Status ModifyRefPicList(Picture** list, uint32_t* parities, const SliceHeader* sh,
                        uint32_t maxFrameNum, int32_t* size, uint32_t numRefIdxActiveMinus1,
                        const int32_t* modificationIdc, const int32_t* absDiffPicNumMinus1,
                        const int32_t* longTermPicNum);
// The lists of one slice with its modifications and the co-located picture.
Status BuildRefPicLists(const SliceHeader* sh, DecodedPictureBuffer* dpb, RefListBlock* block,
                        Picture* current);
// Switch a stored picture to one field's view or to the frame view.
Status DpbSplitFields(Picture* picture);
Status DpbCombineFields(Picture* picture);

// ---- Encoder side ------------------------------------------------------------------------

// The display number and the count of later references a source picture waits for, kept in
// the picture's encoder words by the encoder's driver and frame-type decision.
uint32_t EncoderDisplayNumber(const Picture* picture);
void SetEncoderDisplayNumber(Picture* picture, uint32_t displayNumber);
uint32_t EncoderRefsToWait(const Picture* picture);
// p is the second field of the frame whose first field is `first` (field coding): the field a
// first field's later references leave out, since it is coded right after the first.
bool IsSecondFieldOf(const Picture* p, const Picture* first);
void SetEncoderRefsToWait(Picture* picture, uint32_t count);

Status DpbInitForEncoder(const SpsRecord* sps, uint32_t encoderRefCount, DecodedPictureBuffer* dpb);
Status DpbStoreEncodedPicture(uint32_t, Picture* picture, uint32_t, DecodedPictureBuffer* dpb);
Picture* DpbPrepareEncodePicture(DecodedPictureBuffer* dpb);
Status DpbSlidingWindowEncoder(DecodedPictureBuffer* dpb);
Picture* DpbSmallestPocPicture(int32_t count, Picture* const* pictures);
Status DpbCopyRefLists(uint32_t, const DecodedPictureBuffer* dpb, RefListBlock* destination);
Status DpbRewrapFrameNums(uint32_t maxFrameNum, uint32_t count, Picture* const* pictures);

}  // namespace zx
