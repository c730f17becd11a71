// The out-of-process road, helper side.
#include "decoder/component/fork_helper.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "base/memory.h"
#include "base/thread.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "decoder/alpha.h"
#include "decoder/component/avc_config.h"
#include "decoder/component/decompressor_props.h"
#include "decoder/component/fork_shared.h"
#include "decoder/decoder_lib.h"
#include "decoder/decoder_stats.h"
#include "decoder/output.h"
#include "host/core.h"
#include "host/image_description.h"
#include "host/ipc.h"
#include "host/kernel.h"

namespace zx {

// Serves one client from a process apart from it. The decode loop takes slot numbers from queues
// in the shared block, copies samples out of the ring and decodes them, while the output server
// draws finished pictures into buffers received over the channel and a watcher thread notes the
// client's death. The slots carry state and results between the two sides, and the pending count
// ties decoding to drawing. The handshake must map the memory before a session opens, the session
// must be registered before its threads start, and the threads must be joined before it closes.
struct HelperSession {
    HelperAttachment a;
    DecompressorInstance* b = nullptr;
    DecoderContext* decoder = nullptr;
    // The decode loop and the output server both call the decoder: one call at a time.
    std::mutex decoderLock;
    int32_t framing = 0;
    int32_t usage = 0;
    uint8_t alphaMode = 0;
    // The helper's own queue heads. The shared copies are written from these and read back only in
    // HelperLoopStart, so a changed value in the block cannot move the index used here.
    uint32_t requestHead = 0;
    uint32_t outputHead = 0;
    // A private copy of the current sample, so the decoder's input stays put when the ring
    // changes. As a member it keeps its capacity from frame to frame.
    std::vector<uint8_t> sample;
    // Used by the alpha road only: a picture of two bytes a pixel followed by an alpha plane of
    // one byte a pixel. HelperWritePicture makes it at the first such draw and again when the size
    // changes.
    uint8_t* argbScratch = nullptr;
    size_t scratchBytes = 0;
    // Per slot: its picture counts among the pending outputs until it is drawn or released.
    std::atomic<bool> pending[kForkSlots] = {};
    // The output server and the watcher wait on this beside their own descriptors. It is posted at
    // shutdown, since neither of them looks at requestEvent.
    int quitEvent = -1;
    std::thread outputServer;
    std::thread parentWatcher;
};

namespace {

constexpr uint64_t kMs = 1000000;  // nanoseconds
// The only option bits a client can pass on to the decoder. HelperSessionOpen drops the rest of
// decoderOptionBits with this mask.
constexpr uint32_t kDecoderOptionMask =
    kOptionIgnorePrivateSei | kOptionKeepFmssList | kOptionKeepFmbsList;

// Guards the map below. The threads get just the address of the shared block as their argument and
// find their session through it.
std::mutex sessionsLock;
std::map<const void*, HelperSession*>& Sessions() {
    static std::map<const void*, HelperSession*> sessions;
    return sessions;
}

// The pointer is used after the lock is dropped. That holds because H264Deco_InitDecoder joins the
// threads before it erases and deletes the session.
HelperSession* FindSession(const void* shared) {
    std::lock_guard<std::mutex> guard(sessionsLock);
    auto it = Sessions().find(shared);
    return it == Sessions().end() ? nullptr : it->second;
}

// Rounds to the nearest millisecond and never returns 0: 0.2 ms gives 1, 1.4 ms gives 1 and 1.5 ms
// gives 2.
uint32_t ElapsedMs(uint64_t from) {
    const uint64_t ms = (host::AbsoluteTimeNs() - from + kMs / 2) / kMs;
    return ms < 1 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX));
}

