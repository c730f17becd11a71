// The rate control's store of per-frame pass data: for each frame of a multipass encode a copy
// of its coded bytes and of its result record, kept for a host that keeps its pass data in the
// library instead of its own multipass storage.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "encoder/frame_result.h"

namespace zx {

struct PassDataStore {
    uint32_t enabled;   // 1 when the store was made
    uint32_t capacity;  // frame count + 2
    uint32_t count;     // puts so far
    // Per frame, allocated at the first put: the record and the blob (null until put), the
    // blob's size, and the frame index by the frame number of the record (word 8).
    PassFrameRecord** records;
    uint8_t** blobs;
    uint32_t* blobSizes;
    uint32_t* frameByDisplay;
};

// An enabled, empty store for `frames` frames (kParam when frames + 2 does not fit the tables).
Status PassDataInit(PassDataStore* store, uint32_t frames);
// Drops every blob and record; the store stays enabled.
void PassDataClear(PassDataStore* store);
// Releases everything; the store is disabled.
void PassDataFree(PassDataStore* store);

// Stores copies of the frame's `size` bytes and, when given, of its record (replacing earlier
// ones). kOk; kGeneral when the store is disabled; kParam for a frame outside the store or a
// negative size; kNoMemory.
Status PassDataPut(PassDataStore* store, uint32_t frame, const uint8_t* blob, int32_t size,
                   const PassFrameRecord* record);
// 1 when a blob or the record of the frame was copied, else 0. *blobSize gives the capacity of
// `blob` and receives the stored size (the blob is copied only when it fits); *recordSize
// receives 60 when the record was copied, else 0. Either destination may be null.
int32_t PassDataGet(const PassDataStore* store, uint32_t frame, uint8_t* blob, uint32_t* blobSize,
                    PassFrameRecord* record, uint32_t* recordSize);

}  // namespace zx
