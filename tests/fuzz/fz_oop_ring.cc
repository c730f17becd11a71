// libFuzzer target for the out-of-process road's readers of what the other process wrote.
//
// Byte 0 even: the helper's side. A block and a ring in this process as the client would fill
// them for a small intra stream (description, four samples, their slots and requests), then
// the input's patches: (field, value) pairs over every field the helper reads - queue entries
// and tails, slot states, skip codes, frame numbers, ring offsets and sizes, the description's
// place and size word, the output geometry, counts - and bytes over the samples, applied
// between wake-ups of the decode loop and outputs into a buffer of the real size.
//
// Byte 0 odd: the component's side. The band entry points with a helper that only does the
// hand-over; the input writes the fields a helper writes (slot states, skip codes, statuses,
// drawn flags, queue heads, the last decoded frame, the restart budget, the slice-start lists)
// and chooses how each output request is answered (not at all, with another draw's sequence
// number, or with a status). Every wait of the road is a few milliseconds.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bitstream/nal.h"
#include "decoder/component/decompressor.h"
#include "decoder/component/decompressor_props.h"
#include "decoder/component/fork_helper.h"
#include "decoder/component/fork_road.h"
#include "decoder/component/fork_shared.h"
#include "decoder/nal_dispatch.h"
#include "host/core.h"
#include "host/image_description.h"
#include "host/ipc.h"
#include "host/pixel_buffer.h"

#ifndef ZX_FUZZ_STREAM
// Path of the Annex B file that TheStream reads; a definition from the build takes precedence.
#define ZX_FUZZ_STREAM ""
#endif