// Clamps because a plain cast would wrap: 65536 would turn into 0 and read as success, where this
// gives 32767.
int16_t ToStatus16(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

// A put-off decode used up its wake-up without taking its request from the queue. Posting the
// event gives the loop another pass to look at that request.
void RepostDeferred(HelperSession* s) {
    if (TakeDeferredRequest(s->b)) (void)host::EventPost(s->a.requestEvent);
}

// The next request is for the frame the client waits for in its DecodeBand: the client draws
// and releases nothing until that frame is decoded.
bool ClientWaitsForNextRequest(const HelperSession* s) {
    const DecompressorInstance* b = s->b;
    const uint32_t reqTail = SharedQueueIndex(b->requestTail);
    // A tail outside the queue counts as no request, and so does an empty queue. The usual limit
    // on pending pictures then applies.
    if (reqTail >= kForkQueueEntries || s->requestHead == reqTail) return false;
    const uint8_t index = Shared(b->requestQueue[s->requestHead]);
    return index < kForkSlots &&
           Shared(b->slots[index].frameNumber) == Shared(b->lastDecodeBandFrame);
}

// The slot's picture waits for the host (once per picture, whatever the host does twice).
void PicturePending(HelperSession* s, uint32_t index) {
    if (!s->pending[index].exchange(true))
        FetchAdd(s->b->pendingOutputs, 1, std::memory_order_seq_cst);
}

// The slot's picture waits no longer: drawn, or released unseen.
void PictureReleased(HelperSession* s, uint32_t index) {
    // The decode loop and the output server can both get here for one slot. The exchange lets just
    // one of them through, so the shared count drops once per picture.
    if (!s->pending[index].exchange(false)) return;
    FetchAdd(s->b->pendingOutputs, -1, std::memory_order_seq_cst);
    RepostDeferred(s);
}

// The slot must point into the block's own slot array, or the subtraction means nothing.
uint32_t SlotIndex(const HelperSession* s, const FrameRecord* slot) {
    return static_cast<uint32_t>(slot - s->b->slots);
}

// The decode loop's release: a picture the host will not draw.
void Release(HelperSession* s, uint32_t index) {
    FrameRecord* slot = &s->b->slots[index];
    const uint8_t st = Shared(slot->decoded);
    Status status = Status::kOk;
    // Only a decoded or handed picture that was not drawn still has to be let go in the decoder.
    // For other slots just the status and the in-use mark are written.
    if ((st == kSlotDecoded || st == kSlotHanded) && Shared(slot->drawn) == 0) {
        const uint32_t fn = Shared(slot->frameNumber);
        // Frame number 0 stands for no number, so the decoder is then asked without an id.
        const uint32_t byId = fn != 0 ? 1 : 0;
        std::lock_guard<std::mutex> guard(s->decoderLock);
        if (s->alphaMode == 1 || s->alphaMode == 3) {
            // An output call without a destination: nothing is written, and the decoder is done
            // with the picture.
            status = JVTLibDecoOutputFrameWithAlpha(s->decoder, fn, byId, nullptr, nullptr,
                                                    static_cast<uint32_t>(Shared(s->b->width)),
                                                    nullptr, s->usage, nullptr, 0, s->alphaMode);
        } else {
            status = JVTLibDecoOutputFrame(s->decoder, fn, byId, nullptr, nullptr, s->usage,
                                           nullptr, 0, 1, Shared(slot->rate) > 0 ? 1 : 0);
        }
        // The host will not draw it, whatever the release said: it waits no longer.
        PictureReleased(s, index);
    }
    SetShared(slot->status, ToStatus16(ToInt(status)));
    // Cleared last, so the status is already in place when the slot reads as free.
    SetShared(slot->slotInUse, uint8_t{0});
}

// Readies a frame for another draw without decoding it. A result of 0 from JVTLibDecoHasFrame is
// taken as present; otherwise the slot goes idle with a dependency skip. Frame number 0 is not
// looked up and leaves the slot in the looked-up state.
void ShowAgain(HelperSession* s, FrameRecord* slot) {
    SetShared(slot->decoded, kSlotLookedUp);
    const uint32_t fn = Shared(slot->frameNumber);
    if (fn != 0) {
        int32_t found;
        {
            std::lock_guard<std::mutex> guard(s->decoderLock);
            found = JVTLibDecoHasFrame(s->decoder, fn);
        }
        if (found == 0) {
            // The drawn mark and the pending count are set before the state says decoded, so
            // whoever acts on that state finds both ready.
            SetShared(slot->drawn, uint8_t{0});
            PicturePending(s, SlotIndex(s, slot));
            SetShared(slot->decoded, kSlotDecoded);
        } else {
            SetShared(slot->skipCode, kSkipDependency);
            SetShared(slot->decoded, kSlotIdle);
        }
    }
    SetShared(slot->status, int16_t{0});
}

// Where the frame's first failing slice stopped, or why its picture was refused outside its
// slices, for the client's report of its failure.
void PublishFailedSlice(HelperSession* s, uint32_t fn, Status st) {
    SliceFailurePlace place{};
    bool found = false;
    // A successful decode skips the lookups, which leaves found false and writes 0 to both the
    // slice and the refusal marks. This clears what an earlier failure left in the block.
    if (st != Status::kOk) {
        std::lock_guard<std::mutex> guard(s->decoderLock);
        found = JVTLibDecoLastRefusal(s->decoder, fn, ToInt(st), &place) ||
                JVTLibDecoPictureFailedSlice(s->decoder, fn, ToInt(st), &place);
    }
    DecompressorInstance* b = s->b;
    SetShared(b->failedSliceFirstMb, place.firstMb);
    SetShared(b->failedSliceStopMb, place.stopMb);
    SetShared(b->failedSliceIndex,
              static_cast<int16_t>(std::clamp<int32_t>(place.sliceIndex, -1, INT16_MAX)));
    SetShared(b->failedSliceNalType, place.nalType);
    // Structure is stored plus one so that 0 can mean no failing slice: structure 0 is published
    // as 1. A refusal outside the slices gives 0 here and its own code in failedRefusal.
    SetShared(b->failedSliceFound,
              static_cast<uint8_t>(found && !place.refusal ? place.structure + 1 : 0));
    SetShared(b->failedRefusal, static_cast<uint8_t>(found ? place.refusal : 0));
    SetShared(b->failedSliceFrame, fn);
}

// The decode loop's decode, for a slot whose sample is in the ring: the sample is copied out of
// the ring (within it) and decoded.
void Decode(HelperSession* s, FrameRecord* slot) {
    DecompressorInstance* b = s->b;
    const uint32_t fn = Shared(slot->frameNumber);
    // The frame decoded last is not decoded a second time. Its slot goes through the lookup
    // instead.
    if (fn != 0 && fn == Shared(b->lastDecodedFrame)) {
        ShowAgain(s, slot);
        return;
    }
    SetShared(slot->decoded, kSlotDecoding);
    if (Shared(slot->skipCode) != kSkipNone) return;
    const uint64_t t0 = host::AbsoluteTimeNs();
    // Size and offset are read once into locals, so the values checked are the values used for the
    // copy even if the block changes in between.
    const uint32_t size = Shared(slot->dataSize);
    const uint32_t offset = Shared(slot->dataOffset);
    FrameTimeRecord time{Shared(slot->time.timeBudget), Shared(slot->time.fullQuality),
                         Shared(slot->time.playbackRate)};
    Status st = Status::kParam;
    // Subtracting avoids the overflow that offset + size could have. With a ring of 1000 bytes and
    // offset 900, sizes up to 100 pass. A sample that fails the test leaves st at kParam.
    if (offset <= s->a.ringSize && size <= s->a.ringSize - offset) {
        s->sample.assign(s->a.ring + offset, s->a.ring + offset + size);
        s->sample.push_back(0);  // data() is a real address for an empty sample too
        uint8_t* data = s->sample.data();
        int32_t result = 0;
        std::lock_guard<std::mutex> guard(s->decoderLock);
        // With alpha, two passes go over the same sample, and the second runs only if the first
        // succeeded. Both happen under one hold of the lock, so no draw can come between them.
        if (s->alphaMode == 1 || s->alphaMode == 3) {
            st = JVTLibDecoDecodeFrameSingle(fn, s->framing, size, &time, data, s->decoder,
                                             s->usage, &result, 3, 0, 0);
            if (st == Status::kOk) {
                st = JVTLibDecoDecodeFrameSingle(fn, s->framing, size, &time, data, s->decoder,
                                                 s->usage, &result, 3, 1, 1);
            }
        } else {
            // Frames as fields through the entry the in-process roads take: its prescan
            // keeps the parameter sets of a sample that fails there out of the store, where
            // the single-picture entry would keep them for the samples after it.
            st = JVTLibDecoDecodeFrame(fn, s->framing, size, &time, data, s->decoder, s->usage);
        }
        // The lists are the decoder's, so they are copied while the lock is held. Entries past the
        // count are zeroed: a count of 3 fills places 0 to 2 and clears 3 to 7. The published
        // count can be larger than the eight entries.
        if (Shared(slot->frameOptions)) {
            const uint32_t counts[2] = {JVTLibDecoGetFmbsCount(s->decoder),
                                        JVTLibDecoGetFmssCount(s->decoder)};
            const uint16_t* lists[2] = {JVTLibDecoGetFmbsList(s->decoder),
                                        JVTLibDecoGetFmssList(s->decoder)};
            SetShared(b->fmbsCount, static_cast<uint16_t>(std::min<uint32_t>(counts[0], 0xFFFF)));
            SetShared(b->fmssCount, static_cast<uint16_t>(std::min<uint32_t>(counts[1], 0xFFFF)));
            for (uint32_t k = 0; k < 8; ++k) {
                SetShared(b->fmbsList[k], lists[0] && k < counts[0] ? lists[0][k] : uint16_t{0});
                SetShared(b->fmssList[k], lists[1] && k < counts[1] ? lists[1][k] : uint16_t{0});
            }
        }
    }
    // A failed decode may still have left its picture, concealed where slices were lost: it
    // is drawn as the in-process roads draw it, the slot's status telling of the failure.
    bool picture = st == Status::kOk;
    // kParam is left out because it is also the result when the sample did not fit the ring and
    // the decoder was never called.
    if (!picture && st != Status::kParam) {
        std::lock_guard<std::mutex> guard(s->decoderLock);
        picture = JVTLibDecoIsFrameReady(s->decoder, fn) != 0;
    }
    PublishFailedSlice(s, fn, st);
    SetShared(slot->decodeMs, ElapsedMs(t0));
    SetShared(slot->status, ToStatus16(ToInt(st)));
    if (!picture) SetShared(slot->skipCode, kSkipDecodeFailed);
    // Counted before the state below says decoded. The status, the skip code and the failure
    // report are also written ahead of that state, so a reader who sees it finds the results
    // complete.
    if (picture) PicturePending(s, SlotIndex(s, slot));
    if (st == Status::kOk) NoteSuccessfulDecode(b);
    SetShared(slot->decoded, kSlotDecoded);
    // Set after a failed decode too, so the same number coming again straight away is looked up
    // and not decoded anew.
    SetShared(b->lastDecodedFrame, fn);
}

// Looked at after a wake-up only, so setting a flag is not enough to stop a waiting loop: its
// event must be posted as well.
bool QuitRequested(const DecompressorInstance* b) {
    return Shared(b->stopRequest) != 0 || Shared(b->parentGone) != 0;
}

// The schedule of the output server for an output time of x nanoseconds.
void ApplyOutputPolicy(uint64_t x, bool first) {
    if (first) {
        (void)host::SetThreadDeadlinePolicy(2 * x, x, x * 3 / 2);
    } else {
        (void)host::SetThreadDeadlinePolicy(2 * x, x * 5 / 4, x * 3 / 2);
    }
}

// The description copy in the ring, read within the ring and its size limit, into a handle
// of the helper's own.
host::Handle CopyDescription(const HelperAttachment& a, const DecompressorInstance* b) {
    const uint32_t offset = Shared(b->ringDescriptionOffset);
    constexpr auto kHeader = static_cast<uint32_t>(sizeof(host::ImageDescriptionHeader));
    // The header must fit before its size word is read. The size is then held to the header's
    // length from below, since the caller reads header fields from the copy.
    if (offset > a.ringSize || a.ringSize - offset < kHeader) return nullptr;
    uint32_t size = 0;
    std::memcpy(&size, a.ring + offset, sizeof(size));
    if (size < kHeader || size > a.ringSize - offset || size > kForkMaxDescriptionBytes)
        return nullptr;
    // The caller owns the handle and disposes of it. A null return covers both a refused size and
    // a failed allocation.
    host::Handle h = host::XDMemNewHandle(size);
    if (!h) return nullptr;
    std::memcpy(*h, a.ring + offset, size);
    // The copy's size word is the copy's size, whatever the ring says now.
    std::memcpy(*h, &size, sizeof(size));
    return h;
}

}  // namespace

