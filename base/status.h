// Status codes shared by the whole codec library. 0 is success; the negative values are the
// library's error codes. Raw integers appear only at the host-facing entry points.
#pragma once

#include <cstdint>

namespace zx {

enum class [[nodiscard]] Status : int32_t{
    kOk = 0,
    kNoFreePicture = 1,  // the encoder has no free picture or list for a source: call again later
    kGeneral = -1,
    kNoFirstPicture = -100,  // decoding waits for a first IDR or I picture
    kParam = -50,
    kSliceOverrun = -88,
    kNoMemory = -108,
    kUnsupported = -666,
    kBadData = -8969,
    kInconsistent = -8972,
    kViewTooLarge = -10,   // a picture's chroma row table is too small for a new view
    kSkipPastFrame = -20,  // a skip run of the fast B-slice decoder reaches beyond the frame
    kInternal = 999,       // internal failure code of fast decoding helpers; callers test non-zero
};

constexpr int32_t ToInt(Status s) { return static_cast<int32_t>(s); }
constexpr bool Ok(Status s) { return s == Status::kOk; }

// Why the decoder refused a picture with its generic status outside its slices' data (at its
// start, or once its slices are done), so that a host can say why as it says where a slice
// failed. Values travel between processes: never renumber them.
enum class PictureRefusal : uint8_t {
    kNone = 0,
    kNoFreePicture = 1,       // the picture pool has no free picture for it
    kStoreFull = 2,           // the reference store holds as many pictures as it can
    kOrderCountType = 3,      // an order count type the decoder has no rule for
    kNoReferences = 4,        // no reference list could be built for its P or B slices
    kNoOutputPlane = 5,       // a field whose first field's output plane is gone
    kNoPictureStarted = 6,    // its slices started no picture (none had a readable header)
    kFieldOfPairMissing = 7,  // a field of a pair decoded together did not start
    kSlicesOverlap = 8,       // its slices cover more macroblocks than it holds
    kNoSlices = 9,            // the sample holds no slice to decode
    kEmptySample = 10,        // the sample holds no bytes or its framing is unknown
    kMarking = 11,            // its reference marking failed
    kStoreHole = 12,          // the reference store's state has a hole
    kListModification = 13,   // a slice header's reference list modification out of range
    kRefIdxCount = 14,        // a slice header's reference index count beyond a list's
    kWeightTable = 15,        // a slice header's weight table out of range
    kSeiSequence = 16,        // an SEI message needs a sequence that is not stored
    kSeiPayload = 17,         // an SEI message reads past its payload
    kSampleUnits = 18,        // the sample cannot be cut into NAL units
};

// The refusal of the picture being started on this thread: noted where the decoder refuses it
// (the first one noted wins, later ones of the same call are consequences) and taken, which
// clears it, by the decode step that returns the status. Pictures start on one thread per call
// (the caller's, or the pipeline thread for the first field of a pipelined pair).
Status NoteRefusal(PictureRefusal why);  // returns Status::kGeneral
PictureRefusal TakeRefusal();

}  // namespace zx
