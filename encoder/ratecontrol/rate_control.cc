/*
 * Plans the passes of a multipass encode. After a pass, RateControlPlanNextPass sums up what the
 * pass left in the model, measures its rate error, looks for places where the decoder buffer or a
 * rate window was overrun, and then steps the QP, repairs those places or ends. The plan reaches
 * the encoder through the redo table and RateControlAdjustPassSettings, and RateControlBeginPass
 * clears the state each pass gathers anew. Runs and coded sizes are in coding order, frame types
 * and redo marks in display order, with displayOfCoding joining the two; run lists count from
 * entry 1.
 */
#include "encoder/ratecontrol/rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/memory.h"
#include "base/rounding.h"
#include "encoder/profile_level.h"
#include "encoder/ratecontrol/mb_stats.h"

namespace zx {

namespace {

// Bit n of these masks stands for type code n: 0x3000F holds 0 to 3, 16 and 17, 0x10007 holds 0,
// 1, 2 and 16, and 0x337 holds 0, 1, 2, 4, 5, 8 and 9.
constexpr uint32_t kIntraCodes = 0x3000F;
constexpr uint32_t kKeyCodes = 0x10007;
constexpr uint32_t kReferenceCodes = 0x337;

// Codes from 32 up, such as the 0xFF used for an unknown type, belong to no set; shifting by them
// would be undefined.
bool InSet(uint32_t set, uint32_t code) { return code < 32 && ((set >> code) & 1); }

// Ticks of the 90 kHz clock between the arrival of a frame's last bit and its removal. The
// unsigned difference is read as signed, so a late frame is negative: removal at 9000 and arrival
// at 9900 give -900, or 10 ms late.
int32_t Slack(const CpbModel* cpb, uint32_t i) {
    const CpbHistoryEntry& e = cpb->history[i];
    return static_cast<int32_t>(e.removalTime - e.finalArrival);
}

// round(a / b) of the plan: (a + floor(b / 2)) / b, 0 when b is 0.
uint64_t RoundDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : (a + b / 2) / b; }

// Takes back the keep and run marks, so the next pass codes every frame again.
void ClearRedo(RateControlContext* ctx) {
    if (!ctx->frames.table) return;
    for (uint32_t f = 0; f < ctx->frames.frameCount; ++f) {
        ctx->frames.table[f].keep = 0;
        ctx->frames.table[f].inRun = 0;
    }
}

// Type of the frame at coding position j, found through its display number; 0xFF when a table is
// absent or an index is out of range.
uint8_t TypeOfCoded(const RateControlModel* m, uint32_t j) {
    if (j >= m->capacity || !m->displayOfCoding || !m->plannedFrameType) return 0xFF;
    const uint32_t f = m->displayOfCoding[j];
    return f < m->capacity ? m->plannedFrameType[f] : 0xFF;
}

// An empty list gives the largest int32_t, so the callers' tests against -9000 fail for it.
int32_t LowestSlack(const CpbRunList& runs) {
    int32_t low = 0x7FFFFFFF;
    for (uint32_t k = 1; k <= runs.count; ++k)
        if (runs.entries[k].minSlack < low) low = runs.entries[k].minSlack;
    return low;
}

// Releases what the list held and starts it with ten slots. Slot 0 is not used for a run, so nine
// runs fit before CpbRunListAppend has to grow the storage.
Status MakeRunList(CpbRunList* runs, uint32_t historyCount) {
    CpbRunListFree(runs);
    runs->entries = static_cast<CpbRun*>(MemCalloc(10 * sizeof(CpbRun)));
    if (!runs->entries) return Status::kNoMemory;
    runs->capacity = 10;
    for (uint32_t k = 1; k < 10; ++k) runs->entries[k].start = historyCount;
    return Status::kOk;
}

// Closes the gap by moving the later runs down one slot and clears the slot that becomes free.
void RemoveRun(CpbRunList* runs, uint32_t k) {
    for (uint32_t i = k; i < runs->count; ++i) runs->entries[i] = runs->entries[i + 1];
    runs->entries[runs->count] = CpbRun{};
    --runs->count;
}

// Joins neighbours with at most one frame between them: a run ending at 10 absorbs one starting at
// 12 but not one starting at 13. After a merge i stays put, so the grown run is tested against its
// next neighbour too.
void MergeRuns(CpbRunList* runs) {
    for (uint32_t i = 1; i < runs->count;) {
        CpbRun& a = runs->entries[i];
        const CpbRun& b = runs->entries[i + 1];
        if (b.start - 2u > a.worst) {
            ++i;
            continue;
        }
        a.worst = b.worst;
        if (b.minSlack < a.minSlack) a.minSlack = b.minSlack;
        RemoveRun(runs, i + 1);
    }
}

// The bits of the frames in slot k's window that ends at entry i (one exactly the window's
// length away included, as CpbModelWindowBits counts them) and the first entry of that window.
uint64_t WindowSum(const CpbModel* cpb, uint32_t i, uint32_t k, uint32_t* first) {
    const CpbHistoryEntry* h = cpb->history;
    const uint32_t w = cpb->windowTicks[k];
    uint64_t sum = 0;
    uint32_t j = i;
    // Walks back from entry i until the span exceeds the window. With 3000 ticks per frame and a
    // window of 9000 it adds up four frames, i - 3 to i. The test for j == 0 stops the unsigned
    // index from wrapping.
    for (;; --j) {
        const uint32_t span = h[i].removalTime - h[j].removalTime;
        if (span > w) {
            // Entry j is already too far back, so the window starts one later.
            ++j;
            break;
        }
        sum += h[j].bits;
        if (j == 0 || span == w) break;
    }
    *first = j;
    return sum;
}

// Runs of a pass whose buffer never ran dry but whose sliding windows took more bits than their
// budgets: nothing else would make the next pass code those frames again. A run spans the
// windows over budget that overlap, ends with the last of them, and its slack is minus the
// largest excess in ticks at the channel rate, the deficit the repair takes out of the run.
Status FindWindowRuns(const CpbModel* cpb, CpbRunList* runs) {
    const uint32_t n =
        cpb->historyCount < cpb->historyCapacity ? cpb->historyCount : cpb->historyCapacity;
    // The channel rate is a divisor below, so without one no excess can be turned into ticks.
    if (!cpb->history || cpb->bitsPerTick <= 0.0) return Status::kOk;
    bool open = false;
    uint32_t start = 0, end = 0;
    uint64_t worstExcess = 0;
    // Turns the largest excess into a negative slack, rounded up to whole ticks: 90000 bits too
    // many at 50 bits per tick give -1800. The result is held between -2147483647 and -1, so a run
    // is negative however small its excess.
    const auto close = [&]() -> Status {
        open = false;
        const double ticks = std::ceil(static_cast<double>(worstExcess) / cpb->bitsPerTick);
        const int32_t slack = ticks >= 2147483647.0 ? -2147483647 : -static_cast<int32_t>(ticks);
        return CpbRunListAppend(runs, start, end, slack < -1 ? slack : -1);
    };
    for (uint32_t i = 0; i < n; ++i) {
        // Of all the window slots ending at this frame, the largest excess and the earliest first
        // frame count.
        uint64_t excess = 0;
        uint32_t first = i;
        for (uint32_t k = 0; k < 8 && k < cpb->windowCount; ++k) {
            // A slot without a length or a budget sets no limit.
            if (cpb->windowTicks[k] == 0 || cpb->windowBudget[k] == 0) continue;
            uint32_t j = i;
            const uint64_t sum = WindowSum(cpb, i, k, &j);
            if (sum <= cpb->windowBudget[k]) continue;
            if (sum - cpb->windowBudget[k] > excess) excess = sum - cpb->windowBudget[k];
            if (j < first) first = j;
        }
        if (excess == 0) continue;
        // A window that starts more than one frame past the open run begins a new one; overlapping
        // or touching windows extend it.
        if (open && first > end + 1)
            if (Status s = close(); s != Status::kOk) return s;
        if (!open) {
            open = true;
            start = first;
            worstExcess = 0;
        }
        end = i;
        if (excess > worstExcess) worstExcess = excess;
    }
    // The last run is still open when the history ends on a frame over budget.
    return open ? close() : Status::kOk;
}

// The window overruns of a pass that also ran the buffer low join its underflow runs, so that
// one repair pass mends both: a window run that overlaps or touches a run widens it (the lower
// slack stands), the others are added in frame order.
Status AddWindowRuns(const CpbModel* cpb, CpbRunList* runs) {
    CpbRunList windows{};
    // The window runs need a list of their own, since CpbRunListAppend refuses a run that does not
    // start after the last one.
    Status found = MakeRunList(&windows, 0);
    if (found == Status::kOk) found = FindWindowRuns(cpb, &windows);
    if (windows.count == 0) {
        CpbRunListFree(&windows);
        return found;
    }
    // Both lists are copied into one vector and sorted by start, which restores the order that
    // appending demands.
    std::vector<CpbRun> all;
    for (uint32_t k = 1; k <= runs->count; ++k) all.push_back(runs->entries[k]);
    for (uint32_t k = 1; k <= windows.count; ++k) all.push_back(windows.entries[k]);
    CpbRunListFree(&windows);
    std::stable_sort(all.begin(), all.end(),
                     [](const CpbRun& a, const CpbRun& b) { return a.start < b.start; });
    std::vector<CpbRun> merged;
    for (const CpbRun& r : all) {
        // Touching counts as overlapping: a run ending at 20 takes in one starting at 21.
        if (!merged.empty() && r.start <= merged.back().worst + 1) {
            CpbRun& m = merged.back();
            if (r.worst > m.worst) m.worst = r.worst;
            if (r.minSlack < m.minSlack) m.minSlack = r.minSlack;
            continue;
        }
        merged.push_back(r);
    }
    // The list is rebuilt from scratch. This drops the window bits and cut fractions, which are
    // filled in only after this step.
    for (uint32_t k = 1; k <= runs->count; ++k) runs->entries[k] = CpbRun{};
    runs->count = 0;
    for (const CpbRun& r : merged)
        if (Status s = CpbRunListAppend(runs, r.start, r.worst, r.minSlack); s != Status::kOk)
            return s;
    return found;
}

}  // namespace