// Halves the restart budget after as many successes as the budget's own value. From 4 it falls to
// 2 after four decodes, to 1 after two more and to 0 after one more, where it stays.
void NoteSuccessfulDecode(DecompressorInstance* b) {
    const uint32_t budget = Shared(b->restartBudget);
    if (budget == 0) return;
    const uint32_t count = Shared(b->budgetCounter) + 1;
    if (count >= budget) {
        SetShared(b->restartBudget, budget >> 1);
        SetShared(b->budgetCounter, 0u);
    } else {
        SetShared(b->budgetCounter, count);
    }
}

// Builds a session from what the client left in the block and the ring. On failure past the
// argument check *out is null. On success the caller owns the session and ends it with
// HelperSessionClose.
Status HelperSessionOpen(const HelperAttachment& a, HelperSession** out) {
    if (!out || !a.shared || !a.ring) return Status::kParam;
    *out = nullptr;
    DecompressorInstance* b = a.shared;
    // 1.
    SetShared(b->timebaseNumer, 1u);
    SetShared(b->timebaseDenom, 1u);
    for (uint32_t& w : b->helperStats) SetShared(w, 0u);
    // 2.
    SetShared(b->requestSemHelper, 1u);
    SetShared(b->completionSemHelper, 1u);
    SetShared(b->helperServicePort, 1u);
    SetShared(b->outputPort, 1u);
    SetShared(b->helperRingBase, 1u);
    SetShared(b->notificationPort, 0u);
    SetShared(b->clientTask, 0u);
    // 3.
    auto* s = new (std::nothrow) HelperSession;
    if (!s) return Status::kNoMemory;
    s->a = a;
    s->b = b;
    // Stays kGeneral unless parsing is reached, so a missing description, a failed allocation and
    // an absent 'avcC' extension share the cleanup below.
    Status st = Status::kGeneral;
    host::Handle desc = CopyDescription(a, b);
    host::Handle ext = nullptr;
    auto* cfg = static_cast<AvcConfig*>(MemCalloc(sizeof(AvcConfig)));
    if (desc && cfg &&
        host::ZXGetImageDescriptionExtension(desc, &ext, host::FourCC("avcC"), 1) == host::kNoErr) {
        st = ParseAvcConfigRecord(*ext, host::XDMemGetHandleSize(ext), &cfg->lengthSize,
                                  cfg->spsData, cfg->spsSizes, &cfg->spsCount, cfg->ppsData,
                                  cfg->ppsSizes, &cfg->ppsCount, nullptr);
        if (st == Status::kOk) {
            // Length fields of 1, 2 and 4 bytes have a framing; 3 is refused. The check holds for
            // 'h264' streams too, although their samples are then read with start codes and not
            // lengths.
            switch (cfg->lengthSize) {
                case 1:
                    s->framing = kFramingLength1;
                    break;
                case 2:
                    s->framing = kFramingLength2;
                    break;
                case 4:
                    s->framing = kFramingLength4;
                    break;
                default:
                    st = Status::kGeneral;
                    break;
            }
            if (host::ImageDescriptionHeaderOf(desc)->codecType == host::FourCC("h264"))
                s->framing = kFramingAnnexB;
        }
    }
    host::XDMemDisposeHandle(ext);
    host::XDMemDisposeHandle(desc);
    // 4. What the client set at its first use, read once and checked.
    if (st == Status::kOk) {
        const int32_t usage = Shared(b->usage);
        s->usage = (usage >= 0 && usage <= 3) || usage == 100 ? usage : 0;
        const uint8_t alpha = Shared(b->alphaMode);
        s->alphaMode = alpha == 1 || alpha == 3 ? alpha : 0;
        ComponentDecoderConfig c = DecoderConfigFor(0, GetActiveCpuCount());
        st = JVTLibDecoCreate(&s->decoder, cfg->spsData, cfg->spsSizes,
                              static_cast<int32_t>(cfg->spsCount), cfg->ppsData, cfg->ppsSizes,
                              static_cast<int32_t>(cfg->ppsCount), &c.config,
                              Shared(b->decoderOptionBits) & kDecoderOptionMask, 0);
    }
    // Freed on both roads. The decoder was made from these parameter sets just above, so this
    // cannot move up.
    MemFree(cfg);
    if (st != Status::kOk) {
        SetShared(b->decoder, 0u);
        delete s;
        return st;
    }
    // Tells the client that a decoder exists. It is written only after creation succeeded; the
    // failure road above writes 0.
    SetShared(b->decoder, 1u);
    SetShared(b->framing, s->framing);
    // 5.
    SetShared(b->helperWidthMbs, JVTLibDecoGetWidthInMbs(s->decoder));
    SetShared(b->helperHeightMapUnits, JVTLibDecoGetHeightInMapUnits(s->decoder));
    SetShared(b->stopRequest, uint8_t{0});
    // A helper before this one may have left its client marked gone; cleared before the loop
    // can look at it.
    SetShared(b->parentGone, uint8_t{0});
    *out = s;
    return Status::kOk;
}