namespace zx {
namespace {

using Bytes = std::vector<uint8_t>;

// What both sides are fed with. It is built once by TheStream and kept for the life of the
// process; the samples are in Annex B form, each unit behind a four-byte start code.
struct Stream {
    Bytes sps, pps;  // escaped, without start code
    std::vector<Bytes> samples;
    // Stays null when the file has no usable SPS and PPS, which is how TheStream recognises a
    // failed build.
    host::Handle desc = nullptr;
    int32_t codedWidth = 0, codedHeight = 0;
};

// A file that cannot be opened gives an empty result, which TheStream then treats as a stream
// without parameter sets.
Bytes ReadFile(const char* path) {
    Bytes b;
    if (FILE* f = std::fopen(path, "rb")) {
        uint8_t buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;)
            b.insert(b.end(), buf, buf + n);
        std::fclose(f);
    }
    return b;
}

// Annex B units (start, end) of the file; samples begin at each SPS.
const Stream* TheStream() {
    // The static initialiser runs on the first call only, so the file is read and parsed once and
    // not for each input.
    static Stream* s = [] {
        auto* st = new Stream;
        const Bytes file = ReadFile(ZX_FUZZ_STREAM);
        std::vector<size_t> starts;
        // Finds three-byte start codes and notes the position behind each. The bound leaves at
        // least one byte after the code, so a unit's first byte exists.
        for (size_t i = 0; i + 3 < file.size(); ++i) {
            if (file[i] == 0 && file[i + 1] == 0 && file[i + 2] == 1) starts.push_back(i + 3);
        }
        for (size_t k = 0; k < starts.size(); ++k) {
            // The unit ends where the next start code begins, less trailing zeros. Before a
            // four-byte code 00 00 00 01 the subtraction of 3 leaves the first 00 behind, and the
            // loop below drops it.
            size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : file.size();
            while (end > starts[k] && file[end - 1] == 0) --end;
            const Bytes unit(file.begin() + starts[k], file.begin() + end);
            const int type = unit.empty() ? 0 : unit[0] & 31;
            if (type == 7 && st->sps.empty()) st->sps = unit;
            if (type == 8 && st->pps.empty()) st->pps = unit;
            // An SPS opens a new sample, and so does the first unit of the file, whatever its
            // type; the units after it join the same sample.
            if (type == 7 || st->samples.empty()) st->samples.emplace_back();
            const uint8_t code[4] = {0, 0, 0, 1};
            st->samples.back().insert(st->samples.back().end(), code, code + 4);
            st->samples.back().insert(st->samples.back().end(), unit.begin(), unit.end());
        }
        // Four bytes are needed because bytes 1 to 3 of the SPS are copied into the avcC header
        // below. Returning here leaves desc null.
        if (st->sps.size() < 4 || st->pps.empty()) return st;
        Bytes rbsp(st->sps.size());
        uint32_t n = 0;
        // Removes the emulation prevention bytes, since the SPS is parsed from its raw form: 00 00
        // 03 01 becomes 00 00 01. The zero count restarts after a dropped 3, and the result is
        // never longer than the input.
        for (size_t i = 0, zeros = 0; i < st->sps.size(); ++i) {
            if (zeros >= 2 && st->sps[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = st->sps[i] == 0 ? zeros + 1 : 0;
            rbsp[n++] = st->sps[i];
        }
        PictureFormat f{};
        (void)SpsNalToPictureFormat(rbsp.data(), n, &f);
        st->codedWidth = f.codedWidth;
        st->codedHeight = f.codedHeight;
        // Version 1, then profile, compatibility and level from the SPS. 0xFF sets the reserved
        // bits and a length size of 4 bytes, 0xE1 the reserved bits and a count of one SPS.
        Bytes avcC = {1, st->sps[1], st->sps[2], st->sps[3], 0xFF, 0xE1};
        // Appends a unit behind its 16-bit big-endian length: 300 bytes are announced as 01 2C.
        const auto put = [&avcC](const Bytes& u) {
            avcC.push_back(static_cast<uint8_t>(u.size() >> 8));
            avcC.push_back(static_cast<uint8_t>(u.size()));
            avcC.insert(avcC.end(), u.begin(), u.end());
        };
        put(st->sps);
        avcC.push_back(1);
        put(st->pps);
        st->desc = host::MakeImageDescription(host::FourCC("h264"), 32, 32);
        host::Handle ext = nullptr;
        if (st->desc && host::XDMemPtrToHand(avcC.data(), &ext,
                                             static_cast<uint32_t>(avcC.size())) == host::kNoErr) {
            (void)host::ZXAddImageDescriptionExtension(st->desc, ext, host::FourCC("avcC"));
        }
        host::XDMemDisposeHandle(ext);
        return st;
    }();
    return s->desc && !s->samples.empty() ? s : nullptr;
}

// The input as a stream of small numbers.
struct Reader {
    const uint8_t* p;
    size_t n;
    // Gives 0 once the input is used up, so a patch that starts on the last byte still completes
    // with defined values.
    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    // Big-endian, padded with zeros at the end of the input: the last two bytes 01 02 give
    // 0x01020000.
    uint32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return v;
    }
    bool Done() const { return n == 0; }
};

// ---- The helper's side ----

void PatchHelperField(DecompressorInstance* b, Bytes& ring, Reader& in) {
    // Field and slot are read for each patch, even when the chosen field belongs to the block and
    // the slot goes unused.
    const uint8_t field = in.Byte();
    const uint8_t slot = in.Byte() % 8;
    FrameRecord& s = b->slots[slot];
    // Cases 0 to 22 and the default share the byte values evenly but for the remainder: 24 selects
    // case 0 again, and the default is reached by 23, 47 and so on.
    switch (field % 24) {
        case 0:
            // The index is kept inside the queue, but the entry may be any byte and so name a slot
            // beyond the eight filled ones. From C++17 on the right side is evaluated first, so
            // the input gives the entry before the index.
            b->requestQueue[in.Byte() % kForkQueueEntries] = in.Byte();
            break;
        case 1:
            // The first byte chooses the kind of tail: below 200 a plausible one from 0 to 7,
            // otherwise any 32-bit value.
            b->requestTail = in.Byte() < 200 ? in.Byte() % 8 : in.Word();
            break;
        case 2:
            b->outputQueue[in.Byte() % kForkQueueEntries] = in.Byte();
            break;
        case 3:
            b->outputTail = in.Byte() < 200 ? in.Byte() % 8 : in.Word();
            break;
        case 4:
            s.decoded = in.Byte() % 8;
            break;
        case 5:
            s.skipCode = in.Byte() % 7;
            break;
        case 6:
            s.frameNumber = in.Byte() % 8;
            break;
        case 7:
            // Offset and size take the whole 32-bit range, so a slot can point outside the ring or
            // run over its end.
            s.dataOffset = in.Word();
            break;
        case 8:
            s.dataSize = in.Word();
            break;
        case 9:
            s.drawn = in.Byte();
            break;
        case 10:
            s.rate = static_cast<int32_t>(in.Word());
            break;
        case 11:
            // The remainder keeps its sign, so the count lies between -39 and 39.
            b->pendingOutputs = static_cast<int32_t>(in.Word()) % 40;
            break;
        case 12:
            b->deferredRequests = static_cast<int32_t>(in.Word());
            break;
        case 13:
            b->dstRowBytes = in.Word() % 4096;
            break;
        case 14:
            b->height = static_cast<int32_t>(in.Word() % 256);
            break;
        case 15:
            b->width = static_cast<int32_t>(in.Word() % 256);
            break;
        case 16:
            b->dstPixelFormat = in.Byte() & 1 ? kFormatArgb32 : host::kPixelFormat2vuy;
            break;
        case 17:
            b->gammaRatio = static_cast<host::Fixed>(in.Word());
            break;
        case 18:
            b->lumaTable[in.Byte()] = in.Byte();
            break;
        case 19:
            b->restartBudget = in.Word();
            break;
        case 20:
            s.frameOptions = in.Byte() & 1;
            break;
        case 21: {
            // Within the part of the ring made afresh for each input.
            const uint32_t at = in.Word() % 65536;
            ring[at] = in.Byte();
            break;
        }
        case 22:
            b->lastDecodedFrame = in.Byte() % 8;
            break;
        default:
            // Only one byte value in 256 asks for a stop; the others write 0 and take back an
            // earlier request.
            b->stopRequest = in.Byte() == 0xFF;
            break;
    }
}

// Plays the client by filling the block and ring directly, without a handshake, then lets the
// input mix patches, wake-ups and outputs on a real helper session.
void FuzzHelper(const Stream& st, Reader& in) {
    static Bytes ring(kForkRingBytes);
    // Allocated once and reused like the ring. DecompressorInstance has to fit in the 16384 bytes,
    // which are cleared as a whole for each input.
    static auto* block = static_cast<DecompressorInstance*>(std::aligned_alloc(4096, 16384));
    std::memset(block, 0, 16384);
    // Undoes the byte patches of earlier inputs, which stay below 65536; the rest of the ring is
    // not cleared.
    std::memset(ring.data(), 0, 65536);
    const uint32_t descBytes = host::XDMemGetHandleSize(st.desc);
    // The description at a place of the input's choosing, maybe with a size word that lies.
    const uint8_t where = in.Byte();
    // Values below 240 give the usual place, 240 to 254 give 4096, and 255 gives the last 8 bytes
    // of the ring. There the copy is cut to 8 bytes, so the description runs past the end.
    const uint32_t descAt = where < 240 ? 0 : (where == 255 ? kForkRingBytes - 8 : 4096);
    std::memcpy(ring.data() + descAt, *st.desc, std::min(descBytes, kForkRingBytes - descAt));
    if (in.Byte() == 0xEE) {
        const uint32_t lie = in.Word();
        // The first four bytes of the description are its size word; the rest stays as copied.
        std::memcpy(ring.data() + descAt, &lie, 4);
    }
    block->ringDescriptionOffset = descAt;
    block->width = st.codedWidth;
    block->height = st.codedHeight;
    block->dstPixelFormat = host::kPixelFormat2vuy;
    // Rows are rounded up to 64 bytes: a width of 40 gives 80 + 63 = 143, rounded down to 128.
    block->dstRowBytes = static_cast<uint32_t>(2 * st.codedWidth + 63) & ~63u;
    block->gammaRatio = kGammaNone;
    block->alphaMode = in.Byte() == 1 ? 1 : 0;
    // Begins behind both low places of the description, 0 and 4096, so that a description of up to
    // 4096 bytes is not overwritten by the samples.
    uint32_t write = 8192;
    // At most eight samples, matching the eight slots that the patches can reach.
    for (size_t k = 0; k < st.samples.size() && k < 8; ++k) {
        FrameRecord& s = block->slots[k];
        s.frameNumber = static_cast<uint32_t>(k + 1);
        s.slotIndex = static_cast<uint8_t>(k);
        s.slotInUse = 1;
        s.decoded = kSlotQueued;
        s.dataOffset = write;
        s.dataSize = static_cast<uint32_t>(st.samples[k].size());
        InitFrameTimeRecord(&s.time);
        std::memcpy(ring.data() + write, st.samples[k].data(), s.dataSize);
        write += RingReservation(s.dataSize);
        block->requestQueue[k] = static_cast<uint8_t>(k);
        // The tail ends up as the number of queued requests, while the head stays 0 from the
        // clearing.
        block->requestTail = static_cast<uint32_t>(k + 1);
    }
    HelperAttachment a;
    a.shared = block;
    a.ring = ring.data();
    a.ringSize = kForkRingBytes;
    a.requestEvent = host::EventCreate(0);
    a.completionEvent = host::EventCreate(0);
    HelperSession* s = nullptr;
    if (HelperSessionOpen(a, &s) == Status::kOk) {
        HelperLoopStart(s);
        // Taken before any patch, so a later change of row bytes, width or height makes the block
        // disagree with the real buffer size that is passed to each output.
        const size_t bufferBytes = static_cast<size_t>(block->dstRowBytes) * st.codedHeight;
        Bytes buffer(bufferBytes);
        // At most 24 steps. A byte below 96 patches a field, 96 to 199 runs a wake-up and 200 to
        // 255 writes the picture of a slot from 0 to 7.
        for (int step = 0; step < 24 && !in.Done(); ++step) {
            const uint8_t op = in.Byte();
            if (op < 96) {
                PatchHelperField(block, ring, in);
            } else if (op < 200) {
                if (!HelperHandleWakeUp(s)) break;
            } else {
                (void)HelperWritePicture(s, in.Byte() % 8, buffer.data(), buffer.size());
            }
        }
        // The session was opened on the two events, so it is closed before their descriptors are.
        HelperSessionClose(s);
    }
    host::CloseFd(&a.requestEvent);
    host::CloseFd(&a.completionEvent);
}

// ---- The component's side ----

// How the scripted helper answers the next output request: 0 not at all, 1 with the right
// sequence number and `replyStatus`, 2 with a wrong one first.
std::atomic<int> replyMode{1};
// Stored by FuzzComponent before each draw and read by the helper thread when it answers.
std::atomic<int32_t> replyStatus{0};
// The helper's view of the block, while it is mapped (under peerLock).
std::mutex peerLock;
// Set after the handshake and reset before the helper detaches; whoever holds peerLock and finds
// it non-null can write to the block.
DecompressorInstance* peerBlock = nullptr;
int peerCompletion = -1;

// Shakes hands, publishes its view of the block, then answers output requests without drawing
// anything, until the channel or the lifeline ends the wait.
int32_t ScriptedHelper(int channel, int lifeline) {
    HelperAttachment a;
    if (HelperHandshake(channel, lifeline, 200, &a) != Status::kOk) return 1;
    {
        std::lock_guard<std::mutex> guard(peerLock);
        peerBlock = a.shared;
        peerCompletion = a.completionEvent;
    }
    for (;;) {
        host::ChannelMessage m{};
        int fd = -1, count = 0;
        const host::WaitResult r = host::ChannelReceive(channel, &m, &fd, 1, &count, -1, lifeline);
        // A malformed message is passed over; every other result but a ready one leaves the loop.
        if (r == host::WaitResult::kMalformed) continue;
        if (r != host::WaitResult::kReady) break;
        // Nothing is drawn, so a descriptor sent along is closed at once; otherwise each request
        // would use one up.
        if (count) host::CloseFd(&fd);
        const int mode = replyMode.load();
        // In mode 2 a request with sequence number 5 is answered with 6 and then with 5, so the
        // component has to tell a foreign reply from its own.
        if (mode == 2) (void)host::ChannelSend(channel, {kMsgOutputReply, m.id, m.seq + 1, 0});
        if (mode != 0) {
            (void)host::ChannelSend(channel, {kMsgOutputReply, m.id, m.seq, replyStatus.load()});
        }
    }
    // The guard lasts until the return and so covers HelperDetach: no patch can be under way while
    // the block goes away.
    std::lock_guard<std::mutex> guard(peerLock);
    peerBlock = nullptr;
    peerCompletion = -1;
    HelperDetach(&a);
    return 0;
}

// Helpers as threads of this process.
struct ThreadRecord {
    std::thread thread;
    // Guards channel, which the helper thread closes and KillThread shuts down.
    std::mutex lock;
    int channel = -1;
    // The thread waits on life[0]; life[1] is the end whose closing tells it to leave.
    int life[2] = {-1, -1};
};

// Launcher hook that starts ScriptedHelper on a thread. The record passes to out->detail and lives
// until ReapThread deletes it.
host::HostStatus SpawnThread(void*, const char*, const char*, int channelFd, int,
                             host::HelperProcess* out) {
    auto* t = new ThreadRecord;
    // The thread gets a duplicate of its own, as a separate process would, so the caller may close
    // channelFd independently.
    t->channel = ::fcntl(channelFd, F_DUPFD_CLOEXEC, 0);
    const int exitFd = host::EventCreate(0);
    if (t->channel < 0 || exitFd < 0 || host::LifelineCreate(t->life) != host::kNoErr) {
        host::CloseFd(&t->channel);
        ::close(exitFd);
        delete t;
        return host::kIpcErr;
    }
    // The exit event is posted last, after the channel is closed, and stands in for the end of a
    // process.
    t->thread = std::thread([t, exitFd] {
        (void)ScriptedHelper(t->channel, t->life[0]);
        {
            std::lock_guard<std::mutex> guard(t->lock);
            host::CloseFd(&t->channel);
        }
        (void)host::EventPost(exitFd);
    });
    // There is no process behind this helper; the record is reached through detail.
    out->pid = -1;
    out->exitFd = exitFd;
    out->detail = t;
    return host::kNoErr;
}

// A thread cannot be killed from outside, so this ends both things ScriptedHelper waits on. The
// channel is shut down and not closed, because the thread still uses the descriptor and closes it
// itself.
void KillThread(void*, host::HelperProcess* p) {
    auto* t = static_cast<ThreadRecord*>(p->detail);
    std::lock_guard<std::mutex> guard(t->lock);
    host::CloseFd(&t->life[1]);
    if (t->channel >= 0) ::shutdown(t->channel, SHUT_RDWR);
}

// Waits for the thread, so it must have ended or been told to through KillThread. After the join
// nobody else uses the record, so no lock is taken, and exitFd is closed only now because the
// thread posts to it.
int ReapThread(void*, host::HelperProcess* p) {
    auto* t = static_cast<ThreadRecord*>(p->detail);
    t->thread.join();
    host::CloseFd(&t->life[0]);
    host::CloseFd(&t->life[1]);
    host::CloseFd(&p->exitFd);
    delete t;
    p->detail = nullptr;
    return 0;
}

// Writes through the helper's view of the block and not through the component's pointer. The
// caller holds peerLock.
void PatchPeerField(DecompressorInstance* b, Reader& in) {
    const uint8_t field = in.Byte();
    FrameRecord& s = b->slots[in.Byte() % 8];
    switch (field % 14) {
        case 0:
            SetShared(s.decoded, static_cast<uint8_t>(in.Byte() % 9));
            break;
        case 1:
            SetShared(s.skipCode, static_cast<uint8_t>(in.Byte() % 7));
            break;
        case 2:
            SetShared(s.status, static_cast<int16_t>(in.Word()));
            break;
        case 3:
            SetShared(s.drawn, in.Byte());
            break;
        case 4:
            SetShared(s.slotInUse, in.Byte());
            break;
        case 5:
            // As with the tails on the other side: a first byte below 128 gives a head from 0 to
            // 7, the rest any 32-bit value.
            SetShared(b->requestHead, in.Byte() < 128 ? in.Byte() % 8 : in.Word());
            break;
        case 6:
            SetShared(b->outputHead, in.Byte() < 128 ? in.Byte() % 8 : in.Word());
            break;
        case 7:
            SetShared(b->lastDecodedFrame, in.Word());
            break;
        case 8:
            SetShared(b->restartBudget, in.Word());
            break;
        case 9:
            SetShared(b->fmbsCount, static_cast<uint16_t>(in.Word()));
            break;
        case 10:
            SetShared(b->fmssCount, static_cast<uint16_t>(in.Word()));
            break;
        case 11:
            SetShared(b->fmbsList[in.Byte() % 8], static_cast<uint16_t>(in.Word()));
            break;
        case 12:
            SetShared(b->ditherUsed, in.Byte());
            break;
        default:
            SetShared(b->width, static_cast<int32_t>(in.Word()));
            break;
    }
}

// Drives the real band entry points through up to eight frames: begin, patches and events from the
// helper's side, decode, an optional draw, end.
void FuzzComponent(const Stream& st, Reader& in) {
    auto* inst =
        static_cast<DecompressorInstance*>(host::SharedBlockAlloc(sizeof(DecompressorInstance)));
    if (!inst) return;
    inst->clientPid = 1;
    static const host::HelperLauncher launcher{SpawnThread, KillThread, ReapThread, nullptr};
    ForkRoadSettings settings;
    settings.launcher = &launcher;
    settings.timeouts = {200, 1, 5, 1, 5, 50};
    host::ZXDecompressCapabilities caps{};
    caps.recordSize = sizeof(caps);
    host::ZXFrameTime time{0x10000, 0};
    host::ZXDecompressParams params{};
    params.imageDescription = st.desc;
    params.capabilities = &caps;
    params.dstPixelFormat = host::kPixelFormat2vuy;
    params.accuracy = 1024;
    params.frameTime = &time;
    uint32_t doesGamma = 0;
    const bool options = in.Byte() & 1;
    std::vector<host::HostRef> refs;
    // The calls run in this order and the first refusal skips the frames; the cleanup below runs
    // either way.
    if (ForkRoadConfigure(inst, settings) == 0 && JVTDecoInitialize(inst, &caps) == 0 &&
        JVTDecoRequestGammaLevel(inst, kGamma2_2, kGamma2_2, &doesGamma) == 0 &&
        JVTDecoPreflight(inst, &params) == 0) {
        const uint32_t rowBytes = static_cast<uint32_t>(2 * st.codedWidth + 63) & ~63u;
        Bytes dst(static_cast<size_t>(rowBytes) * st.codedHeight + 64);
        FrameRecord frames[8] = {};
        for (uint32_t k = 0; k < 8 && !in.Done(); ++k) {
            // Samples repeat when there are fewer than eight: with four, k = 5 takes sample 1.
            const Bytes& sample = st.samples[k % st.samples.size()];
            // The decompress record carries only a data pointer, so the sample's byte count goes
            // into the description before the band begins.
            host::ImageDescriptionHeaderOf(st.desc)->dataSize =
                static_cast<uint32_t>(sample.size());
            params.frameNumber = k + 1;
            // params.frameTime points at time, so the flag reaches the entry point without another
            // assignment.
            time.flags = in.Byte() == 7 ? host::kFrameTimeShowAgain : 0;
            params.frameOptions = 0;
            if (options) {
                const host::ZXFrameOptionsProcs procs = DecompressorFrameOptionsProcs(inst);
                host::HostRef ref = 0;
                if (host::ZXDecompressionFrameOptionsCreate(&procs, &ref) == host::kNoErr) {
                    // Kept until the end, because an options reference has to outlive the instance
                    // that was given it.
                    refs.push_back(ref);
                    params.frameOptions = ref;
                }
            }
            host::ZXDecompressRecord drp{};
            drp.data = const_cast<uint8_t*>(sample.data());
            drp.userDecompressRecord = &frames[k];
            (void)JVTDecoBeginBand_ForkH264(inst, &params, &drp);
            {
                std::lock_guard<std::mutex> guard(peerLock);
                // Up to five patches under peerLock, so that the helper thread cannot detach in
                // between. Without a mapped block no input is used for them.
                for (int p = in.Byte() % 6; p > 0; --p) {
                    if (peerBlock) PatchPeerField(peerBlock, in);
                }
                // Up to three completion events with no decoding behind them, so the component
                // wakes to whatever the patches left in the block.
                for (int posts = in.Byte() % 4; posts > 0; --posts) {
                    if (peerCompletion >= 0) (void)host::EventPost(peerCompletion);
                }
            }
            (void)JVTDecoDecodeBand_ForkH264(inst, &drp);
            // Set before the draw, so that mode and status apply to the request it sends.
            replyMode.store(in.Byte() % 3);
            // The low 16 bits as a signed value: 0xFFCE becomes -50.
            replyStatus.store(static_cast<int16_t>(in.Word()));
            drp.baseAddr = dst.data();
            drp.rowBytes = static_cast<int32_t>(rowBytes);
            if (in.Byte() & 1) (void)JVTDecoDrawBand_ForkH264(inst, &drp);
            // Half of the byte values replace the slot index that the band calls left in the
            // user's record, so the end call may get any value from 0 to 255.
            if (in.Byte() & 1) frames[k].slotIndex = in.Byte();
            (void)JVTDecoEndBand_ForkH264(inst, &drp);
        }
    }
    // The instance lies inside the shared block, so it is released before the block is freed; the
    // frame options go last.
    DecompressorInstanceRelease(inst);
    host::SharedBlockFree(inst);
    for (host::HostRef r : refs) host::ZXDecompressionFrameOptionsRelease(r);
}

}  // namespace
}  // namespace zx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zx::Stream* st = zx::TheStream();
    // Without a usable stream every input returns here and nothing is exercised.
    if (!st || size < 1 || size > 4096) return 0;
    zx::Reader in{data + 1, size - 1};
    if (data[0] & 1) {
        zx::FuzzComponent(*st, in);
    } else {
        zx::FuzzHelper(*st, in);
    }
    return 0;
}
