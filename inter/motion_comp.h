// Decoder macroblock motion compensation on the general inter path: the partition list
// becomes motion-compensation jobs (bi-predicted and single-list), every reference's blocked
// half-sample layout is made ready, and an executor writes the prediction of the whole
// macroblock (16x16 luma, 16 bytes x 8 rows of CbCr) at the destination.
#pragma once

#include <cstdint>

#include "base/simd.h"
#include "base/status.h"
#include "inter/mc_job.h"

namespace zx {

struct SliceMbContext;
struct SliceMbContextB;

// Field macroblocks (field pictures and field macroblocks of MBAFF pairs) and frame
// macroblocks. kBadData, before anything is written, for a partition list the decoder cannot
// predict from (a prediction code other than 4..6, a bad shape, a reference index without a
// picture); kNoMemory when a reference cache cannot be created.
Status MotionCompensateMbField(SliceMbContext* ctx, const MbDestination* dst);
Status MotionCompensateMbFrame(SliceMbContext* ctx, const MbDestination* dst);

// The same over the second context layout: indices never halved, frame caches always, the
// scalar executors and kernels whatever the kernel switch holds.
Status MotionCompensateMbFieldB(SliceMbContextB* ctx, const MbDestination* dst);
Status MotionCompensateMbFrameB(SliceMbContextB* ctx, const MbDestination* dst);

// Executors over the job lists (bi-predicted first, then single-list). The plain pair calls
// the plain kernels only; the SSE2 pair calls the SSE2 kernels for every pass.
void RunMcJobsField(SliceMbContext* ctx, const MbDestination* dst, const uint32_t counts[2],
                    McJob* const lists[2]);
void RunMcJobsFrame(SliceMbContext* ctx, const MbDestination* dst, const uint32_t counts[2],
                    McJob* const lists[2]);
void RunMcJobsFieldSse2(SliceMbContext* ctx, const MbDestination* dst, const uint32_t counts[2],
                        McJob* const lists[2]);
void RunMcJobsFrameSse2(SliceMbContext* ctx, const MbDestination* dst, const uint32_t counts[2],
                        McJob* const lists[2]);
using RunMcJobsFn = void (*)(SliceMbContext* ctx, const MbDestination* dst,
                             const uint32_t counts[2], McJob* const lists[2]);
inline constexpr KernelPair<RunMcJobsFn> kRunMcJobsFramePair{"RunMcJobsFrame", RunMcJobsFrame,
                                                             RunMcJobsFrameSse2};
inline constexpr KernelPair<RunMcJobsFn> kRunMcJobsFieldPair{"RunMcJobsField", RunMcJobsField,
                                                             RunMcJobsFieldSse2};
// The encoder's macroblock motion compensation: the partition list of a frame or field
// picture (chroma vectors moved across field parity for field pictures) predicted from the
// frame caches of the references, built when pending, by RunMcJobsSse2 when the kernel switch
// is 1 and RunMcJobs otherwise. A partition list it cannot predict from writes nothing.
void MotionCompensateMb(SliceMbContext* ctx, const McDestination* dst);
void RunMcJobs(SliceMbContext* ctx, const McDestination* dst, const uint32_t counts[2],
               McJob* const jobs[2]);
void RunMcJobsSse2(SliceMbContext* ctx, const McDestination* dst, const uint32_t counts[2],
                   McJob* const jobs[2]);
// Second layout: field form and frame form.
void RunMcJobsAlt1(SliceMbContextB* ctx, const MbDestination* dst, const uint32_t counts[2],
                   McJob* const lists[2]);
void RunMcJobsAlt2(SliceMbContextB* ctx, const MbDestination* dst, const uint32_t counts[2],
                   McJob* const lists[2]);

}  // namespace zx
