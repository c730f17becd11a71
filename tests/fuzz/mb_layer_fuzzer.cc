// libFuzzer target for the macroblock layer: a fixed small picture and a slice header built in
// code, then the fuzzed bytes as the slice data, parsed macroblock by macroblock by the parser
// of the chosen road until the slice ends, fails or runs past the picture.
//
// Input: byte 0 picks the road (value % 4: 0 CAVLC, 1 OptimizedCabacDecoder, 2 general CABAC
// of an MBAFF frame, 3 CAVLC of an MBAFF frame); byte 1 the slice type (% 3: P, B, I); byte 2
// flags (bit 0 transform_8x8_mode_flag, bit 1 direct_8x8_inference_flag, bit 2 two references
// per list, bit 3 scaling weights on, bits 4-5 cabac_init_idc, bit 6 the row-record forms on
// roads 0 and 1); the rest is the slice data.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/bitstream/mb_slice_driver.h"

namespace zx {
namespace {

void RunSlice(const uint8_t* data, size_t size) {
    if (size < 3) return;
    const int road = data[0] % 4;
    const int type = data[1] % 3;
    const uint8_t flags = data[2];
    const bool mbaff = road >= 2;
    SpsRecord sps{};
    sps.profile_idc = 100;
    sps.chroma_format_idc = 1;
    sps.pic_width_in_mbs_minus1 = 3;
    sps.pic_height_in_map_units_minus1 = mbaff ? 1 : 2;
    sps.frame_mbs_only_flag = mbaff ? 0 : 1;
    sps.mb_adaptive_frame_field_flag = mbaff ? 1 : 0;
    sps.direct_8x8_inference_flag = (flags & 2) || mbaff ? 1 : 0;
    PpsRecord pps{};
    pps.entropy_coding_mode_flag = road == 1 || road == 2 ? 1 : 0;
    pps.transform_8x8_mode_flag = flags & 1;
    pps.pic_scaling_matrix_present_flag = (flags >> 3) & 1;
    SliceHeader h{};
    h.slice_type = type == 2 ? 7 : type + 5;
    h.num_ref_idx_l0_active_minus1 = (flags >> 2) & 1;
    h.num_ref_idx_l1_active_minus1 = (flags >> 2) & 1;
    h.cabac_init_idc = (flags >> 4) % 3;
    // The slice data alone, in a block of its exact size so that any over-read is seen.
    std::vector<uint8_t> payload(data + 3, data + size);
    if (payload.empty()) payload.push_back(0);
    BitReader r;
    BitReaderInit(payload.data(), static_cast<uint32_t>(payload.size()), &r);
    auto record = std::make_unique<DecoderMbRecord>();
    uint8_t codedFlags[24] = {};
    test::SliceParseHooks recHooks;
    recHooks.rec = record.get();
    recHooks.codedFlags = codedFlags;
    const test::SliceParseHooks* hooks = (flags >> 6) & 1 ? &recHooks : nullptr;
    switch (road) {
        case 0:
            (void)test::ParseCavlcSlice(&sps, &pps, &h, &r, hooks);
            break;
        case 1:
            (void)test::ParseCabacSlice(&sps, &pps, &h, &r, hooks);
            break;
        case 2:
            (void)test::ParseMbaffSlice(&sps, &pps, &h, &r);
            break;
        default:
            (void)test::ParseMbaffCavlcSlice(&sps, &pps, &h, &r);
            break;
    }
}

}  // namespace
}  // namespace zx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zx::RunSlice(data, size);
    return 0;
}
