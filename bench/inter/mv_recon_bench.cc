// Motion-vector reconstruction, plain against SSE2 predictors, on a P macroblock split into
// sixteen 4x4 partitions and on a spatial-direct B_Skip macroblock, with moving neighbours.
#include <benchmark/benchmark.h>

#include <random>

#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "inter/mv_recon.h"

namespace zx {
namespace {

// Times a motion-vector kernel on one fixed macroblock whose four neighbours carry small random
// vectors. The constructor wires the neighbour records, the current record and the prediction
// state into one slice context by pointers into the object itself, so it must not be copied or
// moved once built. Every iteration calls Reset to put the parsed partitions back before the
// kernel runs, and that copy is part of the measured time.
struct BenchMb {
    MbInfo info{};
    alignas(16) MbPredState ps{};
    SliceMbContext ctx{};
    MacroblockContextRecord nb[5]{};
    alignas(16) PartitionRecord lists[4][16]{};
    alignas(16) PartitionRecord current[16]{};
    alignas(16) PartitionRecord parsed[16]{};
    uint8_t refIds[66]{};

    BenchMb(uint8_t mbClass, uint16_t shape, uint8_t count, uint8_t predCode) {
        // The fixed seed gives the plain and SSE2 runs identical vectors and references.
        std::mt19937 rng(7);
        for (int n = 0; n < 4; ++n) {
            for (auto& r : lists[n]) {
                // The remainder 0..63 becomes -32..31; a draw of 5 wraps in unsigned arithmetic
                // and narrows to -27.
                r.mvL0[0] = static_cast<int16_t>(rng() % 64 - 32);
                r.mvL0[1] = static_cast<int16_t>(rng() % 64 - 32);
                r.mvL1[0] = static_cast<int16_t>(rng() % 64 - 32);
                r.mvL1[1] = static_cast<int16_t>(rng() % 64 - 32);
                r.refIdxL0 = static_cast<uint8_t>(rng() % 2);
                r.refIdxL1 = static_cast<uint8_t>(rng() % 2);
                r.predCode = kPredBi;
            }
            lists[n][0].shapeCode = kShapeCodeAll4x4;
            nb[n].motion = lists[n];
        }
        ctx.nb.left = &nb[0];
        ctx.nb.top = &nb[1];
        ctx.nb.topRight = &nb[2];
        ctx.nb.topLeft = &nb[3];
        ctx.mbInfo = &info;
        ctx.predState = &ps;
        // The fifth record is the macroblock being decoded. Its motion storage is not touched by
        // Reset, so what a kernel leaves there is still present in the next iteration.
        ctx.curRecord = &nb[4];
        ctx.refIdxMap = refIds;
        nb[4].motion = current;
        info.mbClass = mbClass;
        ps.numRefIdxL0ActiveMinus1 = 1;
        ps.numRefIdxL1ActiveMinus1 = 1;
        ps.directSpatialMvPred = 1;
        ps.direct8x8Inference = 1;
        for (auto& r : parsed) {
            r.mvL0[0] = static_cast<int16_t>(rng() % 8);
            // Direct partitions carry no parsed reference; the others use index 1, the highest
            // that the active counts set above allow.
            r.refIdxL0 = predCode == kPredDirect ? kRefIdxUnused : 1;
            r.refIdxL1 = kRefIdxUnused;
            r.predCode = predCode;
        }
        parsed[0].shapeCode = shape;
        ps.partCount = count;
    }

    void Reset() {
        for (int i = 0; i < 16; ++i) ps.parts[i] = parsed[i];
        // The count is derived again from the shape, 16 for all-4x4 and 4 for any other, so the
        // constructor's count holds only until the first Reset.
        ps.partCount = parsed[0].shapeCode == kShapeCodeAll4x4 ? 16 : 4;
    }
};

template <Status (*Fn)(SliceMbContext*)>
void BmP4x4(benchmark::State& state) {
    BenchMb mb(kMbP, kShapeCodeAll4x4, 16, kPredL0);
    for (auto _ : state) {
        mb.Reset();
        benchmark::DoNotOptimize(Fn(&mb.ctx));
    }
}

template <Status (*Fn)(SliceMbContext*)>
void BmBSkipSpatial(benchmark::State& state) {
    BenchMb mb(kMbBSkip, kShapeCodeAll8x8, 4, kPredDirect);
    for (auto _ : state) {
        mb.Reset();
        benchmark::DoNotOptimize(Fn(&mb.ctx));
    }
}

BENCHMARK(BmP4x4<DecodeMotionVectorsC>)->Name("DecodeMotionVectors/P4x4/Plain");
BENCHMARK(BmP4x4<DecodeMotionVectorsSse2>)->Name("DecodeMotionVectors/P4x4/Sse2");
BENCHMARK(BmBSkipSpatial<DecodeMotionVectorsC>)->Name("DecodeMotionVectors/BSkip/Plain");
BENCHMARK(BmBSkipSpatial<DecodeMotionVectorsSse2>)->Name("DecodeMotionVectors/BSkip/Sse2");

}  // namespace
}  // namespace zx