// Both threads must have been joined first: they use the decoder and the scratch memory, and
// destroying a std::thread that is still joinable ends the process.
void HelperSessionClose(HelperSession* s) {
    if (!s) return;
    JVTLibDecoDispose(s->decoder);
    MemFree(s->argbScratch);
    SetShared(s->b->argbScratch, 0u);
    SetShared(s->b->decoder, 0u);
    SetShared(s->b->requestSemHelper, 0u);
    SetShared(s->b->completionSemHelper, 0u);
    SetShared(s->b->helperServicePort, 0u);
    SetShared(s->b->outputPort, 0u);
    host::CloseFd(&s->quitEvent);
    delete s;
}

// Releases queued before the start are dropped by moving the head to the tail, for this decoder
// holds no pictures yet. Requests resume at the shared head, so those already queued are still
// served.
void HelperLoopStart(HelperSession* s) {
    DecompressorInstance* b = s->b;
    const uint32_t outTail = SharedQueueIndex(b->outputTail);
    s->outputHead = outTail < kForkQueueEntries ? outTail : 0;
    SetShared(b->outputHead, s->outputHead);
    const uint32_t reqHead = SharedQueueIndex(b->requestHead);
    s->requestHead = reqHead < kForkQueueEntries ? reqHead : 0;
    SetShared(b->lastDecodedFrame, 0u);
    SetShared(b->pendingOutputs, 0);
    // The flags and the shared count are reset together, because the count must equal the number
    // of flags that are set.
    for (std::atomic<bool>& p : s->pending) p.store(false);
    SetShared(b->deferredRequests, 0);
    SetShared(b->budgetCounter, 0u);
}

