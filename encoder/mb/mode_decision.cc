/*
 * Turns the encoder options into a fixed array of candidate macroblock modes and manages that
 * array's life. Creation makes the switches consistent, writes a layout of intra, P and B entries,
 * and fills one allocation from it; the indices noted on the way are relative to their own
 * sub-array. Each slice start then gives the records the parameter set's values and makes the P or
 * the B indices current. Selecting a candidate points the macroblock context into its record. An
 * init must have succeeded before preparation or selection, and freeing follows the path that the
 * init recorded.
 */
#include "encoder/mb/mode_decision.h"

#include <cstring>

#include "base/memory.h"
#include "base/ref_index_map.h"
#include "encoder/encoder_context.h"
#include "encoder/motion/ring_search.h"

namespace zx {

namespace {

// One entry of the candidate layout.
struct EntrySpec {
    uint8_t mbClass;
    uint8_t mbType;
    uint8_t transform8x8;
    // Set for the intra 16x16 entries only; the other entries carry 0.
    uint8_t intra16x16Mode;
};

// The entries of the three sub-arrays, in the order they are made.
// Room for every entry the options allow: 10 P and 47 B entries at most.
struct Layout {
    // Six is the full intra set: four 16x16 modes, one 8x8 and one 4x4 entry. The append methods
    // check no bound, so a new shape needs room here first.
    EntrySpec intra[6];
    int intraCount = 0;
    EntrySpec p[16];
    uint32_t pCount = 0;
    EntrySpec b[64];
    uint32_t bCount = 0;
    void Intra(uint8_t type, uint8_t t, uint8_t mode = 0) {
        intra[intraCount++] = {kMbIntra, type, t, mode};
    }
    // Returns the entry's position within the P sub-array, which is the form the stored indices
    // take.
    uint32_t P(uint8_t cls, uint8_t type, uint8_t t) {
        p[pCount] = {cls, type, t, 0};
        return pCount++;
    }
    uint32_t B(uint8_t cls, uint8_t type, uint8_t t) {
        b[bCount] = {cls, type, t, 0};
        return bCount++;
    }
};

// The eighteen two-partition B types: 16x8 then 8x16, each in the order L0/L0, L1/L1, Bi/Bi,
// L0/L1, L0/Bi, L1/L0, L1/Bi, Bi/L0, Bi/L1.
constexpr uint8_t kTwoPartitionBTypes[18] = {4, 6, 20, 8, 12, 10, 14, 16, 18,
                                             5, 7, 21, 9, 13, 11, 15, 17, 19};

// A field value other than 0, 1 or 2, negative ones included, gives code 0.
uint32_t ExcludedPredCode(int8_t field) {
    return field == 0 ? kPredL0 : field == 1 ? kPredL1 : field == 2 ? kPredBi : 0;
}

// Allocates the array and sets up every entry of the layout. inter8x8Inference is byte 0 of the
// inter entries' prediction state.
Status BuildCandidates(SliceModeDecision* md, const Layout& lay, uint8_t inter8x8Inference,
                       const EncoderParams* params, void* searchAuxA, void* searchAuxB) {
    const auto pCount = static_cast<int>(lay.pCount);
    const auto bCount = static_cast<int>(lay.bCount);
    // Six intra slots are reserved even when fewer are laid out, so the P entries start at record
    // 6 whatever the switches. With 16x16 only, intraCount is 4 and records 4 and 5 are not set
    // up.
    const int total = 6 + pCount + bCount;
    md->candidates =
        static_cast<MbCandidate*>(MemCalloc(static_cast<uint32_t>(total * sizeof(MbCandidate))));
    // Both callers answer this failure with FreeSliceModeDecision, which releases the search
    // context made before.
    if (!md->candidates) return Status::kNoMemory;
    md->totalCount = total;
    md->intraCount = lay.intraCount;
    md->pCount = pCount;
    md->bCount = bCount;
    md->intraCandidates = md->candidates;
    md->pCandidates = md->candidates + 6;
    md->bCandidates = md->pCandidates + pCount;
    const uint8_t chromaFormat = params->lumaOnly == 1 ? 0 : 1;
    const auto setUp = [&](MbCandidate& c, const EntrySpec& e, bool inter) {
        c.info.mbClass = e.mbClass;
        c.info.mbType = e.mbType;
        c.info.transformSize8x8 = e.transform8x8;
        c.intra16x16Mode = e.intra16x16Mode;
        // The record points into itself, so a plain copy of an MbCandidate would still refer to
        // the motion block of its source.
        c.ctxRecord.motion = c.motionBlock;
        c.searchAux[0] = inter ? searchAuxA : nullptr;
        c.searchAux[1] = inter ? searchAuxB : nullptr;
        // Every type of the layout is in the tables.
        (void)SetupMbPartitions(inter ? inter8x8Inference : 0, chromaFormat, &c.info, &c.pred);
    };
    for (int i = 0; i < lay.intraCount; ++i) setUp(md->intraCandidates[i], lay.intra[i], false);
    for (int i = 0; i < pCount; ++i) setUp(md->pCandidates[i], lay.p[i], true);
    for (int i = 0; i < bCount; ++i) setUp(md->bCandidates[i], lay.b[i], true);
    return Status::kOk;
}

// Must run before the layout, which sets only the indices of shapes that are switched on. The
// marker 99999 lies beyond any sub-array, so an index left at it matches no entry.
void ClearIndices(SliceModeDecision* md) {
    md->pSkipIndex = md->p8x8Index = md->p8x8QuickIndex = md->pFirstSearchedIndex = kNoCandidate;
    md->bSkipIndex = md->bDirectIndex = md->b8x8Index = md->b8x8QuickIndex =
        md->bFirstSearchedIndex = kNoCandidate;
    // These stay unset until PrepareSliceModeDecision copies the P or B set into them.
    md->currentSkipIndex = md->current8x8Index = md->current8x8QuickIndex =
        md->currentFirstSearchedIndex = kNoCandidate;
}

// The options both paths copy.
void CopyCommonOptions(SliceModeDecision* md, const EncoderParams* p) {
    md->lambdaCap = p->lambdaCap;
    md->skipPenaltyMode = p->skipPenaltyMode;
    md->classMapMode = p->classMapMode;
    md->searchMode = p->searchMode;
    md->intraGateMode = p->intraGateMode;
    md->split8x8Mode = p->split8x8Mode;
    md->intra16x16Only = p->intra16x16Only;
    md->intra8x8Only = p->intra8x8Only;
    md->intra4x4Only = p->intra4x4Only;
    // More than one intra-only switch leaves 16x16 alone: none would leave no intra candidate.
    if (md->intra16x16Only + md->intra8x8Only + md->intra4x4Only > 1) {
        // With 8x8 and 4x4 set but not 16x16, the sum is 2 and all three switches end at 0, so
        // every intra kind is laid out.
        md->intra8x8Only = 0;
        md->intra4x4Only = 0;
    }
    // Reduced to 0 or 1 because the layouts use it directly as an entry's transform flag.
    md->transform8x8On = p->transform8x8 != 0;
    md->p16x16Only = p->p16x16Only;
    md->p8x8On = p->p16x16Only ? 0 : 1;
    md->pSkipOn = p->pSkipOn;
    md->b16x16Only = p->b16x16Only;
    md->bSkipOn = p->bSkipOn;
    md->bDirectOn = p->bDirectOn;
    md->b8x8On = p->b8x8On && !p->b16x16Only;
    md->noIntraInP = p->noIntraInP;
    md->noIntraInB = p->noIntraInB;
    md->intraOnly = p->intraOnly;
    // The option is kept apart because intraOnly is rewritten at each slice start.
    md->intraOnlyOption = p->intraOnly;
    md->skipNxNOnFlat = p->skipNxNOnFlat;
    md->rdShortlistSize = p->rdShortlistSize;
    md->excludedPredCode = ExcludedPredCode(p->bExcludedPrediction);
}

// True for 0 and 2 to 5; false for 1, for 6 and up, and for negative values.
bool PointTableMode(int32_t searchMode) {
    return searchMode == 0 || (searchMode >= 2 && searchMode <= 5);
}

// The option switches the slice's decision reads, made consistent: one intra-only switch at a
// time, no 8x8-only candidates without the transform, and the single-partition shapes of search
// mode 1.
void ApplyModeSwitches(SliceModeDecision* md, const EncoderParams* params) {
    // The copy comes first, since the steps below correct the copied values and leave params as
    // they are.
    CopyCommonOptions(md, params);
    md->earlySkipMode = params->earlySkipMode;
    md->earlySkipFallback = params->earlySkipFallback;
    md->transform8x8Only = params->transform8x8Only;
    md->intraCostWeight = params->intraCostWeight;
    md->interCostWeight = params->interCostWeight;
    // The parse turned the 8x8 transform on for these switches; candidates of a transform the
    // picture parameter set does not carry would make a stream no decoder reads.
    if (!md->transform8x8On) md->transform8x8Only = md->intra8x8Only = 0;
    // Skip and direct are laid out only where the 4x4 transform is allowed, so they go off. P
    // 16x16 also exists only with the 4x4 transform; a 16x16-only switch kept here would shut out
    // the 16x8 and 8x16 entries that remain.
    if (md->transform8x8Only) {
        md->pSkipOn = md->bSkipOn = md->bDirectOn = 0;
        md->p16x16Only = md->b16x16Only = 0;
    }
    // H.264 does not allow the 8x8 transform with sub-partitions smaller than 8x8. The flags hold
    // for the whole slice, not per entry, so turning the transform on rules out the small splits
    // altogether.
    md->pNoSub8x8 = params->pNoSub8x8 || params->transform8x8;
    md->bNoSub8x8 = params->bNoSub8x8 || params->transform8x8;
    // Has to precede the layout: this class map mode gets every intra kind the transform switch
    // permits.
    if (md->classMapMode == 1) md->intra16x16Only = md->intra8x8Only = md->intra4x4Only = 0;
    ClearIndices(md);
    // Becomes 0 only when a class map is used with a search mode outside the point-table set:
    // class map 2 with search mode 1 gives 0, with search mode 3 gives 1, and class map 0 always
    // gives 1.
    md->prepareTrial = !(md->classMapMode != 0 && !PointTableMode(md->searchMode));
    // Comes last so that it overrides the 16x16-only switches cleared above for the 8x8-only
    // transform.
    if (md->searchMode == 1) {
        md->p16x16Only = 1;
        md->p8x8On = 0;
        md->b16x16Only = 1;
        md->b8x8On = 0;
    }
}

// The order of the candidates the decision tries, with the indices of those it treats apart
// (skip, direct, the first searched, the 8x8 splits): intra first, then P, then B, each shape
// with the 4x4 transform (t0) and the 8x8 transform (t1) as the switches allow.
Layout LayOutCandidates(SliceModeDecision* md, const EncoderParams* params) {
    const bool mode1 = md->searchMode == 1;
    Layout lay;
    const uint8_t tOn = md->transform8x8On;
    if (!md->intra8x8Only && !md->intra4x4Only)
        for (uint8_t mode = 0; mode < 4; ++mode) lay.Intra(1, 0, mode);
    // Type 0 is the intra NxN type, where the transform flag alone tells 8x8 (1) from 4x4 (0).
    if (tOn && !md->intra4x4Only && !md->intra16x16Only) lay.Intra(0, 1);
    if (!md->intra16x16Only && !md->intra8x8Only) lay.Intra(0, 0);

    const bool t0 = !md->transform8x8Only;
    const bool t1 = tOn;
    // An intra-only encoder gets no P or B entries, and their indices keep kNoCandidate.
    if (!params->intraOnly) {
        if (md->pSkipOn && !mode1 && t0) md->pSkipIndex = lay.P(kMbPSkip, 0, 0);
        // Without the 4x4 transform no 16x16 entry is made, and the index names the next entry to
        // be appended.
        md->pFirstSearchedIndex = t0 ? lay.P(kMbP, 0, 0) : lay.pCount;
        if (!md->p16x16Only) {
            if (t0) {
                lay.P(kMbP, 1, 0);
                lay.P(kMbP, 2, 0);
            }
            if (t1) {
                lay.P(kMbP, 1, 1);
                lay.P(kMbP, 2, 1);
            }
        }
        if (md->p8x8On) {
            // When both transforms are on, the second assignment wins and the index names the
            // 8x8-transform entry. With skip on and all shapes allowed: skip 0, 16x16 1, then 2
            // and 3, 4 and 5 for the two partitionings, and 8x8 at 6 and 7, so p8x8Index is 7.
            if (t0) md->p8x8Index = lay.P(kMbP, kMbTypeP8x8, 0);
            if (t1) md->p8x8Index = lay.P(kMbP, kMbTypeP8x8, 1);
            if (md->split8x8Mode == 4 && !md->pNoSub8x8 && !md->transform8x8Only)
                md->p8x8QuickIndex = lay.P(kMbP, kMbTypeP8x8, 0);
        }
        const bool directOk = !mode1 && !md->transform8x8Only;
        // H.264 permits the 8x8 transform on a direct 16x16 macroblock only with direct 8x8
        // inference, hence the second condition on the flag.
        if (md->bDirectOn && directOk)
            md->bDirectIndex =
                lay.B(kMbB, kMbTypeBDirect16x16, tOn && params->direct8x8Inference ? 1 : 0);
        if (md->bSkipOn && directOk) md->bSkipIndex = lay.B(kMbBSkip, 0, tOn);
        // Direct and skip precede the searched entries, so with both on this is 2. Without the 8x8
        // transform, types 1 to 3 then take 2 to 4, the two-partition types 5 to 22, and B 8x8
        // takes 23.
        md->bFirstSearchedIndex = lay.bCount;
        for (const bool t : {false, true}) {
            if (t ? !t1 : !t0) continue;
            for (uint8_t type = 1; type <= 3; ++type) lay.B(kMbB, type, t);
        }
        if (!md->b16x16Only) {
            for (const bool t : {false, true}) {
                if (t ? !t1 : !t0) continue;
                for (const uint8_t type : kTwoPartitionBTypes) lay.B(kMbB, type, t);
            }
        }
        if (md->b8x8On) {
            uint8_t last = 0;
            if (t0) md->b8x8Index = lay.B(kMbB, kMbTypeB8x8, last = 0);
            if (t1) md->b8x8Index = lay.B(kMbB, kMbTypeB8x8, last = 1);
            // bNoSub8x8 is 0 only when the 8x8 transform is off, so the quick entry is a second
            // record of the 4x4-transform B 8x8 mode.
            if (md->split8x8Mode == 4 && !md->bNoSub8x8 && (t0 || t1))
                md->b8x8QuickIndex = lay.B(kMbB, kMbTypeB8x8, last);
        }
    }
    return lay;
}

}  // namespace

// Sets up a slice's mode decision for the full path: the motion-search context and its rings,
// the switches, and the candidate array in the order the decision tries it.
Status InitSliceModeDecision(EncoderSliceContext* esc, uint32_t, uint32_t, EncoderParams* params) {
    SliceModeDecision* md = &esc->md;
    // Set before anything can fail, because FreeSliceModeDecision chooses what to release by it.
    md->fastPath = 0;
    if (Status s = CreateMotionSearchContext(&md->motionSearch); s != Status::kOk) return s;
    md->ringRange = params->searchRange2;
    // Search modes 3 and 4 step by 2, all others by 1; only modes 4 and 5 build ring lists from it
    // below.
    md->ringStep = params->searchMode == 3 || params->searchMode == 4 ? 2 : 1;
    if (params->searchMode == 4 || params->searchMode == 5) {
        if (Status s =
                BuildSearchRingLists(md->motionSearch, static_cast<uint32_t>(params->searchMode),
                                     md->ringRange, md->ringStep);
            s != Status::kOk) {
            FreeSliceModeDecision(esc);
            return s;
        }
    }
    // The layout reads the corrected switches and fills the indices cleared here, so the order of
    // these calls is fixed.
    ApplyModeSwitches(md, params);
    const bool mode1 = md->searchMode == 1;
    const Layout lay = LayOutCandidates(md, params);
    void* auxA = mode1 ? md->searchAuxA : nullptr;
    void* auxB = mode1 ? md->searchAuxB : nullptr;
    if (Status s = BuildCandidates(md, lay, params->direct8x8Inference, params, auxA, auxB);
        s != Status::kOk) {
        FreeSliceModeDecision(esc);
        return s;
    }
    return Status::kOk;
}

// Unlike the full path, gives all inter entries one transform size, that of the option, and uses
// the fast search context without ring lists or auxiliary search buffers.
Status InitSliceModeDecisionFast(EncoderSliceContext* esc, uint32_t, uint32_t,
                                 EncoderParams* params) {
    SliceModeDecision* md = &esc->md;
    md->fastPath = 1;
    if (Status s = CreateFastMotionSearchContext(&md->fastMotionSearch); s != Status::kOk) return s;
    CopyCommonOptions(md, params);
    md->pNoSub8x8 = md->bNoSub8x8 = 1;
    md->prepareTrial = 1;
    md->bStop8x8 = md->pFirst8x8 = 1;
    md->intra8x8OnlyInI = params->fastPathOption;
    ClearIndices(md);
    const uint8_t t = md->transform8x8On;
    Layout lay;
    // All six intra entries are made whatever the intra-only switches say, so slots 4 and 5 have
    // fixed meanings. With the 8x8 transform off, both hold the 4x4 mode.
    for (uint8_t mode = 0; mode < 4; ++mode) lay.Intra(1, 0, mode);
    lay.Intra(0, t);
    lay.Intra(0, 0);
    if (!params->intraOnly) {
        if (md->pSkipOn) md->pSkipIndex = lay.P(kMbPSkip, 0, t);
        md->pFirstSearchedIndex = lay.P(kMbP, 0, t);
        // P 8x8 stands before 16x8 and 8x16 here, whereas the full path lays it out after them.
        // With skip on the order is skip 0, 16x16 1, 8x8 2, 16x8 3, 8x16 4.
        if (md->p8x8On) md->p8x8Index = lay.P(kMbP, kMbTypeP8x8, t);
        if (!md->p16x16Only) {
            lay.P(kMbP, 1, t);
            lay.P(kMbP, 2, t);
        }
        if (md->bDirectOn) md->bDirectIndex = lay.B(kMbB, kMbTypeBDirect16x16, t);
        if (md->bSkipOn) md->bSkipIndex = lay.B(kMbBSkip, 0, t);
        md->bFirstSearchedIndex = lay.bCount;
        for (uint8_t type = 1; type <= 3; ++type) lay.B(kMbB, type, t);
        // The two-partition types depend on the 8x8 switch as well and follow that entry; with
        // direct and skip on, 8x8 is 5 and they take 6 to 23.
        if (md->b8x8On) {
            md->b8x8Index = lay.B(kMbB, kMbTypeB8x8, t);
            for (const uint8_t type : kTwoPartitionBTypes) lay.B(kMbB, type, t);
        }
    }
    // The inter entries never see an inference value of 0: it becomes 1, and other values pass
    // unchanged.
    const uint8_t inference = params->direct8x8Inference ? params->direct8x8Inference : 1;
    if (Status s = BuildCandidates(md, lay, inference, params, nullptr, nullptr);
        s != Status::kOk) {
        FreeSliceModeDecision(esc);
        return s;
    }
    return Status::kOk;
}

// Refreshes all three sub-arrays whatever the slice type, since the records outlive the slice and
// its parameter set may differ from the last.
void PrepareSliceModeDecision(uint8_t skipOnly, int32_t forcedIntra, const PpsRecord* pps,
                              const SliceHeader* slice, EncoderSliceContext* esc) {
    SliceModeDecision* md = &esc->md;
    const auto offset = static_cast<int8_t>(pps->chroma_qp_index_offset);
    const auto prepare = [&](MbCandidate* first, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            CopySliceCodingFlags(pps, slice, &first[i].pred);
            // Cb and Cr both take the one offset; its H.264 range of -12 to 12 fits the narrowing
            // to 8 bits.
            first[i].info.cbQpOffset = offset;
            first[i].info.crQpOffset = offset;
        }
    };
    prepare(md->intraCandidates, md->intraCount);
    prepare(md->pCandidates, md->pCount);
    prepare(md->bCandidates, md->bCount);
    md->constrainedIntraPred = static_cast<uint8_t>(pps->constrained_intra_pred_flag);
    if (IsBSlice(slice->slice_type)) {
        md->currentSkipIndex = md->bSkipIndex;
        md->current8x8Index = md->b8x8Index;
        md->current8x8QuickIndex = md->b8x8QuickIndex;
        md->currentFirstSearchedIndex = md->bFirstSearchedIndex;
        md->current8x8On = md->b8x8On;
    } else {
        md->currentSkipIndex = md->pSkipIndex;
        md->current8x8Index = md->p8x8Index;
        md->current8x8QuickIndex = md->p8x8QuickIndex;
        md->currentFirstSearchedIndex = md->pFirstSearchedIndex;
        md->current8x8On = md->p8x8On;
    }
    // Recomputed from the stored option, so intra forced for one slice does not carry over to the
    // next.
    md->intraOnly = md->intraOnlyOption || forcedIntra;
    md->skipOnly = skipOnly;
}

