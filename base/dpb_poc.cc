// Picture order count of types 0, 1 and 2 (H.264 clause 8.2.1). The arithmetic is done in 64
// bits and wrapped to 32, so that hostile offsets cannot overflow.
#include "base/dpb.h"
#include "base/syntax_records.h"

namespace zx {

namespace {

int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

struct Counts {
    int64_t top, bottom;
};

// Frame, top field or bottom field: the order counts the picture has.
void Store(DpbState* st, const SliceHeader* sh, Counts c) {
    if (!sh->field_pic_flag) {
        st->topPoc = Wrap32(c.top);
        st->bottomPoc = Wrap32(c.bottom);
        st->poc = st->topPoc < st->bottomPoc ? st->topPoc : st->bottomPoc;
    } else if (!sh->bottom_field_flag) {
        st->topPoc = st->poc = Wrap32(c.top);
    } else {
        st->bottomPoc = st->poc = Wrap32(c.bottom);
    }
}

// FrameNumOffset of types 1 and 2.
int64_t FrameNumOffset(const SpsRecord* sps, const SliceHeader* sh, const DpbState* st) {
    if (sh->nal_unit_type == 5) return 0;
    int64_t offset = st->prevFrameNumOffset;
    if (sh->frame_num < st->prevFrameNum) offset += sps->MaxFrameNum;
    return offset;
}

void KeepFrameNumState(DpbState* st, const SliceHeader* sh, int64_t frameNumOffset) {
    if (st->mmco5Seen) {
        st->prevFrameNumOffset = 0;
        st->prevFrameNum = 0;
    } else {
        st->prevFrameNumOffset = Wrap32(frameNumOffset);
        st->prevFrameNum = sh->frame_num;
    }
}

Status PocType0(const SpsRecord* sps, const SliceHeader* sh, DpbState* st) {
    const int32_t lsb = sh->pic_order_cnt_lsb;
    if (sh->nal_unit_type == 5) {
        st->prevPocMsb = 0;
        st->prevPocLsb = lsb;
        // A bottom-field-first IDR frame counts its top field 1 and its bottom field 0 (a
        // negative delta_pic_order_cnt_bottom); only a bottom count below 0 is refused.
        if (sh->frame_num != 0 || int64_t{lsb} + sh->delta_pic_order_cnt_bottom < 0) {
            st->poc = st->topPoc = 0;
            return Status::kBadData;
        }
        // The lsb of an IDR picture is 0 in a conforming stream. Some encoders write another
        // value and count the pictures after it from there: keeping it keeps their order and
        // the distances that temporal direct and implicit weights derive.
        Store(st, sh, {lsb, int64_t{lsb} + sh->delta_pic_order_cnt_bottom});
        return Status::kOk;
    }
    const int64_t maxLsb = sps->MaxPicOrderCntLsb;
    const int64_t half = maxLsb / 2;
    int64_t msb = st->prevPocMsb;
    if (lsb < st->prevPocLsb && st->prevPocLsb - int64_t{lsb} >= half) {
        msb += maxLsb;
    } else if (lsb > st->prevPocLsb && int64_t{lsb} - st->prevPocLsb > half) {
        msb -= maxLsb;
    }
    const int64_t sum = msb + lsb;
    Store(st, sh, {sum, sum + sh->delta_pic_order_cnt_bottom});
    if (sh->nal_ref_idc != 0) {
        if (st->mmco5Seen) {
            st->prevPocMsb = 0;
            st->prevPocLsb = (sh->field_pic_flag && sh->bottom_field_flag) ? 0 : Wrap32(sum);
        } else {
            st->prevPocMsb = Wrap32(msb);
            st->prevPocLsb = lsb;
        }
    }
    return Status::kOk;
}

Status PocType1(const SpsRecord* sps, const SliceHeader* sh, DpbState* st) {
    if (sh->nal_unit_type == 5 && sh->frame_num != 0) {
        st->poc = 0;
        st->prevFrameNumOffset = 0;
        return Status::kBadData;
    }
    const int64_t offset = FrameNumOffset(sps, sh, st);
    int cycle = sps->num_ref_frames_in_pic_order_cnt_cycle;
    if (cycle < 0) cycle = 0;
    if (cycle > 255) cycle = 255;
    int64_t absFrameNum = cycle != 0 ? offset + sh->frame_num : 0;
    const bool nonRef = sh->nal_ref_idc == 0;
    if (nonRef && absFrameNum > 0) --absFrameNum;
    int64_t expected = 0;
    if (absFrameNum > 0) {
        // Modulo 2^32 throughout: the result is wrapped to 32 bits anyway.
        uint32_t deltaPerCycle = 0;
        for (int i = 0; i < cycle; ++i)
            deltaPerCycle += static_cast<uint32_t>(sps->offset_for_ref_frame[i]);
        const int64_t cycleCnt = (absFrameNum - 1) / cycle;
        const int64_t inCycle = (absFrameNum - 1) % cycle;
        uint32_t e = static_cast<uint32_t>(cycleCnt) * deltaPerCycle;
        for (int64_t i = 0; i <= inCycle; ++i)
            e += static_cast<uint32_t>(sps->offset_for_ref_frame[i]);
        expected = Wrap32(e);
    }
    if (nonRef) expected += sps->offset_for_non_ref_pic;
    const int64_t top = expected + sh->delta_pic_order_cnt0;
    if (!sh->field_pic_flag) {
        Store(st, sh, {top, top + sps->offset_for_top_to_bottom_field + sh->delta_pic_order_cnt1});
    } else {
        Store(st, sh,
              {top, expected + sps->offset_for_top_to_bottom_field + sh->delta_pic_order_cnt0});
    }
    KeepFrameNumState(st, sh, offset);
    return Status::kOk;
}

Status PocType2(const SpsRecord* sps, const SliceHeader* sh, DpbState* st) {
    if (sh->nal_unit_type == 5 && sh->frame_num != 0) {
        st->poc = 0;
        st->prevFrameNumOffset = 0;
        return Status::kUnsupported;
    }
    const int64_t offset = FrameNumOffset(sps, sh, st);
    int64_t temp = 2 * (offset + sh->frame_num);
    if (sh->nal_ref_idc == 0) --temp;
    Store(st, sh, {temp, temp});
    st->poc = Wrap32(temp);
    KeepFrameNumState(st, sh, offset);
    return Status::kOk;
}

}  // namespace

Status DpbComputePoc(const SpsRecord* sps, const SliceHeader* sh, DpbState* st) {
    Status s;
    switch (sps->pic_order_cnt_type) {
        case 0:
            s = PocType0(sps, sh, st);
            break;
        case 1:
            s = PocType1(sps, sh, st);
            break;
        case 2:
            s = PocType2(sps, sh, st);
            break;
        default:
            return Status::kGeneral;
    }
    if (s != Status::kOk) return s;
    st->mmco5Seen = 0;
    if (sh->field_pic_flag) {
        if (sh->bottom_field_flag) {
            st->topPoc = kPocAbsent;
        } else {
            st->bottomPoc = kPocAbsent;
        }
    }
    if (sh->nal_unit_type == 5 && st->poc != 0 && sps->pic_order_cnt_type != 0) {
        return Status::kBadData;
    }
    return Status::kOk;
}

}  // namespace zx