// ---- Context ---------------------------------------------------------------------------------

Status CreateRateControl(uint32_t frames, const EncoderParams* params, RateControlContext** out) {
    *out = static_cast<RateControlContext*>(MemCalloc(sizeof(RateControlContext)));
    if (!*out) return Status::kNoMemory;
    // Initialisation can stop half way. The context was allocated zeroed, so DestroyRateControl
    // can release whatever had been built up to then.
    if (Status s = RateControlInit(*out, frames, params); s != Status::kOk) {
        DestroyRateControl(*out);
        MemFree(*out);
        *out = nullptr;
        return s;
    }
    return Status::kOk;
}

// Expects a zeroed context: the pointers to the buffer model, the complexity bucket, the runs and
// the redo table are set without releasing earlier ones. On an error the parts already built stay
// attached, and the caller destroys the context.
Status RateControlInit(RateControlContext* ctx, uint32_t frames, const EncoderParams* p) {
    ctx->frameCount = frames;
    ctx->pivotOn = p->rateLimitLevel > 0;
    ctx->referenceMode = p->adaptiveFrameTypes == 1;
    ctx->keepSettings = p->passScheduleFlag != 0;
    ctx->nextPassType = kPassAnalysis;
    if (Status s = RateControlModelInit(&ctx->model, frames, p); s != Status::kOk) return s;
    ctx->frameCursor = -1;
    ctx->bufferChecks = ctx->bucketState = ctx->groupCheck = 0;
    ctx->settingsChanged = ctx->hostPassFlag = 0;
    ctx->cpb = nullptr;
    ctx->complexityBucket = nullptr;
    // Seconds that are not a finite positive value mean no buffer.
    if (p->bufferSeconds > 0.0 && std::isfinite(p->bufferSeconds)) {
        const uint32_t peak = p->bufferBitRate;
        // Buffer size in bits, rounded: 1.5 s at 8000000 bit/s is 12000000. Larger products stop
        // at the 32-bit maximum instead of wrapping.
        const double size = std::trunc(p->bufferSeconds * peak + 0.5);
        const uint32_t cpbSize = size < 4294967295.0 ? static_cast<uint32_t>(size) : 0xFFFFFFFFu;
        const uint32_t rate = peak != 0 ? peak : p->bitRate;
        ctx->groupCheck = static_cast<uint8_t>(p->bufferFlag);
        if (Status s = CpbModelCreate(&ctx->cpb, rate, cpbSize, p->cbr == 1 ? 1 : 0, p->frameRate,
                                      frames, p->bufferModelOption, p->rateLimitCount);
            s != Status::kOk)
            return s;
        CpbModel& m = *ctx->cpb;
        // With bufferStartFull set the first frame is removed after 0.6 of the initial delay. The
        // offset takes the rest, so the two add up to initialDelay: 90000 splits into 54000 and
        // 36000.
        const double f1 = p->bufferStartFull != 0 ? 0.6 : 1.0;
        m.initialRemovalDelay = static_cast<int32_t>(std::trunc(0.5 + f1 * m.initialDelay));
        m.initialRemovalDelayOffset =
            static_cast<int32_t>(m.initialDelay - static_cast<uint32_t>(m.initialRemovalDelay));
        // The low-water mark is the slack wanted at the end of the pass; 0 switches that test off.
        const double f2 = p->bufferLowWater != 0 ? 0.6 : 0.0;
        m.lowWaterTicks = static_cast<int32_t>(std::trunc(f2 * m.initialDelay));
        // A buffer model alone does not turn the checks on. They also need a positive
        // rateLimitLevel, and without it the window limits below stay unset.
        ctx->bufferChecks = ctx->pivotOn;
        if (ctx->bufferChecks) {
            for (uint32_t k = 0; k < p->rateLimitCount && k < 8; ++k) {
                m.windowBudget[k] = p->rateLimitBits[k];
                // Milliseconds to 90 kHz ticks, rounded: 33 ms is 2970.
                m.windowTicks[k] = (p->rateLimitMillis[k] * 90000u + 500u) / 1000u;
            }
        }
    }
    ctx->runs = CpbRunList{};
    if (p->passDataEnabled) {
        if (Status s = PassDataInit(&ctx->passData, frames); s != Status::kOk) return s;
    }
    // The bucket state is 1 while the extra complexity pass is still available; the plan moves it
    // to 2 when it uses that pass.
    if (p->complexityControl) {
        ctx->bucketState = 1;
        ctx->complexityBucket = static_cast<ComplexityBucket*>(MemCalloc(sizeof(ComplexityBucket)));
        if (!ctx->complexityBucket) return Status::kNoMemory;
        if (Status s = ComplexityBucketInitHistory(ctx->complexityBucket, 4, frames);
            s != Status::kOk)
            return s;
        ctx->complexityBucket->underflowLimit = p->bufferStartFull;
        ctx->complexityBucket->perFrameOverhead = p->bufferLowWater;
    }
    ctx->analysisPassesLeft = 1;
    ctx->changedPassesLeft = 1;
    // Four passes when the buffer is checked and the peak is below three times the target,
    // otherwise two, and no more than passCount. A 4 Mbit/s target gets four with a 10 Mbit/s peak
    // and two with a 15 Mbit/s one. The 64-bit factor keeps the product from wrapping.
    uint32_t c = ctx->bufferChecks && 3ull * p->bitRate > p->bufferBitRate ? 4 : 2;
    if (static_cast<int32_t>(c) > p->passCount) c = static_cast<uint32_t>(p->passCount);
    // Without the schedule every pass may change settings. With it, and more than one pass, the
    // budget goes to passes that keep their settings, and the single changing pass set above
    // follows.
    if (p->passScheduleFlag == 0) {
        ctx->keptPassesLeft = 0;
        ctx->changedPassesLeft = c;
    } else if (p->passCount == 1) {
        ctx->keptPassesLeft = 0;
        ctx->changedPassesLeft = 1;
    } else {
        ctx->keptPassesLeft = c;
    }
    ctx->frames.frameCount = frames;
    ctx->frames.table = nullptr;
    ctx->frames.defaultQp = static_cast<int8_t>(p->qp);
    ctx->frames.reencodeWindow = ctx->bufferChecks;
    ctx->plannedPivot = p->rateLimitLevel;
    ctx->plannedQp = p->qp;
    // The plan works from one base QP for all picture types, so differing ones are refused. These
    // checks run last, when the context already owns memory.
    if (p->qp != p->qpI || p->qp != p->qpP || p->qp != p->qpB) return Status::kParam;
    if (p->statsFileName) return Status::kGeneral;
    ctx->anchorOnlyFlag = p->reduceRefFrames;
    ctx->anchorSpacing = p->bFrames;
    ctx->keyInterval = static_cast<uint32_t>(p->keyFrameInterval);
    return Status::kOk;
}

// Clears what a pass collects while keeping what was planned between passes, such as the redo
// table and the runs.
void RateControlBeginPass(RateControlContext* ctx, uint32_t passType) {
    RateControlModelReset(&ctx->model);
    // Stored pass data is dropped only when an analysis pass starts; later passes find it and
    // replace it frame by frame.
    if (passType == static_cast<uint32_t>(kPassAnalysis)) PassDataClear(&ctx->passData);
    if (CpbModel* m = ctx->cpb) {
        m->state = CpbHistoryEntry{};
        m->arrivalFraction = 0;
        m->historyCount = 0;
        m->lastDuration = 0;
        // The group nodes are owned by the buffer model, and next is read before the node is
        // freed.
        for (CpbGroup* g = m->groupHead; g;) {
            CpbGroup* next = g->next;
            MemFree(g);
            g = next;
        }
        m->groupHead = m->groupTail = nullptr;
        m->groupCount = 0;
    }
    if (ComplexityBucket* b = ctx->complexityBucket) {
        ComplexityBucketReset(b);
        b->historyEnd = 0;
    }
}

// Copies the plan into the parameters of the coming pass. The QPs of all picture types are set
// alike, as RateControlInit demands, and the rate model is turned off so that the planned QPs
// stand.
void RateControlAdjustPassSettings(const RateControlContext* ctx, EncoderParams* p) {
    if (ctx->pivotOn) p->rateLimitLevel = ctx->plannedPivot;
    p->qp = p->qpI = p->qpP = p->qpB = ctx->plannedQp;
    p->rateModel = kRateModelNone;
    if (ctx->referenceMode) {
        p->bFrames = 4;
        p->bFieldPictures = p->fieldCoding != 0 ? 8 : 4;
    }
}

// Goes by the planned pass alone: -1 without a context, 0 while an analysis pass is next and 1 for
// any other pass.
int32_t RateControlIsSinglePass(const RateControlContext* ctx) {
    if (!ctx) return -1;
    return ctx->nextPassType == kPassAnalysis ? 0 : 1;
}

// Releases what the context owns but not the context itself, which CreateRateControl allocated and
// its owner frees.
void DestroyRateControl(RateControlContext* ctx) {
    if (!ctx) return;
    ctx->nextPassType = kPassAnalysis;
    RateControlModelFree(&ctx->model);
    CpbModelDestroy(&ctx->cpb);
    if (ctx->bucketState != 0 && ctx->complexityBucket) {
        ComplexityBucketDestroy(ctx->complexityBucket);
        MemFree(ctx->complexityBucket);
    }
    ctx->complexityBucket = nullptr;
    MemFree(ctx->frames.table);
    ctx->frames.table = nullptr;
    CpbRunListFree(&ctx->runs);
    PassDataFree(&ctx->passData);
}

