// I_NxN decisions of the default macroblock path.
#include "encoder/mb/intra_nxn.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/rounding.h"
#include "bitstream/cabac_mb.h"
#include "bitstream/cabac_writer.h"
#include "bitstream/cavlc_count.h"
#include "bitstream/cavlc_tables.h"
#include "bitstream/cavlc_writer.h"
#include "encoder/encoder_context.h"
#include "encoder/mb/intra_nxn_blocks.h"
#include "encoder/mb/mb_coding.h"
#include "encoder/mb/rd_cost.h"
#include "encoder/transform/intra4x4_coder.h"
#include "encoder/transform/intra_luma_pred.h"
#include "encoder/transform/intra_mode_pred.h"
#include "encoder/transform/luma8x8_coder.h"

namespace zx {

namespace nxn {

int ModeList::MarkUnavailable(const IntraAvailability& a) {
    int n = 0;
    for (uint32_t& m : modes) {
        if (m == kModeAbsent) continue;
        if (!Intra4x4ModeAvailable(static_cast<uint8_t>(m), &a)) {
            m = kModeAbsent;
        } else {
            ++n;
        }
    }
    return n;
}

DecisionState StartDecision(EncoderMbContext* ctx, EncoderSliceContext* esc, MbCandidate* cand,
                            bool eight) {
    DecisionState s{};
    s.ctx = ctx;
    s.cand = cand;
    s.constrained = esc->md.constrainedIntraPred;
    s.mask = IntraNeighbourMask(ctx, s.constrained);
    SelectMbCandidate(cand, ctx);
    cand->pred.intra4x4Signalled = 0;
    s.packedQp = PackQp(cand->info.qpY);
    s.lambda16 = Lambda16(ctx->lambda);
    MacroblockContextRecord& rec = cand->ctxRecord;
    if (eight) rec.cabac.transformSize8x8 = 1;
    s.modes[0] = eight ? rec.intraModes2 : rec.intraModes;
    s.modes[1] = NeighbourModeArray(ctx->nb.left);
    s.modes[2] = NeighbourModeArray(ctx->nb.top);
    return s;
}

uint32_t SquaredError(const int16_t* a, const int16_t* b, int n) {
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t d = static_cast<int16_t>(a[i] - b[i]);
        sum += static_cast<uint32_t>(d * d);
    }
    return sum;
}

uint32_t CostLambda16(uint32_t distortion, uint32_t bits, uint32_t lambda16) {
    return distortion + static_cast<uint32_t>((uint64_t{bits} * lambda16) >> 16);
}

void Predict4x4(const uint8_t* block, uint32_t stride, const Intra4x4NeighbourRecord& nrec,
                const IntraAvailability& a, uint32_t m, Block4x4Record* r) {
    r->mode = m;
    if (SimdOn()) {
        PredictIntra4x4ByModeSse2(block, stride, r->prediction, r->residual, &a, m);
    } else {
        PredictIntra4x4ByModePlain(&nrec, r->prediction, r->residual, &a, m);
    }
}

void Code4x4(const DecisionState& s, uint32_t b, Block4x4Record* r) {
    const uint16_t nz = EncodeIntra4x4Block(r->residual, s.packedQp, s.ctx->sliceType, r->recon,
                                            r->levels, s.ctx->fieldPic);
    r->coded = CodedFlag(nz, 1u << (b / 4));
}

void Cost4x4(const DecisionState& s, uint32_t pm, Block4x4Record* r) {
    const uint32_t bits = CavlcEstimateResidualBits(r->levels, 16) + ModeBits4x4(r->mode, pm);
    const uint32_t d = SquaredError(r->residual, r->recon, 16);
    r->cost = {bits, d, CostLambda16(d, bits, s.lambda16), 0.0};
}

void Copy4x4ToWorkspace(const Block4x4Record& r, uint32_t b, LumaCodingWorkspace* ws) {
    const uint32_t x = kX4[b], y = kY4[b];
    for (uint32_t row = 0; row < 4; ++row) {
        std::memcpy(&ws->prediction[y + row][x], r.prediction + 4 * row, 4);
        std::memcpy(&ws->residual[y + row][x], r.residual + 4 * row, 8);
        std::memcpy(&ws->reconResidual[y + row][x], r.recon + 4 * row, 8);
    }
    std::memcpy(ws->levels.level + kLumaLevels + 16 * b, r.levels, 32);
    ws->blockCbp[b] = static_cast<uint8_t>(r.coded);
}

void Copy8x8ToWorkspace(const Block8x8Record& r, uint32_t b, LumaCodingWorkspace* ws) {
    const uint32_t x = 8 * (b & 1), y = 8 * (b >> 1);
    for (uint32_t row = 0; row < 8; ++row) {
        std::memcpy(&ws->prediction[y + row][x], r.prediction + 8 * row, 8);
        std::memcpy(&ws->residual[y + row][x], r.residual + 8 * row, 16);
        std::memcpy(&ws->reconResidual[y + row][x], r.recon + 8 * row, 16);
        std::memcpy(ws->levels.level + kLumaLevels + 128 * (b / 2) + 8 * (b % 2) + 16 * row,
                    r.levels + 8 * row, 16);
    }
    ws->blockCbp[b] = static_cast<uint8_t>(r.coded);
}

void WriteBackEdges(const uint8_t* prediction, const int16_t* recon, uint32_t n, uint8_t* block) {
    for (uint32_t y = 0; y + 1 < n; ++y) {
        const uint32_t i = n * y + n - 1;
        block[y * IntraSampleGrid::kStride + n - 1] = ClipByte(prediction[i] + recon[i]);
    }
    for (uint32_t x = 0; x < n; ++x) {
        const uint32_t i = n * (n - 1) + x;
        block[(n - 1) * IntraSampleGrid::kStride + x] = ClipByte(prediction[i] + recon[i]);
    }
}

}  // namespace nxn

