// Picture decoder creation and release, with its slice-decoder slots.
#include "decoder/picture_decoder.h"

#include <cstring>

#include "base/memory.h"
#include "base/picture.h"
#include "bitstream/cabac_decoder.h"
#include "bitstream/cabac_opt.h"
#include "decoder/row_pipeline.h"
#include "recon/deblock.h"
#include "recon/intra_mb.h"

namespace zx {
namespace {

void FreeSlot(SliceDecoderSlot* s) {
    if (!s) return;
    if (s->cabacEngine) {
        DestroyCabacDecoder(s->cabacEngine);
        MemFree(s->cabacEngine);
    }
    MemFree(s->cabacRecord);
    MemFree(s->contextRows[0]);
    MemFree(s->contextRows[1]);
    MemFree(s->residual);
    MemFree(s);
}

SliceDecoderSlot* MakeSlot(const PictureDecoder* pd) {
    auto* s = static_cast<SliceDecoderSlot*>(MemCallocBlocks(sizeof(SliceDecoderSlot)));
    if (!s) return nullptr;
    s->contextRowLength =
        pd->structure == kStructureMbaff ? 2 * pd->widthMbs + 2 : pd->widthMbs + 1;
    const uint32_t rowBytes = s->contextRowLength * sizeof(MacroblockContextRecord);
    s->contextRows[0] = static_cast<MacroblockContextRecord*>(MemCalloc(rowBytes));
    s->contextRows[1] = static_cast<MacroblockContextRecord*>(MemCalloc(rowBytes));
    s->residual = static_cast<MbResidual*>(MemCallocBlocks(sizeof(MbResidual)));
    s->cabacEngine = CreateCabacDecoder();
    s->cabacRecord = static_cast<CabacDecoder*>(MemCalloc(sizeof(CabacDecoder)));
    if (!s->contextRows[0] || !s->contextRows[1] || !s->residual || !s->cabacEngine ||
        !s->cabacRecord) {
        FreeSlot(s);
        return nullptr;
    }
    s->aboveRow = s->currentRow = s->contextRows[0];
    SliceMbContext& c = s->mbContext;
    c.residual = s->residual->sample;
    c.cabacDecoder = s->cabacRecord;
    c.refIdxMap = s->refMap.refPoolNumbers;
    c.picIdToRef0 = s->refMap.list0IndexByPoolNumber;
    c.picIdToPicture = s->refMap.pictureByPoolNumber;
    c.picIdToRef0Frame = s->refMap.list0IndexByPoolNumberWithPartners;
    c.picIdToRef0Partner = s->refMap.list0IndexByPartnerPoolNumber;
    return s;
}

}  // namespace

uint32_t SpsStructure(const SpsRecord& sps) {
    if (sps.frame_mbs_only_flag) return kStructureFrame;
    return sps.mb_adaptive_frame_field_flag ? kStructureMbaff : kStructureFieldPair;
}

Status SliceDecoderSlotsCreate(PictureDecoder* pd, int32_t n) {
    if (n < 1) n = 1;
    if (n <= pd->sliceSlotCount) return Status::kOk;
    const int32_t made = pd->sliceSlotCount;
    auto* busy = static_cast<int32_t*>(MemCalloc(static_cast<uint32_t>(n + 1) * 4));
    auto* slots = static_cast<SliceDecoderSlot**>(
        MemCalloc(static_cast<uint32_t>(n) * sizeof(SliceDecoderSlot*)));
    if (!busy || !slots) {
        MemFree(busy);
        MemFree(slots);
        return Status::kNoMemory;
    }
    for (int32_t i = 0; i < made; ++i) {
        slots[i] = pd->sliceSlots[i];
        busy[i] = pd->sliceSlotBusy[i];
    }
    MemFree(pd->sliceSlots);
    MemFree(pd->sliceSlotBusy);
    pd->sliceSlots = slots;
    pd->sliceSlotBusy = busy;
    for (int32_t i = made; i < n; ++i) {
        pd->sliceSlots[i] = MakeSlot(pd);
        if (!pd->sliceSlots[i]) return Status::kNoMemory;
        pd->sliceSlotCount = i + 1;
    }
    return Status::kOk;
}

Status SliceDecoderSlotsFree(PictureDecoder* pd) {
    if (pd->sliceSlots) {
        for (int32_t i = 0; i < pd->sliceSlotCount; ++i) FreeSlot(pd->sliceSlots[i]);
    }
    MemFree(pd->sliceSlots);
    MemFree(pd->sliceSlotBusy);
    pd->sliceSlots = nullptr;
    pd->sliceSlotBusy = nullptr;
    pd->sliceSlotCount = 0;
    return Status::kOk;
}

Status PictureDecoderCreate(PictureDecoder** out, ParameterSetStore* store, uint32_t optionBits,
                            const DecoderConfig* config) {
    *out = nullptr;
    auto* pd = static_cast<PictureDecoder*>(MemCalloc(sizeof(PictureDecoder)));
    if (!pd) return Status::kNoMemory;
    pd->threadCount = config->threadCount > 0 ? config->threadCount : 1;
    pd->threadingType = config->threadingType;
    pd->sliceThreadingMode = config->sliceThreadingMode;
    pd->throttleThreshold = config->throttleThreshold;
    pd->parameterSets = store;
    const SpsRecord& sps = store->sps[0];
    pd->widthMbs = static_cast<uint32_t>(sps.pic_width_in_mbs_minus1 + 1);
    pd->heightMbs = static_cast<uint32_t>(sps.pic_height_in_map_units_minus1 + 1);
    pd->frameHeightMbs = (2 - (sps.frame_mbs_only_flag ? 1 : 0)) * pd->heightMbs;
    pd->structure = SpsStructure(sps);
    pd->frameMbCount = pd->widthMbs * pd->frameHeightMbs;
    pd->mbCount = pd->widthMbs * pd->heightMbs;

    Status st = Status::kNoMemory;
    pd->loopFilter = static_cast<LoopFilterContext*>(MemCalloc(sizeof(LoopFilterContext)));
    if (pd->loopFilter) st = LoopFilterCreate(pd->loopFilter, pd->widthMbs, pd->frameHeightMbs);
    if (st == Status::kOk) {
        pd->slotMutex = MutexCreate();
        if (!pd->slotMutex) st = Status::kNoMemory;
    }
    if (st == Status::kOk && pd->threadingType != kThreadingMultiPicture) {
        pd->workerPool = WorkerPoolCreate(static_cast<uint32_t>(pd->threadCount));
        if (!pd->workerPool) st = Status::kNoMemory;
    }
    // A row team runs two slice jobs at a time however many threads the pool has: a slot for
    // each member. A multi-picture slot decodes its slices one after another on its own thread
    // in one record, whatever the thread count (a record per thread in each of N slots cost
    // N x N records); the second record its pictures of several slices are read in is made at
    // the first such picture.
    const bool multiPicture = pd->threadingType == kThreadingMultiPicture;
    const bool rowTeam = !multiPicture && pd->sliceThreadingMode == 0;
    const int32_t slots = multiPicture ? 1 : rowTeam && pd->threadCount < 2 ? 2 : pd->threadCount;
    if (st == Status::kOk) st = SliceDecoderSlotsCreate(pd, slots);
    // Without a row team, a decoder of one thread runs the pipeline's stages on the calling
    // thread alone: row by row, the parse and the reconstruction code each stay in the
    // instruction cache for a whole row instead of evicting each other at every macroblock.
    const bool lone = !multiPicture && !rowTeam && pd->threadCount == 1;
    if (st == Status::kOk && (rowTeam || lone)) st = RowPipelineCreate(pd, rowTeam ? 2 : 1);
    if (st == Status::kOk) {
        DecideSimdKernels();
        pd->fmbsEnabled = HasOptionKeepFmbsList(optionBits);
        pd->fmssEnabled = HasOptionKeepFmssList(optionBits);
        pd->ignorePrivateSei = HasOptionIgnorePrivateSei(optionBits);
        // The row loops keep two rows of records (every row of a field in second-field mode):
        // a frame of one macroblock row per field still needs two.
        const uint32_t recordRows = pd->heightMbs < 2 ? 2 : pd->heightMbs;
        pd->mbRecords = static_cast<DecoderMbRecord*>(
            MemCallocBlocks(pd->widthMbs * recordRows * sizeof(DecoderMbRecord)));
        pd->intraModeStrip =
            static_cast<uint8_t*>(MemCalloc((pd->widthMbs + 1) * kIntraModeBlockBytes));
        if (!pd->mbRecords || !pd->intraModeStrip) st = Status::kNoMemory;
    }
    if (st == Status::kOk) {
        NalUnitListInit(&pd->units.list);
        st = NalUnitListReserve(&pd->units.list, kMaxLengthPrefixedNals);
    }
    if (st != Status::kOk) {
        (void)PictureDecoderFree(pd);
        return Status::kNoMemory;
    }
    *out = pd;
    return Status::kOk;
}

Status PictureDecoderFree(PictureDecoder* pd) {
    if (!pd) return Status::kOk;
    for (LoopFilterContext* lf : {pd->loopFilter, pd->outputLoopFilter}) {
        if (!lf) continue;
        LoopFilterDestroy(lf);
        MemFree(lf);
    }
    RowPipelineDestroy(pd);
    (void)SliceDecoderSlotsFree(pd);
    MutexDestroy(pd->slotMutex);
    if (pd->workerPool) WorkerPoolDestroy(pd->workerPool);
    MemFree(pd->fmbsList);
    MemFree(pd->fmssList);
    MemFree(pd->mbRecords);
    MemFree(pd->intraModeStrip);
    NalUnitListFree(&pd->units.list);
    SavedNalLengthsFree(&pd->units.saved);
    MemFree(pd);
    return Status::kOk;
}

}  // namespace zx