// Works without a context too; the pass counts are then 0 and the weights the same.
void GetMultipassParams(const RateControlContext* ctx, MultipassParams* out) {
    if (!out) return;
    const float w[5] = {0.1f, 0.3f, 0.3f, 0.6f, 0.2f};
    std::memcpy(out->passWeights, w, sizeof(w));
    out->analysisPasses = ctx ? ctx->analysisPassesLeft : 0;
    out->keptPasses = ctx ? ctx->keptPassesLeft : 0;
    out->changedPasses = ctx ? ctx->changedPassesLeft : 0;
}

// ---- Level -----------------------------------------------------------------------------------

Status SelectLevelFromBuffer(const RateControlContext* ctx, uint32_t* levelIdc, uint32_t* level1b,
                             double frameRate, uint32_t passThrough) {
    if (!ctx || !levelIdc || !level1b) return Status::kParam;
    const RateControlModel& m = ctx->model;
    // A clip of one frame or none is not replayed and gets the first row of the level table.
    uint32_t row = 0;
    if (ctx->frameCount > 1) {
        // Every frame of the pass is replayed from the model's tables.
        if (m.capacity < ctx->frameCount || !m.codedBits || !m.codedFrameRate)
            return Status::kParam;
        // The last row stands when no row can carry the pass.
        row = kLevelCount - 1;
        // Rows are tried in table order, each by replaying the whole pass through a buffer with
        // that row's rate and size. The first row where no frame arrives late is taken.
        for (uint32_t r = 0; r < static_cast<uint32_t>(kLevelCount); ++r) {
            CpbModel* model = nullptr;
            if (Status s = CpbModelCreate(&model, kLevelTable[r].maxBr * 1000,
                                          kLevelTable[r].maxCpb * 1000, 0, frameRate,
                                          ctx->frameCount, passThrough, 0);
                s != Status::kOk) {
                // The status reports the failure, and the outputs are still set, to the values 51
                // and 0.
                CpbModelDestroy(&model);
                *levelIdc = 51;
                *level1b = 0;
                return s;
            }
            // The replay starts after the whole initial delay, whatever start level the context's
            // own buffer uses.
            model->initialRemovalDelay = static_cast<int32_t>(model->initialDelay);
            model->initialRemovalDelayOffset = 0;
            bool fails = false;
            for (uint32_t j = 0; j < ctx->frameCount && !fails; ++j) {
                const float fr = m.codedFrameRate[j];
                // Duration in ticks: 25 frames per second give 3600 and 29.97 give 3003. A frame
                // without a rate takes the model's default.
                const uint32_t d = fr > 0.0f ? static_cast<uint32_t>(std::trunc(90000.0 / fr + 0.5))
                                             : static_cast<uint32_t>(model->ticksPerFrame);
                int32_t slack = 0;
                uint32_t removal = 0;
                (void)CpbModelAddFrame(model, m.codedBits[j], d, 0, 1, &slack, &removal);
                // One late frame rules the row out, and the loop condition then ends its replay
                // early.
                fails = slack < 0;
            }
            CpbModelDestroy(&model);
            if (!fails) {
                row = r;
                break;
            }
        }
    }
    *levelIdc = kLevelTable[row].levelIdc;
    *level1b = row == 1 ? 1 : 0;
    return Status::kOk;
}

// Finds the first level row whose maximum rate holds the average of the pass, without looking at
// the buffer. For 300 frames, 30000000 bits and 30 frames per second that average is 3000000
// bit/s. A result of kLevelCount means that no row is enough, so it must not be used as an index
// unchecked.
uint32_t LevelRowForPassRate(const RateControlContext* ctx) {
    if (!ctx) return 0;
    const RateControlModel& m = ctx->model;
    const uint64_t n = m.capacity;
    if (ctx->frameCount <= 1 || n <= 1 || m.frameRateRef1024 == 0) return 0;
    // bit/s x 1024, in wide arithmetic: the sum and the rate are the pass's own.
    const unsigned __int128 rate1024 =
        (static_cast<unsigned __int128>(m.sumBits) * m.frameRateRef1024 + n / 2) / n;
    for (uint32_t r = 0; r < static_cast<uint32_t>(kLevelCount); ++r)
        if (rate1024 <= static_cast<unsigned __int128>(kLevelTable[r].maxBr) * 1000 * 1024)
            return r;
    return kLevelCount;
}

// ---- Underflow runs --------------------------------------------------------------------------

Status CpbRunListAppend(CpbRunList* runs, uint32_t start, uint32_t worst, int32_t minSlack) {
    // Each run has to start after the last one ends. This keeps the list sorted and free of
    // overlaps, which the merging and the repair depend on.
    if (runs->count > 0 && !(runs->entries[runs->count].worst < start))
        return Status::kInconsistent;
    // The extra one accounts for the unused slot 0.
    if (runs->count + 1 >= runs->capacity) {
        const uint32_t capacity = runs->capacity * 2;
        // A list without storage fails here, since doubling a capacity of 0 leaves 0.
        if (capacity == 0 || capacity > 0x7FFFFFFu) return Status::kNoMemory;
        auto* bigger = static_cast<CpbRun*>(MemCalloc(capacity * sizeof(CpbRun)));
        if (!bigger) return Status::kNoMemory;
        std::memcpy(bigger, runs->entries, runs->capacity * sizeof(CpbRun));
        // Freed only after the copy, so a failed growth leaves the list as it was.
        MemFree(runs->entries);
        runs->entries = bigger;
        runs->capacity = capacity;
    }
    ++runs->count;
    runs->entries[runs->count] = CpbRun{start, worst, minSlack, 0, 0.0f};
    return Status::kOk;
}

void CpbRunListFree(CpbRunList* runs) {
    MemFree(runs->entries);
    *runs = CpbRunList{};
}

// Mode 0 collects the stretches of frames that arrive late; any other mode tests whether the pass
// ends below the low-water mark. Either way the start of each new run is then moved back to a
// point where the buffer was well filled, so that the repair can spread its cut over the frames
// that drained it.
Status CpbFindRuns(CpbModel* cpb, CpbRunList* runs, uint32_t first, uint32_t last, uint8_t mode) {
    // A search from frame 0 needs an empty list, and the range needs two frames or more inside the
    // history. The callers treat kGeneral as nothing found.
    if ((runs->count != 0 && first == 0) || last <= first || last >= cpb->historyCount)
        return Status::kGeneral;
    Status status = Status::kOk;
    const uint32_t before = runs->count;
    // Only a lack of memory stops the search; another failure is remembered and the search goes
    // on.
    const auto append = [&](uint32_t s, uint32_t w, int32_t min) {
        const Status a = CpbRunListAppend(runs, s, w, min);
        if (a != Status::kOk) status = a;
        return a != Status::kNoMemory;
    };
    if (mode == 0) {
        bool pending = false;
        // With cs above cw there is no run to append yet.
        uint32_t cs = last, cw = 0;
        int32_t cmin = 0;
        for (uint32_t i = first; i <= last; ++i) {
            const int32_t s = Slack(cpb, i);
            if (s < 0 && pending) {
                // Only a deeper slack moves the end of the run, so frames that are still late but
                // recovering stay outside. Slacks 5, -2, -6, -3, 4 give the run from index 1 to 2
                // with -6.
                if (s < cmin) {
                    cw = i;
                    cmin = s;
                }
            } else if (s < 0) {
                if (cs <= cw && !append(cs, cw, cmin)) return status;
                cs = cw = i;
                cmin = s;
                pending = true;
            } else {
                pending = false;
            }
        }
        // The last stretch has no successor to trigger its append.
        if (cs <= cw && !append(cs, cw, cmin)) return status;
    } else {
        int32_t min = Slack(cpb, last);
        if (min >= cpb->lowWaterTicks) return Status::kOk;
        uint32_t worst = last, start = last;
        // Goes back from the last frame while the slack stays below the mark. The first frame at
        // or above it still becomes the start. The index is signed and 64 bits wide so that it can
        // pass below 0.
        for (int64_t i = int64_t{last} - 1; i >= first; --i) {
            const auto u = static_cast<uint32_t>(i);
            start = u;
            const int32_t s = Slack(cpb, u);
            if (s < min) {
                min = s;
                worst = u;
            }
            if (!(u > first && s < cpb->lowWaterTicks)) break;
        }
        if (!append(start, worst, min)) return status;
    }
    // At nine tenths of the initial delay the buffer counts as full, and looking further back
    // gains nothing.
    const double fullMark = std::floor(0.9 * cpb->initialDelay + 0.5);
    for (uint32_t k = before + 1; k <= runs->count; ++k) {
        CpbRun& r = runs->entries[k];
        int64_t b = r.start > 0 ? r.start - 1 : 0;
        int32_t best = Slack(cpb, static_cast<uint32_t>(b));
        const int64_t p = k > 1 ? runs->entries[k - 1].worst : 0;
        // Looks back no further than the frame after the previous run. The search ends past the
        // full mark, or at a lower slack more than 30 frames before the best found. With an
        // initial delay of 100 and slacks 80, 95, 60, -5, the run starting at 3 is moved to 1.
        if (p < b - 1) {
            for (int64_t j = b - 1; j >= p + 1; --j) {
                const int32_t s = Slack(cpb, static_cast<uint32_t>(j));
                if (s < best && b - j > 30) break;
                if (s >= best) {
                    b = j;
                    best = s;
                }
                if (s > fullMark) break;
            }
        }
        if (b > r.worst) return Status::kInconsistent;
        r.start = static_cast<uint32_t>(b);
    }
    return status;
}

