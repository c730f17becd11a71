// Field-stream generator: one walker over sequence, picture, slice and macroblock syntax. The
// reference model tracks the reference frames of the sliding window (H.264 clause 8.2.5.3), so
// that every active reference index names a picture that is present.
#include "tests/support/field_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>

#include "base/coeff_layout.h"
#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/partition_setup.h"
#include "bitstream/bit_writer.h"
#include "bitstream/cabac_encoder.h"
#include "bitstream/cabac_writer.h"
#include "bitstream/header_writer.h"
#include "bitstream/mb_writer.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/ps_writer.h"
#include "bitstream/slice_header.h"
#include "decoder/decoder_lib.h"
#include "decoder/mpt.h"
#include "decoder/output.h"

namespace zx::test {
namespace {

// Source of all random choices in a stream. One seed reproduces a stream exactly, but only while
// the number and order of draws stay the same: adding or moving a draw changes everything written
// after it.
class Rng {
public:
    explicit Rng(uint32_t seed) : g_(seed) {}
    // Below(0) returns 0 without drawing a number.
    uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(g_() % n) : 0; }
    // Both ends are included, and hi must not be below lo.
    int Range(int lo, int hi) {
        return lo + static_cast<int>(Below(static_cast<uint32_t>(hi - lo + 1)));
    }
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    int Signed(int magnitude) { return Chance(50) ? -magnitude : magnitude; }

private:
    std::mt19937 g_;
};

// Reference frames in decoding order, oldest first; fields: bit 0 top, bit 1 bottom.
struct RefFrame {
    int frameNum;
    uint8_t fields;
    bool longTerm;
};

// Mirrors the decoder's marking of reference pictures from the writer's side. Run updates it after
// each reference picture, and its counts bound the reference indices that slices may use.
struct RefModel {
    std::vector<RefFrame> frames;
    int maxFrames = 1;

    int FieldCount() const {
        int n = 0;
        // A whole frame (3) counts as 1 + 1 = 2 fields, a lone bottom field (2) as 0 + 1.
        for (const RefFrame& f : frames) n += (f.fields & 1) + (f.fields >> 1);
        return n;
    }
    int FrameCount() const {
        int n = 0;
        // Frame pictures can reference complete frames only, so an entry with a single field does
        // not count.
        for (const RefFrame& f : frames) n += f.fields == 3;
        return n;
    }
    bool Full() const { return static_cast<int>(frames.size()) >= maxFrames; }
    // A first field or a frame: the sliding window makes room first by the oldest short-term
    // frame.
    void AddFirst(int frameNum, uint8_t fields, bool longTerm) {
        if (Full()) {
            // Entries are in decoding order, so the first short-term one is the oldest; long-term
            // frames are passed over, as the sliding window does not touch them.
            const auto oldest = std::find_if(frames.begin(), frames.end(),
                                             [](const RefFrame& f) { return !f.longTerm; });
            if (oldest != frames.end()) frames.erase(oldest);
        }
        frames.push_back({frameNum, fields, longTerm});
    }
    // The second field belongs to the newest entry, so AddFirst must have run for the same pair
    // before.
    void AddSecond(uint8_t field) { frames.back().fields |= field; }
};

// One picture (field or frame) being written.
struct PictureSyntax {
    int sliceType;  // 0 P, 1 B, 2 I
    bool field;
    bool bottom;
    bool idr;
    bool reference;
    bool longTerm;        // marked long-term (LongTermFrameIdx 0)
    bool unmarkLongTerm;  // frees LongTermFrameIdx 0 after it is decoded
    char unmarkField;     // 't' or 'b': frees that field of the long-term frame, else 0
    bool secondField;
    int frameNum;
    int poc;        // of the picture (top field of a frame)
    int refCount;   // references present for list 0 (and list 1)
    int refCountP;  // P pictures: the part of them that may be referenced
    int widthMbs;
    int heightMbs;  // of the picture
};

// Everything the macroblock writer reads and writes for one picture.
struct MbState {
    SliceMbContext ctx{};
    MbInfo info{};
    alignas(16) MbPredState pred{};
    alignas(16) MbCoeffLevels levels{};
    // One record and one set of partitions per macroblock, indexed by raster address. They are
    // sized for a frame in Run; field pictures use only the first half.
    std::vector<MacroblockContextRecord> records;
    std::vector<std::array<PartitionRecord, 16>> motion;
};

// first and end count macroblocks in decoding order, end exclusive. In MBAFF frames that is pair
// order, not the raster address.
struct SliceParams {
    int sliceType;
    int first;
    int end;
    int sliceQp;
    uint8_t numRef[2];  // num_ref_idx_active_minus1
    bool frame;
    bool mbaff;  // an MBAFF frame: macroblocks in pair order
};

// True for macroblocks with four 8x8 sub-macroblocks, whose types and motion are chosen per
// quarter. The P test is >= so that it also takes in the P_8x8ref0 type.
bool IsSplit(const MbInfo& info) {
    return (info.mbClass == kMbP && info.mbType >= kMbTypeP8x8) ||
           (info.mbClass == kMbB && info.mbType == kMbTypeB8x8);
}

bool UsesList(uint32_t code, int list) {
    // Adding the list number to kPredL0 relies on the list 1 code following the list 0 code
    // directly.
    return code == kPredBi || code == static_cast<uint32_t>(kPredL0 + list);
}

// Builds one stream per object: Run writes the parameter sets, then each planned picture through
// WritePicture, WriteSlice and WriteSliceData, which chooses a macroblock and writes it at once.
// Errors set failed_ or come back as false, and Run then returns a stream with no bytes.
class Generator {
public:
    // The configuration is held by reference, so it has to outlive the generator.
    explicit Generator(const FieldStreamConfig& c) : cfg_(c), rng_(c.seed) {
        mb_ = std::make_unique<MbState>();
        refs_.maxFrames = std::max(c.numRefFrames, 1);
    }

    FieldStream Run();

private:
    void MakeParameterSets();
    bool WritePicture(const PictureSyntax& pic);
    bool WriteSlice(const PictureSyntax& pic, int first, int end);
    bool WriteSliceData(const SliceParams& sp, BitWriter* w);
    void ChooseMacroblock(const SliceParams& sp, bool* skip, bool* pcm);
    void ChooseIntra();
    void ChooseInter(const SliceParams& sp);
    void ChooseResidual();
    void FillPartitions(const SliceParams& sp);
    void BeginMacroblock(const SliceParams& sp, int addr);
    void MarkSkipped(int sliceType);
    int16_t Mvd() {
        // Mostly short vector differences, with about one in eight up to 64 quarter samples, that
        // is 16 whole samples.
        const int m = rng_.Chance(12) ? rng_.Range(0, 64) : rng_.Range(0, 12);
        return static_cast<int16_t>(rng_.Signed(m));
    }
    void AppendNal(const uint8_t* nal, uint32_t length);