// Takes at most one queue entry per wake-up, and returns false only when the loop must end.
// Releases go before decodes because they lower the count that holds decodes back.
bool HelperHandleWakeUp(HelperSession* s) {
    DecompressorInstance* b = s->b;
    if (QuitRequested(b)) return false;
    // 3. Releases first.
    const uint32_t outTail = SharedQueueIndex(b->outputTail);
    if (outTail < kForkQueueEntries && s->outputHead != outTail) {
        // The entry is read before the new head is published. After that the client may fill the
        // same place again.
        const uint8_t index = Shared(b->outputQueue[s->outputHead]);
        s->outputHead = (s->outputHead + 1) % kForkQueueEntries;
        SetShared(b->outputHead, s->outputHead);
        if (index < kForkSlots) Release(s, index);
        return true;
    }
    // 4. A decode is put off while the host holds the most pictures it may, unless the host
    // waits for it: then only its decode lets the host draw (a host that draws on the thread
    // that decodes holds as many pictures as the stream reorders, more than the limit when
    // order counts are damaged), and putting it off would stall both sides. The deferral is
    // counted before the client's wait is looked at again: a client that began waiting
    // meanwhile finds it counted and posts its wake-up back.
    if (Shared(b->pendingOutputs) >= kForkMaxPendingOutputs && !ClientWaitsForNextRequest(s)) {
        // The request stays in the queue and its head does not move. Only the wake-up is spent,
        // and RepostDeferred can give it back.
        FetchAdd(b->deferredRequests, 1, std::memory_order_seq_cst);
        if (ClientWaitsForNextRequest(s)) RepostDeferred(s);
        return true;
    }
    // 5.
    const uint32_t reqTail = SharedQueueIndex(b->requestTail);
    // A wake-up that finds nothing queued is harmless and keeps the loop running.
    if (reqTail >= kForkQueueEntries || s->requestHead == reqTail) return true;
    // 6.
    const uint8_t index = Shared(b->requestQueue[s->requestHead]);
    s->requestHead = (s->requestHead + 1) % kForkQueueEntries;
    SetShared(b->requestHead, s->requestHead);
    // An entry with a slot number out of range is used up without a decode. The completion event
    // is still posted, so a client waiting on it is not left asleep.
    if (index < kForkSlots) {
        FrameRecord* slot = &b->slots[index];
        const uint8_t state = Shared(slot->decoded);
        const bool skipped = Shared(slot->skipCode) != kSkipNone;
        if (state == kSlotQueued && !skipped) {
            Decode(s, slot);
        } else if (state == kSlotShowAgain && !skipped) {
            ShowAgain(s, slot);
        } else if (state == kSlotQueued || state == kSlotShowAgain) {
            // A skipped request adds no pending picture, so a wake-up that was put off earlier can
            // be handed back at once.
            RepostDeferred(s);
        }
    }
    (void)host::EventPost(s->a.completionEvent);
    return true;
}