// Builds the list of runs the next pass must repair. Late frames come first, then a low buffer at
// the end if there were none, then rate windows over budget. Along the way it replays the history
// as if the earlier runs had been repaired, so the arrival times in cpb afterwards are those of
// the replay and no longer those of the coded pass.
Status CpbAnalyseUnderflow(CpbModel* cpb, CpbRunList* runs, const uint8_t* typeByFrame,
                           uint32_t frameTableSize, const uint32_t* bitsByCoded,
                           const uint32_t* frameByCoded, double* overshootOut,
                           uint8_t windowFilter) {
    Status status = MakeRunList(runs, cpb->historyCount);
    const uint32_t n = cpb->historyCount;
    // Frames outside the type table count as not intra.
    const auto intra = [&](uint32_t j) {
        if (!frameByCoded || !typeByFrame || j >= frameTableSize) return false;
        const uint32_t f = frameByCoded[j];
        return f < frameTableSize && InSet(kIntraCodes, typeByFrame[f]);
    };
    // The search needs at least two frames.
    if (n >= 2) {
        if (Status s = CpbFindRuns(cpb, runs, 0, n - 1, 0);
            s != Status::kOk && s != Status::kGeneral)
            status = s;
    }
    *overshootOut = -1.0;
    if (runs->count > 0) {
        // nI counts the intra frames of the pass and nU those that arrive late inside a run, with
        // their bits in sum.
        uint32_t nI = 0, nU = 0;
        double sum = 0.0;
        for (uint32_t j = 0; j < n; ++j)
            if (intra(j)) ++nI;
        for (uint32_t k = 1; k <= runs->count; ++k)
            for (uint32_t j = runs->entries[k].start; j <= runs->entries[k].worst && j < n; ++j)
                if (intra(j) && Slack(cpb, j) < 0) {
                    ++nU;
                    sum += bitsByCoded ? bitsByCoded[j] : cpb->history[j].bits;
                }
        // When at least 40 percent of the intra frames are late and they fill more than 95 percent
        // of the buffer on average, the intra frames themselves are too large. The excess over 95,
        // held between 10 and 30, is reported: an average of 110 percent gives 15. In other cases
        // the output stays at -1.
        if (nI > 1 && nU > 0 && 100.0 * nU / nI >= 40.0 && cpb->cpbSize > 0) {
            const double pct = (sum / nU) * 100.0 / cpb->cpbSize;
            if (pct > 95.0) {
                double o = pct - 95.0;
                *overshootOut = o < 10.0 ? 10.0 : o > 30.0 ? 30.0 : o;
            }
        }
        // Lateness carries over to the frames that follow, so later runs may be only an echo of an
        // earlier one. Each run in turn is taken as repaired, the frames after it are replayed,
        // and the runs behind it are searched again. That is why runs->count can change inside
        // this loop.
        if (runs->count >= 2) {
            for (uint32_t k = 1; k < runs->count; ++k) {
                const uint32_t e = runs->entries[k <= runs->count ? k : 0].worst + 1;
                if (e >= 1 && e <= n) {
                    CpbHistoryEntry& h = cpb->history[e - 1];
                    // The last frame of the run now arrives just as it is removed, which gives it
                    // a slack of 0.
                    h.finalArrival = h.removalTime;
                    cpb->state = h;
                    cpb->arrivalFraction = 0;
                    ++cpb->state.frameIndex;
                    // Cut back to e so that the replayed frames are added from there; the full
                    // count returns after the loop.
                    cpb->historyCount = e;
                    cpb->lastDuration =
                        e + 1 <= cpb->historyCapacity
                            ? cpb->history[e + 1].removalTime - cpb->history[e].removalTime
                            : 0;
                    for (uint32_t j = e; j < n; ++j) {
                        const uint32_t bits = cpb->history[j].bits;
                        const uint32_t d =
                            cpb->history[j + 1].removalTime - cpb->history[j].removalTime;
                        int32_t slack = 0;
                        uint32_t removal = 0;
                        (void)CpbModelAddFrame(cpb, bits, d, 0, 1, &slack, &removal);
                    }
                    cpb->historyCount = n;
                }
                // What was found behind run k came from the old history and is dropped before the
                // new search.
                for (uint32_t i = k + 1; i <= runs->count; ++i) runs->entries[i] = CpbRun{};
                runs->count = k;
                if (e < n) {
                    if (Status s = CpbFindRuns(cpb, runs, e, n - 1, 0);
                        s != Status::kOk && s != Status::kGeneral)
                        status = s;
                }
            }
        }
        MergeRuns(runs);
        // A short run with an intra frame has few other frames to save bits on. Its start is moved
        // back to the frame after the preceding intra frame, or after the previous run: with intra
        // frames at 30 and 60, the run 55 to 60 becomes 31 to 60. Runs spanning 20 frames or more
        // stay as they are.
        for (uint32_t r = 1; r <= runs->count; ++r) {
            CpbRun& run = runs->entries[r];
            if (run.start > run.worst) continue;
            bool hasIntra = false;
            for (uint32_t j = run.start; j <= run.worst && !hasIntra; ++j) hasIntra = intra(j);
            if (!hasIntra || run.worst - run.start >= 20) continue;
            const int64_t prevEnd = r == 1 ? int64_t{-1} : int64_t{runs->entries[r - 1].worst};
            int64_t s = run.start;
            if (s - 1 <= prevEnd || intra(static_cast<uint32_t>(s - 1))) continue;
            while (s - 1 > prevEnd && !intra(static_cast<uint32_t>(s - 1))) --s;
            if (s > run.worst) {
                status = Status::kInconsistent;
                break;
            }
            run.start = static_cast<uint32_t>(s);
        }
        // The starts moved back may now touch the run before, so the list is merged once more.
        MergeRuns(runs);
    }
    // The low-water test matters only when no frame was late.
    if (runs->count == 0 && n >= 2) {
        if (Status s = CpbFindRuns(cpb, runs, 0, n - 1, 1);
            s != Status::kOk && s != Status::kGeneral)
            status = s;
    }
    if (runs->count == 0) {
        if (Status s = FindWindowRuns(cpb, runs); s != Status::kOk) status = s;
    } else if (Status s = AddWindowRuns(cpb, runs); s != Status::kOk) {
        status = s;
    }
    // Records for each run the most bits that a window of the first slot held at any of its
    // frames; the filter below compares it with that slot's budget.
    if (cpb->windowBudget[0] > 0 && cpb->windowTicks[0] > 0) {
        for (uint32_t k = 1; k <= runs->count; ++k) {
            CpbRun& run = runs->entries[k];
            uint32_t best = 0;
            for (uint32_t i = run.start; i <= run.worst; ++i) {
                if (cpb->windowCount == 0 || i >= cpb->historyCapacity) continue;
                uint32_t bits = 0, allowed = 0;
                CpbModelWindowBits(cpb, &bits, &allowed, i, 0, 0);
                if (bits > best) best = bits;
            }
            run.windowBits = best;
        }
        if (windowFilter) {
            // Goes from the last run to the first, so a removal moves only runs that were already
            // judged.
            for (uint32_t k = runs->count; k >= 1; --k)
                if (runs->entries[k].windowBits <= cpb->windowBudget[0]) RemoveRun(runs, k);
        }
    }
    return status;
}

// Turns each buffer group that took more bits than the channel delivers in its time into a run. A
// group of 1200000 bits over 90000 ticks at 10 bits per tick is 300000 over, which becomes a slack
// of -30000. The list has to be empty on entry, but may have no storage yet.
Status CpbGroupsToRuns(const CpbGroup* groups, double bitsPerTick, CpbRunList* runs,
                       uint32_t skipLast) {
    if (runs->count != 0) return Status::kInconsistent;
    if (!runs->entries) {
        runs->entries = static_cast<CpbRun*>(MemCalloc(10 * sizeof(CpbRun)));
        if (!runs->entries) return Status::kNoMemory;
        runs->capacity = 10;
    }
    for (const CpbGroup* g = groups; g; g = g->next) {
        // Leaves out the last group of the list when the caller asks for it.
        if (skipLast && !g->next) break;
        const int64_t excess =
            g->groupBits - static_cast<int64_t>(std::trunc(g->groupTicks * bitsPerTick));
        if (excess <= 0 || g->groupFrames == 0) continue;
        const uint32_t start = g->firstFrame, worst = g->firstFrame + g->groupFrames - 1;
        const auto min = static_cast<int32_t>(-std::trunc(excess / bitsPerTick + 0.5));
        if (Status s = CpbRunListAppend(runs, start, worst, min); s != Status::kOk) return s;
    }
    return Status::kOk;
}

// ---- Decisions of the plan -------------------------------------------------------------------

double PassRateError(const RateControlModel* m, uint32_t T, double bufferSeconds, uint64_t extra) {
    // Returns 0, meaning on target, when there is no target or it does not fit a positive int32_t.
    if (T == 0 || static_cast<int32_t>(T) <= 0) return 0.0;
    const uint64_t n = m->capacity;
    int64_t rate1024 = 0;
    // The subtraction further down is unsigned, so a deduction above the total is treated as a
    // rate of zero, an error of about -100 percent.
    if (extra > m->sumBits) {
        rate1024 = 0;
    } else if (n > 1) {
        rate1024 = static_cast<int64_t>(((m->sumBits - extra) * m->frameRateRef1024 + n / 2) / n);
    } else if (n == 1) {
        // A single frame has no frame rate to go by. Its bits are spread over the buffer's length,
        // but over half a second at least: 100000 bits with a 0.2 s buffer count as 200000 bit/s.
        double ms = std::trunc(1000.0 * bufferSeconds);
        if (!(ms > 500.0)) ms = 500.0;
        rate1024 = static_cast<int64_t>(m->sumBits * 1024 * 1000 / static_cast<uint64_t>(ms));
    }
    // Wide arithmetic: a pass of absurd sizes or frame rates must not overflow.
    using Wide = __int128;
    // Error in thousandths of a percent, still scaled by 1024; the shift after it removes the
    // scale with rounding. A rate of 1050000 against a target of 1000000 ends as 5.0.
    const Wide q = ((Wide{rate1024} - Wide{1024} * T) * 100000 + T / 2) / Wide{T};
    const Wide thousandths = (q + 512) >> 10;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(thousandths))) * 0.001;
}

