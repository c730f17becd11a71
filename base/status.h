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

}  // namespace zx
