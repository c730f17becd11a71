// General inter-macroblock reconstruction of the decoder: the motion-compensated prediction
// is written into the current picture, then the residual is added and clipped.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "inter/mc_job.h"

namespace zx {

struct SliceMbContext;
struct SliceMbContextB;

// Destinations: field form (field pictures: luma rows from 32 mbY, chroma 16 mbY; MBAFF field
// pairs: 16 mbY and 8 mbY; one line lower for the bottom field, both pitches doubled) and frame
// form.
MbDestination InterMbDestinationField(const SliceMbContext* ctx);
MbDestination InterMbDestinationFrame(const SliceMbContext* ctx);

// Null residual pointers keep the prediction. The result is that of the motion compensation:
// kOk, or kBadData / kNoMemory with the macroblock left unwritten.
Status ReconstructInterMbFieldGeneral(SliceMbContext* ctx, const int16_t* lumaResidual,
                                      const int16_t* chromaResidual);
Status ReconstructInterMbFrameGeneral(SliceMbContext* ctx, const int16_t* lumaResidual,
                                      const int16_t* chromaResidual);

// The same over the second context layout, residuals taken from the record; the SSE2
// residual add whenever the kernel switch is 1.
Status ReconstructInterMbFieldB(SliceMbContextB* ctx);
Status ReconstructInterMbFrameB(SliceMbContextB* ctx);

}  // namespace zx