    const FieldStreamConfig& cfg_;
    Rng rng_;
    SpsRecord sps_{};
    PpsRecord pps_{};
    RefModel refs_;
    std::unique_ptr<MbState> mb_;
    FieldStream out_;
    // QP of the latest coded macroblock, the base for the next mb_qp_delta; WriteSliceData resets
    // it for each slice.
    int qp_ = 26;
    // Macroblocks still to be skipped in the current burst; it does not carry over into the next
    // slice.
    int skipBurst_ = 0;
    int pictureActive0_ = 0;  // list 0 length shared by the slices of a picture, 0 unset
    bool failed_ = false;
};

void Generator::MakeParameterSets() {
    SpsRecord& s = sps_;
    s.profile_idc = cfg_.high ? 100 : 77;
    s.level_idc = 30;
    s.chroma_format_idc = 1;
    // Gives MaxFrameNum 2^(4 + 4) = 256. Run wraps frame numbers at 256 and WriteSlice forms
    // picture number differences modulo 256, so the three must change together. The order count
    // LSB below has the same length and goes with the % 256 in WriteSlice.
    s.log2_max_frame_num_minus4 = 4;
    s.pic_order_cnt_type = cfg_.pocType;
    s.log2_max_pic_order_cnt_lsb_minus4 = 4;
    if (cfg_.pocType == 1) {
        // Four order counts per reference frame, the bottom field one after the top; a
        // non-reference picture takes the two between its reference neighbours.
        s.delta_pic_order_always_zero_flag = 1;
        s.offset_for_non_ref_pic = 2;
        s.offset_for_top_to_bottom_field = 1;
        s.num_ref_frames_in_pic_order_cnt_cycle = 1;
        s.offset_for_ref_frame[0] = 4;
    }
    s.num_ref_frames = cfg_.numRefFrames;
    s.pic_width_in_mbs_minus1 = cfg_.widthMbs - 1;
    // With frame_mbs_only_flag 0 a map unit covers two macroblock rows, so the frame height must
    // be an even number of macroblocks: 6 rows give 3 units, coded as 2.
    s.pic_height_in_map_units_minus1 = cfg_.frameHeightMbs / 2 - 1;
    s.frame_mbs_only_flag = 0;
    s.mb_adaptive_frame_field_flag = cfg_.mbaff;
    // MBAFF streams are written with CAVLC only; the combination with CABAC is refused, and Run
    // returns no bytes.
    if (cfg_.mbaff && cfg_.cabac) failed_ = true;
    // The standard requires this flag whenever frame_mbs_only_flag is 0.
    s.direct_8x8_inference_flag = 1;
    s.frame_cropping_flag = cfg_.cropRight || cfg_.cropBottom;
    s.frame_crop_right_offset = cfg_.cropRight;
    s.frame_crop_bottom_offset = cfg_.cropBottom;
    PpsRecord& p = pps_;
    p.entropy_coding_mode_flag = cfg_.cabac;
    p.pic_order_present_flag = 1;
    p.weighted_pred_flag = cfg_.weightedPred;
    p.weighted_bipred_idc = cfg_.weightedBipredIdc;
    // Slices start from 26 + 2 = 28; WriteSlice subtracts the same sum to get slice_qp_delta.
    p.pic_init_qp_minus26 = 2;
    p.chroma_qp_index_offset = cfg_.chromaQpOffset;
    // The second offset is coded only along with the High profile's PPS fields. Without them a
    // decoder takes the first offset for both chroma planes, so the record says the same.
    p.second_chroma_qp_index_offset =
        static_cast<int8_t>(cfg_.high ? cfg_.secondChromaQpOffset : cfg_.chromaQpOffset);
    p.deblocking_filter_control_present_flag = 1;
    p.transform_8x8_mode_flag = cfg_.high;

    for (int k = 0; k < 2; ++k) {
        std::vector<uint8_t> buf(512, 0);
        BitWriter w;
        BitWriterInit(buf.data(), &w);
        const Status st = k == 0 ? WriteSps(&sps_, &w)
                                 : WritePps(&pps_, 0, static_cast<uint32_t>(s.profile_idc), &w);
        if (st != Status::kOk) failed_ = true;
        buf.resize(static_cast<size_t>(w.cur - w.base));
        // The unit goes into the stream escaped, while out_.sps and out_.pps keep it unescaped for
        // the call that creates the decoder.
        AppendNal(buf.data(), static_cast<uint32_t>(buf.size()));
        (k == 0 ? out_.sps : out_.pps) = buf;
    }
}

void Generator::AppendNal(const uint8_t* nal, uint32_t length) {
    // Escaping adds at most one byte for every two, so 1.5 times the length suffices, with 8 more
    // bytes for the start code: a unit of 100 bytes gets 158.
    std::vector<uint8_t> packed(8 + length + length / 2);
    const uint32_t n = NalToAnnexB(nal, length, packed.data());
    out_.bytes.insert(out_.bytes.end(), packed.begin(), packed.begin() + n);
}

// Plans the pictures in decoding order and keeps the reference model in step with them. Each
// picture is described from the references present before it, then written, and only then is its
// own marking applied, as in a decoder.
FieldStream Generator::Run() {
    MakeParameterSets();
    const int w = cfg_.widthMbs;
    const int frameH = cfg_.frameHeightMbs;
    mb_->records.resize(static_cast<size_t>(w * frameH));
    mb_->motion.resize(static_cast<size_t>(w * frameH));
    int prevRefFrameNum = 0;
    for (size_t k = 0; k < cfg_.frames.size() && !failed_; ++k) {
        const FramePlan& f = cfg_.frames[k];
        // Sample 0 starts at offset 0 and not at the current end, so that it contains the
        // parameter sets already written.
        out_.sampleStart.push_back(k == 0 ? 0 : out_.bytes.size());
        out_.display.push_back(f.display);
        out_.fieldPair.push_back(f.structure == 'f');
        // One past the last reference frame, with no step for non-reference pictures: after
        // reference frame 5, two B frames and the next P frame all get 6.
        const int frameNum = k == 0 ? 0 : (prevRefFrameNum + 1) % 256;
        const bool pair = f.structure == 'f';
        for (int i = 0; i < (pair ? 2 : 1); ++i) {
            PictureSyntax pic{};
            const char t = f.type[pair ? i : 0];
            pic.sliceType = t == 'I' ? 2 : t == 'B' ? 1 : 0;
            pic.field = pair;
            // The second field is the bottom one unless bottomFirst swaps the order.
            pic.bottom = pair && (i == 1) != f.bottomFirst;
            pic.idr = k == 0 && i == 0;
            pic.reference = f.reference;
            pic.longTerm = static_cast<int>(k) == cfg_.longTermFrame && f.reference;
            pic.unmarkLongTerm =
                static_cast<int>(k) == cfg_.unmarkLongTermFrame && f.reference && !pair;
            pic.secondField = pair && i == 1;
            pic.unmarkField = 0;
            for (const FieldStreamConfig::FieldUnmark& u : cfg_.unmarkLongTermFields) {
                if (u.frame == static_cast<int>(k) && u.field == i && pair && f.reference) {
                    pic.unmarkField = u.target;
                }
            }
            pic.frameNum = frameNum;
            // Each display step is worth 4 counts with the bottom field 2 after the top: display
            // position 3 gives 12 and 14. For frames WriteSlice sends the same 2 as
            // delta_pic_order_cnt_bottom.
            pic.poc = 4 * f.display + (pic.bottom ? 2 : 0);
            pic.widthMbs = w;
            pic.heightMbs = pair ? frameH / 2 : frameH;
            if (pic.idr) refs_.frames.clear();
            pic.refCount = pair ? refs_.FieldCount() : refs_.FrameCount();
            pic.refCountP = pic.refCount;
            // Temporal direct takes the references of a later P picture: those must still be
            // in the B pictures' lists, so the frame that this picture's marking pushes out of
            // the sliding window is not referenced.
            const bool first = !pair || i == 0;
            if (cfg_.directSpatial == 0 && first && f.reference && refs_.Full()) {
                pic.refCountP -= pair ? 2 : 1;
            }
            // A P or B picture without a reference cannot be coded, so such a plan fails as a
            // whole. The break leaves the loop over the fields, and failed_ ends the loop over the
            // frames.
            if (pic.sliceType != 2 && pic.refCountP < 1) {
                failed_ = true;
                break;
            }
            if (!WritePicture(pic)) failed_ = true;
            if (f.reference) {
                const uint8_t fields = pair ? static_cast<uint8_t>(pic.bottom ? 2 : 1) : 3;
                if (pic.unmarkField) {
                    // The frame stays a reference (counted once) while one field is left.
                    const uint8_t gone = pic.unmarkField == 'b' ? 2 : 1;
                    // Clears one field bit: 3 with the bottom field gone becomes 1, the top field
                    // alone. The entry itself goes once both bits are clear.
                    for (RefFrame& r : refs_.frames) {
                        if (r.longTerm) r.fields = static_cast<uint8_t>(r.fields & ~gone);
                    }
                    std::erase_if(refs_.frames,
                                  [](const RefFrame& r) { return r.longTerm && r.fields == 0; });
                }
                if (first) {
                    // Adaptive marking (a long-term frame after the IDR) has no sliding window:
                    // the plan must leave room for it.
                    const bool adaptive =
                        (pic.longTerm && !pic.idr) || pic.unmarkLongTerm || pic.unmarkField;
                    // Matches the operation 1 commands that WriteSlice sent for the short-term
                    // frames; the new long-term frame becomes the only entry.
                    if (pic.longTerm && !pic.idr && cfg_.longTermAlone && !pair) {
                        refs_.frames.clear();
                    }
                    if (pic.unmarkLongTerm) {
                        std::erase_if(refs_.frames, [](const RefFrame& r) { return r.longTerm; });
                    }
                    // AddFirst would drop the oldest short-term frame from a full list, but a
                    // decoder following explicit commands does not, and the two would then
                    // disagree about the references.
                    if (adaptive && refs_.Full()) failed_ = true;
                    refs_.AddFirst(frameNum, fields, pic.longTerm);
                } else {
                    refs_.AddSecond(fields);
                }
            }
        }
        // Set only after both fields are written, because they share one frame_num.
        if (f.reference) prevRefFrameNum = frameNum;
    }
    const int cropUnitY = 4;
    // Cropping counts in 2 luma columns, and in 4 lines because the 4:2:0 unit of 2 lines doubles
    // when fields are allowed: cropBottom 2 removes 8 lines.
    out_.width = 16 * w - 2 * cfg_.cropRight;
    out_.height = 16 * frameH - cropUnitY * cfg_.cropBottom;
    if (failed_) out_.bytes.clear();
    // The result is moved out, so Run can be called only once per generator.
    return std::move(out_);
}

bool Generator::WritePicture(const PictureSyntax& pic) {
    const int count = pic.widthMbs * pic.heightMbs;
    const bool mbaff = cfg_.mbaff && !pic.field;
    // An MBAFF frame's slices hold whole macroblock pairs.
    const int units = mbaff ? count / 2 : count;
    // At least one slice and no more than there are units, so that no slice is empty.
    const int slices = std::clamp(cfg_.slicesPerPicture, 1, units);
    const int unit = mbaff ? 2 : 1;
    // Cleared per picture so that its first P slice sets the list 0 length for the others.
    pictureActive0_ = 0;
    for (int s = 0; s < slices; ++s) {
        // Uneven slice lengths, a slice boundary inside a macroblock row.
        const int first = s * units / slices * unit;
        // Each slice ends where the next begins, so every macroblock is covered once. 20
        // macroblocks in 3 slices split at 0, 6, 13 and 20; in an MBAFF frame the 10 pairs split
        // at 0, 3, 6 and 10, giving 0, 6, 12 and 20.
        const int end = (s + 1) * units / slices * unit;
        if (!WriteSlice(pic, first, end)) return false;
    }
    return true;
}

// Writes one slice as a NAL unit: header, macroblocks, trailing bits, then escaping. The marking
// commands depend only on the picture, so all its slices carry the same ones, as the standard
// requires; the random draws below differ from slice to slice.
bool Generator::WriteSlice(const PictureSyntax& pic, int first, int end) {
    auto h = std::make_unique<SliceHeader>();
    std::memset(h.get(), 0, sizeof(SliceHeader));
    // MBAFF frames count first_mb_in_slice in macroblock pairs.
    h->first_mb_in_slice = cfg_.mbaff && !pic.field ? first / 2 : first;
    h->slice_type = pic.sliceType;
    h->frame_num = pic.frameNum;
    h->field_pic_flag = pic.field;
    h->bottom_field_flag = pic.bottom;
    h->idr_pic_id = 0;
    h->pic_order_cnt_lsb = pic.poc % 256;
    h->delta_pic_order_cnt_bottom = pic.field ? 0 : 2;
    h->direct_spatial_mv_pred_flag = cfg_.directSpatial;
    if (pic.longTerm && pic.idr) {
        h->long_term_reference_flag = 1;
    } else if (pic.longTerm) {
        // A first field or frame opens index 0 (operation 4) and takes it (6); the second
        // field of a long-term first field joins it with operation 6.
        h->adaptive_ref_pic_marking_mode_flag = 1;
        int n = 0;
        if (cfg_.longTermAlone && !pic.field) {
            // PicNum of a short-term frame seen from a frame is its frame_num (modulo
            // MaxFrameNum 256).
            for (const RefFrame& r : refs_.frames) {
                // Two places stay free for operations 4 and 6, which follow.
                if (r.longTerm || n >= kMaxMmcoOps - 2) continue;
                h->memory_management_control_operation[n] = 1;
                // The distance to the older frame minus 1, modulo 256: from frame 5 to 3 it is 257
                // % 256 = 1, and across the wrap from 2 to 254 it is 3, a distance of 4.
                h->difference_of_pic_nums_minus1[n++] = (pic.frameNum - r.frameNum + 255) % 256;
            }
        }
        if (!pic.secondField) {
            h->memory_management_control_operation[n] = 4;
            // A maximum index plus 1 of 1 allows the single index 0, which is the only one these
            // streams use.
            h->max_long_term_frame_idx_plus1[n++] = 1;
        }
        h->memory_management_control_operation[n] = 6;
        h->long_term_frame_idx[n++] = 0;
    } else if (pic.unmarkLongTerm) {
        // A frame's LongTermPicNum is its LongTermFrameIdx.
        h->adaptive_ref_pic_marking_mode_flag = 1;
        h->memory_management_control_operation[0] = 2;
        h->long_term_pic_num_mmco[0] = 0;
    } else if (pic.unmarkField) {
        // A field's LongTermPicNum is 2 x LongTermFrameIdx + 1 for the field of its own parity
        // and 2 x LongTermFrameIdx for the other.
        h->adaptive_ref_pic_marking_mode_flag = 1;
        h->memory_management_control_operation[0] = 2;
        // A top field freeing 't' and a bottom field freeing 'b' send 1, the other two
        // combinations 0.
        h->long_term_pic_num_mmco[0] = (pic.unmarkField == 'b') == pic.bottom ? 1 : 0;
    }
    SliceParams sp{};
    sp.sliceType = pic.sliceType;
    sp.first = first;
    sp.end = end;
    sp.frame = !pic.field;
    sp.mbaff = cfg_.mbaff && !pic.field;
    if (pic.sliceType != 2) {
        // The standard's limits for active references: 32 fields or 16 frames.
        const int maxActive = pic.field ? 32 : 16;
        const int n0 = std::min(pic.sliceType == 0 ? pic.refCountP : pic.refCount, maxActive);
        const int n1 = std::min(pic.refCount, maxActive);
        // Temporal direct needs every reference of the co-located picture in list 0.
        const bool fullL0 = pic.sliceType == 1 && cfg_.directSpatial == 0;
        // Indices beyond the references present would name missing pictures, so the length lies
        // between 1 and the count. Run has made sure that at least one exists.
        int a0 = fullL0 || rng_.Chance(60) ? n0 : rng_.Range(1, n0);
        // Temporal direct: the slices of a picture that may be co-located share one list 0
        // length. (FFmpeg, the tests' reference, maps a co-located reference index through
        // the wrong slice's list when they differ; the standard's result does not depend on
        // it.)
        if (cfg_.directSpatial == 0 && pic.sliceType == 0) {
            if (pictureActive0_ == 0) pictureActive0_ = a0;
            a0 = pictureActive0_;
        }
        const int a1 = rng_.Chance(50) ? n1 : rng_.Range(1, n1);
        // The PPS keeps its default counts of 1, so each P and B slice sends its own.
        h->num_ref_idx_active_override_flag = 1;
        h->num_ref_idx_l0_active_minus1 = a0 - 1;
        h->num_ref_idx_l1_active_minus1 = pic.sliceType == 1 ? a1 - 1 : 0;
        sp.numRef[0] = static_cast<uint8_t>(a0 - 1);
        sp.numRef[1] = static_cast<uint8_t>(pic.sliceType == 1 ? a1 - 1 : 0);
    }
    // Tables are written for explicit weighting only. With weighted_bipred_idc 2 the decoder
    // derives the weights from the order counts, and the slice carries none.
    const bool weighted = (pic.sliceType == 0 && cfg_.weightedPred) ||
                          (pic.sliceType == 1 && cfg_.weightedBipredIdc == 1);
    if (weighted) {
        // Denominators up to 5 keep w0 + w1 within the bi-prediction bound (clause 7.4.3.2).
        h->luma_log2_weight_denom = rng_.Range(0, 5);
        h->chroma_log2_weight_denom = rng_.Range(0, 5);
        for (int list = 0; list < (pic.sliceType == 1 ? 2 : 1); ++list) {
            for (int r = 0; r <= sp.numRef[list]; ++r) {
                // Varies around 1 << denominator, the weight that leaves a sample unchanged: with
                // denominator 5 the weights run from 24 to 40.
                h->weights[list][r][0] = (1 << h->luma_log2_weight_denom) + rng_.Range(-8, 8);
                h->offsets[list][r][0] = rng_.Range(-10, 10);
                for (int c = 1; c <= 2; ++c) {
                    h->weights[list][r][c] = (1 << h->chroma_log2_weight_denom) + rng_.Range(-6, 6);
                    h->offsets[list][r][c] = rng_.Range(-8, 8);
                }
            }
        }
    }
    const int qp = rng_.Range(22, 34);
    // Relative to the PPS start value of 28, so a QP of 30 is sent as 2.
    h->slice_qp_delta = qp - (26 + pps_.pic_init_qp_minus26);
    sp.sliceQp = qp;
    // disable_deblocking_filter_idc 2 only in frame pictures: FFmpeg, the reference of the
    // tests, predicts intra macroblocks of field pictures from filtered samples under it.
    const uint32_t d = rng_.Below(10);
    // Of ten draws seven give 0, two give 2 and one gives 1. For field pictures the two draws of 2
    // are shared out between 0 and 1 below.
    h->disable_deblocking_filter_idc = d < 7 ? 0 : d < 9 ? 2 : 1;
    if (h->disable_deblocking_filter_idc == 2 && pic.field) {
        h->disable_deblocking_filter_idc = d == 7 ? 0 : 1;
    }
    // The header has the two filter offsets only when the filter is not disabled.
    if (h->disable_deblocking_filter_idc != 1) {
        h->slice_alpha_c0_offset_div2 = rng_.Chance(50) ? 0 : rng_.Range(-3, 3);
        h->slice_beta_offset_div2 = rng_.Chance(50) ? 0 : rng_.Range(-3, 3);
    }

    // Room for the largest slice: a PCM macroblock alone takes 384 bytes of samples, and each
    // macroblock is given 900, plus a fixed part for the header.
    const size_t capacity = static_cast<size_t>(end - first) * 900 + 4096;
    std::vector<uint8_t> buf(capacity, 0);
    BitWriter w;
    BitWriterInit(buf.data(), &w);
    // nal_unit_type 5 marks the IDR picture and 1 any other slice; nal_ref_idc is non-zero only
    // for reference pictures.
    if (WriteSliceHeader(h.get(), &sps_, &pps_, pic.idr ? 5 : 1, pic.reference ? 1 : 0, &w) !=
        Status::kOk) {
        return false;
    }
    if (!WriteSliceData(sp, &w)) return false;
    WriteRbspTrailingBits(&w);
    AppendNal(buf.data(), static_cast<uint32_t>(w.cur - w.base));
    return true;
}

// Prepares the state that the macroblock writer reads: slice settings, a fresh record for this
// address and its neighbours. Must run before ChooseMacroblock, which fills the info, prediction
// and levels cleared here and looks at the neighbours for the intra modes.
void Generator::BeginMacroblock(const SliceParams& sp, int addr) {
    MbState& m = *mb_;
    SliceMbContext& ctx = m.ctx;
    const auto w = static_cast<uint32_t>(cfg_.widthMbs);
    const auto a = static_cast<uint32_t>(addr);
    const auto first = static_cast<uint32_t>(sp.first);
    ctx.sliceType = static_cast<uint8_t>(sp.sliceType);
    ctx.fieldPic = !sp.frame;
    ctx.transform8x8Mode = pps_.transform_8x8_mode_flag;
    ctx.entropyCodingMode = static_cast<uint8_t>(cfg_.cabac);
    ctx.cabac = ctx.entropyCodingMode;
    ctx.widthMbs = w;
    ctx.mbAddr = a;
    ctx.mbX = a % w;
    ctx.mbY = a / w;
    ctx.mbInfo = &m.info;
    ctx.predState = &m.pred;
    ctx.coeffLevels = &m.levels;
    MacroblockContextRecord* cur = &m.records[a];
    // The record points into the motion array, which is filled after the macroblock is written;
    // the array must not be resized while a picture is being written.
    cur->motion = m.motion[a].data();
    ResetMbContextRecord(1, cur);
    ctx.curRecord = cur;
    // A neighbour (raster address) is available when it is in the slice: at or after its first
    // macroblock in decoding order (pair order in MBAFF frames, whose pairs are all frame pairs,
    // so the neighbours are those of a frame).
    const auto decodingOrder = [&](uint32_t r) {
        // Example with w = 4: raster address 9 is row 2, column 1, so pair 1 * 4 + 1 = 5 and its
        // top macroblock, number 10. WriteSliceData uses the inverse mapping.
        return sp.mbaff ? 2 * ((r / w / 2) * w + r % w) + (r / w & 1) : r;
    };
    const auto inSlice = [&](uint32_t r) { return decodingOrder(r) >= first; };
    ctx.nb = {};
    // The records of earlier slices and pictures are still in the array, so a neighbour outside
    // this slice must become null or its old data would steer the prediction and the contexts.
    ctx.nb.left = ctx.mbX > 0 && inSlice(a - 1) ? &m.records[a - 1] : nullptr;
    ctx.nb.top = a >= w && inSlice(a - w) ? &m.records[a - w] : nullptr;
    ctx.nb.topLeft =
        ctx.mbX > 0 && a >= w + 1 && inSlice(a - w - 1) ? &m.records[a - w - 1] : nullptr;
    ctx.nb.previous = decodingOrder(a) > first ? &m.records[a - 1] : nullptr;
    m.info = {};
    std::memset(static_cast<void*>(&m.pred), 0, sizeof(MbPredState));
    m.pred.direct8x8Inference = 1;
    m.pred.chromaFormat = 1;
    m.pred.numRefIdxL0ActiveMinus1 = sp.numRef[0];
    m.pred.numRefIdxL1ActiveMinus1 = sp.numRef[1];
    std::memset(&m.levels, 0, sizeof(m.levels));
}

// Skipped macroblocks do not go through WriteMacroblock, so their record is filled here; following
// macroblocks choose their CABAC contexts from it.
void Generator::MarkSkipped(int sliceType) {
    MbCabacFields& c = mb_->ctx.curRecord->cabac;
    c.skipped = 1;
    c.mbClass = sliceType == 1 ? kMbBSkip : kMbPSkip;
    c.mbType = 0;
    c.lumaCbp = 0;
    c.chromaCbp = 0;
}

void Generator::ChooseIntra() {
    MbState& m = *mb_;
    MbInfo& info = m.info;
    const SliceMbContextNeighbours& nb = m.ctx.nb;
    const bool left = nb.left != nullptr;
    const bool top = nb.top != nullptr;
    const bool all = left && top && nb.topLeft != nullptr;
    info.mbClass = kMbIntra;
    // Chroma: 0 DC, 1 horizontal, 2 vertical, 3 plane.
    uint8_t chroma[4] = {0};
    // Modes are collected into a list that starts with DC, which needs no neighbour. The others
    // join only when the samples they predict from are available, because choosing them otherwise
    // would make the stream invalid.
    int nc = 1;
    if (left) chroma[nc++] = 1;
    if (top) chroma[nc++] = 2;
    if (all) chroma[nc++] = 3;
    if (rng_.Chance(55)) {
        // I_16x16: 0 vertical, 1 horizontal, 2 DC, 3 plane.
        int modes[4] = {2};
        int n = 1;
        if (top) modes[n++] = 0;
        if (left) modes[n++] = 1;
        if (all) modes[n++] = 3;
        const int mode = modes[rng_.Below(static_cast<uint32_t>(n))];
        const int chromaCbp = rng_.Range(0, 2);
        const int lumaAc = rng_.Chance(40) ? 1 : 0;
        // I_16x16 types number every combination of mode, chroma and luma pattern: mode 2, chroma
        // 1 and luma AC give 1 + 2 + 4 + 12 = 19. The largest is 1 + 3 + 8 + 12 = 24.
        info.mbType = static_cast<uint8_t>(1 + mode + 4 * chromaCbp + 12 * lumaAc);
    } else {
        info.mbType = 0;
        if (pps_.transform_8x8_mode_flag) info.transformSize8x8 = rng_.Chance(50);
    }
    if (SetupMbPartitions(1, 1, &info, &m.pred) != Status::kOk) failed_ = true;
    // Every prev_intra_pred_mode_flag 1: with DC-predicted neighbours each block is DC.
    for (int i = 0; i < 20; ++i) m.pred.prevIntraPredModeFlag[i] = 1;
    m.pred.intraChromaPredMode = chroma[rng_.Below(static_cast<uint32_t>(nc))];
}

void Generator::ChooseInter(const SliceParams& sp) {
    MbState& m = *mb_;
    MbInfo& info = m.info;
    if (sp.sliceType == 0) {
        info.mbClass = kMbP;
        // Type 4, P_8x8ref0, exists in CAVLC streams only, so CABAC draws from the first four.
        info.mbType = static_cast<uint8_t>(rng_.Below(cfg_.cabac ? 4 : 5));
    } else {
        info.mbClass = kMbB;
        // Types 0 to 22 are direct and the 16x16, 16x8 and 8x16 forms; the split type is drawn on
        // its own to make it frequent.
        info.mbType = static_cast<uint8_t>(rng_.Chance(25) ? kMbTypeB8x8 : rng_.Below(23));
    }
    if (IsSplit(info)) {
        for (int q = 0; q < 4; ++q) {
            // P sub-macroblocks have 4 types and B ones 13, of which 0 is direct.
            info.subMbType[q] = rng_.Below(info.mbClass == kMbP ? 4 : 13);
        }
    }
    // Derives the partition counts and prediction codes from the chosen types. FillPartitions and
    // ChooseResidual read them, so this must come first.
    if (SetupMbPartitions(1, 1, &info, &m.pred) != Status::kOk) failed_ = true;
    FillPartitions(sp);
}

// Gives each partition reference indices and vector differences, for the lists it uses only.
// Partitions left out keep the zeros from BeginMacroblock.
void Generator::FillPartitions(const SliceParams& sp) {
    MbState& m = *mb_;
    MbInfo& info = m.info;
    MbPredState& pred = m.pred;
    const auto refIdx = [&](int list) {
        // numRef holds the count minus 1, so adding 1 makes its last index reachable.
        return static_cast<uint8_t>(rng_.Below(sp.numRef[list] + 1u));
    };
    if (IsSplit(info)) {
        const bool ref0 = info.mbClass == kMbP && info.mbType == kMbTypeP8x8Ref0;
        int first[5] = {0};
        // Running start of each quarter's partitions: sub-counts 1, 2, 4, 1 give starts 0, 1, 3, 7
        // and the end 8.
        for (int q = 0; q < 4; ++q) first[q + 1] = first[q] + static_cast<int>(info.subCount[q]);
        for (int q = 0; q < 4; ++q) {
            // Direct sub-macroblocks carry no motion in the stream; the decoder derives it.
            if (info.mbClass == kMbB && info.subMbType[q] == 0) continue;
            for (int list = 0; list < 2; ++list) {
                if (!UsesList(info.subPredCode[q], list)) continue;
                // One reference index serves all partitions of a quarter, as in the syntax, while
                // each partition has its own vector difference. P_8x8ref0 implies index 0.
                const uint8_t r = ref0 ? 0 : refIdx(list);
                for (int k = first[q]; k < first[q + 1]; ++k) {
                    (list ? pred.parts[k].refIdxL1 : pred.parts[k].refIdxL0) = r;
                    int16_t* mv = list ? pred.parts[k].mvL1 : pred.parts[k].mvL0;
                    mv[0] = Mvd();
                    mv[1] = Mvd();
                }
            }
        }
        return;
    }
    if (pred.mbPredCode == kPredDirect) return;
    for (int i = 0; i < pred.partCount; ++i) {
        for (int list = 0; list < 2; ++list) {
            if (!UsesList(pred.parts[i].predCode, list)) continue;
            (list ? pred.parts[i].refIdxL1 : pred.parts[i].refIdxL0) = refIdx(list);
            int16_t* mv = list ? pred.parts[i].mvL1 : pred.parts[i].mvL0;
            mv[0] = Mvd();
            mv[1] = Mvd();
        }
    }
}

// Chooses the coded block pattern, the transform size, the levels and the QP change. It needs the
// macroblock type and the partitions, so it runs after ChooseIntra or ChooseInter.
void Generator::ChooseResidual() {
    MbState& m = *mb_;
    MbInfo& info = m.info;
    const MbPredState& pred = m.pred;
    int16_t* lv = m.levels.level;
    const bool intra16 = pred.mbPredCode == kPredIntra16x16;
    const bool iNxN = info.mbClass == kMbIntra && info.mbType == 0;
    if (intra16) {
        // An I_16x16 type already contains its pattern, so it is read back from the type and not
        // drawn again.
        info.lumaCbp = static_cast<uint8_t>(Intra16x16CbpLuma(info.mbType));
        info.chromaCbp = static_cast<uint8_t>(Intra16x16CbpChroma(info.mbType));
    } else {
        info.lumaCbp = static_cast<uint8_t>(rng_.Chance(30) ? 0 : rng_.Below(16));
        info.chromaCbp = static_cast<uint8_t>(rng_.Chance(40) ? 0 : rng_.Range(1, 2));
    }
    if (!iNxN && !intra16 && pps_.transform_8x8_mode_flag && info.lumaCbp != 0) {
        // The 8x8 transform of inter macroblocks needs no partition below 8x8 (direct blocks
        // are 8x8 with direct_8x8_inference_flag).
        bool ok = true;
        if (IsSplit(info)) {
            for (int q = 0; q < 4; ++q) {
                const bool direct = info.mbClass == kMbB && info.subMbType[q] == 0;
                if (!direct && info.subCount[q] != 1) ok = false;
            }
        }
        if (ok) info.transformSize8x8 = rng_.Chance(50);
    }
    const auto level = [&] {
        const int v = rng_.Chance(85) ? 1 : rng_.Range(2, 4);
        return static_cast<int16_t>(rng_.Signed(v));
    };
    // A few coefficients, mostly at low frequencies.
    const auto fill = [&](int16_t* p, int n, int firstPos) {
        // Up to three levels, possibly none, and two may fall on the same position. For AC blocks
        // firstPos is 1, and the span then ends at position 15 at the latest.
        const int count = rng_.Range(0, 3);
        for (int k = 0; k < count; ++k) {
            const int span = std::max(1, std::min(n - firstPos, 6 + rng_.Range(0, n)));
            p[firstPos + rng_.Below(static_cast<uint32_t>(span))] = level();
        }
    };
    if (intra16) fill(lv + kLumaDcLevels, 16, 0);
    for (int q = 0; q < 4; ++q) {
        if (!(info.lumaCbp >> q & 1)) continue;
        if (info.transformSize8x8) {
            int16_t block[64] = {};
            fill(block, 64, 0);
            // With CABAC the 4:2:0 syntax has no coded_block_flag for an 8x8 luma block: once its
            // pattern bit is set, at least one level must be non-zero.
            if (!std::any_of(block, block + 64, [](int16_t v) { return v != 0; })) block[0] = 1;
            for (int s = 0; s < 64; ++s) {
                // The 8x8 blocks lie side by side in rows of 16 levels: quarter 3, position 10
                // lands at 128 + 8 + 16 + 2 = 154.
                lv[kLumaLevels + 128 * (q >> 1) + 8 * (q & 1) + 16 * (s >> 3) + (s & 7)] = block[s];
            }
            continue;
        }
        // Quarter q owns the 4x4 blocks 4q to 4q + 3. For I_16x16 they start at 1, because their
        // DC levels were written separately above.
        for (int b = 4 * q; b < 4 * q + 4; ++b)
            fill(lv + kLumaLevels + 16 * b, 16, intra16 ? 1 : 0);
    }
    if (info.chromaCbp != 0) {
        fill(lv + kCbDcLevels, 4, 0);
        fill(lv + kCrDcLevels, 4, 0);
    }
    // Pattern 1 means chroma DC only, 2 means DC and AC; the eight AC blocks are four for each
    // chroma plane.
    if (info.chromaCbp == 2) {
        for (int b = 0; b < 8; ++b) fill(lv + kCbAcLevels + 16 * b, 16, 1);
    }
    // mb_qp_delta is in the syntax only for these macroblocks. A change chosen for any other would
    // never be sent, and qp_ would drift away from the decoder's value.
    const bool coded = intra16 || info.lumaCbp != 0 || info.chromaCbp != 0;
    if (coded && rng_.Chance(40)) {
        // Steps by up to 3 within 16 to 40: from 39 a draw of +3 is cut to 40, a delta of 1.
        const int next = std::clamp(qp_ + rng_.Range(-3, 3), 16, 40);
        info.mbQpDelta = static_cast<int8_t>(next - qp_);
    }
    if (coded) qp_ += info.mbQpDelta;
}

// Decides in order: skip (P and B slices only), PCM, intra or inter. Skipped and PCM macroblocks
// return before any residual is chosen, so qp_ stays as it was.
void Generator::ChooseMacroblock(const SliceParams& sp, bool* skip, bool* pcm) {
    *skip = false;
    *pcm = false;
    if (sp.sliceType != 2) {
        if (skipBurst_ > 0) {
            --skipBurst_;
            *skip = true;
            return;
        }
        if (rng_.Chance(22)) {
            // About one skip in five starts a burst of one to six more, which makes longer skip
            // runs appear.
            skipBurst_ = rng_.Chance(20) ? rng_.Range(1, 6) : 0;
            *skip = true;
            return;
        }
    }
    const uint32_t intraPercent = sp.sliceType == 2 ? 100 : 12;
    if (rng_.Chance(intraPercent)) {
        if (cfg_.pcm && rng_.Chance(5)) {
            *pcm = true;
            mb_->info.mbClass = kMbIntra;
            mb_->info.mbType = kMbTypeIPcm;
            return;
        }
        ChooseIntra();
    } else {
        ChooseInter(sp);
    }
    ChooseResidual();
}

// Writes the macroblocks of one slice in decoding order, with either entropy coder. CABAC sends a
// skip flag before each macroblock of P and B slices, while CAVLC counts skipped ones in `run` and
// sends the count before the next coded one.
bool Generator::WriteSliceData(const SliceParams& sp, BitWriter* bw) {
    BitWriter& w = *bw;
    MbState& m = *mb_;
    CabacEncoder enc{};
    if (cfg_.cabac) {
        CabacEncoderInit(&enc, &w);
        CabacEncoderInitSlice(&enc, static_cast<uint32_t>(sp.sliceType), 0,
                              static_cast<int8_t>(sp.sliceQp));
    }
    qp_ = sp.sliceQp;
    skipBurst_ = 0;
    uint32_t run = 0;
    const int wm = cfg_.widthMbs;
    bool prevSkipped = false;
    for (int k = sp.first; k < sp.end; ++k) {
        // MBAFF frames go pair by pair (top, bottom); a is the raster address.
        const int a = sp.mbaff ? (2 * (k / 2 / wm) + (k & 1)) * wm + k / 2 % wm : k;
        BeginMacroblock(sp, a);
        bool skip = false;
        bool pcm = false;
        ChooseMacroblock(sp, &skip, &pcm);
        if (failed_) return false;
        MbCabacFields& c = m.ctx.curRecord->cabac;
        if (cfg_.cabac && sp.sliceType != 2) {
            const CabacWriteNeighbours nb{m.ctx.nb.left ? &m.ctx.nb.left->cabac : nullptr,
                                          m.ctx.nb.top ? &m.ctx.nb.top->cabac : nullptr, &c};
            // The flag's context depends on the left and top neighbours, so it is written after
            // BeginMacroblock has set them.
            CabacWriteMbSkipFlag(&enc, nb, static_cast<uint32_t>(sp.sliceType), skip);
        }
        if (skip) {
            MarkSkipped(sp.sliceType);
            ++run;
        } else {
            // The run is sent before every coded macroblock, also when it is 0.
            if (!cfg_.cabac && sp.sliceType != 2) WriteUe(&w, run);
            run = 0;
            // mb_field_decoding_flag 0: every pair is a frame pair.
            if (sp.mbaff && (!(k & 1) || prevSkipped)) WriteBits(&w, 1, 0);
            void* writer = cfg_.cabac ? static_cast<void*>(&enc) : static_cast<void*>(&w);
            const Status st = WriteMacroblock(&m.ctx, writer, 0, sp.frame ? 1 : 0, nullptr);
            if (pcm) {
                // kUnsupported is the expected answer for PCM here; the alignment, the samples and
                // the record are then written by the code below. Any other status fails the slice.
                if (st != Status::kUnsupported) return false;
                if (cfg_.cabac) {
                    CabacEncoderFlush(&enc);
                    // The standard ends the flush before PCM samples with a 1 bit, added here by
                    // hand. At the end of a slice the stop bit from WriteRbspTrailingBits takes
                    // that place.
                    WriteBits(&w, 1, 1);
                }
                while (!WriterAligned(w)) WriteBits(&w, 1, 0);  // pcm_alignment_zero_bit
                // 256 luma samples and 64 for each chroma plane, with values from 1 to 255.
                for (int i = 0; i < 384; ++i) {
                    WriteBits(&w, 8, static_cast<uint32_t>(rng_.Range(1, 255)));
                }
                // Only the arithmetic coder restarts after the samples; the context states go on
                // from before, so CabacEncoderInitSlice is not called again.
                if (cfg_.cabac) CabacEncoderInit(&enc, &w);
                // A PCM macroblock counts as 16 coefficients in each of its 24 blocks and as a
                // full block pattern when later macroblocks derive their contexts from it.
                std::memset(m.ctx.curRecord->blockCounts, 16, 24);
                c.mbClass = kMbIntra;
                c.mbType = kMbTypeIPcm;
                c.lumaCbp = 15;
                c.chromaCbp = 2;
            } else if (st != Status::kOk) {
                return false;
            }
            // Later macroblocks reach these partitions through the motion pointer of this record.
            std::memcpy(m.motion[static_cast<size_t>(a)].data(), m.pred.parts,
                        sizeof(m.pred.parts));
        }
        // CABAC sends this flag after each macroblock, skipped ones included, and it is 1 only for
        // the last.
        if (cfg_.cabac) CabacWriteEndOfSlice(&enc, k + 1 == sp.end);
        prevSkipped = skip;
    }
    if (cfg_.cabac) {
        CabacEncoderFlush(&enc);
    } else if (run > 0) {
        // Macroblocks skipped at the end of the slice have no coded one after them to carry the
        // count, so it is sent here.
        WriteUe(&w, run);
    }
    return true;
}

// Planar 4:2:0 of a packed '2vuy' picture. Each 4:2:0 chroma row is repeated on two output
// lines: lines 2k and 2k + 1 of a frame, and lines 2k and 2k + 2 of its own field when the two
// fields of a pair stand interleaved (frame chroma rows then alternate between the fields).
PlanarFrame PlanarFrom2vuy(const uint8_t* base, uint32_t rowBytes, int width, int height,
                           bool fieldPair) {
    // Rounded up, so that an odd width or height keeps its last chroma sample.
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    PlanarFrame f(static_cast<size_t>(width * height + 2 * cw * ch));
    uint8_t* y = f.data();
    uint8_t* cb = y + width * height;
    uint8_t* cr = cb + cw * ch;
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = base + static_cast<size_t>(r) * rowBytes;
        // The bytes run Cb, Y, Cr, Y, so luma sits at the odd offsets, and each group of four
        // holds one Cb and one Cr.
        for (int x = 0; x < width; ++x) y[r * width + x] = row[2 * x + 1];
    }
    for (int k = 0; k < ch; ++k) {
        const int line = fieldPair ? 4 * (k / 2) + (k % 2) : 2 * k;
        const uint8_t* row = base + static_cast<size_t>(line) * rowBytes;
        for (int x = 0; x < cw; ++x) {
            cb[k * cw + x] = row[4 * x];
            cr[k * cw + x] = row[4 * x + 2];
        }
    }
    return f;
}

}  // namespace