// Runs on the output server and takes decoderLock itself, so the caller must not hold it. A return
// of 0 does not prove that something was drawn: an alpha stream with another destination format
// also gives 0.
int16_t HelperWritePicture(HelperSession* s, uint32_t index, uint8_t* buffer, size_t bytes) {
    DecompressorInstance* b = s->b;
    if (index >= kForkSlots || !buffer) return kStatusFieldFrameRefused;
    const FrameRecord* slot = &b->slots[index];
    const uint32_t fn = Shared(slot->frameNumber);
    const uint32_t byId = fn != 0 ? 1 : 0;
    const uint32_t format = Shared(b->dstPixelFormat);
    const uint32_t pitch = Shared(b->dstRowBytes);
    const int32_t width = Shared(b->width), height = Shared(b->height);
    // The product is taken in 64 bits so that it cannot wrap. A pitch of 3840 with a height of
    // 1080 needs 4147200 bytes, and a smaller buffer is refused.
    if (width <= 0 || height <= 0 || pitch == 0 ||
        static_cast<uint64_t>(pitch) * static_cast<uint32_t>(height) > bytes) {
        return kStatusFieldFrameRefused;
    }
    const bool alpha = s->alphaMode == 1 || s->alphaMode == 3;
    // As in the in-process draw: the alpha road writes only 32-bit destinations.
    if (alpha && format != kFormatArgb32) return 0;
    uint8_t luma[256];
    const host::Fixed ratio = Shared(b->gammaRatio);
    // A ratio of 1.0, stored as 0x10000, or of 0 means no correction, and the decoder then gets no
    // table.
    const bool gamma = ratio != kGammaNone && ratio != 0;
    if (gamma) {
        for (int i = 0; i < 256; ++i) luma[i] = Shared(b->lumaTable[i]);
    }
    const uint32_t gammaFlag = Shared(b->gammaFlag);
    const int32_t rate = Shared(slot->rate);
    DecoderOutputDesc desc{};
    int32_t written = 0;
    Status st;
    bool withheld = false;
    uint32_t concealed = 0;
    {
        std::lock_guard<std::mutex> guard(s->decoderLock);
        // Both facts are asked for before the output call, since the decoder may be done with the
        // picture after it.
        withheld = JVTLibDecoPictureReadWithheld(s->decoder, fn);
        concealed = JVTLibDecoPictureConcealedMbs(s->decoder, fn);
        // The picture must fit the buffer whatever the stream's parameter sets say now.
        PictureFormat pf{};
        SpsToPictureFormat(&s->decoder->parameterSets.sps[0], &pf, 1);
        if (alpha) {
            // The alpha road needs an exact match of size, because the scratch layout and the
            // conversion use the block's width and height throughout.
            if (pf.codedWidth != width || pf.codedHeight != height ||
                pitch < 4 * static_cast<uint32_t>(width)) {
                return kStatusFieldFrameRefused;
            }
            // Two bytes a pixel for the picture and one for alpha: 640 by 480 needs 921600 bytes,
            // with the alpha plane starting at 614400.
            const size_t need = static_cast<size_t>(width) * static_cast<uint32_t>(height) * 3;
            if (s->scratchBytes != need) {
                MemFree(s->argbScratch);
                // Zeroed before the allocation, so after a failure the sizes differ again and the
                // next draw makes a new attempt.
                s->scratchBytes = 0;
                s->argbScratch = need <= UINT32_MAX
                                     ? static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(need)))
                                     : nullptr;
                SetShared(b->argbScratch, s->argbScratch ? 1u : 0u);
                if (!s->argbScratch) return kStatusNoScratch;
                s->scratchBytes = need;
            }
            const auto w = static_cast<uint32_t>(width);
            desc.dstBase = s->argbScratch;
            desc.dstRowBytes = 2 * w;
            desc.pixelFormat = kPixelFormat2vuy;
            desc.codedWidth = width;
            desc.codedHeight = height;
            desc.outputHeight = height;
            DecoderOutputDesc alphaDesc{};
            alphaDesc.dstBase =
                s->argbScratch + static_cast<size_t>(2 * w) * static_cast<uint32_t>(height);
            alphaDesc.dstRowBytes = w;
            st = JVTLibDecoOutputFrameWithAlpha(s->decoder, fn, byId, &desc, &alphaDesc, w,
                                                &written, s->usage, gamma ? luma : nullptr,
                                                gammaFlag, s->alphaMode);
        } else {
            // Each pixel takes at least two bytes, so a coded width of 1920 needs a pitch of 3840.
            // The coded height may be smaller than the buffer's height but not larger.
            if (pf.codedWidth <= 0 || static_cast<uint64_t>(pf.codedWidth) * 2 > pitch ||
                pf.codedHeight > height) {
                return kStatusFieldFrameRefused;
            }
            desc.dstBase = buffer;
            desc.dstRowBytes = pitch;
            desc.pixelFormat = format;
            desc.codedHeight = height;
            desc.outputHeight = height;
            st = JVTLibDecoOutputFrame(s->decoder, fn, byId, &desc, &written, s->usage,
                                       gamma ? luma : nullptr, gammaFlag, 1, rate > 0 ? 1 : 0);
        }
    }
    SetShared(b->ditherUsed, desc.ditherMarker);
    // If the decoder reports success but wrote nothing, 0 is returned while the slot stays undrawn
    // and its picture still counts as pending.
    if (st != Status::kOk || !written) return ToStatus16(ToInt(st));
    SetShared(b->slots[index].withheldIntra, uint8_t{withheld ? uint8_t{1} : uint8_t{0}});
    SetShared(b->slots[index].concealedMbs,
              static_cast<uint16_t>(concealed < 0xFFFF ? concealed : 0xFFFF));
    SetShared(b->slots[index].loneField, desc.loneField);
    SetShared(b->slots[index].drawn, uint8_t{1});
    PictureReleased(s, index);
    // Must come before the conversion: with alpha, desc points at the scratch memory, so the
    // repeated edge has to be there when the pixels are turned into ARGB. No lock is needed, as
    // the decoder is no longer involved.
    RepeatRightEdge(height, desc);
    if (alpha) {
        ConvertScratchToArgb(s->argbScratch, width, height, buffer, pitch,
                             Shared(b->sourceGamma) == kGamma2_22);
    }
    return 0;
}

uint32_t HelperDecodeLoop(void* shared) {
    HelperSession* s = FindSession(shared);
    if (!s) return 1;
    HelperLoopStart(s);
    for (;;) {
        // Waits without a time limit. A failed wait ends the loop just as a request to quit does.
        if (host::EventWait(s->a.requestEvent, -1) != host::WaitResult::kReady) return 0;
        if (!HelperHandleWakeUp(s)) return 0;
    }
}

