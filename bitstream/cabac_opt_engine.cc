// OptimizedCabacDecoder: object life, slice start and end, mb_skip_flag and end_of_slice_flag.
#include <cstdio>
#include <cstring>
#include <new>

#include "base/memory.h"
#include "base/syntax_records.h"
#include "bitstream/cabac_opt.h"

namespace zx {

namespace {

// By slice_type 0..9: the first intra mb_type, the mb_type of I_PCM, and the two mb_types
// that carry sub_mb_type.
constexpr uint8_t kFirstIntraMbType[10] = {5, 23, 0, 0, 0, 5, 23, 0, 0, 0};
// An I_PCM type is the slice's first intra mb_type plus 25: 5 + 25 = 30 in P slices, 23 + 25 = 48
// in B slices.
constexpr uint8_t kPcmMbType[10] = {30, 48, 25, 0, 0, 30, 48, 25, 0, 0};
constexpr uint8_t kSubMbTypes[10][2] = {{3, 4}, {22, 22}, {255, 255}, {0, 0}, {0, 0},
                                        {3, 4}, {22, 22}, {255, 255}, {0, 0}, {0, 0}};

// mbStates and pairAbove point into mbStateBlock, so freeing the block covers them too.
void FreeEngine(OptCabacEngine* e) {
    if (e == nullptr) return;
    MemFree(e->mbStateBlock);
    MemFree(e);
}

// Advances the reader by n >= 0 bits.
void AdvanceReader(BitReader* r, int64_t n) {
    // Counts from the start of the current byte: at bitOffset 5, n = 14 gives 19, so cur moves 2
    // bytes and bitOffset becomes 3.
    const int64_t bits = r->bitOffset + n;
    r->cur += bits >> 3;
    r->bitOffset = static_cast<uint8_t>(bits & 7);
    // The shift puts the next unread bit at the top of the cache.
    r->cache = LoadBe32Bounded(r->cur, r->base + r->size) << r->bitOffset;
}

}  // namespace

namespace optcabac {

uint32_t LoadTailWord(const uint8_t* p, const uint8_t* end) { return LoadBe32Bounded(p, end); }

}  // namespace optcabac

OptimizedCabacDecoder* CreateCabacDecoder() {
    BuildCabacContextTables();
    auto* d = static_cast<OptimizedCabacDecoder*>(MemCalloc(sizeof(OptimizedCabacDecoder)));
    if (d == nullptr) return nullptr;
    // The zeroed state has no engine and no slice info yet; StartSliceBody allocates both at the
    // first slice, when the picture width is known.
    d->state = static_cast<OptCabacState*>(MemCalloc(sizeof(OptCabacState)));
    if (d->state == nullptr) {
        MemFree(d);
        return nullptr;
    }
    return d;
}

void DestroyCabacDecoder(OptimizedCabacDecoder* d) {
    if (d == nullptr || d->state == nullptr) return;
    MemFree(d->state->sliceInfo);
    FreeEngine(d->state->engine);
    MemFree(d->state);
    // Makes a second call return early instead of freeing the same blocks again.
    d->state = nullptr;
}

void InitEngineWindow(OptCabacEngine* e, const uint8_t* p, const uint8_t* end) {
    e->start = p;
    e->end = end;
    // 32 valid bits and the marker below them.
    e->savedWindow = uint64_t{LoadBe32Bounded(p, end)} << 32 | uint64_t{1} << 31;
    e->nextWord = p + 4;
}

// Needs window, nextWord, start and mbStates set beforehand, since the position is computed from
// the first three and the records are cleared through the last.
void InitEngineSlice(OptCabacEngine* e, uint32_t sliceType, uint32_t widthInMbs,
                     uint32_t cabacInitIdc, int32_t sliceQp) {
    const int set = CabacInitSetOf(sliceType, cabacInitIdc > 2 ? 0 : cabacInitIdc);
    const int qp = sliceQp < 0 ? 0 : (sliceQp > 51 ? 51 : sliceQp);
    std::memcpy(e->contexts, CabacContextTables.state[set][qp], kCabacContextCount);
    e->position = OptCabacPosition(e);
    // 510 is the standard's initial codIRange; the offset's 9 bits already stand at the top of the
    // window.
    e->scaledRange = optcabac::Scaled(510);
    e->lastQpDelta = 0;
    e->left.flags = 0;
    // Zero flags mean not available, which is how macroblocks outside the slice must appear to the
    // context selection.
    for (uint32_t x = 0; x <= widthInMbs; ++x) e->mbStates[x].flags = 0;
    e->skipCtxOffset = IsPSlice(sliceType) ? 11 : 24;
    e->sliceType = sliceType;
}

Status StartSliceBody(OptimizedCabacDecoder* d, const SpsRecord* sps, const PpsRecord* pps,
                      const SliceHeader* header, BitReader* reader) {
    OptCabacState* st = d->state;
    // The records of the last slice are reused, cleared as new ones would be: a picture of many
    // slices allocates nothing per slice.
    if (st->sliceInfo == nullptr) {
        st->sliceInfo = static_cast<OptCabacSliceInfo*>(MemCalloc(sizeof(OptCabacSliceInfo)));
        if (st->sliceInfo == nullptr) return Status::kGeneral;
    } else {
        std::memset(static_cast<void*>(st->sliceInfo), 0, sizeof(OptCabacSliceInfo));
    }
    OptCabacSliceInfo* si = st->sliceInfo;
    si->firstMbAddr = header->firstMbAddr;
    si->sliceType = static_cast<uint8_t>(header->slice_type);
    si->picWidthInMbsMinus1 = sps->pic_width_in_mbs_minus1;
    si->mbAdaptiveFrameFieldFlag = sps->mb_adaptive_frame_field_flag;
    si->direct8x8InferenceFlag = sps->direct_8x8_inference_flag;
    si->picInitQpMinus26 = pps->pic_init_qp_minus26;
    si->fieldPicFlag = static_cast<uint8_t>(header->field_pic_flag);
    si->bottomFieldFlag = static_cast<uint8_t>(header->bottom_field_flag);
    si->numRefIdxL0ActiveMinus1 = static_cast<uint8_t>(header->num_ref_idx_l0_active_minus1);
    si->numRefIdxL1ActiveMinus1 = static_cast<uint8_t>(header->num_ref_idx_l1_active_minus1);
    si->cabacInitIdc = static_cast<uint16_t>(header->cabac_init_idc);
    si->sliceQpDelta = header->slice_qp_delta;

    const uint32_t width = static_cast<uint32_t>(si->picWidthInMbsMinus1) + 1;
    // The column records (width + 2), then the MBAFF pair row's (2 * width).
    const size_t records = 3 * size_t{width} + 2;
    OptCabacEngine* e = st->engine;
    if (e && e->widthInMbs == width) {
        // The block pointer is held across the memset, which would otherwise wipe the only
        // reference to it.
        OptCabacMbState* block = e->mbStateBlock;
        std::memset(static_cast<void*>(e), 0, sizeof(OptCabacEngine));
        std::memset(static_cast<void*>(block), 0, records * sizeof(OptCabacMbState));
        e->mbStateBlock = block;
    } else {
        FreeEngine(st->engine);
        // Cleared before the allocations, so a failure below leaves a null engine rather than a
        // dangling one; the new engine is stored only once complete.
        st->engine = nullptr;
        e = static_cast<OptCabacEngine*>(MemCalloc(sizeof(OptCabacEngine)));
        if (e == nullptr) return Status::kGeneral;
        e->mbStateBlock =
            static_cast<OptCabacMbState*>(MemCalloc(records * sizeof(OptCabacMbState)));
        if (e->mbStateBlock == nullptr) {
            MemFree(e);
            return Status::kGeneral;
        }
    }
    // Skips one record so that index -1 stays inside the block.
    e->mbStates = e->mbStateBlock + 1;
    e->pairAbove = e->mbStateBlock + width + 2;
    e->widthInMbs = width;
    e->fieldScan = si->fieldPicFlag;
    std::memcpy(e->firstIntraMbType, kFirstIntraMbType, sizeof(kFirstIntraMbType));
    std::memcpy(e->pcmMbType, kPcmMbType, sizeof(kPcmMbType));
    std::memcpy(e->subMbTypes, kSubMbTypes, sizeof(kSubMbTypes));
    st->engine = e;

    // CABAC data starts on a byte boundary, so the rest of a partly read byte is dropped: at
    // bitOffset 3, five bits are skipped.
    if (reader->bitOffset != 0) {
        ++reader->cur;
        reader->bitOffset = 0;
        reader->cache = LoadBe32Bounded(reader->cur, reader->base + reader->size);
    }
    d->sliceDataStart = reader->cur;
    InitEngineWindow(e, reader->cur, reader->base + reader->size);
    e->window = e->savedWindow;
    // The QP is 26 plus both offsets, so -2 and 4 give 28; InitEngineSlice clamps it to 0..51.
    InitEngineSlice(e, si->sliceType % 10u, width, si->cabacInitIdc,
                    26 + si->picInitQpMinus26 + si->sliceQpDelta);
    return Status::kOk;
}

void UpdateSkippedMbState(OptCabacEngine* e, uint32_t mbX) {
    // A skipped macroblock carries no mb_qp_delta, so the next one's context selection must see
    // zero.
    e->lastQpDelta = 0;
    OptCabacMbState skipped{};
    skipped.flags = kOptMbAvailable | kOptMbSkipped;
    skipped.cbpCond = 0x0F;
    e->left = skipped;
    e->mbStates[mbX] = skipped;
    // The next macroblock starts a new row and has no left neighbour; the column record stays for
    // the row below.
    if (mbX + 1 == e->widthInMbs) e->left.flags = 0;
}

void SaveCabacPosition(OptimizedCabacDecoder* d) {
    // Only the window is kept. Range, nextWord and contexts are not, so a restore fits only while
    // these are unchanged.
    d->state->engine->savedWindow = d->state->engine->window;
}

void RestoreCabacPosition(OptimizedCabacDecoder* d) {
    d->state->engine->window = d->state->engine->savedWindow;
}

Status EndSliceBody(OptimizedCabacDecoder* d, BitReader* reader) {
    if (d == nullptr || d->state == nullptr || d->state->engine == nullptr) return Status::kGeneral;
    const OptCabacEngine* e = d->state->engine;
    // Distance from the reader to the engine, both measured from the slice data start. With the
    // engine at bit 100 and the reader 10 bytes and 3 bits in, n = 100 - 3 - 80 = 17.
    const int64_t n = OptCabacPosition(e) - static_cast<int64_t>(reader->bitOffset) +
                      (d->sliceDataStart - reader->cur) * 8;
    if (n < 0) {
        std::printf(
            "{OptimizedCabacDecoder::EndSliceBody} bitstream parsing error!!!!!!!!!!!!!!\n");
        return Status::kGeneral;
    }
    if (n > 0) AdvanceReader(reader, n);
    return Status::kOk;
}

}  // namespace zx
