/*
 * Walks the units of a stream in order, stores its parameter sets as they appear and folds each
 * slice header into the feature flags. A slice with first_mb_in_slice 0 closes the picture before
 * it, and the last picture is closed after the loop. A file that is empty or does not split gives
 * the default record.
 */
#include "tests/support/stream_features.h"

#include <memory>
#include <vector>

#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/slice_header.h"
#include "tests/support/slice_edit.h"
#include "tests/support/stream_files.h"

namespace zx::test {

StreamFeatures ReadStreamFeatures(const std::string& name) {
    return ReadStreamFileFeatures(SharedStreamPath(name));
}

StreamFeatures ReadStreamFileFeatures(const std::string& path) {
    StreamFeatures f;
    std::vector<uint8_t> data = ReadFileBytes(path);
    if (data.empty()) return f;
    StreamNals nals;
    if (!SplitStreamNals(&data, &nals)) return f;
    const NalUnitList& list = nals.list;

    auto store = std::make_unique<ParameterSetStore>();
    bool ok = true;
    int32_t slicesInPicture = 0;
    bool pairsInPicture = false;
    // Has to run before slicesInPicture is reset. With no slices counted it does nothing, which
    // covers the first picture and streams without slices.
    const auto endPicture = [&] {
        if (slicesInPicture == 0) return;
        f.multiSlice |= slicesInPicture > 1;
        f.singleSlice |= slicesInPicture == 1 && !pairsInPicture;
        ++f.pictures;
    };
    for (int32_t i = 0; i < list.count; ++i) {
        uint8_t* nal = list.starts[i];
        const int type = nal[0] & 0x1F;
        BitReader r;
        BitReaderInit(nal, static_cast<uint32_t>(list.lengths[i]), &r);
        if (type == 7) {
            SpsRecord sps;
            ok &= ParseSps(&r, &sps) == Status::kOk && StoreSps(store.get(), sps) == Status::kOk;
        } else if (type == 8) {
            PpsRecord pps;
            if (ParsePps(&r, store.get(), &pps) != Status::kOk ||
                StorePps(store.get(), pps) != Status::kOk) {
                ok = false;
                continue;
            }
            f.weightedPps |= pps.weighted_pred_flag != 0 || pps.weighted_bipred_idc != 0;
        } else if (type == 1 || type == 5) {
            SliceHeader h;
            SpsRecord* sps = nullptr;
            // The order of the conditions matters: activeSpsId is read only after the header has
            // parsed, and is taken as the SPS of this slice.
            if (ParseSliceHeader(&r, store.get(), &h, 0, nullptr, 0, nullptr, 0, nullptr) !=
                    Status::kOk ||
                FindSps(store.get(), static_cast<uint32_t>(store->activeSpsId), &sps) !=
                    Status::kOk) {
                ok = false;
                continue;
            }
            if (h.first_mb_in_slice == 0) {
                endPicture();
                slicesInPicture = 0;
            }
            const bool field = h.field_pic_flag != 0;
            f.fieldPictures |= field;
            f.framePictures |= !field;
            // Field pictures have no macroblock pairs even when the SPS allows them.
            pairsInPicture = !field && sps->mb_adaptive_frame_field_flag != 0;
            f.mbaff |= pairsInPicture;
            ++slicesInPicture;
            const int32_t sliceType = h.slice_type % 5;
            f.inter |= sliceType == 0 || sliceType == 1 || sliceType == 3;  // P, B, SP
        }
    }
    endPicture();
    f.parsed = ok;
    return f;
}

}  // namespace zx::test
