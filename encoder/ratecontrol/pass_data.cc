/*
 * Holds a copy of the coded bytes and the result record of each frame, so that callers need not
 * keep their buffers. Parallel tables indexed by frame are created together at the first put and
 * are either all present or all absent. A put prepares its new memory before it drops the old, and
 * a get copies out into the caller's buffers. Clearing empties the tables, while freeing also
 * removes them and disables the store.
 */
#include "encoder/ratecontrol/pass_data.h"

#include <cstring>

#include "base/memory.h"
#include "encoder/ratecontrol/rate_control_model.h"

namespace zx {

namespace {

// The tables are made at the first put: a store nobody fills costs nothing.
Status MakeTables(PassDataStore* s) {
    // One table stands for all four, because a partial allocation is undone below.
    if (s->records) return Status::kOk;
    const uint32_t n = s->capacity;
    s->records = static_cast<PassFrameRecord**>(MemCalloc(n * sizeof(PassFrameRecord*)));
    s->blobs = static_cast<uint8_t**>(MemCalloc(n * sizeof(uint8_t*)));
    s->blobSizes = static_cast<uint32_t*>(MemCalloc(n * sizeof(uint32_t)));
    s->frameByDisplay = static_cast<uint32_t*>(MemCalloc(n * sizeof(uint32_t)));
    if (s->records && s->blobs && s->blobSizes && s->frameByDisplay) return Status::kOk;
    // PassDataFree resets the whole store, so the capacity is saved and put back with the enabled
    // flag; a later put can then try again.
    const uint32_t capacity = s->capacity;
    PassDataFree(s);
    s->enabled = 1;
    s->capacity = capacity;
    return Status::kNoMemory;
}

}  // namespace

// Overwrites the store without releasing anything, so a store in use has to go through
// PassDataFree first. With too many frames it stays zeroed and therefore disabled.
Status PassDataInit(PassDataStore* store, uint32_t frames) {
    *store = PassDataStore{};
    // The frame tables of the rate control have the same bound.
    if (frames > kMaxMultipassFrames) return Status::kParam;
    store->enabled = 1;
    // For 100 frames the valid indices are 0 to 101.
    store->capacity = frames + 2;
    return Status::kOk;
}

void PassDataClear(PassDataStore* store) {
    // Also the way out for a store whose tables were never made or only partly allocated, in which
    // case no entries exist yet.
    if (!store->records || !store->blobs || !store->blobSizes || !store->frameByDisplay) return;
    for (uint32_t i = 0; i < store->capacity; ++i) {
        MemFree(store->records[i]);
        MemFree(store->blobs[i]);
        store->records[i] = nullptr;
        store->blobs[i] = nullptr;
        store->blobSizes[i] = 0;
        store->frameByDisplay[i] = 0;
    }
    store->count = 0;
}

// Entries go first, while the tables that point to them still exist.
void PassDataFree(PassDataStore* store) {
    PassDataClear(store);
    MemFree(store->records);
    MemFree(store->blobs);
    MemFree(store->blobSizes);
    MemFree(store->frameByDisplay);
    *store = PassDataStore{};
}

Status PassDataPut(PassDataStore* store, uint32_t frame, const uint8_t* blob, int32_t size,
                   const PassFrameRecord* record) {
    if (!store || !store->enabled) return Status::kGeneral;
    // Size 0 is valid, even with a null blob, and removes the bytes stored for the frame earlier.
    if (frame >= store->capacity || size < 0 || (size > 0 && !blob)) return Status::kParam;
    if (Status s = MakeTables(store); s != Status::kOk) return s;
    uint8_t* copy = nullptr;
    if (size > 0) {
        // The copy is complete before the old blob is freed, so running out of memory leaves the
        // earlier bytes in place.
        copy = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(size)));
        if (!copy) return Status::kNoMemory;
        std::memcpy(copy, blob, static_cast<size_t>(size));
    }
    // Record memory is allocated once per frame and reused by later puts. A put without a record
    // keeps the earlier one.
    if (record && !store->records[frame]) {
        store->records[frame] = static_cast<PassFrameRecord*>(MemAlloc(sizeof(PassFrameRecord)));
        if (!store->records[frame]) {
            MemFree(copy);
            return Status::kNoMemory;
        }
    }
    MemFree(store->blobs[frame]);
    store->blobs[frame] = copy;
    store->blobSizes[frame] = static_cast<uint32_t>(size);
    if (record) {
        std::memcpy(store->records[frame], record, sizeof(PassFrameRecord));
        // frameNumber comes from the caller's record and is used as an index, hence the bound.
        if (record->frameNumber < store->capacity)
            store->frameByDisplay[record->frameNumber] = frame;
    }
    // Counts puts, so storing the same frame twice adds two.
    ++store->count;
    return Status::kOk;
}

int32_t PassDataGet(const PassDataStore* store, uint32_t frame, uint8_t* blob, uint32_t* blobSize,
                    PassFrameRecord* record, uint32_t* recordSize) {
    // blobSize is both input and output: the capacity has to be read before the zero is written.
    const uint32_t capacity = blobSize ? *blobSize : 0;
    if (blobSize) *blobSize = 0;
    if (recordSize) *recordSize = 0;
    if (!store || !store->enabled || !store->records || frame >= store->capacity) return 0;
    int32_t copied = 0;
    if (blobSize && store->blobs[frame]) {
        const uint32_t size = store->blobSizes[frame];
        *blobSize = size;
        // The stored size is reported even when the bytes do not fit, so a call with a null blob
        // can ask for the size first.
        if (blob && size <= capacity) {
            std::memcpy(blob, store->blobs[frame], size);
            copied = 1;
        }
    }
    if (record && store->records[frame]) {
        std::memcpy(record, store->records[frame], sizeof(PassFrameRecord));
        if (recordSize) *recordSize = sizeof(PassFrameRecord);
        copied = 1;
    }
    // A copied record alone also gives 1; to know whether the bytes arrived, the caller compares
    // the returned size with its capacity.
    return copied;
}

}  // namespace zx
