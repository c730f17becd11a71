// The splitting step every decode road shares: a sample cut into its NAL units by its framing,
// and the classification of a sample by its first slice.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "bitstream/nal.h"

namespace zx {

struct PictureDecoder;
struct SampleNalList;

// Cuts the sample with the picture decoder's size limit. The list must have been reserved.
// kGeneral for an empty sample, an unknown framing or a splitter failure.
Status SplitSampleIntoNals(SampleNalList* s, const PictureDecoder* pd, uint8_t* data, uint32_t size,
                           int32_t framing, uint32_t unescape, uint32_t reuseSavedLengths);
// The same with explicit geometry (the cut of a sample that no decoder has seen yet).
Status SplitSampleWithLimit(SampleNalList* s, uint32_t widthMbs, uint32_t heightMapUnits,
                            uint8_t* data, uint32_t size, int32_t framing, uint32_t unescape,
                            uint32_t reuseSavedLengths);

// The decode split of an Annex B sample that SplitSampleIntoNals has already cut without
// unescaping (its first `count` units still in the list, over the same data and size): those
// units unescaped in place and their lengths saved, as an unescaping split would leave them,
// without a second search for start codes. kGeneral when the list does not hold that cut.
Status UnescapeSplitUnits(SampleNalList* s, const uint8_t* data, uint32_t size, int32_t count);

// isIdr and refIdc (nal_ref_idc << 5) of the first slice of the sample; both 0 when it has
// none. The sample is not changed. On failure both are left as they were.
Status ScanSampleNalTypes(uint32_t widthInMbs, uint32_t heightInMapUnits, int32_t framing,
                          int32_t size, uint8_t* data, int32_t* isIdr, int32_t* refIdc);

}  // namespace zx
