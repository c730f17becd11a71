// Pictures (samples, decoded-picture-buffer fields, row progress, motion and, for the encoder,
// analysis records) and the pool of at most 255 pictures from which decoder and encoder take
// a free picture for every new one.
#pragma once

#include <cstdint>

#include "base/block_pool.h"
#include "base/coding_stats.h"
#include "base/decode_complexity.h"
#include "base/picture_analysis.h"
#include "base/picture_buffer.h"
#include "base/row_progress.h"
#include "base/status.h"
#include "base/thread.h"

namespace zx {

inline constexpr uint32_t kPicturePoolMax = 255;
// Pool numbers name the pictures of a pool in motion records: 0 none, 1..255 pool index + 1.
inline constexpr uint32_t kPoolNumbers = kPicturePoolMax + 1;
// Offsets of a started picture's tag from its frame_num: a frame, a field, the companion record
// that stands for a reference frame's bottom field.
inline constexpr uint32_t kTagFrame = 1000;
inline constexpr uint32_t kTagField = 2000;
inline constexpr uint32_t kTagCompanion = 5000;
inline constexpr int kPictureSideBuffers = 5;

// Output geometry of a started picture, taken from its SPS at picture start (luma samples; the
// right and bottom edges are exclusive).
inline constexpr int32_t kPictureGeometryMark = 99999;
struct PictureGeometry {
    int32_t codedWidth;
    int32_t croppedWidth;      // cropRightEdge - cropLeft
    int32_t codedHeight;       // of the whole frame
    int32_t ownCodedHeight;    // codedHeight, halved for a field picture
    int32_t ownCroppedHeight;  // cropBottomEdge - cropTop, halved for a field picture
    int32_t cropLeft;
    int32_t cropRightEdge;
    int32_t cropTop;
    int32_t cropBottomEdge;
    int32_t mark;              // kPictureGeometryMark once filled
    int32_t packedRowBytes;    // 2 x codedWidth: one row of packed 4:2:2
    uint8_t fieldStorage;      // coded as a field picture
    uint8_t firstFieldParity;  // bottom_field_flag
    uint8_t partnerStorage;    // second field living in its partner's planes (pairedSecond)
    uint8_t secondField;       // pairedSecond
    uint8_t monochrome;        // chroma_format_idc 0
};

// Where a slice failed: its index in the picture's sample (from 0; -1 for the picture's own
// finishing pass), its NAL unit type, its first macroblock (-1: its header could not be read),
// the first macroblock it did not decode (where its data stopped making sense) and the
// picture's structure (0 a frame, 1 a top field, 2 a bottom field). A picture refused outside
// its slices' data has no slice: refusal (a PictureRefusal) says why, sliceIndex is -1.
struct SliceFailurePlace {
    int32_t status;
    int32_t sliceIndex;
    int32_t firstMb;
    int32_t stopMb;
    uint8_t nalType;
    uint8_t structure;
    uint8_t refusal;
};

struct Picture {
    uint8_t placeholder;    // made with structure 2: no planes, no arenas
    uint8_t lookaheadHold;  // held by the encoder's lookahead
    uint8_t inUse;          // held by the decoded picture buffer
    uint8_t ready;
    int32_t refCount;  // held by multi-picture threading
    // How far the picture is decoded, for the threads that predict from it while it is being
    // decoded (multi-picture threading); every writer and reader goes through it.
    RowProgress rowProgress;
    PictureBuffer pictureBuffer;
    MbArenaSet motion;
    // Fields of the decoded picture buffer, and the encoder's coding-type bytes.
    uint32_t pictureId;
    uint32_t tag;  // frame_num plus kTagFrame, kTagField or kTagCompanion
    int32_t poc;
    int32_t topPoc;
    int32_t bottomPoc;
    int32_t frameNumWrap;
    uint32_t frameNum;
    int32_t longTermIdx;
    Picture* fieldPartner;
    uint8_t isAuxiliary;
    uint8_t fieldFlag;
    uint8_t poolOwner;  // copy of the pool's owner flag
    uint8_t longTerm;
    // A slice coded an intra mode that reads samples not available to it (a damaged stream):
    // predicted from substitutes and reported. The slice threads set it (StoreIfChanged).
    uint8_t withheldIntra;
    // Macroblocks no slice covered (or a failed slice left), concealed: counted by the thread
    // that conceals them (ConcealMbRunFrom), read once the picture is decoded.
    uint32_t concealedMbs;
    // Where the picture's first failing slice stopped, for the host's report (status 0: none
    // failed). Written by the thread that finished the slices, read once the picture is decoded.
    SliceFailurePlace failedSlice;
    // The coding bytes: the picture-type code of the encoder's frame-type decision expanded (set
    // together by SetPictureTypeCode), and the decoder's direct mode.
    uint8_t coding1;  // always 0
    // The direct byte: decoder, direct_spatial_mv_pred_flag of the first slice; encoder, the
    // direct mode of the picture's B slices (0xFF = unset: the encoder's default).
    uint8_t coding2;
    uint8_t coding3;  // always 0
    uint8_t spare1;   // unused: keeps the record's layout
    uint8_t sliceType;
    uint8_t coding4;  // encoder: a sync picture (set with isIdr)
    uint8_t isIdr;
    uint8_t usedForReference;
    // Written to a destination at least once. In field streams the output road puts a drawn
    // picture back to waiting (its other field may serve the next frame id), so outputDone
    // alone cannot tell it from one never shown.
    uint8_t drawn;
    uint8_t coding5;  // encoder: needs no later reference picture (NeedsNoLaterReference)
    uint8_t coding6;  // encoder: the picture-type code 0..18, 1 stored as 0 (PictureTypeCode)
    uint8_t decoded;
    uint8_t outputDone;
    uint8_t outputSuppressed;
    uint8_t coding7;  // encoder: the picture-type code is 16 or 17
    // Encoder: the temporal layer (low four bits, PictureLayer) and the layer count (high four).
    uint8_t coding8;
    // Reference marking has run for the picture while its decoding may still go on (multi-
    // picture threading): it takes part in reference lists and marking as if decoded.
    uint8_t markingDone;
    // The grey reference put in for an empty list 0. It carries the id of the picture before
    // the current one, yet is never output: a lookup by id passes over it.
    uint8_t substitute;
    // Numbers each start of the record for a picture (never 0): a record restarted for another
    // picture gets a new one.
    uint32_t serial;
    // The serial of the picture each pool number stood for when the picture's slices were set
    // up (0: not named): its motion names references by pool number, and a later picture that
    // reads that motion (temporal direct) must tell a record still holding the reference from
    // one restarted since. Written by slice set-up with relaxed atomics (slices of one picture
    // may be set up at once, and write the same values).
    uint32_t refSerialByPoolNumber[kPoolNumbers];
    // Owned, freed with MemFree; exchanged with the picture decoder's buffers at each picture.
    void* sideBuffers[kPictureSideBuffers];
    // Encoder pictures only.
    FlatnessMap flatness;
    MbStats mbStats;
    MotionResultArray motionResults;
    MbAnalysisRecords mbAnalysis;
    // [0]: the later reference pictures to code before this one (EncoderRefsToWait); [1] unused.
    uint8_t encoderBytes[2];
    uint32_t encoderWord;      // the display number (EncoderDisplayNumber)
    uint8_t encoderBytes2[2];  // unused: cleared with the picture
    CodingStats codingStats;
    ComplexityLevel complexity;
    // Encoder pictures: cleared at each reset.
    EncoderPictureInfo enc;
    // Filled when the decoder sets up the picture's structure; zero at creation, kept by a reset.
    PictureGeometry geometry;
};

// Pictures of one geometry. No lock: one thread at a time uses a pool.
struct PicturePool {
    BlockPool* blockPool;
    uint32_t width;
    uint32_t height;
    uint32_t structure;
    uint32_t arenaCount;
    uint32_t freeCount;
    Picture** free;  // stack of kPicturePoolMax entries, top = free[freeCount - 1]
    Picture** all;   // every picture made, in order of creation
    uint32_t total;
    uint32_t initialCount;
    uint32_t lastSerial;  // the serial of the last picture started
};

// kNoMemory when any part cannot be allocated; nothing of the picture remains then and *out is
// null.
Status CreatePicture(Picture** out, uint32_t width, uint32_t height, uint32_t structure,
                     uint32_t arenaCount, BlockPool* blockPool);
// Accepts null.
void DestroyPicture(Picture* p);
// Prepares a picture for reuse: intra coding bytes, marks clear, caches unbuilt, arenas empty.
// The reference count, the row progress and the samples are not touched.
void ResetPicture(Picture* p);

// kParam for more than 255 pictures, kNoMemory (or the failing picture's status) when
// something cannot be allocated; the pool is then empty and may be destroyed.
Status CreatePicturePool(PicturePool* pool, uint32_t count, uint32_t width, uint32_t height,
                         uint32_t structure, uint32_t arenaCount, uint8_t ownerFlag,
                         BlockPool* blockPool);
void DestroyPicturePool(PicturePool* pool);
// A reset, free picture with its origins at home and a new serial, or null when 255 pictures
// are held or a new one cannot be made; the picture has planes of its own (made now when it had
// none). Pictures come back to the free stack only by collection, which happens when the stack
// holds none of the kind asked for; a picture held again since its collection is never returned.
Picture* FindFreePicture(PicturePool* pool, uint8_t ownerFlag);
// FindFreePicture for a record that shows another picture's planes (a frame's companion): the
// picture it returns may have no planes of its own (null buffer and homes), and the pool makes
// new ones without them, so that such records cost no picture storage.
Picture* FindFreeSharedRecord(PicturePool* pool, uint8_t ownerFlag);
// Entry index of the free stack, or null when index is not below freeCount.
Picture* PictureByIndex(PicturePool* pool, uint16_t index);

}  // namespace zx