namespace {
std::atomic<HelperReplyHook> replyHook{nullptr};
}  // namespace

void SetHelperReplyHookForTest(HelperReplyHook hook) { replyHook.store(hook); }

uint32_t HelperOutputServer(void* shared) {
    HelperSession* s = FindSession(shared);
    if (!s) return 0;
    DecompressorInstance* b = s->b;
    constexpr uint64_t kStart = 30 * kMs;
    // The shortest output so far. The schedule changes only when an output beats it, so one slow
    // picture does not loosen it.
    uint64_t best = UINT64_MAX;
    if (s->a.deadlineOutput) ApplyOutputPolicy(kStart, true);
    for (;;) {
        host::ChannelMessage m{};
        int fd = -1, count = 0;
        const host::WaitResult r =
            host::ChannelReceive(s->a.channel, &m, &fd, 1, &count, -1, s->quitEvent);
        // A malformed message is passed over. Other results than a ready message, the quit event
        // among them, end the server.
        if (r == host::WaitResult::kMalformed) continue;
        if (r != host::WaitResult::kReady) break;
        // A slot number out of range ends the server, while a wrong kind or descriptor count below
        // only skips the message. Both roads first close a descriptor that came along.
        if (QuitRequested(b) || m.id >= static_cast<uint32_t>(kForkSlots)) {
            if (count) host::CloseFd(&fd);
            break;
        }
        if (m.kind != kMsgOutputRequest || count != 1) {
            if (count) host::CloseFd(&fd);
            continue;
        }
        const uint64_t received = host::AbsoluteTimeNs();
        FrameRecord* slot = &b->slots[m.id];
        // The buffer must be exactly what the block says the client sent.
        const uint64_t want = static_cast<uint64_t>(Shared(b->dstRowBytes)) *
                              static_cast<uint32_t>(std::max(Shared(b->height), 0));
        host::SharedMemory mem;
        int16_t status;
        uint64_t elapsed = UINT64_MAX;
        const host::HostStatus mapped =
            want > 0 && want <= SIZE_MAX / 2
                ? host::SharedMemoryMapReceived(fd, static_cast<size_t>(want), true, &mem)
                : (host::CloseFd(&fd), host::kParamErr);
        if (mapped != host::kNoErr) {
            std::fprintf(stderr, "kvm_map64(): %s\n",
                         mapped == host::kParamErr ? "the buffer is not the one announced"
                                                   : std::strerror(errno));
            status = kStatusFieldFrameRefused;
        } else {
            const uint64_t t0 = host::AbsoluteTimeNs();
            status = HelperWritePicture(s, m.id, mem.base, mem.size);
            SetShared(slot->outputMs, ElapsedMs(t0));
            host::SharedMemoryRelease(&mem);
            elapsed = host::AbsoluteTimeNs() - received;
        }
        // Stored before the reply goes out, so the client finds the slot's results when the answer
        // arrives.
        SetShared(slot->status, status);
        if (HelperReplyHook hook = replyHook.load(std::memory_order_relaxed)) hook(m.id);
        // The message's own id and seq go back with the status, which lets the answer be matched
        // to its request.
        const host::ChannelMessage reply{kMsgOutputReply, m.id, m.seq, status};
        if (host::ChannelSend(s->a.channel, reply) != host::kNoErr) break;
        // Only a draw that returned 0 for a slot without a skip code may set the pace. The time is
        // held between 0.1 and 25 ms, so 40 ms is scheduled as 25.
        if (Shared(slot->skipCode) == kSkipNone && status == 0 && elapsed < best) {
            best = elapsed;
            if (s->a.deadlineOutput)
                ApplyOutputPolicy(std::clamp<uint64_t>(elapsed, kMs / 10, 25 * kMs), false);
        }
    }
    return 0;
}

uint32_t ParentDeathWatcher(void* shared) {
    HelperSession* s = FindSession(shared);
    if (!s) return 0;
    DecompressorInstance* b = s->b;
    SetShared(b->parentGone, uint8_t{0});
    host::LowerThreadPriority(19);
    const host::WaitResult r = host::LifelineWait(s->a.lifeline, s->quitEvent);
    // A wait that ends other than by the quit event is taken as the client's death, unless the
    // client had asked to stop. The decode loop is then woken to see the flag.
    if (r != host::WaitResult::kWoken && Shared(b->stopRequest) == 0) {
        SetShared(b->parentGone, uint8_t{1});
        (void)host::EventPost(s->a.requestEvent);
    }
    return 0;
}

