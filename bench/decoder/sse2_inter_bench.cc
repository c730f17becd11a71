// Nanoseconds per macroblock of the SSE2 frame and field drivers against the general inter
// reconstruction, by partition shape and prediction: one drawn macroblock layout moved over
// every macroblock of a 720p picture with two random references (for fields: the fields of a
// 1280x736 frame, from one frame-coded and one field-coded reference frame).
#include <benchmark/benchmark.h>

#include <random>

#include "base/simd.h"
#include "decoder/sse2_inter/recon_inter.h"
#include "inter/inter_recon.h"
#include "tests/support/inter_scenario.h"

namespace zx {
namespace {

using test::InterCase;

// Each case in the tables at the end is paired with several roads at program start, and each pair
// becomes one benchmark that calls Run for frames or RunField for fields. Both build a scenario,
// fill its references, draw one macroblock from a fixed seed and then only change the macroblock's
// address in the timed loop, so the roads of one case are compared on equal input. The kernel
// switch UseSimdKernels is global; both functions save it, set it for their road and put it back
// after the loop.
enum class Road { kNoWpNoWait, kNoWpWait, kWpWait, kWpNoWait, kGeneralSse2, kGeneralPlain };

// The early return comes before the switch is touched, so a scenario that failed needs no restore.
void Run(benchmark::State& state, Road road, const InterCase& c) {
    test::InterScenario s(1280, 720, 2);
    if (!s.ok()) {
        state.SkipWithError("no pictures");
        return;
    }
    std::mt19937 rng(7);
    s.FillReferences(rng, test::ReferenceContent::kRandom);
    s.Draw(rng, c);
    const int32_t saved = UseSimdKernels;
    // The two general roads make the same call below, so this line is the only difference between
    // them.
    UseSimdKernels = road == Road::kGeneralPlain ? 0 : 1;
    SliceMbContext* ctx = s.ctx();
    // 80 by 45 macroblocks, so the walk covers 3600 positions before it starts again.
    const uint32_t mbW = 1280 / 16, mbH = 720 / 16;
    uint32_t k = 0;
    for (auto _ : state) {
        // Raster order: k = 85 gives mbX 5 and mbY 1, and at k = 3600 the remainder by mbH brings
        // the address back to (0, 0) instead of below the picture.
        ctx->mbX = k % mbW;
        ctx->mbY = (k / mbW) % mbH;
        ++k;
        int32_t r = 0;
        switch (road) {
            case Road::kNoWpNoWait:
                r = ReconInterSse2CtxFrameNoWpNoWait(ctx, s.lumaResidual(), s.chromaResidual());
                break;
            case Road::kNoWpWait:
                r = ReconInterSse2CtxFrameNoWpWait(ctx, s.lumaResidual(), s.chromaResidual(), 1);
                break;
            case Road::kWpWait:
                r = ReconInterSse2CtxFrameWpWait(ctx, s.lumaResidual(), s.chromaResidual(), 1);
                break;
            case Road::kWpNoWait:
                r = ReconInterSse2CtxFrameWpNoWait(ctx, s.lumaResidual(), s.chromaResidual());
                break;
            // Both labels share one call on purpose; the switch set before the loop tells them
            // apart.
            case Road::kGeneralSse2:
            case Road::kGeneralPlain:
                r = ToInt(
                    ReconstructInterMbFrameGeneral(ctx, s.lumaResidual(), s.chromaResidual()));
                break;
        }
        // Keeps the result in use, so that the compiler can't drop it as dead.
        benchmark::DoNotOptimize(r);
    }
    // Benchmarks run one after another in one process, so a switch left at 0 would slow or change
    // those that follow.
    UseSimdKernels = saved;
    // One iteration reconstructs one macroblock, so the item rate reads as macroblocks per second.
    state.SetItemsProcessed(state.iterations());
}

enum class FieldRoad { kCtxNoWpNoWait, kRecNoWpNoWait, kRecNoWpWait, kGeneralSse2 };

// Works like Run, but keeps two addresses in step, one in the context and one in a macroblock
// record, because the roads differ in which of them they take.
void RunField(benchmark::State& state, FieldRoad road, const InterCase& c) {
    // The height is a multiple of 32, so that each field holds whole macroblock rows: 736 / 32 =
    // 23, where 720 would give 22.5.
    constexpr uint32_t kWidth = 1280, kHeight = 736;
    test::InterScenario s(kWidth, kHeight, 2);
    // Fields are set up only on a good scenario, and the test is repeated below so that one skip
    // serves both steps.
    if (s.ok()) s.UseFields(2);
    if (!s.ok()) {
        state.SkipWithError("no pictures");
        return;
    }
    std::mt19937 rng(7);
    s.FillReferences(rng, test::ReferenceContent::kRandom);
    s.Draw(rng, c);
    // Must come before the record is copied below; a copy taken earlier would lack what is
    // rendered here.
    s.RenderRecord(false);
    const int32_t saved = UseSimdKernels;
    UseSimdKernels = 1;
    SliceMbContext* ctx = s.ctx();
    // A private copy, so that the loop can move the address without writing to the scenario's own
    // record.
    DecoderMbRecord rec = *s.record();
    const uint32_t mbW = kWidth / 16, mbH = kHeight / 32;
    uint32_t k = 0;
    for (auto _ : state) {
        // The context roads and the general road receive ctx, the record roads receive rec; both
        // get the same position whichever road runs.
        ctx->mbX = rec.mbX = k % mbW;
        ctx->mbY = rec.mbY = (k / mbW) % mbH;
        // The field changes after each full walk of 80 * 23 = 1840 macroblocks: k = 0 to 1839 is
        // field 0, 1840 to 3679 is field 1, then 0 again. The call is inside the timed loop for
        // all field roads alike.
        s.SetCurrentField((k / (mbW * mbH)) & 1);
        ++k;
        int32_t r = 0;
        switch (road) {
            case FieldRoad::kCtxNoWpNoWait:
                r = ReconInterSse2CtxFieldNoWpNoWait(ctx, s.lumaResidual(), s.chromaResidual());
                break;
            case FieldRoad::kRecNoWpNoWait:
                r = ReconInterSse2RecFieldNoWpNoWait(&rec, s.work());
                break;
            case FieldRoad::kRecNoWpWait:
                r = ReconInterSse2RecFieldNoWpWait(&rec, s.work());
                break;
            case FieldRoad::kGeneralSse2:
                r = ToInt(
                    ReconstructInterMbFieldGeneral(ctx, s.lumaResidual(), s.chromaResidual()));
                break;
        }
        benchmark::DoNotOptimize(r);
    }
    UseSimdKernels = saved;
    state.SetItemsProcessed(state.iterations());
}

// Shapes by prediction: one list, both lists; vectors mixed (inside, at the edges, outside).
const InterCase kCases[] = {
    {"16x16_L0", 256, 4, 3, 0, 0},   {"16x16_Bi", 256, 6, 3, 0, 0},
    {"16x8_Mixed", 258, 0, 3, 0, 0}, {"8x8_L0", 0, 4, 3, 0, 0},
    {"8x8_Bi", 0, 6, 3, 0, 0},       {"4x4_L0", 255, 4, 3, 0, 0},
    {"4x4_Bi", 255, 6, 3, 0, 0},     {"16x16_L0_Integer", 256, 4, 0, 0, 1},
};
// Kept apart from kCases so that the NoWp roads don't receive them; the last registration loop
// sends these to the two weighted roads and the general one.
const InterCase kWeighted[] = {
    {"16x16_L0_ExplicitP", 256, 4, 3, 1, 0},
    {"16x16_Bi_Implicit", 256, 6, 3, 3, 0},
    {"8x8_Bi_ExplicitB", 0, 6, 3, 2, 0},
};

// The initializer is run for its side effect: it registers the benchmarks during program start,
// before the library looks for them. The constant itself is not read, hence the attribute.
[[maybe_unused]] const bool kRegistered = [] {
    for (const InterCase& c : kCases) {
        const std::string n = c.name;
        benchmark::RegisterBenchmark(("Sse2Inter/CtxFrameNoWpNoWait/" + n).c_str(), Run,
                                     Road::kNoWpNoWait, c);
        benchmark::RegisterBenchmark(("Sse2Inter/CtxFrameNoWpWait/" + n).c_str(), Run,
                                     Road::kNoWpWait, c);
        // The unweighted cases go through the weighted driver as well, so its time can be read
        // beside the NoWp roads on the same input.
        benchmark::RegisterBenchmark(("Sse2Inter/CtxFrameWpWait/" + n).c_str(), Run, Road::kWpWait,
                                     c);
        benchmark::RegisterBenchmark(("Sse2Inter/GeneralSse2/" + n).c_str(), Run,
                                     Road::kGeneralSse2, c);
        benchmark::RegisterBenchmark(("Sse2Inter/GeneralPlain/" + n).c_str(), Run,
                                     Road::kGeneralPlain, c);
    }
    // A second pass over the same cases, so that the field entries are listed after all the frame
    // entries of kCases.
    for (const InterCase& c : kCases) {
        const std::string n = c.name;
        benchmark::RegisterBenchmark(("Sse2Inter/CtxFieldNoWpNoWait/" + n).c_str(), RunField,
                                     FieldRoad::kCtxNoWpNoWait, c);
        benchmark::RegisterBenchmark(("Sse2Inter/RecFieldNoWpNoWait/" + n).c_str(), RunField,
                                     FieldRoad::kRecNoWpNoWait, c);
        benchmark::RegisterBenchmark(("Sse2Inter/RecFieldNoWpWait/" + n).c_str(), RunField,
                                     FieldRoad::kRecNoWpWait, c);
        benchmark::RegisterBenchmark(("Sse2Inter/GeneralSse2Field/" + n).c_str(), RunField,
                                     FieldRoad::kGeneralSse2, c);
    }
    for (const InterCase& c : kWeighted) {
        const std::string n = c.name;
        benchmark::RegisterBenchmark(("Sse2Inter/CtxFrameWpWait/" + n).c_str(), Run, Road::kWpWait,
                                     c);
        benchmark::RegisterBenchmark(("Sse2Inter/CtxFrameWpNoWait/" + n).c_str(), Run,
                                     Road::kWpNoWait, c);
        benchmark::RegisterBenchmark(("Sse2Inter/GeneralSse2/" + n).c_str(), Run,
                                     Road::kGeneralSse2, c);
    }
    return true;
}();

}  // namespace
}  // namespace zx
