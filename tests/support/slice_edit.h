// Units of a corpus access unit edited in place: a slice's first_mb_in_slice and slice_type
// rewritten, an SPS parsed, changed and written again, and an access unit rebuilt with each
// slice passed through an edit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/syntax_records.h"
#include "bitstream/nal.h"
#include "tests/support/access_units.h"

namespace zx::test {

// Every NAL unit of a whole Annex B stream, unescaped in place in the bytes split (which must
// outlive it).
struct StreamNals {
    std::vector<int32_t> lengths;
    std::vector<uint8_t*> starts;
    NalUnitList list{};
};
// False when the stream does not split.
bool SplitStreamNals(std::vector<uint8_t>* data, StreamNals* out);

// The escaped slice NAL unit with first_mb_in_slice, slice_type and pic_parameter_set_id
// replaced (-1 keeps them), escaped again behind a 4-byte start code.
std::vector<uint8_t> RewriteSliceStart(const std::vector<uint8_t>& escapedNal, int64_t firstMb,
                                       int64_t sliceType, int64_t ppsId = -1);
// The escaped SPS unit parsed, passed through edit and written again with its nal_ref_idc, as
// an escaped unit without start code (VUI overscan, VCL HRD and bitstream restriction, which
// the writer does not write, are dropped); empty when it does not parse or does not write.
std::vector<uint8_t> EditSps(const std::vector<uint8_t>& escapedNal,
                             const std::function<void(SpsRecord&)>& edit);

// One of the SPS fields that matter to a decoder changed, by `which` (modulo
// kSpsFieldChanges): the picture size, layout, cropping, reference count, frame number and
// order-count coding, direct inference, profile, id, gaps flag, or level without VUI, to a
// value drawn from `value`. Returns what it changed.
inline constexpr uint32_t kSpsFieldChanges = 13;
std::string ChangeSpsField(SpsRecord& sps, uint32_t which, uint64_t value);

// The Annex B stream with every slice's disable_deblocking_filter_idc set to idc (offsets
// kept, 0 where the slice had none): each header parsed with the stream's parameter sets and
// written again, the slice data copied bit for bit (CABAC data from its own byte, after new
// alignment bits); a PPS without deblocking control gains it. Empty when a parameter set or a
// header does not parse or write.
std::vector<uint8_t> WithDeblockingIdc(const std::vector<uint8_t>& stream, int32_t idc);

// An escaped NAL unit behind a 4-byte start code.
std::vector<uint8_t> AnnexB(const std::vector<uint8_t>& escapedNal);

// Access unit u of the stream as Annex B bytes with each slice (counted from 0) passed through
// edit: the escaped unit in, Annex B bytes out (empty drops the slice). *slices receives the
// slice count.
using SliceEdit = std::function<std::vector<uint8_t>(int, const std::vector<uint8_t>&)>;
std::vector<uint8_t> EditSlices(const AccessUnitStream& s, size_t u, const SliceEdit& edit,
                                int* slices);

}  // namespace zx::test