// First base QP, taken from the analysis pass: its mean QP corrected by a tenth of its rate error
// in percent. Without a rate model the QP of the parameters is used as it is.
void RateControlPlanFirstQp(const EncoderParams* params, uint8_t pivotOn, uint32_t frames,
                            RateControlModel* m) {
    const auto q0 = static_cast<int8_t>(params->qp);
    // The pivot starts at the 70th percentile of complexity, so SummarisePass has to run first.
    if (pivotOn) m->pivot = static_cast<int16_t>(m->complexityP70);
    int32_t qp = q0;
    if (params->rateModel != kRateModelNone) {
        double base = RoundTo1024th(m->meanQp1024 / 1024.0);
        const double w = RoundTo1024th(m->weightedMeanQp1024 / 1024.0);
        // If the share-weighted mean QP lies above the plain one, the start is lowered by two
        // thirds of the difference: 26 against 29 gives 24.
        if (base < w) base = base - RoundTo1024th((w - base) / 1.5);
        const double err = PassRateError(m, params->bitRate, params->bufferSeconds, 0);
        // A pass 20 percent over its target raises the QP by 2.
        double q = base + err / 10.0;
        if (q > 51.0) q = 51.0;
        if (q < 0.0) q = 0.0;
        qp = static_cast<int32_t>(q + 0.5);
        // With the pivot on, the rounded value is only where the search over all frames begins.
        if (pivotOn && frames > 0) qp = SearchQpForTarget(m, qp, q, m->pivot, 0, frames - 1);
    }
    if (qp < -128) qp = -128;
    if (qp > 127) qp = 127;
    m->qp = QpClip(qp);
}

// Moves the model toward the target by its QP first and, once the QP leaves 0 to 51, by its pivot.
// It returns the kind of the next pass, which the plan hands on: 2 for another step, 127 when
// there is nothing left to step. x is the allowed overshoot in percent, with -1 for none.
int32_t ClampModelQp(RateControlContext* ctx, double err, double x) {
    RateControlModel* m = &ctx->model;
    const bool noOvershoot = x == -1.0;
    // At 45 and above or 12 and below the QP has hardly any room left in the direction the error
    // asks for.
    if (noOvershoot && ((m->qp >= 45 && err > 5.0) || (m->qp <= 12 && err < -5.0))) return 127;
    int32_t r = 2;
    if (-5.0 < err && err < 5.0 && noOvershoot) {
        // Slightly over the target is good enough and changes nothing. Slightly under it the model
        // is still stepped, though the result remains 127.
        if (err > 0) return 127;
        r = 127;
    }
    const double meanQp = RoundTo1024th(m->meanQp1024 / 1024.0);
    // The point is recorded with the true error; the overshoot is added only afterwards, for the
    // step itself.
    const int32_t a = AddModelPoint(m, err, meanQp, noOvershoot ? 0 : 1);
    if (!noOvershoot) err += x;
    if (a != 0) {
        if (!ctx->bufferChecks) return 127;
        // With the buffer checked, a model that takes no further point sets the repair count,
        // which makes later plans repair the runs found.
        m->repairCount = 1;
    }
    bool pivotStep = true;
    if (m->pivotMode == 0 || ctx->settingsChanged) {
        m->pivotMode = 0;
        const auto outside = [m] { return m->qp < 0 || m->qp > 51; };
        if (noOvershoot) {
            // The two points do not enclose the target when their errors have the same sign. If
            // the error is also above 35 percent, or the settings have changed, the model starts
            // over.
            const bool same = (m->errorA < 0.0) == (m->errorB < 0.0);
            const int32_t restart = (std::fabs(err) > 35.0 && same) || ctx->settingsChanged;
            ChooseModelQp(m, err, meanQp, restart);
        } else {
            ChooseModelQp(m, err, meanQp, 1);
            // When an overshoot is allowed, a QP out of range is replaced by the direct solution
            // and its pivot.
            if (outside()) {
                m->pivotMode = 1;
                m->qp = m->directQp;
                m->pivot = static_cast<int16_t>(m->directPivot);
            }
        }
        if (outside()) {
            m->pivotMode = 1;
            // The QP alone cannot reach the target, so it returns to the better of the two coded
            // points. The swap makes that point B, and the pivot step then starts from its error.
            if (std::fabs(m->errorB) > std::fabs(m->errorA)) {
                std::swap(m->qpA, m->qpB);
                std::swap(m->meanQpA, m->meanQpB);
                std::swap(m->pivotA, m->pivotB);
                std::swap(m->errorA, m->errorB);
            }
            m->qp = m->qpB;
            err = m->errorB;
        }
        pivotStep = m->pivotMode != 0;
    }
    if (pivotStep && noOvershoot) {
        // Without the pivot there is no second control left to turn.
        if (!ctx->pivotOn) return 127;
        const int32_t v = static_cast<int16_t>(SolveModelPivot(m, err, m->pivot, meanQp));
        // A pivot of zero or less is no solution, and the old one is kept.
        if (v <= 0) return 127;
        m->pivot = static_cast<int16_t>(v);
    }
    // Every frame is coded again, also when the reference pictures' bits are the target: a
    // non-reference picture kept from the pass before predicts from references this pass codes
    // at other QPs, and would decode to other samples than its reconstruction.
    if (ctx->frames.table)
        for (uint32_t f = 0; f < ctx->frames.frameCount; ++f) ctx->frames.table[f].keep = 0;
    return r;
}

// Works out for each run how large a part of its bits has to go and stores a QP scale and offset
// for it in the model. A repair pass is asked for only when some run is really coded coarser and
// the deepest slack is worth a pass; otherwise the plan ends. err has no influence.
int32_t RateControlRepairRuns(RateControlContext* ctx, const EncoderParams* params, double err,
                              uint32_t c) {
    (void)err;
    RateControlModel* m = &ctx->model;
    ++m->repairCount;
    bool flag = false;
    const CpbModel* cpb = ctx->cpb;
    for (uint32_t k = 1; k <= ctx->runs.count; ++k) {
        CpbRun& run = ctx->runs.entries[k];
        const uint32_t start = run.start, worst = run.worst;
        // Five frames or fewer are too few to solve for, so they get scale 1 and offset 1.
        if (worst - start < 5) {
            StoreSegmentScale(m, start, worst, 1.0, 1, m->qp);
            flag = true;
            continue;
        }
        double deficit = 0.0;
        const bool inHistory = cpb && worst < cpb->historyCount;
        if (inHistory) {
            const CpbHistoryEntry& h = cpb->history[worst];
            // How far the run's recorded slack lies below the one the history now shows at its
            // last frame.
            const int64_t gap = int64_t{static_cast<int32_t>(h.removalTime)} - run.minSlack -
                                static_cast<int32_t>(h.finalArrival);
            // A run at the very end of the pass is measured against the low-water mark instead of
            // against zero, unless it was late by a gap larger than the mark.
            const bool lowWater = cpb->lowWaterTicks >= 1 && worst + 1 >= cpb->historyCount &&
                                  !(run.minSlack < 0 && cpb->lowWaterTicks < gap);
            if (lowWater) {
                // Bits missing up to the mark: with the mark at 54000, a slack of 36000 and 10
                // bits per tick, 180000.
                const double t = static_cast<double>(cpb->lowWaterTicks) -
                                 static_cast<int32_t>(h.removalTime - h.finalArrival);
                deficit = std::trunc(t * cpb->bitsPerTick);
            }
            if (!lowWater) {
                const double d = -std::trunc(run.minSlack * cpb->bitsPerTick);
                deficit = d > 0.0 ? d : 0.0;
            }
        } else if (cpb) {
            const double d = -std::trunc(run.minSlack * cpb->bitsPerTick);
            deficit = d > 0.0 ? d : 0.0;
        }
        // Whole fifths of a second the run is late, 18000 ticks each. It is negative only for a
        // slack of 18000 or more, and f then stays at its minimum.
        const int32_t s = -(run.minSlack / 18000);
        double f = 0.0;
        if (s >= 0) {
            const uint64_t R = (m->codedBits && worst < m->capacity && worst >= start)
                                   ? [&] {
                                         uint64_t sum = 0;
                                         for (uint32_t j = start; j <= worst; ++j) sum += m->codedBits[j];
                                         return sum;
                                     }()
                                   : 0;
            const auto D = static_cast<uint64_t>(deficit < 0.0 ? 0.0 : deficit);
            if (D <= R) {
                // A run with neither a deficit nor bits removes nothing.
                if (R != 0) {
                    // Deep runs give up more than their deficit, up to half of what would remain.
                    // With R = 1000000, D = 200000 and s = 1, h is 400000 and the cut is 400000,
                    // or 0.4; with s = 0 it is D / R = 0.2.
                    const uint64_t h = (R - D) >> 1;
                    f = static_cast<double>(D + h - (h >> (s % 32))) / static_cast<double>(R);
                }
            } else {
                // The run lacks more bits than it has, so the largest cut is asked for.
                f = 1.0;
            }
        }
        constexpr double kMinShare = 0.03500000014901161;
        // At least 3.5 percent is cut, so that a run with a tiny deficit still changes.
        if (f < kMinShare) f = kMinShare;
        f = RoundTo1024th(f);
        if (f > 1.0) f = 1.0;
        run.cutFraction = static_cast<float>(f);
        double scale = 1.0;
        int32_t offset = 0;
        SolveSegmentScale(m, static_cast<int32_t>(start), static_cast<int32_t>(worst), f, m->qp,
                          m->pivot, c, &scale, &offset);
        StoreSegmentScale(m, start, worst, scale, offset, m->qp);
        // Compares the average planned over the run with the QP it was coded at. Without a rise,
        // coding it again would not bring the bits down.
        if (AverageAdaptiveQscale(m, m->qp, m->pivot, static_cast<int32_t>(start),
                                  static_cast<int32_t>(worst)) >
            AverageCodedQp(m, static_cast<int32_t>(start), static_cast<int32_t>(worst)))
            flag = true;
    }
    if (flag && ctx->runs.count > 0) {
        const int32_t low = LowestSlack(ctx->runs);
        // A slack better than -9000, a tenth of a second, is left alone. With complexity control
        // on, repairs also stop after the third.
        if (low <= -9000 && (params->complexityControl == 0 || m->repairCount <= 3)) {
            (void)RateControlMarkRunFrames(ctx, 0);
            return kPassRepair;
        }
    }
    return kPassFinal;
}