// Entry n is the decoding index of the n-th picture shown; equal display positions keep their
// decoding order.
std::vector<size_t> FieldStreamDisplayOrder(const FieldStream& s) {
    std::vector<size_t> order(s.display.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return s.display[a] < s.display[b]; });
    return order;
}

// Decodes the stream and collects the pictures in display order. After the decoder has been
// created, problems are recorded and the run goes on, so one bad sample does not hide later ones.
FieldStreamDecode DecodeFieldStream(const FieldStream& s, int threadCount, int pipelineSelector,
                                    bool multiPicture, int32_t sliceMode, int32_t slots) {
    FieldStreamDecode run;
    DecoderConfig config{};
    config.threadCount = threadCount;
    config.pipelineSelector = pipelineSelector;
    config.throttleThreshold = 1;
    if (multiPicture) {
        config.threadingType = kThreadingMultiPicture;
        config.sliceThreadingMode = sliceMode;
        config.maxNumberOfInflightPictures = slots;
    }
    const auto spsSize = static_cast<uint32_t>(s.sps.size());
    const auto ppsSize = static_cast<uint32_t>(s.pps.size());
    DecoderContext* ctx = nullptr;
    const Status created =
        JVTLibDecoCreate(&ctx, s.sps.data(), &spsSize, 1, s.pps.data(), &ppsSize, 1, &config, 0, 0);
    if (created != Status::kOk) {
        run.problems.push_back("create: status " + std::to_string(ToInt(created)));
        return run;
    }
    const size_t count = s.sampleStart.size();
    const std::vector<size_t> order = FieldStreamDisplayOrder(s);
    const int codedWidth = (s.width + 15) & ~15;
    // Rounded to 32 lines, because a stream that allows fields has an even number of macroblock
    // rows: 88 visible lines need 96.
    const int codedHeight = (s.height + 31) & ~31;
    const uint32_t rowBytes = (static_cast<uint32_t>(codedWidth) * 2 + 15) & ~15u;
    std::vector<uint8_t> buffer(static_cast<size_t>(rowBytes) * codedHeight + 64);
    uint8_t* base = buffer.data() + (16 - reinterpret_cast<uintptr_t>(buffer.data()) % 16) % 16;
    // One sample, and one frame id, per coded frame (both fields of a pair), from 1 on.
    const auto idOf = [](size_t i) { return static_cast<uint32_t>(i + 1); };
    size_t next = 0;
    const auto emitReady = [&](size_t decoded) {
        // Draws pictures as far as display order allows. With order 0, 2, 1 nothing comes out
        // after sample 1, and sample 2 then releases both 2 and 1.
        for (; next < count && order[next] <= decoded; ++next) {
            const uint32_t id = idOf(order[next]);
            DecoderOutputDesc out{};
            out.dstBase = base;
            out.dstRowBytes = rowBytes;
            out.pixelFormat = kPixelFormat2vuy;
            int32_t written = 0;
            const Status st =
                JVTLibDecoOutputFrame(ctx, id, 1, &out, &written, 0, nullptr, 0, 1, 0);
            if (st != Status::kOk || !written) {
                run.problems.push_back("frame id " + std::to_string(id) + ": status " +
                                       std::to_string(ToInt(st)) + ", written " +
                                       std::to_string(written));
                // The loop still moves on, so a picture that was not drawn leaves run.frames one
                // shorter, and later entries shift.
                continue;
            }
            run.frames.push_back(PlanarFrom2vuy(base, rowBytes, out.visibleWidth,
                                                out.bottomEdge - out.cropTop,
                                                s.fieldPair[order[next]]));
        }
    };
    FrameTimeRecord time;
    InitFrameTimeRecord(&time);
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> sample = FieldStreamSample(s, i);
        const Status st =
            JVTLibDecoDecodeFrame(idOf(i), kFramingAnnexB, static_cast<uint32_t>(sample.size()),
                                  &time, sample.data(), ctx, 0);
        if (st != Status::kOk) {
            run.problems.push_back("sample " + std::to_string(i + 1) + ": status " +
                                   std::to_string(ToInt(st)));
        }
        // With several pictures in flight a sample may still be decoding when its call returns, so
        // drawing waits for MptWaitIdle after the loop.
        if (!multiPicture) emitReady(i);
    }
    if (multiPicture) MptWaitIdle(ctx);
    // count is above every index, so whatever is still waiting is drawn now.
    emitReady(count);
    JVTLibDecoDispose(ctx);
    return run;
}

