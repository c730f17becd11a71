// Out-of-process decoding, the component's side: the band entry points that keep the host's
// frames in the shared block's slots and data ring and queue them for a helper process, the
// drop policy of a full queue, the restart of a helper that ended, and the spawning of the
// helper with its hand-over of the shared memory over a private channel.
#pragma once

#include <cstdint>

#include "decoder/component/decompressor.h"
#include "host/decompression.h"
#include "host/ipc.h"

namespace zx {

// Bounds of every wait on the helper, in milliseconds.
struct ForkRoadTimeouts {
    int32_t handshakeMs = 5000;  // one receive of a handshake request
    int32_t handshakeTries = 5;  // receives of one request while the helper lives
    int32_t replyMs = 5000;      // the output reply of a draw: waited for while the helper
                                 // lives; a helper that answers nothing for this long fails
                                 // the draw (kStatusHelperSilent)
    int32_t lateReplyMs = 10;    // a late reply looked for before the next output request
    int32_t progressMs = 10000;  // a decode, a draw, a slot or room in the output queue; a
                                 // helper that makes no progress for this long is ended
    int32_t closeMs = 1000;      // the helper's own end at close, before it is killed
};

// Draw statuses of an output reply that never came: the helper ended while the draw waited
// (its exit or its closed channel was seen), or it lived but answered nothing for replyMs.
inline constexpr int16_t kStatusHelperEnded = -8991;
inline constexpr int16_t kStatusHelperSilent = -8992;

// The dispatcher's settings of the road, given before the first band.
struct ForkRoadSettings {
    const char* helperPath = nullptr;  // null: the helper executable built with the library
    ForkRoadTimeouts timeouts;
    bool deadlineOutput = false;  // the helper's output server asks for a deadline schedule
    const host::HelperLauncher* launcher = nullptr;  // null: helper processes
};

// The helper executable built with the library ("" when none was); defined in a unit CMake
// makes, which names the build tree's helper or the one under the installed copy's prefix.
const char* DefaultDecodeHelperPath();
// The helper the road starts unless the dispatcher names one: that of an installed program's
// prefix (<prefix>/bin/program finds <prefix>/libexec/zx264/h264_decode_helper) when it is
// usable, else DefaultDecodeHelperPath(). Decided once per process.
const char* DecodeHelperPath();

// Copies the settings (the path is kept privately, and a copy goes into the block's path field
// only for its layout). -50 for an unusable path or timeouts, -108 without memory.
int16_t ForkRoadConfigure(DecompressorInstance* inst, const ForkRoadSettings& settings);
// The dispatcher's close of the road: the helper is asked to stop and, when it does not within
// the close bound, killed; every thread, descriptor and memory file of the road is released.
// DecompressorInstanceRelease calls it. The last helper's exit status (-1 when none ended).
int32_t ForkRoadClose(DecompressorInstance* inst);

struct ForkRoadStats {
    int32_t helperPid;        // -1 without a helper process
    uint32_t helpersStarted;  // helpers that completed the hand-over
    int32_t lastExitStatus;   // of the last helper that ended, -1 before any
};
ForkRoadStats ForkRoadStatsOf(const DecompressorInstance* inst);
// The waits on a helper in this process so far that ended by their bound (replyMs or
// progressMs), not by what they waited for.
uint64_t ForkRoadTimedOutWaits();

int16_t JVTDecoBeginBand_ForkH264(DecompressorInstance* inst, host::ZXDecompressParams* params,
                                  host::ZXDecompressRecord* drp);
int16_t JVTDecoDecodeBand_ForkH264(DecompressorInstance* inst, host::ZXDecompressRecord* drp);
int16_t JVTDecoDrawBand_ForkH264(DecompressorInstance* inst, host::ZXDecompressRecord* drp);
int16_t JVTDecoEndBand_ForkH264(DecompressorInstance* inst, host::ZXDecompressRecord* drp);

// 0 or -1: the two events, the ring, the description's copy in it and the helper's start.
int32_t SpawnDecodeHelper(DecompressorInstance* inst);
// 0 when the helper asked three times and got the block and the ring.
int32_t SendSharedMemoryToHelper(DecompressorInstance* inst);
// Fills machineProfile; its fourth word.
uint32_t QueryProcessorInfo(DecompressorInstance* inst);
// Thread body: marks the helper ended once its process has gone and wakes a waiting band.
uint32_t HelperExitWatcher(void* instance);

// The drop policy for a frame of frameType arriving with `fill` requests queued: true when it
// is kept. *catchUp is set by a dropped difference frame and cleared by the key frame that
// lets frames through again.
bool DropPolicyKeeps(uint32_t fill, uint8_t frameType, uint8_t* catchUp);
// The clean-up before a restart: queued frames given up (the restart budget's count, then up
// to the first key frame not given up, which stays queued), slots freed, the budget doubled
// unless usage is 1 or 3. True when a key frame was kept.
bool ForkRestartCleanup(DecompressorInstance* inst);

}  // namespace zx