// Marks which frames the next pass codes again. A run is widened to whole stretches between key
// frames, because frames that predict from a recoded one have to be recoded with it. All other
// frames are marked to be kept.
Status RateControlMarkRunFrames(RateControlContext* ctx, uint8_t force) {
    const RateControlModel* m = &ctx->model;
    if (!m->displayOfCoding) return Status(-9987);
    if (ctx->runs.count == 0) return Status::kOk;
    Status status = Status::kOk;
    RateFrameRecord& redo = ctx->frames;
    if (redo.table) {
        // Keep is set everywhere first; the loop over the runs then takes it back where needed.
        for (uint32_t f = 0; f < redo.frameCount; ++f) redo.table[f].keep = 1;
    } else {
        status = Status::kGeneral;
    }
    if (redo.table)
        for (uint32_t f = 0; f < redo.frameCount; ++f) redo.table[f].inRun = 0;
    // Only types 0 and 1 bound a stretch. Another intra picture does not, as frames after it may
    // still refer past it.
    const auto isKey = [m](uint32_t j) {
        const uint8_t t = TypeOfCoded(m, j);
        return t == 0 || t == 1;
    };
    const uint32_t last = ctx->frameCount < m->capacity ? ctx->frameCount : m->capacity;
    for (uint32_t k = 1; k <= ctx->runs.count; ++k) {
        const CpbRun& run = ctx->runs.entries[k];
        // With keys at coding positions 0, 30 and 60, the run 35 to 40 is widened to 30 to 59.
        int64_t s = run.start;
        while (s > 0 && !isKey(static_cast<uint32_t>(s))) --s;
        if (s < 0) s = 0;
        uint32_t e = run.worst;
        while (e + 1 < last && !isKey(e + 1)) ++e;
        const int32_t prevMin = k == 1 ? 0 : ctx->runs.entries[k - 1].minSlack;
        for (uint32_t j = static_cast<uint32_t>(s); j <= e && j < m->capacity; ++j) {
            const uint32_t f = m->displayOfCoding[j];
            if (redo.table && f < redo.frameCount) {
                redo.table[f].keep = 0;
                // Frames behind a deep run are coded again but not marked as part of a run, unless
                // the caller forces it. The first run has no predecessor and is marked in any
                // case.
                if (force || prevMin >= -9000) redo.table[f].inRun = 1;
            } else {
                status = Status::kGeneral;
            }
        }
    }
    return status;
}

// Rewrites the planned types from the intra share of each frame, in sweeps that build on one
// another: keys at scene changes first, then extra keys where a group exceeds the key interval,
// then the anchor pattern inside the groups. Cuts and classes are kept in step with the types.
void RateControlReplanFrameTypes(RateControlContext* ctx) {
    RateControlModel* m = &ctx->model;
    if (!m->plannedFrameType || !m->plannedCut || !m->frameClass || !m->intraPercent) return;
    const uint32_t n = ctx->frameCount < m->capacity ? ctx->frameCount : m->capacity;
    if (n == 0) return;
    uint8_t* type = m->plannedFrameType;
    uint8_t* cut = m->plannedCut;
    uint8_t* cls = m->frameClass;
    // The first frame has to be a key whatever was measured.
    cut[0] = 1;
    type[0] = 0;
    int64_t runStart = -1;
    for (uint32_t i = 1; i < n; ++i) {
        // Read before the branches overwrite it; code 18 records a key request and is honoured
        // below.
        const uint8_t incoming = type[i];
        // More than 85 percent intra counts as a scene change.
        if (m->intraPercent[i] > 85) {
            if (runStart == -1) runStart = i == 1 ? 0 : i;
            cut[i] = 1;
            type[i] = 0;
            cls[i] = 0;
            // In a row of such frames only the first and last stay keys and those between become
            // type 3. Frames 10 to 12 end as 0, 3, 0, with cuts at 10 and 11.
            if (i > 1 && type[i - 1] == 0 && int64_t{i} - 1 > runStart) {
                cut[i] = 0;
                type[i - 1] = 3;
                cls[i - 1] = 0x11;
            }
        } else {
            cut[i] = 0;
            type[i] = 4;
            cls[i] = 0;
            runStart = -1;
        }
        if (incoming == 18) {
            cut[i] = 1;
            type[i] = 0;
            cls[i] = 0;
        }
    }
    // Past the end a key is reported, which closes the last group.
    const auto next = [&](uint32_t i) -> uint32_t { return i + 1 < n ? type[i + 1] : 0; };
    // Last frame before the next key. The callers have checked that the frame after start is no
    // key.
    const auto groupEnd = [&](uint32_t start) {
        uint32_t e = start + 1;
        while (e + 1 < n && !InSet(kKeyCodes, next(e))) ++e;
        return e;
    };
    const uint32_t K = ctx->keyInterval;
    for (uint32_t i = 0; i + 1 < n;) {
        if (!InSet(kKeyCodes, type[i]) || InSet(kKeyCodes, next(i))) {
            ++i;
            continue;
        }
        const uint32_t e = groupEnd(i);
        const uint32_t d = e - i;
        if (K != 0 && K < d) {
            // Splits a long group evenly instead of leaving a short rest. For frames 0 to 99 and K
            // = 30, parts is 4 and step is 25, so keys of type 1 go to 25, 50 and 75.
            const uint32_t parts = (K + d) / K;
            const uint32_t step = (d + parts) / parts;
            for (uint32_t j = i + step; j <= e; j += step) {
                type[j] = 1;
                cls[j] = 0;
            }
        }
        i = e + 1;
    }
    // At least one frame lies between anchors, even when no B pictures are asked for.
    const uint32_t b = ctx->anchorSpacing > 1 ? ctx->anchorSpacing : 1;
    // Without B pictures the encoder has no reorder window: a frame between anchors is coded
    // in order (6), never as one that waits for the next anchor (11), which would be lost.
    const bool reorder = ctx->anchorOnlyFlag == 0 && ctx->anchorSpacing > 0;
    for (uint32_t i = 0; i + 1 < n;) {
        if (!InSet(kKeyCodes, type[i]) || InSet(kIntraCodes, next(i))) {
            ++i;
            continue;
        }
        const uint32_t e = groupEnd(i);
        // With b = 2 the group 0 to 8 gets anchors at 3 and 6. Frames 1, 2, 4 and 5 can wait for
        // the next anchor, but 7 and 8 have none after them and become type 6.
        for (uint32_t j = i; j <= e; j += b + 1) {
            if (j > i) {
                type[j] = 4;
                cls[j] = 0;
            }
            if (j + b > e) break;  // fewer than b frames after the anchor stay as they are
            const bool more = j + b + 1 <= e;
            for (uint32_t t = j + 1; t <= j + b; ++t) {
                // Intra types set by the first sweep survive the pattern.
                if (InSet(kIntraCodes, type[t])) continue;
                type[t] = reorder && more ? 11 : 6;
                cls[t] = 0x11;
            }
        }
        i = e + 1;
    }
}

// Computes the frame complexities again after the types were replanned, since the new cuts change
// which neighbours belong to a frame. It has to follow RateControlReplanFrameTypes, whose cuts and
// type 1 marks it reads.
void RateControlRescoreFrames(RateControlContext* ctx, const EncoderParams* p) {
    RateControlModel* m = &ctx->model;
    if (!(p->motionAnalysis && p->motionSceneCuts && p->lookaheadDepth != 0)) return;
    if (!m->frameMotionCost || !m->frameStatsMeasure || !m->plannedCut || !m->frameComplexity)
        return;
    const uint32_t n = ctx->frameCount < m->capacity ? ctx->frameCount : m->capacity;
    const auto L = static_cast<uint8_t>(p->bFieldPictures + 1 + p->lookaheadExtraFrames);
    for (uint32_t i = 0; i < n; ++i) {
        // Counts the frame itself unless it is a cut, and stops at a cut, which is the same rule
        // TemporalMotionStats applies.
        uint32_t back = 0;
        for (int64_t j = i; j >= 0 && back < L && m->plannedCut[j] == 0; --j) ++back;
        uint32_t fwd = 0;
        // The newer side includes the frame that carries the cut.
        for (uint32_t j = i + 1; j < n && fwd < p->lookaheadDepth; ++j) {
            ++fwd;
            if (m->plannedCut[j]) break;
        }
        MbStats s{};
        s.textureContrast = m->frameStatsMeasure[i];
        // The pointers name the frame's own entry. Negative offsets stay inside the arrays because
        // back never counts past frame 0.
        TemporalMotionStats(&s, m->frameMotionCost + i, m->plannedCut + i, fwd, back,
                            p->complexityControl);
        uint32_t v = s.complexity;
        // Keys placed only by the interval count three quarters of their complexity. Afterwards
        // they become type 0, so running this twice would not lower them again.
        if (m->plannedFrameType && m->plannedFrameType[i] == 1) {
            v = (3 * v) >> 2;
            m->plannedFrameType[i] = 0;
        }
        m->frameComplexity[i] = static_cast<uint16_t>(v < 32766 ? v : 32766);
    }
}

// Frames with more than 85 percent intra that were planned as something else become intra but keep
// their standing as reference or not: type 4 turns into 16 and type 11 into 17.
void RateControlRetypeIntraFrames(RateControlContext* ctx) {
    RateControlModel* m = &ctx->model;
    if (!m->plannedFrameType || !m->intraPercent) return;
    const uint32_t n = ctx->frameCount < m->capacity ? ctx->frameCount : m->capacity;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t t = m->plannedFrameType[i];
        if (InSet(kIntraCodes, t) || m->intraPercent[i] <= 85) continue;
        m->plannedFrameType[i] = InSet(kReferenceCodes, t) ? 16 : 17;
    }
}

