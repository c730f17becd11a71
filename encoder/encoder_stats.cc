/*
 * Copies the rate control's current QP, pivot and dry-run list into a summary returned by value;
 * without a handle or rate control the summary keeps its defaults.
 */
#include "encoder/encoder_stats.h"

#include "encoder/ratecontrol/rate_control.h"

namespace zx {

PassPlanSummary JVTLibEncoPassPlan(const EncoderHandle* h) {
    PassPlanSummary p;
    const RateControlContext* rc = h ? h->rateControl : nullptr;
    if (!rc) return p;
    p.qp = rc->model.qp;
    p.pivot = rc->model.pivot;
    p.pivotMode = rc->model.pivotMode;
    // Runs live in entries[1..count].
    for (uint32_t k = 1; rc->runs.entries && k <= rc->runs.count; ++k)
        p.dryRuns.emplace_back(rc->runs.entries[k].start, rc->runs.entries[k].worst);
    return p;
}

}  // namespace zx