namespace {

using namespace nxn;

// ---- 8x8 blocks

// The estimated block cost: the four interleaved 4x4 groups of CAVLC 8x8 coding, one bit each,
// three mode bits when the mode is not the predicted one.
void Cost8x8(const DecisionState& s, uint32_t pm, Block8x8Record* r) {
    uint32_t bits = r->mode == pm ? 0 : 3;
    for (int k = 0; k < 4; ++k) {
        int16_t group[16];
        for (int i = 0; i < 16; ++i) group[i] = r->levels[k + 4 * i];
        bits += CavlcEstimateResidualBits(group, 16) + 1;
    }
    const uint32_t d = SquaredError(r->residual, r->recon, 64);
    r->cost = {bits, d, CostLambda16(d, bits, s.lambda16), 0.0};
}

void Code8x8(const DecisionState& s, uint8_t* block, const IntraAvailability& a, uint32_t b,
             uint32_t m, Intra8x8WorkBlock* work, Block8x8Record* r) {
    r->mode = m;
    PredictIntra8x8ByMode(block, IntraSampleGrid::kStride, &a, static_cast<uint8_t>(m), work);
    SubtractPrediction8x8(work, r->residual);
    std::memcpy(r->prediction, work->prediction, 64);
    const uint32_t nz =
        EncodeIntra8x8Block(r->residual, s.packedQp, r->recon, r->levels, s.ctx->fieldPic,
                            s.ctx->scalingMatrixFlag, s.ctx->lumaWeights8x8[0]);
    r->coded = CodedFlag(nz, 1u << b);
}

// Every available mode coded; the cheapest estimate wins (DC when none is below the start).
const Block8x8Record* DecideIntra8x8BlockRd(const DecisionState& s, ModeList& list, uint32_t b,
                                            uint8_t* block, const IntraAvailability& a, uint32_t pm,
                                            Block8x8Record records[9], uint32_t* best) {
    Intra8x8WorkBlock work;
    LoadIntra8x8Source(block, &work);
    *best = 2;
    uint32_t bestCost = 99999999;
    const Block8x8Record* chosen = nullptr;
    const Block8x8Record* dc = nullptr;
    int used = 0;
    for (uint32_t& m : list.modes) {
        if (m == kModeAbsent) continue;
        if (!Intra4x4ModeAvailable(static_cast<uint8_t>(m), &a)) {
            m = kModeAbsent;
            continue;
        }
        Block8x8Record* r = &records[used++];
        Code8x8(s, block, a, b, m, &work, r);
        Cost8x8(s, pm, r);
        if (m == 2) dc = r;
        if (r->cost.cost < bestCost) {
            *best = m;
            bestCost = r->cost.cost;
            chosen = r;
        }
    }
    return chosen ? chosen : dc;
}

// Coded into the record that does not hold the best so far; the first evaluated mode is the
// best, a later one wins when cheaper.
const Block8x8Record* DecideIntra8x8BlockRdAlt(const DecisionState& s, ModeList& list, uint32_t b,
                                               uint8_t* block, const IntraAvailability& a,
                                               uint32_t pm, Block8x8Record records[2],
                                               uint32_t* best, RdCost* sums) {
    list.MarkUnavailable(a);
    Intra8x8WorkBlock work;
    LoadIntra8x8Source(block, &work);
    int bestIndex = -1;
    for (const uint32_t m : list.modes) {
        if (m == kModeAbsent) continue;
        const int slot = bestIndex == 0 ? 1 : 0;
        Block8x8Record* r = &records[slot];
        Code8x8(s, block, a, b, m, &work, r);
        Cost8x8(s, pm, r);
        if (bestIndex < 0 || r->cost.cost < records[bestIndex].cost.cost) bestIndex = slot;
    }
    const Block8x8Record& r = records[bestIndex];
    *best = r.mode;
    sums->bits += r.cost.bits;
    sums->distortion += r.cost.distortion;
    sums->cost += r.cost.cost;
    return &r;
}

template <bool kAlt>
void DecideIntra8x8(const RdCost* limit, EncoderMbContext* ctx, EncoderSliceContext* esc,
                    MbCandidate* cand) {
    const DecisionState s = StartDecision(ctx, esc, cand, true);
    IntraSampleGrid grid{};
    BuildIntraSampleGrid(ctx, 8, s.mask, &grid);
    MacroblockContextRecord& rec = cand->ctxRecord;
    LumaCodingWorkspace& ws = cand->luma;
    RdCost sums{0, 0, 0, ctx->lambda};
    cand->lumaEstimate = sums;
    Block8x8Record records[9];
    for (uint32_t b = 0; b < 4; ++b) {
        uint8_t* block = grid.At(8 * (b & 1), 8 * (b >> 1));
        const IntraAvailability a = Block8x8Availability(b, s.mask);
        const uint32_t pm = PredIntra8x8Mode(b, s.constrained, s.modes);
        ModeList list;
        uint32_t m = 2;
        const Block8x8Record* r =
            kAlt ? DecideIntra8x8BlockRdAlt(s, list, b, block, a, pm, records, &m, &sums)
                 : DecideIntra8x8BlockRd(s, list, b, block, a, pm, records, &m);
        std::memset(rec.intraModes2 + 4 * b, static_cast<int>(m), 4);
        Copy8x8ToWorkspace(*r, b, &ws);
        if constexpr (kAlt) {
            cand->lumaEstimate = sums;
            if (RdCostLess(*limit, sums)) return;
        }
        WriteBackEdges(r->prediction, r->recon, 8, block);
    }
    if (!kAlt && ctx->cabac) ResetMbMotionToIntra(&rec);
}

// ---- 4x4 blocks of the default decision: trial writes on the picture

// The nine modes in order: the entries of a block that may use them all.
constexpr uint8_t kAllModes[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};

// The scratch of one trial write: mode bits and one residual block, with the writer's margin.
constexpr uint32_t kTrialScratchBytes = 1024;

// Bits of the block's mode and levels written on their own with the slice's entropy coder,
// from the CABAC neighbour state `working` (updated by the write). *count: the block's total
// coefficients. nClass: the block's CAVLC coeff_token class (not read in CABAC slices).
// CAVLC: a count of `limit` bits or more only says the trial takes at least that many.
// The flag, rem when the flag is 0, and the block: counted as written.
template <bool kCabac>
uint32_t TrialWriteBlock(const EncoderMbContext* ctx, uint32_t b, uint32_t m, uint32_t pm,
                         uint32_t nClass, const int16_t levels[16], uint32_t limit,
                         MbCabacFields* working, uint32_t* count) {
    if constexpr (!kCabac) {
        const uint32_t modeBits = m == pm ? 1 : 4;
        if (limit <= modeBits) return limit;
        return modeBits + CavlcCountLumaBlock<16>(nClass, levels, limit - modeBits, count);
    }
    const uint8_t flag = m == pm ? 1 : 0;
    const auto rem = static_cast<uint8_t>(flag ? 0 : m < pm ? m : m - 1);
    alignas(16) uint8_t scratch[kTrialScratchBytes];
    BitWriter w;
    BitWriterInit(scratch, &w);
    const MacroblockContextRecord* left = ctx->nb.left;
    const MacroblockContextRecord* top = ctx->nb.top;
    CabacEncoder e;
    CabacEncoderCopy(ctx->cabacEncoder, &e, &w);
    // The outstanding bits of the slice's coder would only shift both counts; leaving them out
    // bounds what the trial writes.
    e.bitsOutstanding = 0;
    const uint32_t before = CabacEncoderBitCount(&e);
    CabacWriteIntra4x4Mode(&e, flag, rem);
    const CabacWriteNeighbours nb{left ? &left->cabac : nullptr, top ? &top->cabac : nullptr,
                                  working};
    const uint32_t field = ctx->fieldPic;
    *count = static_cast<uint32_t>(CabacWriteResidualBlock(
        &e, nb, kCatLuma4x4, 0, 1, kX4[b] / 4, kY4[b] / 4, field ? 0 : 1, field, levels, 16));
    return CabacEncoderBitCount(&e) - before;
}

// RdLosingBits of a trial of distortion d below bestCost, for a positive inverseLambda;
// UINT32_MAX when there is no best yet.
inline uint32_t LosingBitsBelow(uint32_t d, int32_t bestCost, double inverseLambda) {
    if (bestCost == 0x7fffffff) return UINT32_MAX;
    const double quotient =
        static_cast<double>(static_cast<uint32_t>(bestCost) - d) * inverseLambda;
    return quotient < 16777216.0 ? static_cast<uint32_t>(quotient) + 3 : UINT32_MAX;
}

// Entries 0..used-1 of block b are the available modes in mode order, entry i of mode
// modeOf[i] coded by unique[group[i]], whose squared error as reconstructed is errors[group[i]]
// (bit group[i] of coded set when it has a level); the entries of the bits of `tried` are tried,
// in order. Returns the group of the chosen entry. CAVLC: nc gives the block's coeff_token class,
// and the chosen block's count goes to entry b of known (left invalid when none was chosen by its
// trial).
template <bool kCabac>
uint32_t ChooseIntra4x4ModeByTrialWrite(const EncoderMbContext* ctx, const CavlcNcSources& nc,
                                        uint32_t b, const uint8_t* modeOf, const uint8_t* group,
                                        uint32_t tried, Intra4x4BlockCoding* const* unique,
                                        const uint32_t* errors, uint32_t coded, int used,
                                        uint32_t pm, uint32_t* best, CavlcLumaCount* known) {
    int32_t bestCost = 0x7fffffff;
    *best = 2;
    int chosen = -1;
    MacroblockContextRecord* rec = ctx->curRecord;
    MbCabacFields saved;
    if constexpr (kCabac) saved = rec->cabac;
    uint32_t bestCount = 0;
    uint32_t bestBits = 0;
    uint32_t nClass = 0;
    uint32_t noLevelBits = 0;
    if constexpr (!kCabac) {
        nClass = CavlcNcLumaOf(nc, b);
        noLevelBits = kCoeffTokenZeroCodes[nClass].length;
    }
    const double lambda = ctx->lambda;
    // CAVLC counts stop at the losing bits, which need a positive lambda.
    const bool cut = !kCabac && lambda > 0.0;
    const double inverseLambda = cut ? 1.0 / lambda : 0.0;
    for (uint32_t left = tried; left != 0; left &= left - 1) {
        const auto i = static_cast<int>(std::countr_zero(left));
        const uint32_t mode = modeOf[i];
        const uint32_t g = group[i];
        // The block's distortion as reconstructed in the picture, from its coding.
        const uint32_t d = errors[g];
        // The bits only add to the distortion: a mode whose distortion alone reaches the best
        // cost cannot win, and its trial write is spared.
        if (static_cast<int32_t>(d) >= bestCost) continue;
        MbCabacFields working;
        if constexpr (kCabac) working = saved;
        uint32_t count = 0;
        uint32_t bits;
        if (!kCabac && !(coded >> g & 1)) {
            // No level: the mode bits and the coeff_token of none, exact without a count.
            bits = ModeBits4x4(mode, pm) + noLevelBits;
        } else {
            // A count cut at the losing bits leaves the cost at bestCost or above: not chosen.
            const uint32_t limit = cut ? LosingBitsBelow(d, bestCost, inverseLambda) : UINT32_MAX;
            bits = TrialWriteBlock<kCabac>(ctx, b, mode, pm, nClass, unique[g]->levels, limit,
                                           &working, &count);
        }
        const auto cost = static_cast<int32_t>(RdCombine(d, bits, lambda));
        if (cost < bestCost) {
            *best = mode;
            bestCost = cost;
            chosen = i;
            bestCount = count;
            bestBits = bits;
            if constexpr (kCabac) rec->cabac = working;
        }
    }
    rec->blockCounts[b] = static_cast<uint8_t>(bestCount);
    // A chosen trial's count is exact: one cut at the losing bits is not chosen.
    if (!kCabac && chosen >= 0) {
        known->valid = static_cast<uint16_t>(known->valid | 1u << b);
        known->nClass[b] = static_cast<uint8_t>(nClass);
        known->counts[b] = static_cast<uint8_t>(bestCount);
        known->bits[b] = static_cast<uint16_t>(bestBits - (*best == pm ? 1 : 4));
        std::memcpy(known->levels[b], unique[group[chosen]]->levels, sizeof known->levels[b]);
    }
    if (chosen < 0) {
        // No trial below the start: DC, which every block may use.
        for (int i = 0; i < used; ++i)
            if (modeOf[i] == 2) chosen = i;
    }
    return group[chosen];
}

// One of 64 bits picked by a hash of a 16-sample prediction: equal predictions pick the same.
inline uint64_t PredictionHashBit(uint64_t lo, uint64_t hi) {
    const uint64_t h = (lo ^ (hi * 0x9E3779B97F4A7C15ull)) * 0xC2B2AE3D27D4EB4Full;
    return uint64_t{1} << (h >> 58);
}

// Groups the records by prediction: group[i] is the index in unique of the first record with the
// same prediction as record i, unique the first record of each group in order, and bit i of
// *repeats set when record i is not the first of its group. Returns the number of groups.
int MarkSamePredictions(Block4x4Record* const* records, int used, uint8_t group[9],
                        uint32_t* repeats, Intra4x4BlockCoding* unique[9]) {
    uint64_t lo[9], hi[9];
    int distinct = 0;
    uint32_t repeated = 0;
    // One bit per hash of the distinct predictions so far: a prediction whose hash is not set
    // has no equal among them and is not compared.
    uint64_t seen = 0;
    for (int i = 0; i < used; ++i) {
        uint64_t l, h;
        std::memcpy(&l, records[i]->prediction, 8);
        std::memcpy(&h, records[i]->prediction + 8, 8);
        const uint64_t hashBit = PredictionHashBit(l, h);
        int g = distinct;
        if (seen & hashBit) {
            for (int k = 0; k < distinct; ++k) {
                if (l == lo[k] && h == hi[k]) {
                    g = k;
                    break;
                }
            }
        }
        seen |= hashBit;
        group[i] = static_cast<uint8_t>(g);
        if (g == distinct) {
            lo[distinct] = l;
            hi[distinct] = h;
            unique[distinct++] = records[i];
        } else {
            repeated |= 1u << i;
        }
    }
    *repeats = repeated;
    return distinct;
}

// ---- 4x4 blocks of the alternative decision: the reduced search on the grid

struct AltBlock {
    const DecisionState* s;
    uint32_t b;
    uint8_t* block;
    Intra4x4NeighbourRecord nrec;
    IntraAvailability a;
    uint32_t pm;
    Block4x4Record records[3];
    int best = -1;

