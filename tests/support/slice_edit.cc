/*
 * Changes H.264 units at the syntax level for tests: a unit is unescaped, its leading fields are
 * parsed and written again with other values, and NalToAnnexB escapes the result behind a start
 * code. Slice data is not decoded but copied bit by bit behind the new header. Whole-stream edits
 * walk the units in stream order, because parsing a slice header needs the parameter sets that
 * came before it. WithDeblockingIdc therefore keeps two stores, one describing the units as read
 * and one describing them as written. Parsing or writing failures show as an empty result.
 */
#include "tests/support/slice_edit.h"

#include <algorithm>
#include <memory>
#include <string>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"
#include "bitstream/header_writer.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/ps_writer.h"
#include "bitstream/slice_header.h"
#include "tests/support/mutation_rng.h"
#include "tests/support/sample_framing.h"

namespace zx::test {

std::vector<uint8_t> RewriteSliceStart(const std::vector<uint8_t>& escapedNal, int64_t firstMb,
                                       int64_t sliceType, int64_t ppsId) {
    std::vector<uint8_t> nal = escapedNal;
    // The escape bytes are removed in place and the returned length is the shorter one, so the bit
    // positions below count payload bits alone.
    nal.resize(RemoveEmulationPrevention(nal.data(), static_cast<uint32_t>(nal.size())));
    BitReader r;
    BitReaderInit(nal.data(), static_cast<uint32_t>(nal.size()), &r);
    BitCursor c = OpenCursor(r);
    const uint32_t header = ReadBits(c, 8);
    // These three ue(v) fields open each slice header right after the one-byte NAL header, so they
    // can be reached without any parameter set.
    const uint32_t oldFirst = ReadUe(c);
    const uint32_t oldType = ReadUe(c);
    const uint32_t oldPps = ReadUe(c);
    // The new codes can be longer than the old ones: value 0 takes 1 bit and value 100 takes 13,
    // hence the room beyond the old size.
    std::vector<uint8_t> out(nal.size() + 16, 0);
    BitWriter w;
    BitWriterInit(out.data(), &w);
    PutBits(w, 8, header);
    PutUe(w, firstMb < 0 ? oldFirst : static_cast<uint32_t>(firstMb));
    PutUe(w, sliceType < 0 ? oldType : static_cast<uint32_t>(sliceType));
    PutUe(w, ppsId < 0 ? oldPps : static_cast<uint32_t>(ppsId));
    // The rest of the unit bit by bit.
    const uint64_t total = uint64_t{nal.size()} * 8;
    // The cursor holds the read position, and saving it into r lets the absolute bit index be
    // computed. With r.cur 2 bytes past r.base and bitOffset 3 the copy starts at bit 19, which is
    // nal[2] shifted right by 4.
    SaveCursor(c, &r);
    for (uint64_t bit = uint64_t(r.cur - r.base) * 8 + r.bitOffset; bit < total; ++bit) {
        PutBits(w, 1, (nal[bit / 8] >> (7 - bit % 8)) & 1);
    }
    // The writer may still hold bits, so it has to be flushed before its position is used as the
    // size.
    FlushPending(w);
    // A partly filled last byte counts as a whole one. Moving the payload by a few bits can push
    // the zeros after the stop bit into a byte of their own; the loop drops it, since a NAL unit
    // may not end in a zero byte.
    auto size = static_cast<uint32_t>(w.cur - w.base) + (w.bitOffset ? 1 : 0);
    while (size > 1 && out[size - 1] == 0) --size;
    // Escaping adds at most one byte for every two, so twice the size plus the start code is
    // ample.
    std::vector<uint8_t> annexB(4 + size * 2 + 8);
    annexB.resize(NalToAnnexB(out.data(), size, annexB.data()));
    return annexB;
}

namespace {

// The unescaped slice unit with its deblocking fields replaced, unescaped; empty on failure.
// The header is parsed with the stream's parameter sets (`parse`) and written with `write`,
// whose picture parameter sets carry the deblocking control.
std::vector<uint8_t> SliceWithIdc(const uint8_t* nal, uint32_t size, ParameterSetStore* parse,
                                  const ParameterSetStore& write, int32_t idc) {
    BitReader r;
    BitReaderInit(nal, size, &r);
    SliceHeader h;
    if (ParseSliceHeader(&r, parse, &h, 0, nullptr, 0, nullptr, 0, nullptr) != Status::kOk)
        return {};
    // The sets come from the rewritten stream, where deblocking control is present; with the sets
    // as parsed, a PPS lacking it would leave no place for the idc in the header. The caller must
    // have stored both in write before the slice is reached.
    const PpsRecord& pps = write.pps[h.pic_parameter_set_id];
    const SpsRecord& sps = write.sps[pps.seq_parameter_set_id];
    // The parse stopped right behind the old header, so this is the first bit that has to be
    // copied.
    uint64_t bit = uint64_t(r.cur - r.base) * 8 + r.bitOffset;
    h.disable_deblocking_filter_idc = idc;
    // With idc 1 the filter is off and the header syntax carries no offsets, so the record is made
    // to agree.
    if (idc == 1) h.slice_alpha_c0_offset_div2 = h.slice_beta_offset_div2 = 0;
    std::vector<uint8_t> out(size + 64, 0);
    BitWriter w;
    BitWriterInit(out.data(), &w);
    if (WriteSliceHeader(&h, &sps, &pps, h.nal_unit_type, h.nal_ref_idc != 0, &w) != Status::kOk)
        return {};
    // CABAC data starts on a byte boundary, and the new header may end at another bit than the old
    // one, so the padding is made anew. CAVLC data follows the header directly and needs no such
    // step.
    if (pps.entropy_coding_mode_flag) {
        // cabac_alignment_one_bit up to the data's byte, on both sides.
        while (!WriterAligned(w)) PutBits(w, 1, 1);
        // Skips the old padding: position 43 becomes 48, while 48 stays 48.
        bit = (bit + 7) / 8 * 8;
    }
    for (const uint64_t total = uint64_t{size} * 8; bit < total; ++bit)
        PutBits(w, 1, (nal[bit / 8] >> (7 - bit % 8)) & 1);
    FlushPending(w);
    out.resize(static_cast<size_t>(w.cur - w.base) + (w.bitOffset ? 1 : 0));
    while (out.size() > 1 && out.back() == 0) out.pop_back();
    // The writer is passed just whether nal_ref_idc is nonzero, so the header byte is taken from
    // the source to keep the exact value.
    out[0] = nal[0];  // nal_ref_idc as it was
    return out;
}

// The unescaped PPS unit with deblocking_filter_control_present_flag 1; empty on failure.
std::vector<uint8_t> PpsWithDeblockingControl(const PpsRecord& parsed, const uint8_t* nal,
                                              const ParameterSetStore& store) {
    PpsRecord pps = parsed;
    pps.deblocking_filter_control_present_flag = 1;
    std::vector<uint8_t> out(1024, 0);
    BitWriter w;
    BitWriterInit(out.data(), &w);
    // The profile comes from the SPS this PPS names, which must already be in store.
    const auto profile = static_cast<uint32_t>(store.sps[pps.seq_parameter_set_id].profile_idc);
    if (WritePps(&pps, 0, profile, &w) != Status::kOk) return {};
    FlushPending(w);
    out.resize(static_cast<size_t>(w.cur - w.base) + (w.bitOffset ? 1 : 0));
    // Takes bits 5 and 6, the nal_ref_idc, from the source and the rest from the writer: 0x68
    // written for a source byte 0x28 gives 0x08 | 0x20 = 0x28.
    out[0] = static_cast<uint8_t>((out[0] & 0x9F) | (nal[0] & 0x60));
    return out;
}

}  // namespace

// The list points into the two vectors of *out and into *data, so *data must not be resized while
// the units are used, and a copied StreamNals would still point at the arrays of the first one.
// Each unit needs a start code of at least 3 bytes, so size / 3 + 1 entries suffice: 10 bytes get
// 4.
bool SplitStreamNals(std::vector<uint8_t>* data, StreamNals* out) {
    // Room for every unit of the stream in one list.
    out->lengths.assign(data->size() / 3 + 1, 0);
    out->starts.assign(out->lengths.size(), nullptr);
    NalUnitList& list = out->list;
    list = NalUnitList{};
    list.sampleData = data->data();
    list.sampleSize = static_cast<uint32_t>(data->size());
    list.capacity = static_cast<int32_t>(out->lengths.size());
    list.lengths = out->lengths.data();
    list.starts = out->starts.data();
    // The 1 asks for unescaped units; EditSlices passes 0 because its edits take escaped ones.
    return SplitAnnexBNals(&list, 1) == Status::kOk;
}

std::vector<uint8_t> WithDeblockingIdc(const std::vector<uint8_t>& stream, int32_t idc) {
    // Splitting removes escape bytes in place, so it works on a copy and leaves the caller's
    // stream alone.
    std::vector<uint8_t> data = stream;
    StreamNals nals;
    if (!SplitStreamNals(&data, &nals)) return {};
    const NalUnitList& list = nals.list;
    // The parameter sets as the stream has them, and as the rewritten stream has them.
    auto parse = std::make_unique<ParameterSetStore>();
    auto write = std::make_unique<ParameterSetStore>();
    std::vector<Bytes> parts;
    // Order matters here: a set sent again under the same id takes effect for the units after it
    // and not for those before.
    for (int32_t i = 0; i < list.count; ++i) {
        const uint8_t* nal = list.starts[i];
        const auto size = static_cast<uint32_t>(list.lengths[i]);
        const int type = nal[0] & 0x1F;
        // Units that no branch below replaces, such as SEI or a PPS that already has the control
        // flag, go out with this payload.
        std::vector<uint8_t> unit(nal, nal + size);
        BitReader r;
        BitReaderInit(nal, size, &r);
        if (type == 7) {
            SpsRecord sps;
            if (ParseSps(&r, &sps) != Status::kOk || StoreSps(parse.get(), sps) != Status::kOk ||
                StoreSps(write.get(), sps) != Status::kOk)
                return {};
        } else if (type == 8) {
            PpsRecord pps;
            if (ParsePps(&r, parse.get(), &pps) != Status::kOk ||
                StorePps(parse.get(), pps) != Status::kOk)
                return {};
            // parse has received the record with the flag still 0, because the old slice headers
            // were coded without the field. write receives it with the flag set, matching the new
            // unit, so that SliceWithIdc writes the idc.
            if (!pps.deblocking_filter_control_present_flag) {
                unit = PpsWithDeblockingControl(pps, nal, *write);
                pps.deblocking_filter_control_present_flag = 1;
            }
            if (unit.empty() || StorePps(write.get(), pps) != Status::kOk) return {};
        } else if (type == 1 || type == 5) {
            unit = SliceWithIdc(nal, size, parse.get(), *write, idc);
            if (unit.empty()) return {};
        }
        std::vector<uint8_t> annexB(4 + unit.size() * 2 + 8);
        annexB.resize(NalToAnnexB(unit.data(), static_cast<uint32_t>(unit.size()), annexB.data()));
        parts.push_back(std::move(annexB));
    }
    return Concatenated(parts);
}

std::vector<uint8_t> EditSps(const std::vector<uint8_t>& escapedNal,
                             const std::function<void(SpsRecord&)>& edit) {
    if (escapedNal.size() < 2 || (escapedNal[0] & 31) != 7) return {};
    std::vector<uint8_t> nal = escapedNal;
    nal.resize(RemoveEmulationPrevention(nal.data(), static_cast<uint32_t>(nal.size())));
    BitReader r;
    BitReaderInit(nal.data(), static_cast<uint32_t>(nal.size()), &r);
    SpsRecord sps{};
    if (ParseSps(&r, &sps) != Status::kOk) return {};
    // edit runs once even when the set is written twice below. It does not run when the parse
    // fails, so whatever it captures then keeps its old value.
    edit(sps);
    std::vector<uint8_t> out(nal.size() + 4096, 0);
    BitWriter w;
    BitWriterInit(out.data(), &w);
    if (WriteSps(&sps, &w) != Status::kOk) {
        // The writer leaves out the VUI parts the encoder never writes: without them.
        sps.vui.overscan_info_present_flag = 0;
        sps.vui.vcl_hrd_parameters_present_flag = 0;
        sps.vui.bitstream_restriction_flag = 0;
        // The failed attempt may have left bits in the buffer, so the second one starts from zeros
        // and a fresh writer.
        std::fill(out.begin(), out.end(), 0);
        BitWriterInit(out.data(), &w);
        if (WriteSps(&sps, &w) != Status::kOk) return {};
    }
    const auto size = static_cast<uint32_t>(w.cur - w.base);
    out[0] = static_cast<uint8_t>((out[0] & 0x9F) | (nal[0] & 0x60));
    std::vector<uint8_t> escaped(4 + size * 2 + 8);
    escaped.resize(NalToAnnexB(out.data(), size, escaped.data()));
    escaped.erase(escaped.begin(), escaped.begin() + 4);  // the start code
    return escaped;
}

// The result depends on the record, which and value alone, so a change can be repeated from those
// numbers. Nothing checks that the changed record is still consistent.
std::string ChangeSpsField(SpsRecord& s, uint32_t which, uint64_t value) {
    MutationRng rng{value};
    std::string what;
    // The modulo wraps which: 13 selects case 0 again, and 12 reaches the default.
    switch (which % kSpsFieldChanges) {
        case 0:
            s.pic_width_in_mbs_minus1 = rng.OneIn(8) ? static_cast<int32_t>(rng.Below(600))
                                                     : rng.Nudge(s.pic_width_in_mbs_minus1, 0, 600);
            what = "width " + std::to_string(s.pic_width_in_mbs_minus1 + 1);
            break;
        case 1:
            s.pic_height_in_map_units_minus1 =
                rng.OneIn(8) ? static_cast<int32_t>(rng.Below(600))
                             : rng.Nudge(s.pic_height_in_map_units_minus1, 0, 600);
            what = "height " + std::to_string(s.pic_height_in_map_units_minus1 + 1);
            break;
        case 2:
            // The height field is left alone, yet its meaning changes: without frame_mbs_only_flag
            // a map unit spans two macroblock rows, so 17 units stand for 34 rows instead of 17.
            s.frame_mbs_only_flag = !s.frame_mbs_only_flag;
            s.mb_adaptive_frame_field_flag = static_cast<int32_t>(rng.Below(2));
            what = "frame_mbs_only " + std::to_string(s.frame_mbs_only_flag);
            break;
        case 3:
            // Macroblock pairs exist only where frame_mbs_only_flag is 0, so a frame-only stream
            // has that cleared first.
            if (s.frame_mbs_only_flag) {
                s.frame_mbs_only_flag = 0;
                s.mb_adaptive_frame_field_flag = 1;
            } else {
                s.mb_adaptive_frame_field_flag = !s.mb_adaptive_frame_field_flag;
            }
            what = "mb_adaptive_frame_field " + std::to_string(s.mb_adaptive_frame_field_flag);
            break;
        case 4:
            s.num_ref_frames = static_cast<int32_t>(rng.Below(17));
            what = "num_ref_frames " + std::to_string(s.num_ref_frames);
            break;
        case 5:
            s.log2_max_frame_num_minus4 = static_cast<int32_t>(rng.Below(13));
            what = "log2_max_frame_num " + std::to_string(s.log2_max_frame_num_minus4 + 4);
            break;
        case 6:
            s.pic_order_cnt_type = static_cast<int32_t>(rng.Below(3));
            // The fields of all order-count types are set whatever type was drawn; the type
            // decides which of them are coded. The offsets run from -4 to 4.
            s.log2_max_pic_order_cnt_lsb_minus4 = static_cast<int32_t>(rng.Below(13));
            s.delta_pic_order_always_zero_flag = static_cast<int32_t>(rng.Below(2));
            s.num_ref_frames_in_pic_order_cnt_cycle = static_cast<int32_t>(rng.Below(4));
            for (int32_t& o : s.offset_for_ref_frame) o = static_cast<int32_t>(rng.Below(9)) - 4;
            what = "pic_order_cnt_type " + std::to_string(s.pic_order_cnt_type);
            break;
        case 7:
            s.direct_8x8_inference_flag = !s.direct_8x8_inference_flag;
            what = "direct_8x8_inference " + std::to_string(s.direct_8x8_inference_flag);
            break;
        case 8: {
            s.frame_cropping_flag = 1;
            // A width of 20 macroblocks gives w = 162, so an offset can reach 161, one more than
            // the 160 two-sample units of a 4:2:0 picture. Left and right together can cover more
            // than the whole width.
            const auto w = static_cast<uint32_t>(s.pic_width_in_mbs_minus1 + 1) * 8 + 2;
            const auto h = static_cast<uint32_t>(s.pic_height_in_map_units_minus1 + 1) * 8 + 2;
            s.frame_crop_left_offset = static_cast<int32_t>(rng.Below(w));
            s.frame_crop_right_offset = static_cast<int32_t>(rng.Below(w));
            s.frame_crop_top_offset = static_cast<int32_t>(rng.Below(h));
            s.frame_crop_bottom_offset = static_cast<int32_t>(rng.Below(h));
            what = "cropping";
            break;
        }
        case 9: {
            static constexpr int32_t kProfiles[] = {66, 77, 88, 100};
            s.profile_idc = kProfiles[rng.Below(4)];
            what = "profile_idc " + std::to_string(s.profile_idc);
            break;
        }
        case 10:
            // The PPSs are not changed along with it, so they may now name an id that no SPS has.
            s.seq_parameter_set_id = static_cast<int32_t>(rng.Below(32));
            what = "seq_parameter_set_id " + std::to_string(s.seq_parameter_set_id);
            break;
        case 11:
            s.gaps_in_frame_num_value_allowed_flag = !s.gaps_in_frame_num_value_allowed_flag;
            what = "gaps_in_frame_num_allowed " +
                   std::to_string(s.gaps_in_frame_num_value_allowed_flag);
            break;
        default:
            s.level_idc = static_cast<int32_t>(rng.Below(64));
            s.vui_parameters_present_flag = 0;
            what = "level " + std::to_string(s.level_idc) + ", no VUI";
            break;
    }
    return what;
}

std::vector<uint8_t> AnnexB(const std::vector<uint8_t>& escapedNal) {
    return BuildSample({escapedNal}, kFramingAnnexB);
}

std::vector<uint8_t> EditSlices(const AccessUnitStream& s, size_t u, const SliceEdit& edit,
                                int* slices) {
    std::vector<uint8_t> copy = s.Unit(u);
    NalUnitList l{};
    NalUnitListInit(&l);
    *slices = 0;
    // From here on the list owns storage, so each later path has to reach NalUnitListFree.
    if (NalUnitListReserve(&l, 64) != Status::kOk) return {};
    l.sampleData = copy.data();
    l.sampleSize = static_cast<uint32_t>(copy.size());
    // Each unit as it goes out (start code included), joined once all are made.
    std::vector<Bytes> parts;
    // A failed split leaves parts empty, so the result is empty and *slices stays 0.
    if (SplitAnnexBNals(&l, 0) == Status::kOk) {
        for (int32_t i = 0; i < l.count; ++i) {
            const std::vector<uint8_t> unit(l.starts[i], l.starts[i] + l.lengths[i]);
            const int type = unit[0] & 31;
            // Both branches yield Annex B bytes. The counter advances for dropped slices too, so
            // the numbers passed to edit follow the source and not the output.
            parts.push_back(type == 1 || type == 5 ? edit((*slices)++, unit) : AnnexB(unit));
        }
    }
    NalUnitListFree(&l);
    return Concatenated(parts);
}

}  // namespace zx::test