void FreeSliceModeDecision(EncoderSliceContext* esc) {
    SliceModeDecision* md = &esc->md;
    if (md->fastPath) {
        FreeFastMotionSearchContext(md->fastMotionSearch);
        md->fastMotionSearch = nullptr;
    } else {
        // The ring lists are reached through the context, so they must go before it.
        if (md->searchMode == 4 || md->searchMode == 5) FreeSearchRingLists(md->motionSearch);
        FreeMotionSearchContext(md->motionSearch);
        md->motionSearch = nullptr;
    }
    MemFree(md->candidates);
    // The three sub-array pointers alias the single allocation and have to be cleared with it. The
    // sub-array counts keep their values, so preparation must wait for another successful init.
    md->candidates = md->intraCandidates = md->pCandidates = md->bCandidates = nullptr;
    md->totalCount = 0;
}

// Mostly sets pointers, so what the coders write through mb lands in c, which must stay alive
// meanwhile. The lambda and the 16x16 mode are copied by value: a later change in c needs a new
// selection.
void SelectMbCandidate(MbCandidate* c, EncoderMbContext* mb) {
    SetMbContextPointers(&c->info, &c->pred, &c->ctxRecord, &c->luma.levels, mb);
    mb->lambda = c->lambda;
    mb->lumaWork = &c->luma;
    // BuildCandidates does not assign c->chroma; it has to be set before the selection that is to
    // use it.
    mb->chroma = c->chroma;
    mb->searchAux[0] = c->searchAux[0];
    mb->searchAux[1] = c->searchAux[1];
    mb->reconLuma = c->reconLuma;
    mb->reconChroma = c->reconChroma;
    mb->intra16x16Mode = c->intra16x16Mode;
}

}  // namespace zx