// ---- The plan --------------------------------------------------------------------------------

namespace {

// The means of the pass just coded that the plan reads: QP, skips, frame rate, and (once) the
// mean, spread and 70th percentile of the frames' complexities.
void SummarisePass(RateControlModel* m) {
    const uint64_t N = m->capacity;
    if (m->noStatistics == 0) {
        m->meanQp1024 = static_cast<uint32_t>(RoundDiv(1024 * static_cast<uint64_t>(m->sumQp), N));
        // Weighs each QP by its frame's coded share; without any shares the plain mean stands in.
        m->weightedMeanQp1024 =
            m->sumCodedShare
                ? static_cast<uint32_t>(RoundDiv(1024 * m->sumWeightedQp, m->sumCodedShare))
                : m->meanQp1024;
    }
    m->meanSkipPercent = static_cast<uint32_t>(RoundDiv(m->sumSkipPercent, N));
    if (m->sumDuration != 0)
        m->frameRateRef1024 = static_cast<uint32_t>(
            RoundDiv(N * m->firstDurationProduct, static_cast<uint64_t>(m->sumDuration)));
    // The complexity figures are made once and then stay, so anything that rewrites
    // frameComplexity has to happen before the first call.
    if (m->complexityMean > 0 || !m->frameComplexity) return;
    uint64_t sum = 0, sumSq = 0;
    for (uint64_t i = 0; i < N; ++i) {
        sum += m->frameComplexity[i];
        sumSq += uint64_t{m->frameComplexity[i]} * m->frameComplexity[i];
    }
    const uint64_t mean = RoundDiv(sum, N), meanSq = RoundDiv(sumSq, N);
    // Both means are rounded, which can put the mean square just below the squared mean; the
    // unsigned difference would wrap.
    const uint64_t var = meanSq > mean * mean ? meanSq - mean * mean : 0;
    m->complexityMean = static_cast<int16_t>(mean);
    m->complexityStdDev = static_cast<uint16_t>(std::sqrt(static_cast<double>(var)));
    const uint64_t target = (70 * N + 50) / 100;
    // Looks for the percentile only between the mean and one and a half times the mean, and
    // settles on the upper end if it is not reached. A true percentile below the mean is reported
    // as the mean.
    uint64_t p70 = mean;
    if (mean / 2 >= 1) {
        p70 = mean + mean / 2;
        for (uint64_t t = mean; t < mean + mean / 2; ++t) {
            uint64_t count = 0;
            for (uint64_t i = 0; i < N; ++i)
                if (m->frameComplexity[i] <= t) ++count;
            if (count >= target) {
                p70 = t;
                break;
            }
        }
    }
    m->complexityP70 = static_cast<uint16_t>(p70);
}

// The rate error of the pass just coded, in percent: against the target rate (less the bits
// the buffer runs must give back), or against the reference-picture bits when those are the
// target. Finds the buffer runs first; *overshoot is what their analysis reports.
double CodedPassError(RateControlContext* ctx, const EncoderParams* params, double* overshoot) {
    RateControlModel* m = &ctx->model;
    const uint32_t T = params->bitRate;
    uint64_t extra = 0;
    if (ctx->bufferChecks && ctx->cpb) {
        // Runs of the pass before must not carry over, also when a clip is too short to be
        // analysed.
        ctx->runs.count = 0;
        const uint8_t windowFilter = params->rateLimitFlag != 0 && params->rateLimitCount > 0;
        if (ctx->frameCount > 1)
            (void)CpbAnalyseUnderflow(ctx->cpb, &ctx->runs, m->plannedFrameType, m->capacity,
                                      m->codedBits, m->displayOfCoding, overshoot, windowFilter);
        // Before the first repair, the bits the runs must give up are taken off the total, with an
        // eighth on top: 9000 ticks at 10 bits per tick are 90000 bits, and 101250 are deducted.
        if (params->passPlanOptionB == 1 && m->repairCount == 0 && ctx->runs.count > 0) {
            int64_t sum = 0;
            for (uint32_t k = 1; k <= ctx->runs.count; ++k) sum += ctx->runs.entries[k].minSlack;
            const auto U = static_cast<uint32_t>(-sum);
            const auto bits = static_cast<uint32_t>(std::trunc(U * ctx->cpb->bitsPerTick));
            extra = static_cast<uint32_t>(bits * 9u) / 8u;
        }
    }
    const uint64_t R = m->referenceBitsTarget;
    double err = 0.0;
    if (T == 0) {
        err = 0.0;
    } else if (R == 0) {
        err = PassRateError(m, T, params->bufferSeconds, extra);
    } else {
        // The same thousandths of a percent as PassRateError, but measured on reference-picture
        // bits.
        const int64_t d = static_cast<int64_t>(m->sumReferenceBits) - static_cast<int64_t>(R);
        const int64_t q = (d * 100000 + static_cast<int64_t>(R / 2)) / static_cast<int64_t>(R);
        err = static_cast<int32_t>(static_cast<uint32_t>(q)) * 0.001;
    }
    const auto e1024 = static_cast<int64_t>(err * 1024.0);
    if (!ctx->bufferChecks && params->passPlanOptionC == 1) {
        // Near the target the reference pictures' bits become the target; far from it the
        // whole rate is again.
        const uint32_t sk = m->meanSkipPercent;
        // The limit is in 1/1024 percent and shrinks as more is skipped: 36 percent up to a skip
        // share of 65, 10 percent from 90, and about 20.4 percent at 80.
        const int64_t L = sk >= 90   ? 10240
                          : sk <= 65 ? 36864
                                     : (2396172 - 26624 * int64_t{sk}) / 25 + 10240;
        if ((T == 0 || m->referenceBitsTarget != 0) && (e1024 < -L || e1024 > L))
            m->referenceBitsTarget = 0;
        // The target is what the reference pictures would have taken with the error removed:
        // 10500000 bits in a pass 5 percent over give 10000000.
        if (T != 0 && m->referenceBitsTarget == 0 && -L <= e1024 && e1024 <= L)
            m->referenceBitsTarget = static_cast<uint64_t>(
                static_cast<double>(m->sumReferenceBits) * 100.0 / (100.0 + err));
    }
    return err;
}

enum class PlanStep { kStep, kRepair, kDone };

// Whether the next pass steps the QP, repairs the buffer runs or the plan is done, from the
// error, the runs found and the buffer's groups.
PlanStep ChoosePlanStep(RateControlContext* ctx, const EncoderParams* params, double err,
                        double* overshoot) {
    RateControlModel* m = &ctx->model;
    // Without a target rate there is nothing to steer toward.
    if (params->bitRate == 0) return PlanStep::kDone;
    if (!ctx->bufferChecks) return m->repairCount ? PlanStep::kRepair : PlanStep::kStep;
    if (ctx->runs.count > 0) {
        // Once repairing has begun the plan does not return to QP steps while runs are found.
        if (m->repairCount) return PlanStep::kRepair;
        // The pass already reached the allowed overshoot, so the allowance is withdrawn and the
        // error is judged on its own.
        if (err >= *overshoot && *overshoot > 0) *overshoot = -1.0;
        const bool optB = params->passPlanOptionB == 1;
        if (*overshoot > err && *overshoot > 0 && m->pivotMode == 0) {
            // Remembers that a step was made on an allowance; as soon as the allowance is gone,
            // the runs are repaired.
            m->planFlag = 1;
            return PlanStep::kStep;
        }
        // Repair starts near the target: below 5 percent over, and no more than 5 percent under
        // with option B or 20 without. At -10 percent, option B still steps the QP while the other
        // case repairs. A QP of 12 or less with a low rate also repairs.
        const bool repair = ((*overshoot < 0 || m->pivotMode) && m->planFlag) ||
                            (err < 5.0 && ((optB && err > -5.0) || (!optB && err > -20.0))) ||
                            (m->qp <= 12 && err < -5.0);
        if (!repair) return PlanStep::kStep;
        m->repairCount = 1;
        return PlanStep::kRepair;
    }
    bool over = false;
    CpbModel* cpb = ctx->cpb;
    // With no runs left, the buffer groups are judged, but only close to the target or when
    // repairs are under way.
    if (ctx->groupCheck && ((-5.0 < err && err < 5.0) || m->repairCount)) {
        for (const CpbGroup* g = cpb->groupHead; g; g = g->next) {
            // Without a low-water mark the last group is not judged. CpbGroupsToRuns gets the same
            // condition, so both look at the same groups.
            if (!g->next && cpb->lowWaterTicks <= 0) break;
            if (g->groupBits > static_cast<int64_t>(std::trunc(g->groupTicks * cpb->bitsPerTick)))
                over = true;
        }
    }
    if (over) {
        (void)CpbGroupsToRuns(cpb->groupHead, cpb->bitsPerTick, &ctx->runs,
                              cpb->lowWaterTicks <= 0);
        if (m->repairCount == 0) m->repairCount = 1;
        return PlanStep::kRepair;
    }
    // No overrun remains: after a repair or an allowed overshoot the plan is finished, otherwise
    // the rate still decides.
    return m->repairCount > 0 || m->planFlag ? PlanStep::kDone : PlanStep::kStep;
}

// The next pass after a coded one: the error judged, then a QP step, a run repair or the end.
int32_t PlanAfterCodedPass(RateControlContext* ctx, const EncoderParams* params, int32_t* keep,
                           double* err, double* overshoot) {
    RateControlModel* m = &ctx->model;
    *err = CodedPassError(ctx, params, overshoot);
    // Both the repair and the QP step return the kind of the next pass; only the step goes on to
    // look at the settings.
    switch (ChoosePlanStep(ctx, params, *err, overshoot)) {
        case PlanStep::kDone:
            return kPassFinal;
        case PlanStep::kRepair:
            return RateControlRepairRuns(ctx, params, *err, m->planCount);
        case PlanStep::kStep:
            break;
    }
    if (!ctx->bufferChecks) {
        // Close to the target the next pass changes its settings.
        const auto e1024 = static_cast<int64_t>(*err * 1024.0);
        const uint32_t sk = m->meanSkipPercent;
        // In 1/1024 percent again: 20 percent up to a skip share of 50, 5 percent from 90, and
        // 12.5 percent at 70.
        const int64_t L2 = sk >= 90   ? 5120
                           : sk <= 50 ? 20480
                                      : (1382420 - 15360 * int64_t{sk}) / 40 + 5120;
        if (params->passScheduleFlag && -L2 < e1024 && e1024 < L2) *keep = 0;
    }
    return ClampModelQp(ctx, *err, *overshoot);
}

// On the last planned pass with buffer runs still too deep, the runs' frames lose their intra
// and reference types so that they cost less.
void RetypeRunFrames(RateControlContext* ctx) {
    RateControlModel* m = &ctx->model;
    for (uint32_t k = 1; k <= ctx->runs.count; ++k) {
        const CpbRun& run = ctx->runs.entries[k];
        // Begins at coding position 1 at the earliest, so the first frame keeps its type.
        for (uint32_t j = run.start > 1 ? run.start : 1; j <= run.worst && j < m->capacity; ++j) {
            const uint32_t f = m->displayOfCoding[j];
            if (f >= m->capacity) continue;
            uint8_t& t = m->plannedFrameType[f];
            // Referenced intra types become 4 and the others 6, so no frame loses its standing as
            // a reference that later frames may need.
            if (t == 0 || t == 1 || t == 2 || t == 16)
                t = 4;
            else if (t == 3 || t == 17)
                t = 6;
        }
    }
}

// The QPs of the next pass written into the redo table, and the count of passes left of its
// kind.
void CommitPlan(RateControlContext* ctx, const EncoderParams* params, int32_t next, int32_t* keep,
                uint8_t prevKeep) {
    RateControlModel* m = &ctx->model;
    const uint32_t c = m->planCount;
    const int32_t P = params->passCount;
    // Writes the same QP and pivot to the redo table and to the context, from where
    // RateControlAdjustPassSettings passes them to the encoder.
    const auto commit = [ctx, m] {
        CommitPassQps(m, m->qp, m->pivot, &ctx->frames);
        ctx->plannedQp = static_cast<uint8_t>(m->qp);
        ctx->plannedPivot = m->pivot;
        ctx->frames.defaultQp = static_cast<int8_t>(QpClip(m->qp));
    };
    if (next == kPassFinal) {
        ctx->analysisPassesLeft = ctx->keptPassesLeft = ctx->changedPassesLeft = 0;
        // The first plan still writes its QPs: a pass the library adds after it (a raised
        // level) codes them, not the zeroes of a fresh redo table.
        if (c == 0) commit();
        return;
    }
    commit();
    // The last pass in the plan must not keep its settings any longer.
    if (!ctx->bufferChecks && (static_cast<int64_t>(c) == int64_t{P} - 1 || params->bitRate == 0))
        *keep = 0;
    // The analysis pass is counted off first, and the other counters start to fall only from the
    // next plan on.
    if (ctx->analysisPassesLeft != 0) {
        ctx->analysisPassesLeft = 0;
        return;
    }
    // The counter that falls belongs to the kind of pass just coded. Neither goes below 1 here;
    // the kept passes end when keep becomes 0.
    if (prevKeep) {
        if (ctx->keptPassesLeft > 1) --ctx->keptPassesLeft;
    } else if (ctx->changedPassesLeft > 1) {
        --ctx->changedPassesLeft;
    }
    if (*keep == 0) ctx->keptPassesLeft = 0;
}

}  // namespace