// Frame 1 becomes the only, long-term reference, the B pictures 2 and 3 predict from it, and frame
// 4 frees it. From then on frame 4 is the sole reference, until pair 5 joins it.
FieldStreamConfig UnmarkedLongTermConfig(uint32_t seed) {
    FieldStreamConfig c;
    c.seed = seed;
    c.cabac = true;
    c.directSpatial = 1;
    c.longTermFrame = 1;
    c.longTermAlone = true;
    c.unmarkLongTermFrame = 4;
    c.frames = {
        {'F', {'I', 'I'}, 0, true},  {'F', {'P', 'P'}, 1, true},  {'f', {'B', 'B'}, 2, false},
        {'F', {'B', 'B'}, 3, false}, {'F', {'P', 'P'}, 4, true},  {'f', {'P', 'P'}, 7, true},
        {'f', {'B', 'B'}, 5, false}, {'F', {'B', 'B'}, 6, false}, {'f', {'P', 'P'}, 8, true},
    };
    return c;
}

FieldStreamConfig UnmarkedLongTermFieldsConfig(uint32_t seed, int variant) {
    FieldStreamConfig c;
    c.seed = seed;
    c.directSpatial = 1;
    // Pair 3 unmarks a field by explicit command, which needs a free place in the model: frames 0,
    // 1 and 2 are held at that point, so four are required.
    c.numRefFrames = 4;
    c.longTermFrame = 1;
    const bool other = variant == 1;
    // Own parity: the top field of pair 3 frees the top field, the bottom field of pair 6 the
    // bottom one, with a B frame in between. Other parity: the bottom field of pair 3 frees the
    // top field, the top second field of pair 4 the bottom one. Both in one pair: the top field
    // of pair 3 frees the bottom field, its bottom field the top one.
    if (variant == 2) {
        // Each entry names the frame in decoding order, the field of the pair (0 first, 1 second)
        // and the field to free.
        c.unmarkLongTermFields = {{3, 0, 'b'}, {3, 1, 't'}};
    } else if (other) {
        c.unmarkLongTermFields = {{3, 0, 't'}, {4, 1, 'b'}};
    } else {
        c.unmarkLongTermFields = {{3, 0, 't'}, {6, 0, 'b'}};
    }
    // Variant 1 depends on pairs 3 and 4 being coded bottom field first, and the default variant
    // on pair 6 being so. The field numbers above refer to that order, so the two must be changed
    // together.
    c.frames = {
        {'F', {'I', 'I'}, 0, true},
        {'F', {'P', 'P'}, 1, true},
        {'f', {'P', 'P'}, 2, true},
        {'f', {'P', 'P'}, 3, true, other},
        {'f', {'P', 'P'}, 5, true, other},
        other ? FramePlan{'f', {'B', 'B'}, 4, false, true} : FramePlan{'F', {'B', 'B'}, 4, false},
        other ? FramePlan{'F', {'P', 'P'}, 7, true} : FramePlan{'f', {'P', 'P'}, 7, true, true},
        {'f', {'B', 'B'}, 6, false},
        {'f', {'P', 'P'}, 8, true, true},
        {'F', {'P', 'P'}, 9, true},
    };
    return c;
}

// The bytes of the result are empty when the plan could not be written, for instance when a P
// picture has no reference.
FieldStream MakeFieldStream(const FieldStreamConfig& config) {
    Generator g(config);
    return g.Run();
}

// i must be a valid sample index. The last sample runs to the end of the stream, and sample 0 also
// brings the parameter sets.
std::vector<uint8_t> FieldStreamSample(const FieldStream& s, size_t i) {
    const size_t begin = s.sampleStart[i];
    const size_t end = i + 1 < s.sampleStart.size() ? s.sampleStart[i + 1] : s.bytes.size();
    return std::vector<uint8_t>(s.bytes.begin() + static_cast<ptrdiff_t>(begin),
                                s.bytes.begin() + static_cast<ptrdiff_t>(end));
}

}  // namespace zx::test