    void Single(uint32_t m, int slot) {
        Block4x4Record* r = &records[slot];
        Predict4x4(block, IntraSampleGrid::kStride, nrec, a, m, r);
        Code4x4(*s, b, r);
        Cost4x4(*s, pm, r);
        Consider(slot);
    }
    void Pair(uint32_t m1, int slot1, uint32_t m2, int slot2) {
        Block4x4Record* r1 = &records[slot1];
        Block4x4Record* r2 = &records[slot2];
        Predict4x4(block, IntraSampleGrid::kStride, nrec, a, m1, r1);
        Predict4x4(block, IntraSampleGrid::kStride, nrec, a, m2, r2);
        const uint16_t nz =
            EncodeIntra4x4BlockAlt(r1->residual, r2->residual, s->packedQp, s->ctx->sliceType,
                                   r1->recon, r2->recon, r1->levels, r2->levels, s->ctx->fieldPic);
        r1->coded = CodedFlag(nz & 0xFF, 1u << (b / 4));
        r2->coded = CodedFlag(nz >> 8, 1u << (b / 4));
        Cost4x4(*s, pm, r1);
        Cost4x4(*s, pm, r2);
        Consider(slot1);
        Consider(slot2);
    }
    void Consider(int slot) {
        if (best < 0 || records[slot].cost.cost < records[best].cost.cost) best = slot;
    }
    // The two records that do not hold the best.
    int Free(int k) const {
        int seen = 0;
        for (int i = 0; i < 3; ++i) {
            if (i == best) continue;
            if (seen++ == k) return i;
        }
        return 0;
    }
};

const Block4x4Record* DecideIntra4x4BlockRdAlt(const DecisionState& s, ModeList& list, uint32_t b,
                                               uint8_t* block, const IntraAvailability& a,
                                               uint32_t pm, AltBlock* alt, uint32_t* bestMode,
                                               RdCost* sums) {
    const int available = list.MarkUnavailable(a);
    alt->s = &s;
    alt->b = b;
    alt->block = block;
    alt->a = a;
    alt->pm = pm;
    alt->best = -1;
    LoadIntra4x4Neighbours(block, IntraSampleGrid::kStride, &a, &alt->nrec);
    if (available == 9) {
        alt->Pair(2, 1, 0, 2);
        alt->Pair(1, alt->Free(0), 3, alt->Free(1));
        alt->Single(4, alt->Free(0));
        const uint32_t m = alt->records[alt->best].mode;
        static constexpr uint32_t kNext[5][2] = {{5, 7}, {6, 8}, {0, 0}, {7, 8}, {5, 6}};
        if (m != 2) alt->Pair(kNext[m][0], alt->Free(0), kNext[m][1], alt->Free(1));
    } else {
        for (const uint32_t m : list.modes) {
            if (m == kModeAbsent) continue;
            alt->Single(m, alt->best == 0 ? 1 : 0);
        }
    }
    const Block4x4Record& r = alt->records[alt->best];
    *bestMode = r.mode;
    sums->bits += r.cost.bits;
    sums->distortion += r.cost.distortion;
    sums->cost += r.cost.cost;
    return &r;
}

}  // namespace