// Called once after each pass, it brings the steps above into order: replan types, sum up, judge,
// override, commit. The overrides run from weak to strong, so a later one replaces the pass kind
// chosen earlier. Even when a status other than kOk is returned, the outputs and the context have
// been updated.
Status RateControlPlanNextPass(RateControlContext* ctx, int32_t* nextPass, int32_t* keep,
                               EncoderParams* params) {
    RateControlModel* m = &ctx->model;
    // Number of plans made before this one: 0 after the analysis pass. The counter itself goes up
    // only at the end, as the helpers read it too.
    const uint32_t c = m->planCount;
    const int32_t P = params->passCount;
    const uint32_t T = params->bitRate;
    // Read now because the context's copy is overwritten at the end.
    const uint8_t prevKeep = ctx->keepSettings;
    // The base QP of the pass just coded: the QP limits below judge it, not the QP planned for
    // the next pass (a pass planned above 45 to meet the rate is run, not dropped).
    const int32_t codedQp = m->qp;
    Status status = Status::kOk;
    // Types are rewritten only after the analysis pass. The complexities follow from them, and
    // both have to be done before SummarisePass fixes its complexity figures.
    if (params->extraFrameStats == 1 && c == 0 && params->sceneCutKeyFrames > 0) {
        RateControlReplanFrameTypes(ctx);
        RateControlRescoreFrames(ctx, params);
    }
    *keep = static_cast<int8_t>(params->passScheduleFlag);
    double overshoot = -1.0;
    SummarisePass(m);
    int32_t next = kPassReencode;
    // Far outside every tolerance, so a plan made before any rate was judged does not pass as
    // close to the target.
    double err = 10000.0;
    if (c == 0) {
        RateControlPlanFirstQp(params, ctx->pivotOn, ctx->frameCount, m);
        if (!ctx->frames.table) {
            // Zeroed memory means no keep marks, so the first coded pass codes every frame.
            ctx->frames.table =
                static_cast<FrameRedoEntry*>(MemCalloc(ctx->frames.frameCount * 4 + 4));
            if (!ctx->frames.table) status = Status::kNoMemory;
        }
    } else {
        next = PlanAfterCodedPass(ctx, params, keep, &err, &overshoot);
    }
    if (params->extraFrameStats == 0 && c == 1 && params->sceneCutKeyFrames > 0)
        RateControlRetypeIntraFrames(ctx);
    // The planned number of passes has been used up.
    if (static_cast<int64_t>(c) >= P) {
        next = kPassFinal;
    } else if (params->passScheduleFlag && prevKeep == 0 && next != kPassFinal &&
               ctx->runs.count == 0) {
        // The pass just coded already had the final settings and left no runs. It is enough with a
        // checked buffer or within 7.5 percent of the target; otherwise one more is coded.
        next = ctx->bufferChecks || (-7.5 < err && err < 7.5) ? kPassFinal : kPassReencode;
        *keep = 0;
    } else if (!ctx->bufferChecks && next == kPassFinal && prevKeep == 1) {
        *keep = 0;
        // The rate is met, but only with kept settings, so one more pass runs with the settings
        // released.
        next = kPassReencode;
    }
    if (T > 0 && overshoot == -1.0) {
        // At these QPs another pass could hardly correct the error. The low end ends the plan only
        // if no buffer runs are waiting for repair.
        if ((codedQp > 45 && err > 5.0) || (codedQp < 12 && err < -5.0 && ctx->runs.count == 0) ||
            m->highQpFlag)
            next = kPassFinal;
    }
    const bool lastPlanned = static_cast<int64_t>(c) >= int64_t{P} - 1;
    // Runs that are still there when the plan is about to end get a repair pass of their own,
    // which replaces even a final decision.
    if (ctx->bufferChecks && ctx->runs.count > 0 && static_cast<int64_t>(c) < P &&
        (lastPlanned || next == kPassFinal)) {
        // Retyping comes before the marking, since it removes key types and so widens the
        // stretches that RateControlMarkRunFrames marks.
        if (LowestSlack(ctx->runs) < -9000 && params->reencodeTrigger && lastPlanned &&
            params->passPlanOptionA == 0)
            RetypeRunFrames(ctx);
        (void)RateControlMarkRunFrames(ctx, 1);
        next = kPassRepairRetyped;
    }
    // State 2 means the extra complexity pass has been planned, so whatever else was decided the
    // plan ends. This keeps it to one such pass.
    if (ctx->bucketState > 1) {
        next = kPassFinal;
    } else if (ctx->bucketState == 1 && (lastPlanned || next == kPassFinal) &&
               ctx->complexityBucket && ctx->complexityBucket->underflow) {
        // All frames have to be coded again in that pass, so marks left by a repair are cleared.
        if (!ctx->frames.table)
            status = Status::kGeneral;
        else
            ClearRedo(ctx);
        ctx->bucketState = 2;
        next = kPassComplexity;
    }
    // Runs after all overrides, since it writes the QPs and counts passes by the final kind, and
    // before planCount is raised.
    CommitPlan(ctx, params, next, keep, prevKeep);
    ctx->settingsChanged = 0;
    if (params->passScheduleFlag && *keep == 0) {
        // New settings apply to the whole clip, so no frame may be kept, and a reference-bit
        // target measured under the old settings no longer holds.
        ClearRedo(ctx);
        m->referenceBitsTarget = 0;
        // Set only at the change from kept to released settings; ClampModelQp then starts its
        // model over.
        ctx->settingsChanged = T != 0 && prevKeep == 1;
    }
    if (c > 0) {
        ctx->lastPassError = err;
        // Tells why the plan ended: 1 for a rate still too high at QP 45 or more, -1 for one still
        // too low at 12 or less, 0 for anything else.
        ctx->qpLimitEnd = 0;
        if (next == kPassFinal && T > 0 && overshoot == -1.0) {
            if (codedQp >= 45 && err > 5.0)
                ctx->qpLimitEnd = 1;
            else if (codedQp <= 12 && err < -5.0)
                ctx->qpLimitEnd = -1;
        }
    }
    ++m->planCount;
    // Becomes prevKeep in the next call.
    ctx->keepSettings = static_cast<uint8_t>(*keep);
    ctx->nextPassType = static_cast<int8_t>(next);
    *nextPass = next;
    return status;
}

}  // namespace zx
