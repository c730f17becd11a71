// The out-of-process road, component side.
//
// Everything the component decides by (slot and queue positions, ring offsets, frame numbers
// and types of its frames, the stream's geometry) is kept in the process-local ForkRoad and
// only published into the shared block; what the helper writes there (slot states, skip codes,
// statuses, queue heads, the slice-start lists) is read once and checked before use.
#include "decoder/component/fork_road.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <thread>

#include "base/memory.h"
#include "base/thread.h"
#include "bitstream/nal.h"
#include "decoder/component/avc_config.h"
#include "decoder/component/decompressor_props.h"
#include "decoder/component/fork_shared.h"
#include "decoder/decoder_lib.h"
#include "decoder/nal_units.h"
#include "host/core.h"
#include "host/image_description.h"
#include "host/kernel.h"
#include "host/pixel_buffer.h"

namespace zx {

namespace {

// The helper of an installed program, from the program's directory (the install rules' bin
// and libexec directories).
#ifndef ZX_HELPER_FROM_PROGRAM
#define ZX_HELPER_FROM_PROGRAM "../libexec/zx264/h264_decode_helper"
#endif

constexpr int kOutputBuffers = 4;
constexpr useconds_t kPollMicros = 5000;
constexpr uint32_t kLowAccuracy = 768;
constexpr char kServicePrefix[] = "ZOR264_ADIDododo";
constexpr char kRequestPrefix[] = "ZXtoH264_Decode";
constexpr char kCompletionPrefix[] = "H264toZX_Decode";

}  // namespace

// The component's own state of the road.
struct ForkRoad {
    ForkRoadTimeouts timeouts;
    std::string helperPath;
    bool deadlineOutput = false;
    host::HelperLauncher launcher{};

    bool started = false;  // the first use made a helper
    std::atomic<int32_t> helperState{kHelperRunning};
    std::atomic<uint8_t> helperCrashed{0};
    std::atomic<int32_t> lastExitStatus{-1};
    uint32_t helpersStarted = 0;

    host::HelperProcess helper;
    int channel = -1;
    int lifeline = -1;  // the write end; the helper holds the read end
    int requestEvent = -1;
    int completionEvent = -1;
    int watcherWake = -1;
    std::thread watcher;

    // The stream as Preflight and the first band left it.
    int32_t width = 0;
    int32_t height = 0;
    int32_t usage = 0;
    uint32_t dstPixelFormat = 0;
    int32_t framing = 0;
    uint32_t widthMbs = 0;
    uint32_t heightMbs = 0;
    uint32_t sampleLimit = 0;

    host::SharedMemory ring;
    uint32_t ringWrite = 0;
    uint32_t descriptionOffset = 0;
    uint32_t descriptionBytes = 0;

    uint32_t nextSlot = 0;
    uint32_t requestTail = 0;
    uint32_t outputTail = 0;
    uint8_t requestQueue[kForkQueueEntries] = {};
    uint8_t outputQueue[kForkQueueEntries] = {};
    uint8_t catchUp = 0;
    uint32_t restartCountdown = 0;
    uint32_t lastDecodeBandFrame = 0;
    uint64_t framesBegun = 0;
    struct Slot {
        uint32_t frameNumber;
        uint8_t frameType;
        uint32_t ringOffset;
        uint32_t ringBytes;  // 0: no bytes of the ring
        uint64_t order;      // the frame's place among the frames given a slot
        bool hostHolds;      // the host has begun the frame and not ended it
        bool banded;         // its DecodeBand has been done
        bool drawTried;      // its DrawBand has been called
        FrameRecord* host;   // the host's record of the frame, while the host holds it
    } slots[kForkSlots] = {};
    // Frames the host holds whose slots went to later frames: the slot's fields as they were,
    // by the host's record.
    struct Parked {
        FrameRecord shared;
        Slot local;
        uint32_t helper;  // helpersStarted when it was parked: its picture is that helper's
    };
    std::map<const FrameRecord*, Parked> parked;