// Runs a whole session and returns when it is over: a status if opening failed, otherwise the
// decode loop's result, or 1 if the threads could not be started.
int32_t H264Deco_InitDecoder(HelperAttachment* a) {
    if (!a) return ToInt(Status::kParam);
    HelperSession* s = nullptr;
    if (Status st = HelperSessionOpen(*a, &s); st != Status::kOk) return ToInt(st);
    // Created before the threads, which pass it to their waits from the start.
    s->quitEvent = host::EventCreate(0);
    {
        std::lock_guard<std::mutex> guard(sessionsLock);
        Sessions()[a->shared] = s;
    }
    void* shared = a->shared;
    bool threads = s->quitEvent >= 0;
    if (threads) {
        try {
            s->parentWatcher = std::thread([shared] { (void)ParentDeathWatcher(shared); });
            SetShared(s->b->parentWatcherThread, 1u);
            s->outputServer = std::thread([shared] { (void)HelperOutputServer(shared); });
            SetShared(s->b->outputServerThread, 1u);
        } catch (...) {
            // Starting a thread can throw after the first one is already running. The shutdown
            // below covers that, as it joins only those that are joinable.
            threads = false;
        }
    }
    const uint32_t reason = threads ? HelperDecodeLoop(shared) : 1;
    // Shutdown: the threads leave their waits, then everything of the session goes.
    if (s->quitEvent >= 0) (void)host::EventPost(s->quitEvent);
    if (s->outputServer.joinable()) s->outputServer.join();
    if (s->parentWatcher.joinable()) s->parentWatcher.join();
    SetShared(s->b->outputServerThread, 0u);
    SetShared(s->b->parentWatcherThread, 0u);
    {
        std::lock_guard<std::mutex> guard(sessionsLock);
        Sessions().erase(shared);
    }
    HelperSessionClose(s);
    return static_cast<int32_t>(reason);
}

// Fetches the block, the two events and the ring in that order, then announces readiness. On
// success the caller must call HelperDetach; on failure what was gathered is given up here.
Status HelperHandshake(int channel, int lifeline, int32_t handshakeMs, HelperAttachment* out) {
    if (!out) return Status::kParam;
    *out = HelperAttachment{};
    out->channel = channel;
    out->lifeline = lifeline;
    // Sends one request and, if an answer is wanted, waits up to handshakeMs or until the lifeline
    // ends the wait. Only a memory entry with exactly maxFds descriptors counts; otherwise those
    // received are closed.
    const auto ask = [&](uint32_t kind, int maxFds, host::ChannelMessage* answer, int* fds) {
        int count = 0;
        if (host::ChannelSend(channel, host::ChannelMessage{kind, 0, 0, 0}) != host::kNoErr)
            return false;
        if (!answer) return true;
        const host::WaitResult r =
            host::ChannelReceive(channel, answer, fds, maxFds, &count, handshakeMs, lifeline);
        if (r != host::WaitResult::kReady) return false;
        if (answer->kind == kMsgMemoryEntry && count == maxFds) return true;
        for (int i = 0; i < count; ++i) host::CloseFd(&fds[i]);
        return false;
    };
    host::ChannelMessage entry{};
    int fds[3] = {-1, -1, -1};
    if (!ask(kMsgBlockRequest, 3, &entry, fds)) return Status::kGeneral;
    host::SharedMemory block;
    // The entry's id carries the block's size. It must equal this build's structure, or the two
    // sides would read its fields at different places.
    if (entry.id != sizeof(DecompressorInstance) ||
        host::SharedMemoryMapReceived(fds[0], sizeof(DecompressorInstance), true, &block) !=
            host::kNoErr) {
        if (entry.id != sizeof(DecompressorInstance)) host::CloseFd(&fds[0]);
        host::CloseFd(&fds[1]);
        host::CloseFd(&fds[2]);
        return Status::kGeneral;
    }
    out->shared = reinterpret_cast<DecompressorInstance*>(block.base);
    out->blockMapBytes = block.size;
    // A mapping outlives its descriptor, so only the addresses and lengths are kept for the
    // release.
    host::CloseFd(&block.fd);
    out->requestEvent = fds[1];
    out->completionEvent = fds[2];
    out->deadlineOutput = (entry.value & kEntryDeadlineOutput) != 0;
    int ringFd = -1;
    host::SharedMemory ring;
    if (!ask(kMsgRingRequest, 1, &entry, &ringFd) || entry.id != kForkRingBytes ||
        host::SharedMemoryMapReceived(ringFd, kForkRingBytes, false, &ring) != host::kNoErr) {
        if (ringFd >= 0 && entry.id != kForkRingBytes) host::CloseFd(&ringFd);
        // From here on the block and both events are already in *out, so HelperDetach is the way
        // to give them up.
        HelperDetach(out);
        return Status::kGeneral;
    }
    out->ring = ring.base;
    out->ringSize = kForkRingBytes;
    out->ringMapBytes = ring.size;
    host::CloseFd(&ring.fd);
    if (!ask(kMsgOutputReady, 0, nullptr, nullptr)) {
        HelperDetach(out);
        return Status::kGeneral;
    }
    return Status::kOk;
}

// Unmaps the memory and closes the two events. The channel and the lifeline stay open, since they
// were passed in by the caller. The -1 stands for the descriptors closed during the handshake.
void HelperDetach(HelperAttachment* a) {
    if (!a) return;
    host::SharedMemory block{-1, reinterpret_cast<uint8_t*>(a->shared), a->blockMapBytes};
    host::SharedMemory ring{-1, const_cast<uint8_t*>(a->ring), a->ringMapBytes};
    if (a->shared) host::SharedMemoryRelease(&block);
    if (a->ring) host::SharedMemoryRelease(&ring);
    host::CloseFd(&a->requestEvent);
    host::CloseFd(&a->completionEvent);
    a->shared = nullptr;
    a->ring = nullptr;
}

int32_t RunDecodeHelper(const char* serviceName, int channel, int lifeline, int32_t handshakeMs) {
    (void)serviceName;
    HelperAttachment a;
    if (HelperHandshake(channel, lifeline, handshakeMs, &a) != Status::kOk)
        return ToInt(Status::kGeneral);
    const int32_t status = H264Deco_InitDecoder(&a);
    // Comes after the session has ended, because closing it still writes to the shared block.
    HelperDetach(&a);
    return status;
}

}  // namespace zx
