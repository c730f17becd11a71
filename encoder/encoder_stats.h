// What a host asks of an encoder besides its stream, for a pass log: the plan the rate control
// made for the next pass. The host needs no header of the rate control itself.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "encoder/encoder_lib.h"

namespace zx {

struct PassPlanSummary {
    int32_t qp = -1;  // the base QP of the next pass (-1: no rate control)
    int32_t pivot = -1;
    uint32_t pivotMode = 0;  // the QP solver gave way to the pivot solver
    // The stretches that ran the buffer dry: their first coding index and the worst one.
    std::vector<std::pair<uint32_t, uint32_t>> dryRuns;
};

// The plan after the last JVTLibEncoProcessBetweenPasses (null: an empty one).
PassPlanSummary JVTLibEncoPassPlan(const EncoderHandle* h);

}  // namespace zx