    struct OutputBuffer {
        host::SharedMemory mem;
        uint32_t busySeq;  // the output request it went with, until its reply; 0 free
    } buffers[kOutputBuffers] = {};
    uint32_t nextSeq = 1;
};

namespace {

std::atomic<uint64_t> timedOutWaits{0};

// A wait on the helper that ended by its bound, not by what it waited for.
void NoteTimedOutWait() { timedOutWaits.fetch_add(1, std::memory_order_relaxed); }

ForkRoad* FindForkRoad(const DecompressorInstance* inst) {
    DecompressorLocal* local = inst ? FindDecompressorLocal(inst) : nullptr;
    return local ? local->fork : nullptr;
}

ForkRoad* ForkRoadOf(DecompressorInstance* inst) {
    DecompressorLocal* local = DecompressorLocalOf(inst);
    if (!local) return nullptr;
    if (!local->fork) {
        local->fork = new (std::nothrow) ForkRoad;
        if (local->fork) {
            local->fork->helperPath = DecodeHelperPath();
            local->fork->launcher = host::ProcessLauncher();
        }
    }
    return local->fork;
}

FrameRecord* FrameOf(host::ZXDecompressRecord* drp) {
    return drp ? static_cast<FrameRecord*>(drp->userDecompressRecord) : nullptr;
}

// The slot of a frame record, or null for a frame that has none.
FrameRecord* SlotOf(DecompressorInstance* inst, const FrameRecord* fr) {
    if (!fr || fr->slotIndex >= kForkSlots) return nullptr;
    return &inst->slots[fr->slotIndex];
}

void SetHelperState(DecompressorInstance* inst, ForkRoad* f, int32_t state) {
    f->helperState.store(state);
    SetShared(inst->helperState, state);
}

bool ChangeHelperState(DecompressorInstance* inst, ForkRoad* f, int32_t from, int32_t to) {
    int32_t expected = from;
    if (!f->helperState.compare_exchange_strong(expected, to)) return false;
    SetShared(inst->helperState, to);
    return true;
}

bool HelperRunning(const ForkRoad* f) { return f->helperState.load() == kHelperRunning; }

void SetCrashed(DecompressorInstance* inst, ForkRoad* f, uint8_t v) {
    f->helperCrashed.store(v);
    SetShared(inst->helperCrashed, v);
}

void FormName(char* out, size_t size, const char* prefix, int32_t pid) {
    const auto now = static_cast<unsigned long>(host::AbsoluteTimeNs() & 0xFFFFFFFFu);
    std::snprintf(out, size, "%s%x%lx", prefix, static_cast<unsigned>(pid), now);
}

uint32_t QueueFill(uint32_t tail, uint32_t head) {
    return (tail + kForkQueueEntries - head) % kForkQueueEntries;
}

// The number of requests queued, with the helper's head read once.
uint32_t RequestFill(const DecompressorInstance* inst, const ForkRoad* f) {
    const uint32_t head = SharedQueueIndex(inst->requestHead);
    return head >= kForkQueueEntries ? 0 : QueueFill(f->requestTail, head);
}

void SetSlotState(FrameRecord* slot, uint8_t v) { SetShared(slot->decoded, v); }
uint8_t SlotState(const FrameRecord* slot) { return Shared(slot->decoded); }

void GiveUpSlot(FrameRecord* slot) {
    SetShared(slot->skipCode, kSkipHelperEnded);
    SetShared(slot->slotInUse, uint8_t{0});
}

// The events, the channel and the lifeline of the current helper.
void CloseTransport(DecompressorInstance* inst, ForkRoad* f) {
    host::CloseFd(&f->requestEvent);
    host::CloseFd(&f->completionEvent);
    host::CloseFd(&f->channel);
    host::CloseFd(&f->lifeline);
    SetShared(inst->requestSem, 0u);
    SetShared(inst->completionSem, 0u);
    SetShared(inst->servicePort, 0u);
    SetShared(inst->outputSendRight, 0u);
    std::memset(inst->requestSemName, 0, sizeof(inst->requestSemName));
    std::memset(inst->completionSemName, 0, sizeof(inst->completionSemName));
    // A buffer still out with an old helper is never handed to the next one.
    for (ForkRoad::OutputBuffer& b : f->buffers) {
        if (b.busySeq) {
            host::SharedMemoryRelease(&b.mem);
            b.busySeq = 0;
        }
    }
}

void JoinWatcher(ForkRoad* f) {
    if (f->watcher.joinable()) {
        if (f->watcherWake >= 0) (void)host::EventPost(f->watcherWake);
        f->watcher.join();
    }
    host::CloseFd(&f->watcherWake);
}

void ReapHelper(DecompressorInstance* inst, ForkRoad* f) {
    if (f->helper.exitFd < 0) return;
    f->lastExitStatus.store(f->launcher.reap(f->launcher.arg, &f->helper));
    f->helper = host::HelperProcess{};
    SetShared(inst->helperPid, -1);
}

void KillHelper(ForkRoad* f) {
    if (f->helper.exitFd < 0) return;
    f->launcher.kill(f->launcher.arg, &f->helper);
    (void)host::HelperEnded(f->helper, f->timeouts.closeMs);
}

// A helper that made no progress within the bound is ended; its exit watcher then marks it
// and the next key frame starts a new one.
void GiveUpOnHelper(ForkRoad* f) {
    NoteTimedOutWait();
    KillHelper(f);
    const int64_t until = host::MonotonicMs() + f->timeouts.closeMs;
    while (HelperRunning(f) && f->watcher.joinable() && host::MonotonicMs() < until)
        usleep(kPollMicros / 5);
}

// Ring space for `bytes` bytes that no frame still queued or being decoded uses (nor the
// description while the helper has not read it). Such a frame is waited for while the helper
// runs and makes progress, and given up otherwise.
bool ReserveRing(DecompressorInstance* inst, ForkRoad* f, uint32_t bytes, uint32_t* offset,
                 uint32_t* reserved) {
    if (!f->ring.base) return false;
    const auto ringSize = static_cast<uint32_t>(f->ring.size);
    if (!RingPlace(&f->ringWrite, ringSize, bytes, offset, reserved)) return false;
    SetShared(inst->ringWrite, f->ringWrite);
    const uint64_t lo = *offset, hi = lo + *reserved;
    const auto overlaps = [&](uint32_t at, uint32_t n) {
        return n && at < hi && lo < at + uint64_t{n};
    };
    if (overlaps(f->descriptionOffset, f->descriptionBytes) && Shared(inst->decoder) == 0 &&
        HelperRunning(f)) {
        return false;
    }
    for (uint32_t s = 0; s < kForkSlots; ++s) {
        const ForkRoad::Slot& p = f->slots[s];
        if (!overlaps(p.ringOffset, p.ringBytes)) continue;
        FrameRecord* slot = &inst->slots[s];
        const int64_t until = host::MonotonicMs() + f->timeouts.progressMs;
        for (;;) {
            const uint8_t st = SlotState(slot);
            if (!Shared(slot->slotInUse) || Shared(slot->skipCode) ||
                (st != kSlotQueued && st != kSlotDecoding)) {
                break;
            }
            if (!HelperRunning(f) || host::MonotonicMs() >= until) {
                if (HelperRunning(f)) NoteTimedOutWait();
                GiveUpSlot(slot);
                break;
            }
            usleep(kPollMicros);
        }
        f->slots[s].ringBytes = 0;
    }
    return true;
}

// Whether the helper has nothing more to do with slot s until the host draws or ends its frame:
// decoded and handed over (or never queued), and named by no request still queued.
bool HelperDoneWith(const DecompressorInstance* inst, const ForkRoad* f, uint32_t s) {
    const ForkRoad::Slot& p = f->slots[s];
    if (!p.hostHolds || !p.banded || p.drawTried || !p.host) return false;
    const uint8_t st = SlotState(&inst->slots[s]);
    if (st != kSlotIdle && st != kSlotDecoded && st != kSlotHanded) return false;
    const uint32_t head = SharedQueueIndex(inst->requestHead);
    for (uint32_t q = head; q < kForkQueueEntries && q != f->requestTail;
         q = (q + 1) % kForkQueueEntries) {
        if (f->requestQueue[q] == s) return false;
    }
    return true;
}

// The slot of a new frame (or of a parked one the host draws or ends): the first from nextSlot
// on that no frame the host has begun and not ended holds. Such a frame keeps its slot however
// long the host keeps it (a host that shows a picture late, a frame whose damaged order count
// puts it last), and only the host's end of it frees the slot: the host is the caller, so the
// slot is passed over, never waited for. A slot whose frame the host ended is free once the
// helper has released its picture, which it does before any other work: that is waited for
// while the helper runs and makes progress. When the host holds every slot, the oldest frame
// the helper is done with is parked and its slot taken. False when none can be.
bool TakeSlot(DecompressorInstance* inst, ForkRoad* f, uint32_t* out) {
    // A free slot first; else one whose release the helper has still to make.
    for (const bool waitForRelease : {false, true}) {
        for (uint32_t n = 0; n < kForkSlots; ++n) {
            const uint32_t s = (f->nextSlot + n) % kForkSlots;
            if (f->slots[s].hostHolds) continue;
            const FrameRecord* slot = &inst->slots[s];
            if (!waitForRelease && Shared(slot->slotInUse) && HelperRunning(f)) continue;
            const int64_t until = host::MonotonicMs() + f->timeouts.progressMs;
            while (Shared(slot->slotInUse) && HelperRunning(f)) {
                if (host::MonotonicMs() >= until) {
                    GiveUpOnHelper(f);
                    break;
                }
                usleep(kPollMicros / 25);
            }
            *out = s;
            return true;
        }
    }
    uint32_t oldest = kForkSlots;
    for (uint32_t s = 0; s < kForkSlots; ++s) {
        if (HelperDoneWith(inst, f, s) &&
            (oldest == kForkSlots || f->slots[s].order < f->slots[oldest].order)) {
            oldest = s;
        }
    }
    if (oldest == kForkSlots) return false;
    ForkRoad::Slot& p = f->slots[oldest];
    f->parked[p.host] = {LoadSlot(inst->slots[oldest]), p, f->helpersStarted};
    p.host->slotIndex = kParkedSlot;
    p.hostHolds = false;
    p.host = nullptr;
    *out = oldest;
    return true;
}

// A parked frame that the host draws or ends takes a slot again, with the fields it had: its
// slot, or null when none can be had (or it is not parked). A picture of a helper that has
// ended since is given up.
FrameRecord* Unpark(DecompressorInstance* inst, ForkRoad* f, FrameRecord* fr) {
    const auto it = f->parked.find(fr);
    if (it == f->parked.end()) return nullptr;
    uint32_t s = 0;
    if (!TakeSlot(inst, f, &s)) {
        f->parked.erase(it);
        fr->slotIndex = kNoSlot;
        return nullptr;
    }
    ForkRoad::Parked p = it->second;
    f->parked.erase(it);
    p.shared.slotIndex = static_cast<uint8_t>(s);
    p.shared.slotInUse = 1;
    if (p.helper != f->helpersStarted || !HelperRunning(f)) p.shared.skipCode = kSkipHelperEnded;
    FrameRecord* slot = &inst->slots[s];
    StoreSlot(slot, p.shared);
    f->slots[s] = p.local;
    f->slots[s].ringBytes = 0;
    f->slots[s].hostHolds = true;
    f->slots[s].host = fr;
    fr->slotIndex = static_cast<uint8_t>(s);
    return slot;
}

// The slot of a frame the host draws or ends: its own, or a new one for a parked frame.
FrameRecord* HeldSlotOf(DecompressorInstance* inst, ForkRoad* f, FrameRecord* fr) {
    if (!f || !fr) return nullptr;
    if (fr->slotIndex == kParkedSlot) return Unpark(inst, f, fr);
    return SlotOf(inst, fr);
}

// The geometry, framing and sample limit of the stream, from the instance as Preflight left it
// and from the description's 'avcC'.
bool ReadStream(DecompressorInstance* inst, ForkRoad* f, host::Handle desc) {
    auto* cfg = static_cast<AvcConfig*>(MemCalloc(sizeof(AvcConfig)));
    if (!cfg) return false;
    int32_t framing = 0;
    const Status st = ReadAvcConfig(desc, &framing, cfg);
    MemFree(cfg);
    if (st != Status::kOk || inst->width <= 0 || inst->height <= 0) return false;
    f->framing = framing;
    f->width = inst->width;
    f->height = inst->height;
    f->widthMbs = static_cast<uint32_t>(f->width + 15) / 16;
    f->heightMbs = static_cast<uint32_t>(f->height + 15) / 16;
    f->sampleLimit = std::min(FrameByteLimit(f->widthMbs, f->heightMbs), kForkRingBytes - 144);
    return true;
}

// Steps of the first use and of a restart: names, the helper, the hand-over, the watcher.
bool StartHelper(DecompressorInstance* inst, ForkRoad* f) {
    FormName(inst->serviceName, sizeof(inst->serviceName), kServicePrefix, inst->clientPid);
    SetShared(inst->servicePort, 1u);
    SetShared(inst->awaitingOutputPort, uint8_t{1});
    if (SpawnDecodeHelper(inst) != 0) {
        CloseTransport(inst, f);
        return false;
    }
    if (SendSharedMemoryToHelper(inst) != 0) {
        KillHelper(f);
        ReapHelper(inst, f);
        CloseTransport(inst, f);
        return false;
    }
    f->watcherWake = host::EventCreate(0);
    SetShared(inst->awaitingOutputPort, uint8_t{0});
    SetHelperState(inst, f, kHelperRunning);
    try {
        f->watcher = std::thread([inst] { (void)HelperExitWatcher(inst); });
    } catch (...) {
        KillHelper(f);
        ReapHelper(inst, f);
        CloseTransport(inst, f);
        SetHelperState(inst, f, kHelperEnded);
        return false;
    }
    SetShared(inst->exitWatcherThread, 1u);
    ++f->helpersStarted;
    // A new helper holds no picture and makes no release an earlier one was asked for: a slot
    // whose frame the host has ended is free.
    for (uint32_t s = 0; s < kForkSlots; ++s) {
        if (!f->slots[s].hostHolds) SetShared(inst->slots[s].slotInUse, uint8_t{0});
    }
    return true;
}

bool FirstUse(DecompressorInstance* inst, ForkRoad* f, const host::ZXDecompressParams* p) {
    if (!ReadStream(inst, f, p->imageDescription)) return false;
    if (p->frameOptions) {
        int32_t usage = 0;
        if (host::ZXDecompressionFrameOptionsGetProperty(
                p->frameOptions, host::kCodecFrameOptionsClass, host::FourCC("usag"), 4, &usage,
                nullptr) != host::kNoErr) {
            usage = 0;
        }
        inst->usage = usage;
    }
    f->usage = inst->usage;
    if (inst->machineProfile[3] == kMachineProfileUnprobed) (void)QueryProcessorInfo(inst);
    inst->decoderOptionBits =
        DecoderOptionBitsFor(f->usage, inst->uuidValue, inst->machineProfile[3]);
    // The helper decodes one picture at a time.
    inst->inflightLimit = 0;
    // The path in the block only keeps its layout: the spawn uses the road's own copy.
    std::snprintf(inst->helperPath, sizeof(inst->helperPath), "%s", f->helperPath.c_str());
    SetCrashed(inst, f, 0);
    return StartHelper(inst, f);
}

// Whether the helper is done with the slot: decoded, or given up outside its work. The helper
// writes a failed decode's status and skip code before the slot's state, and a wake-up may be
// an earlier item's: a status or skip code seen while the helper decodes or looks the picture
// up does not end a wait, else the frame would be handed over or not (and its dependants given
// up at its end) by timing.
bool SlotSettled(const FrameRecord* slot) {
    const uint8_t st = SlotState(slot);
    if (st > kSlotDecoding) return true;
    return Shared(slot->skipCode) != kSkipNone && st != kSlotDecoding && st != kSlotLookedUp;
}

// The draw's wait (and the decode's): until the slot is settled, the helper ends, or the bound
// passes (the helper is then ended and the frame given up). False when the frame was given up
// here.
bool WaitForSlot(ForkRoad* f, FrameRecord* slot, bool decodeBand) {
    const int64_t until = host::MonotonicMs() + f->timeouts.progressMs;
    for (;;) {
        if (SlotSettled(slot)) return true;
        if (!HelperRunning(f)) {
            if (decodeBand) SetShared(slot->skipCode, kSkipHelperEnded);
            return !decodeBand;
        }
        const auto left = static_cast<int>(std::max<int64_t>(until - host::MonotonicMs(), 0));
        const host::WaitResult r = host::EventWait(f->completionEvent, left);
        if (r == host::WaitResult::kReady) continue;
        if (r == host::WaitResult::kTimedOut && (SlotSettled(slot) || !HelperRunning(f))) {
            continue;
        }
        SetShared(slot->skipCode, kSkipHelperEnded);
        GiveUpOnHelper(f);
        return false;
    }
}

// Replies that came after their draw gave up: their buffers are free again.
void TakeReply(ForkRoad* f, const host::ChannelMessage& m) {
    if (m.kind != kMsgOutputReply || m.seq == 0) return;
    for (ForkRoad::OutputBuffer& b : f->buffers) {
        if (b.busySeq == m.seq) b.busySeq = 0;
    }
}

void DrainReplies(ForkRoad* f, int timeoutMs) {
    for (;;) {
        host::ChannelMessage m{};
        const host::WaitResult r =
            host::ChannelReceive(f->channel, &m, nullptr, 0, nullptr, timeoutMs);
        if (r == host::WaitResult::kMalformed) continue;
        if (r != host::WaitResult::kReady) return;
        TakeReply(f, m);
        timeoutMs = 0;
    }
}

// The output reply of request `seq`, waited for while the helper lives, however long a loaded
// machine makes it take: 0 once it came; kStatusHelperEnded when the helper's exit or its
// closed channel shows that it never will; kStatusHelperSilent when the helper sent nothing at
// all for replyMs (any message counts as an answer).
int16_t AwaitReply(ForkRoad* f, uint32_t seq) {
    int64_t until = host::MonotonicMs() + f->timeouts.replyMs;
    for (;;) {
        host::ChannelMessage m{};
        const auto left = static_cast<int>(std::max<int64_t>(until - host::MonotonicMs(), 0));
        host::WaitResult r =
            host::ChannelReceive(f->channel, &m, nullptr, 0, nullptr, left, f->helper.exitFd);
        const bool exited = r == host::WaitResult::kWoken;
        // A reply the helper sent before it ended is still taken.
        if (exited) r = host::ChannelReceive(f->channel, &m, nullptr, 0, nullptr, 0);
        if (r == host::WaitResult::kMalformed) continue;
        if (r == host::WaitResult::kReady) {
            TakeReply(f, m);
            if (m.kind == kMsgOutputReply && m.seq == seq) return 0;
            if (!exited) until = host::MonotonicMs() + f->timeouts.replyMs;
            continue;
        }
        if (exited || r == host::WaitResult::kClosed) return kStatusHelperEnded;
        if (r == host::WaitResult::kTimedOut) {
            if (!HelperRunning(f)) return kStatusHelperEnded;
            NoteTimedOutWait();
            return kStatusHelperSilent;
        }
        return kStatusFieldFrameRefused;
    }
}

// A free output buffer of exactly `bytes` (page-rounded) bytes, or null.
ForkRoad::OutputBuffer* FreeBuffer(ForkRoad* f, size_t bytes) {
    const size_t size = host::PageRoundUp(bytes);
    ForkRoad::OutputBuffer* any = nullptr;
    for (ForkRoad::OutputBuffer& b : f->buffers) {
        if (b.busySeq) continue;
        if (b.mem.base && b.mem.size == size) return &b;
        if (!any) any = &b;
    }
    if (!any) return nullptr;
    host::SharedMemoryRelease(&any->mem);
    if (host::SharedMemoryCreate(size, false, &any->mem) != host::kNoErr) return nullptr;
    return any;
}

// A draw through the helper: the helper writes the picture into an output buffer of the road,
// which is then copied into the host's destination.
int16_t DrawThroughHelper(DecompressorInstance* inst, ForkRoad* f, host::ZXDecompressRecord* drp,
                          FrameRecord* fr, FrameRecord* slot) {
    const uint32_t bpp = f->dstPixelFormat == kFormatArgb32 ? 4 : 2;
    const auto rowBytes = static_cast<uint32_t>(bpp * f->width);
    if (!drp->baseAddr || drp->rowBytes < 0 || static_cast<uint32_t>(drp->rowBytes) < rowBytes)
        return kStatusFieldFrameRefused;
    const uint32_t pitch = (rowBytes + 63) & ~63u;
    const size_t bytes = static_cast<size_t>(pitch) * static_cast<uint32_t>(f->height);
    SetShared(inst->dstPageOffset, 0u);
    SetShared(inst->dstRowBytes, pitch);
    SetShared(inst->dstMapSize, static_cast<uint32_t>(host::PageRoundUp(bytes)));
    SetSlotState(slot, kSlotHanded);
    if (Shared(inst->awaitingOutputPort)) {
        DrainReplies(f, f->timeouts.lateReplyMs);
        SetShared(inst->awaitingOutputPort, uint8_t{0});
    } else {
        DrainReplies(f, 0);
    }
    ForkRoad::OutputBuffer* buffer = FreeBuffer(f, bytes);
    if (!buffer) return kStatusFieldFrameRefused;
    uint32_t seq = f->nextSeq++;
    if (seq == 0) seq = f->nextSeq++;
    const host::ChannelMessage request{kMsgOutputRequest, fr->slotIndex, seq, 0};
    if (host::ChannelSend(f->channel, request, &buffer->mem.fd, 1) != host::kNoErr)
        return kStatusFieldFrameRefused;
    buffer->busySeq = seq;
    if (const int16_t failed = AwaitReply(f, seq); failed != 0) {
        SetShared(inst->awaitingOutputPort, uint8_t{1});
        return failed;
    }
    const int16_t status = KnownDrawStatus(Shared(slot->status));
    if (status != 0 || !Shared(slot->drawn)) return status;
    // The buffer's rows, as the helper left them, into the host's rows.
    for (int32_t y = 0; y < f->height; ++y) {
        std::memcpy(drp->baseAddr + static_cast<size_t>(y) * static_cast<uint32_t>(drp->rowBytes),
                    buffer->mem.base + static_cast<size_t>(y) * pitch, rowBytes);
    }
    fr->drawn = 1;
    fr->withheldIntra = Shared(slot->withheldIntra);
    fr->concealedMbs = Shared(slot->concealedMbs);
    fr->loneField = Shared(slot->loneField);
    if (drp->pixelBuffer && Shared(inst->ditherUsed) && fr->rate >= 0 && fr->rate <= 65536)
        (void)host::YJBufferSetAttachment(drp->pixelBuffer, "ZXUseDitherFilterConverter", 1);
    return 0;
}

// BeginBand's restart decision: a pending restart of the helper happens now, or waits for a key
// frame.
void DecideRestart(DecompressorInstance* inst, ForkRoad* f, FrameRecord* slot, uint8_t frameType,
                   bool keptKey) {
    if (!ChangeHelperState(inst, f, kHelperRestartPending, kHelperRestarting)) return;
    SetShared(inst->argbScratch, 0u);
    bool waits;
    if (f->restartCountdown != 0) {
        --f->restartCountdown;
        waits = !keptKey;
    } else {
        waits = !(frameType == 1 || keptKey);
    }
    SetShared(inst->restartCountdown, f->restartCountdown);
    if (waits) {
        SetShared(slot->skipCode, kSkipHelperEnded);
        SetHelperState(inst, f, kHelperRestartPending);
        return;
    }
    SetSlotState(slot, kSlotQueued);
    JoinWatcher(f);
    ReapHelper(inst, f);
    CloseTransport(inst, f);
    SetShared(inst->helperPid, -1);
    if (!StartHelper(inst, f)) {
        // Tried again at the next key frame; the draws say so meanwhile.
        SetHelperState(inst, f, kHelperRestartPending);
        SetCrashed(inst, f, 1);
    }
}

}  // namespace

const char* DecodeHelperPath() {
    static const std::string path = [] {
        // The program's own file as the kernel knows it: nothing the environment can change.
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (n > 0) {
            std::string dir(self, static_cast<size_t>(n));
            dir.resize(dir.rfind('/') + 1);
            const std::string installed = dir + ZX_HELPER_FROM_PROGRAM;
            if (host::CheckHelperExecutable(installed.c_str()) == host::kNoErr) return installed;
        }
        return std::string(DefaultDecodeHelperPath());
    }();
    return path.c_str();
}

int16_t ForkRoadConfigure(DecompressorInstance* inst, const ForkRoadSettings& s) {
    if (!inst) return host::kParamErr;
    const ForkRoadTimeouts& t = s.timeouts;
    if (t.handshakeMs < 0 || t.handshakeTries < 1 || t.replyMs < 0 || t.lateReplyMs < 0 ||
        t.progressMs < 0 || t.closeMs < 0) {
        return host::kParamErr;
    }
    const char* path = s.helperPath ? s.helperPath : DecodeHelperPath();
    if (!s.launcher && host::CheckHelperExecutable(path) != host::kNoErr) return host::kParamErr;
    ForkRoad* f = ForkRoadOf(inst);
    if (!f) return host::kMemFullErr;
    if (f->started) return host::kParamErr;
    f->timeouts = t;
    f->helperPath = path;
    f->deadlineOutput = s.deadlineOutput;
    f->launcher = s.launcher ? *s.launcher : host::ProcessLauncher();
    std::snprintf(inst->helperPath, sizeof(inst->helperPath), "%s", path);
    return host::kNoErr;
}

int32_t ForkRoadClose(DecompressorInstance* inst) {
    DecompressorLocal* local = inst ? FindDecompressorLocal(inst) : nullptr;
    ForkRoad* f = local ? local->fork : nullptr;
    if (!f) return -1;
    if (f->helper.exitFd >= 0) {
        SetShared(inst->stopRequest, uint8_t{1});
        if (f->requestEvent >= 0) (void)host::EventPost(f->requestEvent);
        if (!host::HelperEnded(f->helper, f->timeouts.closeMs))
            f->launcher.kill(f->launcher.arg, &f->helper);
    }
    JoinWatcher(f);
    ReapHelper(inst, f);
    CloseTransport(inst, f);
    for (ForkRoad::OutputBuffer& b : f->buffers) host::SharedMemoryRelease(&b.mem);
    host::SharedMemoryRelease(&f->ring);
    SetShared(inst->ringBase, 0u);
    SetShared(inst->exitWatcherThread, 0u);
    local->fork = nullptr;
    const int32_t status = f->lastExitStatus.load();
    delete f;
    return status;
}

uint64_t ForkRoadTimedOutWaits() { return timedOutWaits.load(std::memory_order_relaxed); }

ForkRoadStats ForkRoadStatsOf(const DecompressorInstance* inst) {
    const ForkRoad* f = FindForkRoad(inst);
    if (!f) return {-1, 0, -1};
    return {f->helper.pid, f->helpersStarted, f->lastExitStatus.load()};
}

uint32_t QueryProcessorInfo(DecompressorInstance* inst) {
    if (!inst) return 0;
    inst->machineProfile[0] = GetProfileConstant();
    inst->machineProfile[1] = ProbeSimd();
    inst->machineProfile[2] = static_cast<uint32_t>(GetActiveCpuCount());
    inst->machineProfile[3] = GetCpuMaxMHz();
    return inst->machineProfile[3];
}

bool DropPolicyKeeps(uint32_t fill, uint8_t frameType, uint8_t* catchUp) {
    if (*catchUp) {
        if (frameType == 1 && fill <= 79) {
            *catchUp = 0;
            return true;
        }
        return false;
    }
    if (fill <= 35 || frameType == 1) return true;
    if (frameType == 3) return false;
    if (fill > 50) {
        *catchUp = 1;
        return false;
    }
    return true;
}

int32_t SpawnDecodeHelper(DecompressorInstance* inst) {
    ForkRoad* f = FindForkRoad(inst);
    DecompressorLocal* local = FindDecompressorLocal(inst);
    if (!f || !local) return -1;
    CloseTransport(inst, f);
    // The new helper says for itself when its decoder exists.
    SetShared(inst->decoder, 0u);
    f->requestEvent = host::EventCreate(RequestFill(inst, f));
    f->completionEvent = host::EventCreate(0);
    if (f->requestEvent < 0 || f->completionEvent < 0) return -1;
    FormName(inst->requestSemName, sizeof(inst->requestSemName), kRequestPrefix, inst->clientPid);
    FormName(inst->completionSemName, sizeof(inst->completionSemName), kCompletionPrefix,
             inst->clientPid);
    SetShared(inst->requestSem, 1u);
    SetShared(inst->completionSem, 1u);
    if (!f->ring.base) {
        if (host::SharedMemoryCreate(kForkRingBytes, true, &f->ring) != host::kNoErr) return -1;
        f->ringWrite = 0;
        SetShared(inst->ringSize, kForkRingBytes);
        SetShared(inst->ringBase, 1u);
    }
    // The description, whole, into the ring: the helper reads its 'avcC' there.
    host::Handle desc = local->imageDescription;
    const host::ImageDescriptionHeader* hdr = host::ImageDescriptionHeaderOf(desc);
    if (!hdr || hdr->size < sizeof(host::ImageDescriptionHeader) ||
        hdr->size > host::XDMemGetHandleSize(desc) || hdr->size > kForkMaxDescriptionBytes) {
        return -1;
    }
    uint32_t offset = 0, reserved = 0;
    f->descriptionBytes = 0;
    if (!ReserveRing(inst, f, hdr->size, &offset, &reserved)) return -1;
    std::memcpy(f->ring.base + offset, *desc, hdr->size);
    f->descriptionOffset = offset;
    f->descriptionBytes = reserved;
    SetShared(inst->ringDescriptionOffset, offset);
    int pair[2] = {-1, -1}, life[2] = {-1, -1};
    if (host::ChannelCreatePair(pair) != host::kNoErr) return -1;
    if (host::LifelineCreate(life) != host::kNoErr) {
        host::CloseFd(&pair[0]);
        host::CloseFd(&pair[1]);
        return -1;
    }
    f->channel = pair[0];
    f->lifeline = life[1];
    const host::HostStatus spawned = f->launcher.spawn(
        f->launcher.arg, f->helperPath.c_str(), inst->serviceName, pair[1], life[0], &f->helper);
    host::CloseFd(&pair[1]);
    host::CloseFd(&life[0]);
    if (spawned != host::kNoErr) {
        f->helper = host::HelperProcess{};
        return -1;
    }
    SetShared(inst->helperPid, f->helper.pid);
    return 0;
}

int32_t SendSharedMemoryToHelper(DecompressorInstance* inst) {
    ForkRoad* f = FindForkRoad(inst);
    if (!f || f->channel < 0) return -1;
    // One request of the helper: at most handshakeTries receives while it lives.
    const auto receive = [f](uint32_t kind) {
        for (int32_t tries = 0; tries < f->timeouts.handshakeTries; ++tries) {
            host::ChannelMessage m{};
            const host::WaitResult r =
                host::ChannelReceive(f->channel, &m, nullptr, 0, nullptr, f->timeouts.handshakeMs);
            if (r == host::WaitResult::kReady) return m.kind == kind;
            if (r != host::WaitResult::kTimedOut || host::HelperEnded(f->helper, 0)) return false;
        }
        return false;
    };
    if (!receive(kMsgBlockRequest)) return -1;
    const int block = host::SharedBlockDescriptor(inst, sizeof(DecompressorInstance));
    if (block < 0) return -1;
    const int blockFds[3] = {block, f->requestEvent, f->completionEvent};
    const host::ChannelMessage blockEntry{kMsgMemoryEntry, sizeof(DecompressorInstance), 0,
                                          f->deadlineOutput ? kEntryDeadlineOutput : 0};
    const host::HostStatus sent = host::ChannelSend(f->channel, blockEntry, blockFds, 3);
    ::close(block);
    if (sent != host::kNoErr) return -1;
    if (!receive(kMsgRingRequest)) return -1;
    const host::ChannelMessage ringEntry{kMsgMemoryEntry, kForkRingBytes, 0, 0};
    if (host::ChannelSend(f->channel, ringEntry, &f->ring.fd, 1) != host::kNoErr) return -1;
    if (!receive(kMsgOutputReady)) return -1;
    SetShared(inst->outputSendRight, 1u);
    return 0;
}

uint32_t HelperExitWatcher(void* instance) {
    auto* inst = static_cast<DecompressorInstance*>(instance);
    ForkRoad* f = FindForkRoad(inst);
    if (!f) return 0;
    for (;;) {
        if (host::HelperEnded(f->helper, 0)) break;
        const host::WaitResult r = host::EventWait(f->watcherWake, -1, f->helper.exitFd);
        // Woken by the component's close: it ends and reaps the helper itself.
        if (r == host::WaitResult::kReady) return 0;
        if (r == host::WaitResult::kWoken) break;
        if (r == host::WaitResult::kFailed) return 0;
    }
    f->helperState.store(kHelperEnded);
    SetShared(inst->helperState, kHelperEnded);
    SetCrashed(inst, f, 1);
    // Wakes a decode or draw that waits for this helper.
    (void)host::EventPost(f->completionEvent);
    return 0;
}

bool ForkRestartCleanup(DecompressorInstance* inst) {
    ForkRoad* f = FindForkRoad(inst);
    if (!f) return false;
    JoinWatcher(f);
    ReapHelper(inst, f);
    f->restartCountdown = Shared(inst->restartBudget);
    const uint32_t tail = f->requestTail;
    uint32_t head = SharedQueueIndex(inst->requestHead);
    if (head >= kForkQueueEntries) head = tail;
    const auto slotAt = [&](uint32_t q) { return &inst->slots[f->requestQueue[q] % kForkSlots]; };
    for (; f->restartCountdown > 0 && head != tail; head = (head + 1) % kForkQueueEntries) {
        GiveUpSlot(slotAt(head));
        --f->restartCountdown;
    }
    bool keptKey = false;
    for (; head != tail; head = (head + 1) % kForkQueueEntries) {
        const uint32_t s = f->requestQueue[head] % kForkSlots;
        if (f->slots[s].frameType == 1 && Shared(inst->slots[s].skipCode) == kSkipNone) {
            SetSlotState(&inst->slots[s], kSlotQueued);
            keptKey = true;
            break;
        }
        GiveUpSlot(&inst->slots[s]);
    }
    SetShared(inst->requestHead, head);
    SetShared(inst->restartCountdown, f->restartCountdown);
    // Slots taken since the oldest queue entry are free: the new helper holds none of their
    // pictures.
    uint32_t s = f->requestQueue[tail] % kForkSlots;
    for (int n = 0; s != f->nextSlot && n < kForkSlots; ++n, s = (s + 1) % kForkSlots)
        SetShared(inst->slots[s].slotInUse, uint8_t{0});
    // Slots named only by queue positions no longer in use are given up; a slot that a live
    // request names keeps its state.
    bool live[kForkSlots] = {};
    for (uint32_t q = head; q != tail; q = (q + 1) % kForkQueueEntries)
        live[f->requestQueue[q] % kForkSlots] = true;
    const auto giveUpState = [&](uint32_t slot) {
        if (live[slot]) return;
        SetSlotState(&inst->slots[slot], kSlotIdle);
        SetShared(inst->slots[slot].skipCode, kSkipHelperEnded);
    };
    if (head == tail) {
        for (uint32_t k = 0; k < kForkSlots; ++k) giveUpState(k);
    } else {
        for (uint32_t q = tail; q != head; q = (q + 1) % kForkQueueEntries)
            giveUpState(f->requestQueue[q] % kForkSlots);
    }
    if (f->usage != 1 && f->usage != 3) {
        const uint32_t budget = Shared(inst->restartBudget);
        SetShared(inst->restartBudget, budget ? budget * 2 : 4u);
    }
    return keptKey;
}

int16_t JVTDecoBeginBand_ForkH264(DecompressorInstance* inst, host::ZXDecompressParams* p,
                                  host::ZXDecompressRecord* drp) {
    FrameRecord* fr = FrameOf(drp);
    if (!inst || !p || !fr) return host::kParamErr;
    fr->slotIndex = kNoSlot;
    DecompressorLocal* local = DecompressorLocalOf(inst);
    ForkRoad* f = local ? ForkRoadOf(inst) : nullptr;
    if (!f) return host::kNoErr;
    // 1.
    f->dstPixelFormat = p->dstPixelFormat ? p->dstPixelFormat : static_cast<uint32_t>(p->pixelSize);
    inst->dstPixelFormat = f->dstPixelFormat;
    local->imageDescription = p->imageDescription;
    inst->imageDescription = p->imageDescription ? 1 : 0;
    // 2.
    if (!f->started) {
        if (!FirstUse(inst, f, p)) return host::kNoErr;
        f->started = true;
    }
    // 3.
    if ((p->conditionFlags & host::kConditionBuildGammaTables) && inst->gammaRatio != kGammaNone &&
        inst->gammaRatio != 0) {
        BuildGammaTables(inst);
    }
    // 4.
    const host::ZXFrameTime* ft = p->frameTime;
    const host::ImageDescriptionHeader* hdr = host::ImageDescriptionHeaderOf(p->imageDescription);
    fr->frameNumber = p->frameNumber;
    fr->skipCode = kSkipNone;
    fr->decoded = kSlotIdle;
    fr->drawn = 0;
    fr->withheldIntra = 0;
    fr->concealedMbs = 0;
    fr->loneField = 0;
    fr->displayable = ft && (ft->flags & host::kFrameTimeDoNotDisplay) ? 0 : 1;
    fr->rate = !ft ? kGammaNone : (ft->flags & host::kFrameTimeNotScheduled) ? 0 : ft->rate;
    fr->dataSize = hdr ? hdr->dataSize : 0;
    fr->frameOptions = p->frameOptions;
    fr->status = 0;
    fr->decodeMs = 0;
    fr->outputMs = 0;
    fr->skipped = 0;
    // 5. A sample the ring cannot carry fails its frame.
    uint32_t offset = 0, reserved = 0;
    if (fr->dataSize > f->sampleLimit || !ReserveRing(inst, f, fr->dataSize, &offset, &reserved)) {
        fr->skipCode = kSkipDecodeFailed;
        return host::kNoErr;
    }
    uint8_t* copy = f->ring.base + offset;
    std::memset(copy + fr->dataSize, 0, reserved - fr->dataSize);
    fr->dataOffset = offset;
    // 6.
    if (LoadSampleData(drp, copy, fr->dataSize) != Status::kOk) {
        fr->skipCode = kSkipDecodeFailed;
        return host::kNoErr;
    }
    // 7. The ring copy is the component's alone to write: the helper maps it read-only.
    uint8_t type = 1;
    if (fr->frameNumber > 1) {
        int32_t isIdr = 0, refIdc = 0;
        if (const Status scan =
                ScanSampleNalTypes(f->widthMbs, f->heightMbs, f->framing,
                                   static_cast<int32_t>(fr->dataSize), copy, &isIdr, &refIdc);
            scan != Status::kOk) {
            fr->skipCode = kSkipDecodeFailed;
            fr->status = static_cast<int16_t>(ToInt(scan));
            return host::kNoErr;
        }
        type = FrameTypeOf(isIdr, refIdc);
    }
    fr->frameType = type;
    drp->frameType = type;
    // 8.
    InitFrameTimeRecord(&fr->time);
    if (p->accuracy < kLowAccuracy) fr->time.fullQuality = 0;
    // 9.
    uint32_t s = 0;
    if (!TakeSlot(inst, f, &s)) {
        fr->skipCode = kSkipDropped;
        return host::kNoErr;
    }
    FrameRecord* slot = &inst->slots[s];
    fr->slotIndex = static_cast<uint8_t>(s);
    fr->slotInUse = 1;
    f->nextSlot = (s + 1) % kForkSlots;
    SetShared(inst->nextSlot, f->nextSlot);
    StoreSlot(slot, *fr);
    f->slots[s] = {fr->frameNumber, type,  offset, reserved, ++f->framesBegun, true,
                   false,           false, fr};
    // 10.
    bool keptKey = false;
    if (ChangeHelperState(inst, f, kHelperEnded, kHelperRestartPending)) {
        keptKey = ForkRestartCleanup(inst);
        SetShared(slot->slotInUse, uint8_t{1});
    }
    // 11. A full queue takes nothing more.
    const uint32_t fill = RequestFill(inst, f);
    const bool keep = DropPolicyKeeps(fill, type, &f->catchUp) && fill < kForkQueueEntries - 1;
    SetShared(inst->catchUp, f->catchUp);
    SetShared(slot->skipCode, keep ? kSkipNone : kSkipDropped);
    if (!keep) {
        SetSlotState(slot, kSlotIdle);
        return host::kNoErr;
    }
    // 12.
    const bool showAgain = ft && (ft->flags & host::kFrameTimeShowAgain);
    const uint32_t lastDecoded = Shared(inst->lastDecodedFrame);
    const bool decodedBefore =
        f->lastDecodeBandFrame < fr->frameNumber && fr->frameNumber <= lastDecoded;
    SetSlotState(slot, showAgain || decodedBefore ? kSlotShowAgain : kSlotQueued);
    // 13.
    f->requestQueue[f->requestTail] = static_cast<uint8_t>(s);
    SetShared(inst->requestQueue[f->requestTail], static_cast<uint8_t>(s));
    f->requestTail = (f->requestTail + 1) % kForkQueueEntries;
    SetShared(inst->requestTail, f->requestTail);
    if (f->requestEvent >= 0) (void)host::EventPost(f->requestEvent);
    // 14.
    DecideRestart(inst, f, slot, type, keptKey);
    return host::kNoErr;
}

int16_t JVTDecoDecodeBand_ForkH264(DecompressorInstance* inst, host::ZXDecompressRecord* drp) {
    FrameRecord* fr = FrameOf(drp);
    ForkRoad* f = FindForkRoad(inst);
    FrameRecord* slot = f ? SlotOf(inst, fr) : nullptr;
    if (!slot) return host::kNoErr;
    f->slots[fr->slotIndex].banded = true;
    f->lastDecodeBandFrame = fr->frameNumber;
    SetShared(inst->lastDecodeBandFrame, fr->frameNumber);
    // A decode the helper put off for want of room before it saw this wait is due now.
    if (f->requestEvent >= 0 && TakeDeferredRequest(inst)) (void)host::EventPost(f->requestEvent);
    // The host's record learns how the frame went: the helper's status and skip code.
    const auto report = [fr, slot] {
        fr->status = Shared(slot->status);
        fr->skipCode = Shared(slot->skipCode);
        return host::kNoErr;
    };
    // A frame the helper decoded is handed over even when its decode failed, however soon the
    // helper was done: else its end would give up the frames after it (decoded from its
    // concealed picture, as in process) only when the helper was quicker than the host.
    const auto decodedSkip = [slot] {
        const uint8_t skip = Shared(slot->skipCode);
        return skip == kSkipNone || skip == kSkipDecodeFailed;
    };
    if (!decodedSkip() || !HelperRunning(f)) return report();
    if (!WaitForSlot(f, slot, true)) return report();
    if (!HelperRunning(f)) {
        SetShared(slot->skipCode, kSkipHelperEnded);
        return report();
    }
    if (SlotState(slot) == kSlotDecoded && decodedSkip()) SetSlotState(slot, kSlotHanded);
    (void)report();
    if (fr->frameOptions) {
        // The helper's lists, read once; never more than their 8 entries.
        uint16_t lists[2][8];
        const uint32_t counts[2] = {std::min<uint32_t>(Shared(inst->fmbsCount), 8),
                                    std::min<uint32_t>(Shared(inst->fmssCount), 8)};
        for (int k = 0; k < 8; ++k) {
            lists[0][k] = Shared(inst->fmbsList[k]);
            lists[1][k] = Shared(inst->fmssList[k]);
        }
        const uint32_t ids[2] = {host::FourCC("fmbs"), host::FourCC("fmss")};
        for (int k = 0; k < 2; ++k) {
            (void)host::ZXDecompressionFrameOptionsSetProperty(
                fr->frameOptions, host::kCodecFrameOptionsClass, ids[k], 2 * counts[k], lists[k]);
        }
    }
    return host::kNoErr;
}

int16_t JVTDecoDrawBand_ForkH264(DecompressorInstance* inst, host::ZXDecompressRecord* drp) {
    FrameRecord* fr = FrameOf(drp);
    ForkRoad* f = FindForkRoad(inst);
    if (!fr) return host::kParamErr;
    FrameRecord* slot = HeldSlotOf(inst, f, fr);
    int16_t status = kStatusFieldFrameRefused;
    if (slot) {
        f->slots[fr->slotIndex].drawTried = true;
        // 2.
        if (!SlotSettled(slot)) (void)WaitForSlot(f, slot, false);
        if (!HelperRunning(f)) SetShared(slot->skipCode, kSkipHelperEnded);
        // 3. to 5.
        if (Shared(slot->skipCode) == kSkipNone && SlotState(slot) > kSlotDecoding)
            status = DrawThroughHelper(inst, f, drp, fr, slot);
    }
    // 6.
    if (fr->frameOptions) {
        uint32_t crashed = 0;
        if (f && f->helperCrashed.exchange(0)) {
            SetShared(inst->helperCrashed, uint8_t{0});
            crashed = 1;
        }
        (void)host::ZXDecompressionFrameOptionsSetProperty(
            fr->frameOptions, host::kCodecFrameOptionsClass, host::FourCC("hdcr"), 4, &crashed);
        return host::kNoErr;
    }
    return status;
}

int16_t JVTDecoEndBand_ForkH264(DecompressorInstance* inst, host::ZXDecompressRecord* drp) {
    FrameRecord* fr = FrameOf(drp);
    ForkRoad* f = FindForkRoad(inst);
    FrameRecord* slot = HeldSlotOf(inst, f, fr);
    if (!slot) return host::kNoErr;
    const uint32_t s = fr->slotIndex;
    f->slots[s].hostHolds = false;
    f->slots[s].host = nullptr;
    // 1., 2.
    SetShared(slot->skipCode, kSkipEnded);
    const uint8_t st = SlotState(slot);
    const bool drawn = Shared(slot->drawn) != 0;
    if (st == kSlotIdle || (st > kSlotDecoded && drawn)) {
        SetShared(slot->slotInUse, uint8_t{0});
        return host::kNoErr;
    }
    // 3.
    const bool release = st == kSlotLookedUp || st == kSlotDecoding || st == kSlotDecoded ||
                         (st == kSlotHanded && !drawn);
    // 4. The frames that depend on a key or difference frame never handed to the host.
    const uint8_t type = f->slots[s].frameType;
    if (st >= kSlotShowAgain && st <= kSlotDecoded && (type == 1 || type == 2)) {
        for (uint32_t k = s, n = 0; k != f->nextSlot && n < kForkSlots;
             k = (k + 1) % kForkSlots, ++n) {
            // A slot passed over on the way holds an earlier frame.
            if (k != s && f->slots[k].order < f->slots[s].order) continue;
            if (f->slots[k].frameNumber > f->slots[s].frameNumber && f->slots[k].frameType == 1)
                break;
            SetShared(inst->slots[k].skipCode, kSkipDependency);
        }
    }
    // 5.
    if (!release || !HelperRunning(f)) {
        SetShared(slot->slotInUse, uint8_t{0});
        return host::kNoErr;
    }
    // 6.
    const int64_t until = host::MonotonicMs() + f->timeouts.progressMs;
    for (;;) {
        const uint32_t head = SharedQueueIndex(inst->outputHead);
        if (head < kForkQueueEntries && (f->outputTail + 1) % kForkQueueEntries != head) break;
        if (!HelperRunning(f)) return host::kNoErr;
        if (host::MonotonicMs() >= until) {
            GiveUpOnHelper(f);
            return host::kNoErr;
        }
        usleep(kPollMicros);
    }
    f->outputQueue[f->outputTail] = static_cast<uint8_t>(s);
    SetShared(inst->outputQueue[f->outputTail], static_cast<uint8_t>(s));
    f->outputTail = (f->outputTail + 1) % kForkQueueEntries;
    SetShared(inst->outputTail, f->outputTail);
    (void)host::EventPost(f->requestEvent);
    if (!HelperRunning(f)) SetShared(slot->slotInUse, uint8_t{0});
    return host::kNoErr;
}

void StoreSlot(FrameRecord* slot, const FrameRecord& r) {
    SetShared(slot->frameNumber, r.frameNumber);
    SetShared(slot->slotIndex, r.slotIndex);
    SetShared(slot->frameType, r.frameType);
    SetShared(slot->decoded, r.decoded);
    SetShared(slot->skipCode, r.skipCode);
    SetShared(slot->drawn, r.drawn);
    SetShared(slot->displayable, r.displayable);
    SetShared(slot->rate, r.rate);
    SetShared(slot->status, r.status);
    SetShared(slot->decodeMs, r.decodeMs);
    SetShared(slot->outputMs, r.outputMs);
    SetShared(slot->dataSize, r.dataSize);
    SetShared(slot->dataOffset, r.dataOffset);
    SetShared(slot->time.timeBudget, r.time.timeBudget);
    SetShared(slot->time.fullQuality, r.time.fullQuality);
    SetShared(slot->time.playbackRate, r.time.playbackRate);
    // The host's reference means nothing to the helper, which only asks whether there is one.
    SetShared(slot->frameOptions, r.frameOptions ? 1u : 0u);
    SetShared(slot->skipped, r.skipped);
    SetShared(slot->slotInUse, r.slotInUse);
}

FrameRecord LoadSlot(const FrameRecord& slot) {
    FrameRecord r{};
    r.frameNumber = Shared(slot.frameNumber);
    r.slotIndex = Shared(slot.slotIndex);
    r.slotInUse = Shared(slot.slotInUse);
    r.frameType = Shared(slot.frameType);
    r.decoded = Shared(slot.decoded);
    r.skipCode = Shared(slot.skipCode);
    r.drawn = Shared(slot.drawn);
    r.displayable = Shared(slot.displayable);
    r.rate = Shared(slot.rate);
    r.status = Shared(slot.status);
    r.decodeMs = Shared(slot.decodeMs);
    r.outputMs = Shared(slot.outputMs);
    r.dataSize = Shared(slot.dataSize);
    r.dataOffset = Shared(slot.dataOffset);
    r.time.timeBudget = Shared(slot.time.timeBudget);
    r.time.fullQuality = Shared(slot.time.fullQuality);
    r.time.playbackRate = Shared(slot.time.playbackRate);
    r.frameOptions = Shared(slot.frameOptions);
    r.skipped = Shared(slot.skipped);
    return r;
}

}  // namespace zx