uint32_t IntraNeighbourMask(const SliceMbContext* ctx, uint32_t constrainedIntraPred) {
    uint32_t mask = 0;
    if (IntraNeighbourUsable(ctx->nb.left, constrainedIntraPred)) mask |= kNeighbourLeft;
    if (IntraNeighbourUsable(ctx->nb.top, constrainedIntraPred)) mask |= kNeighbourTop;
    if (IntraNeighbourUsable(ctx->nb.topRight, constrainedIntraPred)) mask |= kNeighbourTopRight;
    if (IntraNeighbourUsable(ctx->nb.topLeft, constrainedIntraPred)) mask |= kNeighbourTopLeft;
    return mask;
}

namespace {

IntraAvailability ComputeBlock4x4Availability(uint32_t b, uint32_t mask) {
    const uint32_t x = kX4[b & 15] / 4, y = kY4[b & 15] / 4;
    const uint32_t left = x > 0 ? 1 : mask & kNeighbourLeft;
    const uint32_t top = y > 0 ? 1 : mask & kNeighbourTop;
    uint32_t topLeft;
    if (x > 0 && y > 0) {
        topLeft = 1;
    } else if (x > 0) {
        topLeft = mask & kNeighbourTop;
    } else if (y > 0) {
        topLeft = mask & kNeighbourLeft;
    } else {
        topLeft = mask & kNeighbourTopLeft;
    }
    uint32_t topRight;
    if (y == 0) {
        topRight = x < 3 ? mask & kNeighbourTop : mask & kNeighbourTopRight;
    } else {
        topRight = x < 3 && BlockAt(x + 1, y - 1) < (b & 15) ? 1 : 0;
    }
    return MakeIntraAvailability(left, top, topRight, topLeft);
}

// Every block's availability and its modes' mask (Intra4x4ModeMask) under every mask of the
// four neighbour flags, made once.
struct Block4x4AvailabilityTable {
    IntraAvailability byMask[16][16];
    uint16_t modeMask[16][16];
};
const Block4x4AvailabilityTable kBlock4x4Availability = [] {
    Block4x4AvailabilityTable t{};
    for (uint32_t mask = 0; mask < 16; ++mask) {
        for (uint32_t b = 0; b < 16; ++b) {
            t.byMask[mask][b] = ComputeBlock4x4Availability(b, mask);
            t.modeMask[mask][b] = static_cast<uint16_t>(Intra4x4ModeMask(&t.byMask[mask][b]));
        }
    }
    return t;
}();

constexpr uint32_t kNeighbourFlags =
    kNeighbourLeft | kNeighbourTop | kNeighbourTopRight | kNeighbourTopLeft;

}  // namespace

