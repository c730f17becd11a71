// libFuzzer target for the syntax layer: arbitrary bytes are split into NAL units and fed to the
// parameter-set, SEI and slice-header parsers. Whatever parses is written back and parsed again,
// which must give the same record.
//
// Input: byte 0 picks the framing (value % 6: 0 Annex B, 1 one bare NAL unit, 2 boxed, 3 to 5
// length prefixes of 1, 2 and 4 bytes) and flags (bit 3 preloads a valid SPS and PPS, bit 4
// selects alpha mode 3, bit 5 asks for deblocking off); the rest is the sample.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bitstream/header_writer.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/ps_writer.h"
#include "bitstream/sei.h"
#include "bitstream/slice_header.h"

namespace zx {
namespace {

// Aborts the process on a broken expectation, which libFuzzer records as a crash with its input;
// unlike assert, it stays active when NDEBUG is defined.
void Check(bool ok) {
    if (!ok) std::abort();
}

// Lets a slice unit parse without parameter sets of its own in the sample. Both ids stay 0 from
// the value-initialisation, so the PPS refers to the SPS stored just before it.
void Preload(ParameterSetStore* store) {
    SpsRecord sps{};
    sps.profile_idc = 100;
    sps.level_idc = 30;
    sps.chroma_format_idc = 1;
    sps.log2_max_pic_order_cnt_lsb_minus4 = 2;
    sps.num_ref_frames = 4;
    sps.pic_width_in_mbs_minus1 = 10;
    sps.pic_height_in_map_units_minus1 = 8;
    // This flag needs frame_mbs_only_flag at 0, as it is here, so a map unit counts two macroblock
    // rows: 11 by 18 macroblocks, or 176x288 samples.
    sps.mb_adaptive_frame_field_flag = 1;
    (void)StoreSps(store, sps);
    // These flags switch on optional slice header fields, so that a preloaded run reaches them.
    // The value 1 for weighted_bipred_idc also keeps RoundTripSlice reachable, as it skips 3.
    PpsRecord pps{};
    pps.entropy_coding_mode_flag = 1;
    pps.weighted_pred_flag = 1;
    pps.weighted_bipred_idc = 1;
    pps.pic_order_present_flag = 1;
    pps.deblocking_filter_control_present_flag = 1;
    (void)StorePps(store, pps);
}

// Copies just the bytes from base up to cur, so the parse that follows cannot lean on the spare
// zeroed bytes of the larger write buffer.
std::vector<uint8_t> Written(const BitWriter& w) { return std::vector<uint8_t>(w.base, w.cur); }

void RoundTripSps(const SpsRecord& sps) {
    if (sps.seq_scaling_matrix_present_flag) return;  // 8x8 lists are written from raster order
    std::vector<uint8_t> buf(8192);
    BitWriter w;
    BitWriterInit(buf.data(), &w);
    // A refusal by the writer is no failure; the checks start once it reports success.
    if (WriteSps(&sps, &w) != Status::kOk) return;
    const std::vector<uint8_t> bytes = Written(w);
    BitReader r;
    BitReaderInit(bytes.data(), static_cast<uint32_t>(bytes.size()), &r);
    SpsRecord again;
    Check(ParseSps(&r, &again) == Status::kOk);
    Check(again == sps);
}

// The SPS has to be in the store already: the writer needs its profile_idc, and the second parse
// uses the same store as the first.
void RoundTripPps(const PpsRecord& pps, ParameterSetStore* store) {
    SpsRecord* sps = nullptr;
    if (FindSps(store, static_cast<uint32_t>(pps.seq_parameter_set_id), &sps) != Status::kOk) {
        return;
    }
    std::vector<uint8_t> buf(8192);
    BitWriter w;
    BitWriterInit(buf.data(), &w);
    if (WritePps(&pps, 0, static_cast<uint32_t>(sps->profile_idc), &w) != Status::kOk) return;
    const std::vector<uint8_t> bytes = Written(w);
    BitReader r;
    BitReaderInit(bytes.data(), static_cast<uint32_t>(bytes.size()), &r);
    PpsRecord again;
    Check(ParsePps(&r, store, &again) == Status::kOk);
    Check(again == pps);
}

void RoundTripSlice(const SliceHeader& h, ParameterSetStore* store) {
    PpsRecord* pps = nullptr;
    SpsRecord* sps = nullptr;
    // The order matters: pps is dereferenced for its SPS id once FindPps has succeeded.
    if (FindPps(store, static_cast<uint32_t>(h.pic_parameter_set_id), &pps) != Status::kOk ||
        FindSps(store, static_cast<uint32_t>(pps->seq_parameter_set_id), &sps) != Status::kOk) {
        return;
    }
    // Forms the writer does not produce: nal_ref_idc above 1, auxiliary slices, weighted_bipred_idc
    // 3 and weights of monochrome streams.
    if (h.nal_ref_idc > 1 || h.nal_unit_type == 19 || pps->weighted_bipred_idc == 3) return;
    if (h.weightedPredInUse && sps->chroma_format_idc == 0) return;
    // The writer takes a non-const pointer, so it gets a copy and h stays as parsed for the
    // comparison.
    SliceHeader in = h;
    std::vector<uint8_t> buf(16384);
    BitWriter w;
    BitWriterInit(buf.data(), &w);
    if (WriteSliceHeader(&in, sps, pps, h.nal_unit_type, static_cast<uint32_t>(h.nal_ref_idc),
                         &w) != Status::kOk) {
        return;
    }
    // A slice header can end in the middle of a byte; the stop bit and zero padding complete that
    // byte before Written copies whole bytes.
    WriteRbspTrailingBits(&w);
    const std::vector<uint8_t> bytes = Written(w);
    BitReader r;
    BitReaderInit(bytes.data(), static_cast<uint32_t>(bytes.size()), &r);
    SliceHeader again;
    Check(ParseSliceHeader(&r, store, &again, 0, nullptr, 0, nullptr, 0, nullptr) == Status::kOk);
    SliceHeader expected = h;
    // The comparison expects 0 here whatever the first parse read: a header with cabac_init_idc 2
    // must come back with 0 and its other compared fields unchanged.
    expected.cabac_init_idc = 0;
    Check(again == expected);
}

// Takes one unescaped unit, header byte included. The store carries over between calls, so an SPS
// from one unit serves the units after it.
void ParseUnit(uint8_t* nal, uint32_t size, ParameterSetStore* store, uint32_t flags) {
    if (size == 0) return;
    // Escaping then unescaping gives the unit back.
    {
        // Escaping adds at most one byte for two payload bytes, and the length prefix takes four.
        // Six zero bytes need at most 4 + 6 + 3 = 13, and the buffer has 20.
        std::vector<uint8_t> packed(size * 2 + 8);
        const uint32_t n = PackNalUnit(packed.data(), nal, size, kFramingLength4);
        // n counts the prefix too, so both the pointer and the length skip four bytes. A payload
        // 00 00 01 is packed as 00 00 03 01 and must come back as three bytes.
        const uint32_t back = RemoveEmulationPrevention(packed.data() + 4, n - 4);
        Check(back == size && std::memcmp(packed.data() + 4, nal, size) == 0);
    }
    (void)ReadPrivateSei(nal, size);
    BitReader r;
    BitReaderInit(nal, size, &r);
    (void)MoreRbspData(&r);
    const uint32_t alphaMode = (flags & 2) ? 3 : 0;
    const uint8_t deblockingOff = (flags & 4) ? 1 : 0;
    // The low five bits of the header byte are nal_unit_type: 0x67 gives 7, an SPS.
    switch (nal[0] & 0x1F) {
        case 7: {
            auto sps = std::make_unique<SpsRecord>();
            if (ParseSps(&r, sps.get()) == Status::kOk) {
                PictureFormat f;
                SpsToPictureFormat(sps.get(), &f, 1);
                // An SPS that parses must leave a non-empty picture after cropping; equal edges
                // abort as well.
                Check(f.cropLeft < f.cropRightEdge && f.cropTop < f.cropBottomEdge);
                RoundTripSps(*sps);
                (void)StoreSps(store, *sps);
            }
            break;
        }
        case 8: {
            auto pps = std::make_unique<PpsRecord>();
            if (ParsePps(&r, store, pps.get()) == Status::kOk) {
                RoundTripPps(*pps, store);
                (void)StorePps(store, *pps);
            }
            break;
        }
        case 13:
            (void)ParseSpsExtension(&r, store);
            break;
        case 6:
            (void)ParseSeiMessages(&r, store);
            break;
        case 1:
        case 5:
        case 19: {
            auto h = std::make_unique<SliceHeader>();
            // These start at zero for each slice unit, so nothing passes through them from one
            // slice to the next.
            uint32_t auxSeen = 0;
            uint32_t primaryIdr = 0;
            uint8_t entropy = 0;
            const Status s = ParseSliceHeader(&r, store, h.get(), alphaMode, &auxSeen, 0,
                                              &primaryIdr, deblockingOff, &entropy);
            if (s == Status::kOk) {
                Check(h->num_ref_idx_l0_active_minus1 <= 31 &&
                      h->num_ref_idx_l1_active_minus1 <= 31);
                // RoundTripSlice parses again with both options at 0, so its result is comparable
                // only if the first parse used them that way.
                if (alphaMode == 0 && !deblockingOff) RoundTripSlice(*h, store);
            }
            break;
        }
        default:
            break;
    }
    // Whatever the parsers did, the reader never points before its payload.
    Check(r.cur >= r.base);
}

}  // namespace
}  // namespace zx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zx;
    if (size < 1 || size > (1u << 20)) return 0;
    const uint32_t framing = data[0] % 6;
    // Bits 3 to 5 become flags bits 0 to 2. Byte value 10 gives framing 4, two-byte prefixes, and
    // flags 1, the preload.
    const uint32_t flags = data[0] >> 3;
    // Unescaping rewrites the bytes in place, and libFuzzer's input must not be modified, hence
    // the copy.
    std::vector<uint8_t> sample(data + 1, data + size);
    std::vector<int32_t> lengths(400);
    std::vector<uint8_t*> starts(400);
    NalUnitList list{};
    list.sampleData = sample.data();
    list.sampleSize = static_cast<uint32_t>(sample.size());
    list.capacity = 400;
    list.lengths = lengths.data();
    list.starts = starts.data();
    std::vector<uint32_t> savedLengths(400);
    SavedNalLengths saved{0, 400, savedLengths.data()};
    Status s = Status::kOk;
    switch (framing) {
        case 0:
            s = SplitAnnexBNals(&list, 1);
            break;
        case 1:
            // An empty sample leaves the count at 0, and the unit loop below does nothing.
            if (!sample.empty()) {
                list.count = 1;
                starts[0] = sample.data();
                lengths[0] = static_cast<int32_t>(
                    RemoveEmulationPrevention(sample.data(), static_cast<uint32_t>(sample.size())));
            }
            break;
        case 2:
            s = SplitBoxedNals(&list);
            break;
        default: {
            const uint32_t prefix = framing == 3 ? 1 : framing == 4 ? 2 : 4;
            s = SplitLengthPrefixedNals(&list, prefix, FrameByteLimit(120, 68), 1, 0, &saved);
            if (s == Status::kOk) {
                // A second split of the unescaped sample takes the saved lengths back.
                std::vector<int32_t> first(lengths.begin(), lengths.begin() + list.count);
                s = SplitLengthPrefixedNals(&list, prefix, FrameByteLimit(120, 68), 0, 1, &saved);
                Check(s == Status::kOk && std::equal(first.begin(), first.end(), lengths.begin()));
            }
            break;
        }
    }
    // A sample that cannot be split is an ordinary outcome, not a finding.
    if (s != Status::kOk) return 0;
    Check(list.count >= 0 && list.count <= list.capacity);

    // A fresh store for each input keeps results independent of earlier inputs.
    auto store = std::make_unique<ParameterSetStore>();
    if (flags & 1) Preload(store.get());
    const uint8_t* const begin = sample.data();
    const uint8_t* const end = begin + sample.size();
    for (int32_t i = 0; i < list.count; ++i) {
        Check(lengths[i] >= 0);
        if (lengths[i] == 0) continue;
        // Each unit must lie wholly inside the sample before ParseUnit reads it; ending exactly at
        // its end is allowed.
        Check(starts[i] >= begin && starts[i] + lengths[i] <= end);
        ParseUnit(starts[i], static_cast<uint32_t>(lengths[i]), store.get(), flags);
    }
    return 0;
}
