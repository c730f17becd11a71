// Out-of-process decoding, the helper's side: the hand-over on the inherited channel, the
// decoder made from the description's 'avcC', the decode loop on the request event, the output
// server that writes pictures into the output buffers the component sends, and the watcher
// that ends the helper when its client has gone. Nothing the client wrote into the block or
// the ring is trusted: each index, offset and size is read once and checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "decoder/component/decompressor.h"

namespace zx {

// What the hand-over gives the helper.
struct HelperAttachment {
    DecompressorInstance* shared = nullptr;  // the block, mapped read-write
    const uint8_t* ring = nullptr;           // the ring, mapped read-only
    uint32_t ringSize = 0;
    int channel = -1;   // to the client: output requests in, replies out
    int lifeline = -1;  // hangs up when the client ends
    int requestEvent = -1;
    int completionEvent = -1;
    bool deadlineOutput = false;
    size_t blockMapBytes = 0;  // of the mappings, for their release
    size_t ringMapBytes = 0;
};

// The helper executable's work: the hand-over on `channel` (waiting at most handshakeMs for
// each answer, and not at all once the lifeline hangs up), the decoder and its loop, then the
// release of the mappings and descriptors. 0 when the helper ended as asked or because its
// client ended; the failing status otherwise.
int32_t RunDecodeHelper(const char* serviceName, int channel, int lifeline,
                        int32_t handshakeMs = 30000);
// The hand-over alone, and the release of what it gave.
Status HelperHandshake(int channel, int lifeline, int32_t handshakeMs, HelperAttachment* out);
void HelperDetach(HelperAttachment* a);

// Makes the decoder and runs the decode loop on the calling thread beside the output server
// and the parent-death watcher until the helper is to end; the failing status of the set-up
// (with the block's decoder field 0), else the loop's reason (0).
int32_t H264Deco_InitDecoder(HelperAttachment* attachment);
// Thread bodies taking the block.
uint32_t HelperDecodeLoop(void* shared);
uint32_t HelperOutputServer(void* shared);
uint32_t ParentDeathWatcher(void* shared);

// The helper's pieces, one step at a time (tests and the fuzz target drive them without
// threads).
struct HelperSession;
// The helper's set-up, all but its threads: the instance block's fields, the 'avcC' of the ring's
// description copy, the decoder.
Status HelperSessionOpen(const HelperAttachment& a, HelperSession** out);
void HelperSessionClose(HelperSession* s);
// The decode loop's start: the state it begins each run in.
void HelperLoopStart(HelperSession* s);
// One wake-up of the decode loop (after the wait): false when the helper is to end.
bool HelperHandleWakeUp(HelperSession* s);
// The output of slot's picture into a mapped output buffer of `bytes` bytes: the status the
// slot gets.
int16_t HelperWritePicture(HelperSession* s, uint32_t slot, uint8_t* buffer, size_t bytes);
// After a successful decode: the restart budget is halved once that many decodes succeeded.
void NoteSuccessfulDecode(DecompressorInstance* shared);

// Test hook: when set, the output server calls it with the slot before it sends the slot's
// output reply (a test holds the reply with it). Null by default.
using HelperReplyHook = void (*)(uint32_t slot);
void SetHelperReplyHookForTest(HelperReplyHook hook);

}  // namespace zx