IntraAvailability Block4x4Availability(uint32_t b, uint32_t mask) {
    return kBlock4x4Availability.byMask[mask & kNeighbourFlags][b & 15];
}

IntraAvailability Block8x8Availability(uint32_t b, uint32_t mask) {
    switch (b & 3) {
        case 0:
            return MakeIntraAvailability(mask & kNeighbourLeft, mask & kNeighbourTop,
                                         mask & kNeighbourTop, mask & kNeighbourTopLeft);
        case 1:
            return MakeIntraAvailability(1, mask & kNeighbourTop, mask & kNeighbourTopRight,
                                         mask & kNeighbourTop);
        case 2:
            return MakeIntraAvailability(mask & kNeighbourLeft, 1, 1, mask & kNeighbourLeft);
        default:
            return MakeIntraAvailability(1, 1, 0, 1);
    }
}

void BuildIntraSampleGrid(const SliceMbContext* ctx, uint32_t aboveRight, uint32_t mask,
                          IntraSampleGrid* grid) {
    const PictureBuffer& pb = ctx->picture->pictureBuffer;
    const ptrdiff_t stride = pb.lumaStride;
    const uint8_t* mb = pb.lumaOrigin + 16 * ptrdiff_t{ctx->mbY} * stride + 16 * ctx->mbX;
    // Neighbours of other slices may be written by other slice workers meanwhile: only the
    // samples of available neighbours are read.
    const uint8_t* above = mb - stride;
    if (mask & kNeighbourTopLeft) *grid->At(-1, -1) = above[-1];
    if (mask & kNeighbourTop) std::memcpy(grid->At(0, -1), above, 16);
    if (mask & kNeighbourTopRight) std::memcpy(grid->At(16, -1), above + 16, aboveRight);
    for (int y = 0; y < 16; ++y) {
        const uint8_t* row = mb + y * stride;
        uint8_t* g = grid->At(0, y);
        if (mask & kNeighbourLeft) g[-1] = row[-1];
        std::memcpy(g, row, 16);
    }
}

