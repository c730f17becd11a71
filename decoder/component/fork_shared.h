// What the decompressor and its helper process agree on: the frame-slot states and skip codes,
// the helper states, the data ring's size and reservation rule, and the messages of the
// channel between them. Every field of the shared block that the other process (or another
// thread) also touches is read and written atomically, and a value the other process wrote is
// read once and checked before it is used.
#pragma once

#include <cstdint>

#include "base/atomics.h"
#include "decoder/component/decompressor.h"
#include "decoder/output.h"

namespace zx {

inline constexpr uint32_t kForkRingBytes = 0x1400000;
// The slot index of a frame that has none.
inline constexpr uint8_t kNoSlot = 255;
// The slot index of a frame whose slot another frame took while the host held it (decoded and
// handed over); it takes a slot again when the host draws or ends it.
inline constexpr uint8_t kParkedSlot = 254;
// Descriptions larger than this are not carried to the helper.
inline constexpr uint32_t kForkMaxDescriptionBytes = 1u << 20;
// At most this many decoded pictures wait for the host.
inline constexpr int32_t kForkMaxPendingOutputs = 20;

// Slot states (the `decoded` byte of a slot).
inline constexpr uint8_t kSlotIdle = 0;
inline constexpr uint8_t kSlotShowAgain = 1;  // queued to be shown again from the decoded pictures
inline constexpr uint8_t kSlotLookedUp = 2;
inline constexpr uint8_t kSlotQueued = 3;  // queued for decoding
inline constexpr uint8_t kSlotDecoding = 4;
inline constexpr uint8_t kSlotDecoded = 5;
inline constexpr uint8_t kSlotHanded = 6;  // decoded and handed to the host

// Skip codes of a slot.
inline constexpr uint8_t kSkipNone = 0;
inline constexpr uint8_t kSkipHelperEnded = 1;
inline constexpr uint8_t kSkipDecodeFailed = 2;
inline constexpr uint8_t kSkipDropped = 3;
inline constexpr uint8_t kSkipDependency = 4;
inline constexpr uint8_t kSkipEnded = 5;

// Helper states.
inline constexpr int32_t kHelperRunning = 0;
inline constexpr int32_t kHelperEnded = 1;
inline constexpr int32_t kHelperRestartPending = 2;
inline constexpr int32_t kHelperRestarting = 3;

// Channel messages (host::ChannelMessage kinds). The helper asks three times at start; the
// client answers the first two with memory files: the block (with the two events), the ring.
inline constexpr uint32_t kMsgBlockRequest = 1;
inline constexpr uint32_t kMsgRingRequest = 2;
inline constexpr uint32_t kMsgOutputReady = 3;    // the helper's output server is listening
inline constexpr uint32_t kMsgMemoryEntry = 4;    // id: the size of the memory in bytes
inline constexpr uint32_t kMsgOutputRequest = 5;  // id: slot; seq; one memory file
inline constexpr uint32_t kMsgOutputReply = 6;    // id: slot; seq; value: status
// Value bit of the block's entry: the output server asks for a deadline schedule.
inline constexpr int32_t kEntryDeadlineOutput = 1;

// Bytes a copy of n bytes takes in the ring: n rounded up to 16, plus 128.
inline constexpr uint32_t RingReservation(uint32_t n) {
    return n == 0 ? 144 : ((n + 15) & ~15u) + 128;
}

// The place of a copy of `bytes` bytes by the ring rule, advancing *ringWrite; false when it
// cannot be carried (it would not fit in the ring).
inline bool RingPlace(uint32_t* ringWrite, uint32_t ringSize, uint32_t bytes, uint32_t* offset,
                      uint32_t* reserved) {
    if (bytes > ringSize - 144) return false;
    const uint32_t r = RingReservation(bytes);
    if (r > ringSize) return false;
    const uint32_t at = *ringWrite >= ringSize ? 0 : *ringWrite;
    if (static_cast<uint64_t>(at) + r > ringSize) {
        *offset = 0;
        *ringWrite = r;
    } else {
        *offset = at;
        *ringWrite = (at + r) % ringSize;
    }
    *reserved = r;
    return true;
}

// The statuses a draw passes on from the helper; any other value reads as a failed draw.
inline int16_t KnownDrawStatus(int32_t s) {
    switch (s) {
        case 0:
        case -50:
        case -108:
        case -8960:
        case -8969:
        case -8989:
        case kStatusPictureMissing:
        case kStatusPictureSuppressed:
            return static_cast<int16_t>(s);
        default:
            return -8989;
    }
}

// Shared fields.
template <typename T>
T Shared(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_seq_cst);
}
template <typename T>
void SetShared(T& field, std::type_identity_t<T> value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_seq_cst);
}
// A queue index the other side wrote: kForkQueueEntries when it is out of range.
inline uint32_t SharedQueueIndex(const uint32_t& field) {
    const uint32_t v = Shared(field);
    return v < static_cast<uint32_t>(kForkQueueEntries) ? v : kForkQueueEntries;
}

// Takes back one decode the helper put off for want of room (deferredRequests down by one,
// never below 0): true when one was taken, and its wake-up is then the caller's to post.
inline bool TakeDeferredRequest(DecompressorInstance* b) {
    std::atomic_ref<int32_t> deferred(b->deferredRequests);
    int32_t v = deferred.load(std::memory_order_seq_cst);
    while (v > 0) {
        if (deferred.compare_exchange_weak(v, v - 1, std::memory_order_seq_cst)) return true;
    }
    return false;
}

// A whole frame record stored into a slot field by field.
void StoreSlot(FrameRecord* slot, const FrameRecord& r);
// A slot's fields read once each.
FrameRecord LoadSlot(const FrameRecord& slot);

}  // namespace zx