uint32_t Lambda16(double lambda) {
    return static_cast<uint32_t>(static_cast<int64_t>(RoundTo1024th(65536.0 * lambda) + 0.5));
}

void DecideIntra8x8MbRd(EncoderMbContext* ctx, EncoderSliceContext* esc, uint32_t,
                        MbCandidate* cand) {
    DecideIntra8x8<false>(nullptr, ctx, esc, cand);
}

void DecideIntra8x8MbRdAlt(const RdCost* limit, EncoderMbContext* ctx, EncoderSliceContext* esc,
                           uint32_t, MbCandidate* cand) {
    DecideIntra8x8<true>(limit, ctx, esc, cand);
}

void DecideIntra4x4MbRd(EncoderMbContext* ctx, EncoderSliceContext* esc, uint32_t,
                        MbCandidate* cand) {
    const DecisionState s = StartDecision(ctx, esc, cand, false);
    const PictureBuffer& pbuf = ctx->picture->pictureBuffer;
    uint8_t* mbLuma = pbuf.lumaOrigin + 16 * ptrdiff_t{ctx->mbY} * pbuf.lumaStride + 16 * ctx->mbX;
    uint8_t saved[256];
    for (int y = 0; y < 16; ++y)
        std::memcpy(saved + 16 * y, mbLuma + y * ptrdiff_t{pbuf.lumaStride}, 16);
    MacroblockContextRecord& rec = cand->ctxRecord;
    LumaCodingWorkspace& ws = cand->luma;
    cand->lumaEstimate = {0, 0, 0, ctx->lambda};
    Intra4x4Coder coder;
    PrepareIntra4x4Coder(s.packedQp, ctx->sliceType, &coder);
    const uint32_t field = ctx->fieldPic;
    const bool cabac = ctx->cabac != 0;
    const PredictIntra4x4ModesFromTrialFn predict = Pick(kPredictIntra4x4ModesFromTrialPair);
    const StoreIntra4x4ReconFn store = Pick(kStoreIntra4x4ReconPair);
    // By mode. The records' modes stand for the whole macroblock: the coder writes only their
    // coding.
    Block4x4Record records[9];
    Block4x4Record* allModes[9];
    for (uint32_t m = 0; m < 9; ++m) {
        records[m].mode = m;
        allModes[m] = &records[m];
    }
    Block4x4Record* someModes[9];
    uint8_t someModeOf[9];
    uint8_t group[9];
    Intra4x4BlockCoding* unique[9];
    CavlcLumaCount& known = esc->md.intra4x4Count;
    known.valid = 0;
    // CAVLC: the count bytes each block's coeff_token class reads, set up once.
    CavlcNcSources nc{};
    if (!cabac) {
        const MacroblockContextRecord* left = ctx->nb.left;
        const MacroblockContextRecord* top = ctx->nb.top;
        nc = CavlcNcSourcesOf(ctx->curRecord->blockCounts, left ? left->blockCounts : nullptr,
                              top ? top->blockCounts : nullptr, nullptr);
    }
    const uint32_t stride = pbuf.lumaStride;
    for (uint32_t b = 0; b < 16; ++b) {
        uint8_t* const block = mbLuma + ptrdiff_t{kY4[b]} * stride + kX4[b];
        const IntraAvailability a = Block4x4Availability(b, s.mask);
        // The block's edge and source once for all its modes (the blocks decided before it are
        // reconstructed in the picture).
        Intra4x4Trial trial;
        GatherIntra4x4Trial(block, stride, &a, &trial);
        const uint32_t pm = PredIntra4x4Mode(b, s.constrained, s.modes);
        const uint32_t modeMask = kBlock4x4Availability.modeMask[s.mask & kNeighbourFlags][b];
        predict(trial, &a, modeMask, records[0].prediction, nullptr, sizeof(Block4x4Record));
        Block4x4Record* const* list = allModes;
        const uint8_t* modeOf = kAllModes;
        int used = 9;
        uint32_t pmEntry = 1u << pm;
        if (modeMask != 0x1FF) {
            used = 0;
            pmEntry = 0;
            for (uint32_t m = 0; m < 9; ++m) {
                if (!(modeMask >> m & 1)) continue;
                if (m == pm) pmEntry = 1u << used;
                someModeOf[used] = static_cast<uint8_t>(m);
                someModes[used++] = &records[m];
            }
            list = someModes;
            modeOf = someModeOf;
        }
        // Modes that predict the same samples (flat edges) share one coding.
        uint32_t repeats = 0;
        const int distinct = MarkSamePredictions(list, used, group, &repeats, unique);
        uint32_t errors[9];
        const uint32_t coded =
            EncodeIntra4x4Blocks(coder, trial.source, unique, distinct, field, errors);
        // A CAVLC trial of the same residual as an earlier mode's with as many mode bits or
        // more costs at least what that one did: of the repeats only the predicted mode, with
        // fewer mode bits, can still win.
        const uint32_t entries = (1u << used) - 1;
        const uint32_t tried = cabac ? entries : (entries & ~repeats) | (repeats & pmEntry);
        uint32_t m = 2;
        const uint32_t g =
            cabac ? ChooseIntra4x4ModeByTrialWrite<true>(ctx, nc, b, modeOf, group, tried, unique,
                                                         errors, coded, used, pm, &m, &known)
                  : ChooseIntra4x4ModeByTrialWrite<false>(ctx, nc, b, modeOf, group, tried, unique,
                                                          errors, coded, used, pm, &m, &known);
        auto* r = static_cast<Block4x4Record*>(unique[g]);
        r->coded = CodedFlag(coded >> g & 1, 1u << (b / 4));
        rec.intraModes[b] = static_cast<uint8_t>(m);
        // The syntax step takes the signalling from here: same neighbours, same modes.
        SignalMode(m, pm, &cand->pred.prevIntraPredModeFlag[b], &cand->pred.remIntraPredMode[b]);
        Copy4x4ToWorkspace(*r, b, &ws);
        store(block, stride, r->prediction, r->recon);
    }
    cand->pred.intra4x4Signalled = 1;
    for (int y = 0; y < 16; ++y)
        std::memcpy(mbLuma + y * ptrdiff_t{pbuf.lumaStride}, saved + 16 * y, 16);
    if (ctx->cabac) ResetMbMotionToIntra(&rec);
}

void DecideIntra4x4MbRdAlt(const RdCost* limit, EncoderMbContext* ctx, EncoderSliceContext* esc,
                           uint32_t, MbCandidate* cand) {
    const DecisionState s = StartDecision(ctx, esc, cand, false);
    IntraSampleGrid grid{};
    BuildIntraSampleGrid(ctx, 4, s.mask, &grid);
    MacroblockContextRecord& rec = cand->ctxRecord;
    LumaCodingWorkspace& ws = cand->luma;
    RdCost sums{0, 0, 0, ctx->lambda};
    cand->lumaEstimate = sums;
    AltBlock alt;
    for (uint32_t b = 0; b < 16; ++b) {
        uint8_t* block = grid.At(kX4[b], kY4[b]);
        const IntraAvailability a = Block4x4Availability(b, s.mask);
        const uint32_t pm = PredIntra4x4Mode(b, s.constrained, s.modes);
        ModeList list;
        uint32_t m = 2;
        const Block4x4Record* r =
            DecideIntra4x4BlockRdAlt(s, list, b, block, a, pm, &alt, &m, &sums);
        rec.intraModes[b] = static_cast<uint8_t>(m);
        Copy4x4ToWorkspace(*r, b, &ws);
        cand->lumaEstimate = sums;
        if (RdCostLess(*limit, sums)) return;
        WriteBackEdges(r->prediction, r->recon, 4, block);
    }
}

}  // namespace zx
