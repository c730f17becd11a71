// The frame road: source frames queued, described and handed to the encoder library one step at
// a time; coded pictures emitted to the session, stored in multipass storage or replayed from
// it; every output matched back to its pending source frame by display time stamp.
#include <cstdlib>
#include <cstring>

#include "encoder/component/compressor_internal.h"
#include "encoder/encoder_lib.h"
#include "encoder/ratecontrol/rate_control.h"
#include "host/compression.h"
#include "host/core.h"
#include "host/pixel_buffer.h"

namespace zx {

namespace {

using host::FourCC;

// In this pass no picture is encoded: PumpEncoder replays the pictures that earlier passes left in
// the multipass storage.
constexpr uint32_t kPassOutput = 127;
constexpr uint32_t kFlagNotSync = 0x1;
constexpr uint32_t kFlagPartialSync = 0x10000;
constexpr uint32_t kFlagDroppable = 0x8000000;
constexpr uint32_t kFlagReorderedReference = 0x40000000;
// Bounds the drain loop of JVTCompCompleteFrame, should the encoder go on reporting more pictures
// without giving back the wanted frame.
constexpr uint32_t kPumpCallLimit = 255;

uint32_t ResultField(const FrameCodingResult* r, uint32_t k) {
    // Starts at zero because the status is ignored: a field the library does not write reads as 0.
    uint32_t v = 0;
    (void)JVTLibEncoGetResultField(r, k, &v);
    return v;
}

// Rounds up to a whole macroblock: 1080 becomes 1088, while 1920 stays 1920.
uint32_t Align16(uint32_t v) { return (v + 15) & ~15u; }

// Reads a frame-option list of the codec's class; the count is the bytes returned / 2.
void ReadFrameOptionList(HostRef options, uint32_t id, uint32_t* count, uint16_t* list) {
    // Read into a local array first, so a failed request leaves the caller's list and count as
    // they were.
    uint16_t values[kFrameOptionMax] = {};
    uint32_t size = 0;
    if (host::ZXCompressionFrameOptionsGetProperty(options, host::kCodecFrameOptionsClass, id,
                                                   sizeof values, values, &size) != host::kNoErr)
        return;
    const uint32_t n = size / 2 <= kFrameOptionMax ? size / 2 : kFrameOptionMax;
    std::memcpy(list, values, n * 2);
    *count = n;
}

// What DescribeFrame gathers for one encoder call. The base address in desc is still missing at
// that point; PumpEncoder fills it in once the pixel buffer is locked.
struct Described {
    FrameInfo info;
    SourcePictureDesc desc;
    HostRef pixelBuffer;
};

// The frame information and picture description of one source frame, before it is encoded.
int32_t DescribeFrame(CompressorInstance* c, HostRef frame, Described* d) {
    d->desc = SourcePictureDesc{};
    HostRef options = host::ZXCompressorSourceFrameGetFrameOptions(frame);
    const uint32_t key = FrameKeyFlag(c, options);
    d->pixelBuffer = host::ZXCompressorSourceFrameGetPixelBuffer(frame);
    int64_t timeStamp = 0, duration = 0;
    int32_t timeScale = 0;
    if (HostStatus s = host::ZXCompressorSourceFrameGetDisplayTimeStampAndDuration(
            frame, &timeStamp, &duration, &timeScale);
        s != host::kNoErr) {
        return s;
    }
    const int32_t width = host::YJPixelBufferGetWidth(d->pixelBuffer);
    const int32_t height = host::YJPixelBufferGetHeight(d->pixelBuffer);
    int32_t right = 0, bottom = 0;
    host::YJPixelBufferGetExtendedPixels(d->pixelBuffer, &right, &bottom);
    // For a 1920x1080 picture the aligned height is 1088, so the buffer must extend at least 8
    // rows below the picture, and its rows must hold 3840 bytes, since '2vuy' takes two bytes per
    // pixel.
    const uint32_t alignedWidth = Align16(static_cast<uint32_t>(width));
    const uint32_t alignedHeight = Align16(static_cast<uint32_t>(height));
    const uint32_t rowBytes = host::YJPixelBufferGetBytesPerRow(d->pixelBuffer);
    // The encoder reads whole macroblocks: the buffer must be '2vuy' and hold them.
    if (host::YJPixelBufferGetPixelFormatType(d->pixelBuffer) != host::kPixelFormat2vuy ||
        width <= 0 || height <= 0 || width > c->width || height > c->height ||
        static_cast<uint32_t>(width + right) < alignedWidth ||
        static_cast<uint32_t>(height + bottom) < alignedHeight || rowBytes < alignedWidth * 2) {
        return host::kParamErr;
    }
    SourcePictureDesc& p = d->desc;
    p.rowBytes = rowBytes;
    p.pixelFormat = kPixelFormat2vuy;
    p.alignedWidth = alignedWidth;
    p.width = static_cast<uint32_t>(width);
    p.alignedHeight = p.alignedHeight2 = alignedHeight;
    p.height = static_cast<uint32_t>(height);
    // Set on the last frame when the total is known: with 300 frames counted, on the 300th.
    // submittedFrames already includes this frame here, because PumpEncoder counts before it
    // describes.
    p.forcedCut = c->frameCount != 0 && c->submittedFrames == c->frameCount ? 1 : 0;
    p.duration = static_cast<int32_t>(static_cast<uint32_t>(duration));
    // Only the low 32 bits of the time stamp reach the encoder and come back with the coded
    // picture; MatchPendingFrame allows for that.
    p.displayTime = static_cast<int32_t>(static_cast<uint32_t>(timeStamp));
    p.timeScale = timeScale;
    // Zero-based, so the first frame gets 0, which FillFrameInfo relies on to recognise it.
    p.frameNumber = c->submittedFrames - 1;

    FillFrameInfo(c, options, key, p.frameNumber, duration, &d->info);
    return 0;
}

}  // namespace

uint32_t FrameKeyFlag(const CompressorInstance* c, HostRef options) {
    // The instance's own setting decides first; the session and the frame options are consulted
    // only if it permits temporal compression.
    if (c->allowTemporal == 0) return 1;
    return !host::ZXCompressionSessionOptionsGetAllowTemporalCompression(c->sessionOptions) ||
                   (options && host::ZXCompressionFrameOptionsGetForceKeyFrame(options))
               ? 1
               : 0;
}

void FillFrameInfo(CompressorInstance* c, HostRef options, uint32_t key, uint32_t frameNumber,
                   int64_t duration, FrameInfo* f) {
    *f = FrameInfo{};
    (void)InitFrameInfo(f);
    // Asked for with each frame, so a rate changed during the session takes effect on the next
    // one. The value is in bytes per second and is kept in bits: 125000 becomes 1000000. If the
    // request fails, the previous rate stays.
    uint32_t aver = 0;
    if (host::ZXCompressionSessionOptionsGetProperty(c->sessionOptions, host::kSessionOptionsClass,
                                                     FourCC("aver"), 4, &aver,
                                                     nullptr) == host::kNoErr) {
        c->averageBitRate = aver * 8;
    }
    f->averageBitRate = c->averageBitRate;
    // A first frame without a duration gives the encoder nothing to derive a rate from, so the
    // configured one is passed, 0x001E0000 as 30.0. In other cases 0 is passed.
    f->frameRate =
        frameNumber == 0 && duration <= 0 ? static_cast<float>(host::HRFix2X(c->frameRate)) : 0.0f;
    f->pictureFlags = key;
    f->encodeFlags = 0;
    // The lists apply to non-key frames of this one usage; otherwise they stay as InitFrameInfo
    // left them.
    if (c->usage == kUsageVelmora && key == 0 && options) {
        ReadFrameOptionList(options, FourCC("fmbs"), &f->fmbsCount, f->fmbsList);
        ReadFrameOptionList(options, FourCC("fmss"), &f->fmssCount, f->fmssList);
        ReadFrameOptionList(options, FourCC("fmds"), &f->fmdsCount, f->fmdsList);
    }
    f->lfsz = c->usage == kUsageVelmora ? 2 : 0;
    uint16_t lfsz = 0;
    uint32_t size = 0;
    // The size is tested as well as the status, because the codec's own getter reports success
    // with 0 bytes when there is no record. The default set above then stands.
    if (options &&
        host::ZXCompressionFrameOptionsGetProperty(options, host::kCodecFrameOptionsClass,
                                                   FourCC("lfsz"), 2, &lfsz,
                                                   &size) == host::kNoErr &&
        size == 2) {
        f->lfsz = lfsz;
    }
}

// A record is a four-byte length in native order followed by the bytes, so 1000 bytes of data are
// stored as 1004. ReadMultiPassData checks that length against the size of the record.
int32_t StoreMultiPassData(HostRef storage, int64_t timeStamp, int32_t index, uint32_t length,
                           const void* bytes) {
    host::WQRef data = host::WQDataCreateMutable(0);
    if (!data) return host::kMemFullErr;
    host::WQDataSetLength(data, 4);
    uint8_t* p = host::WQDataGetMutableBytePtr(data);
    if (!p) {
        host::WQRelease(data);
        return host::kMemFullErr;
    }
    std::memcpy(p, &length, 4);
    // Replacing zero bytes at offset 4 appends the payload. This may move the buffer, so p is not
    // used after it.
    host::WQDataReplaceBytes(data, 4, 0, bytes, length);
    const HostStatus s =
        host::ZXMultiPassStorageSetDataAtTimeStamp(storage, timeStamp, index, data);
    host::WQRelease(data);
    return s;
}

void ReadMultiPassData(HostRef storage, int64_t timeStamp, int32_t index, uint8_t* dst,
                       uint32_t capacity, uint32_t* length) {
    *length = 0;
    if (!dst) return;
    host::WQRef data = nullptr;
    if (host::ZXMultiPassStorageCopyDataAtTimeStamp(storage, timeStamp, index, &data) !=
            host::kNoErr ||
        !data) {
        return;
    }
    const uint8_t* bytes = host::WQDataGetBytePtr(data);
    const uint32_t have = host::WQDataGetLength(data);
    // At least four bytes must be present before 4 is subtracted from the unsigned size, which
    // would otherwise wrap. A record of 1004 bytes may claim 1000 but not 1001.
    uint32_t n = 0;
    if (bytes && have >= 4) std::memcpy(&n, bytes, 4);
    // The stored length must lie within the record and fit the destination.
    if (bytes && have >= 4 && n <= have - 4 && n <= capacity) {
        std::memcpy(dst, bytes + 4, n);
        *length = n;
    }
    host::WQRelease(data);
}

// Gives up the reference PumpEncoder took when it queued the frame and closes the gap, so the list
// stays in order of submission. A frame that is not in the list is ignored.
void RemovePendingSourceFrame(CompressorInstance* c, HostRef frame) {
    for (int32_t i = 0; i < c->pendingCount; ++i) {
        if (c->pendingFrames[i] != frame) continue;
        host::ZXCompressorSourceFrameRelease(frame);
        for (int32_t k = i; k + 1 < c->pendingCount; ++k)
            c->pendingFrames[k] = c->pendingFrames[k + 1];
        c->pendingFrames[--c->pendingCount] = 0;
        return;
    }
}

void ReleasePendingFrames(CompressorInstance* c) {
    for (int32_t i = 0; i < c->pendingCount; ++i) {
        host::ZXCompressorSourceFrameRelease(c->pendingFrames[i]);
        c->pendingFrames[i] = 0;
    }
    c->pendingCount = 0;
}

// A full match of the time stamp wins at once; failing that, the nearest by the low 32 bits is
// taken, the earlier submitted one on a tie. A stamp of 4294967396 is no exact match for display
// time 100, but its low 32 bits are 100, so its distance is 0. The result is -1 when the list is
// empty or no stamp can be read.
int32_t MatchPendingFrame(const CompressorInstance* c, uint32_t displayTime) {
    const int64_t exact = static_cast<int32_t>(displayTime);
    int32_t best = -1;
    int64_t bestDistance = 0;
    for (int32_t i = 0; i < c->pendingCount; ++i) {
        int64_t ts = 0;
        if (host::ZXCompressorSourceFrameGetDisplayTimeStampAndDuration(c->pendingFrames[i], &ts,
                                                                        nullptr, nullptr) != 0)
            continue;
        if (ts == exact) return i;
        const int64_t d = int64_t{static_cast<uint32_t>(ts)} - int64_t{displayTime};
        const int64_t distance = d < 0 ? -d : d;
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// Hands one coded picture to the session as the output of its pending source frame. An empty
// result means there is no picture yet and is a success. If a step fails, the source frame stays
// pending, and JVTCompCompleteFrame can still drop it.
int32_t EmitEncodedFrame(CompressorInstance* c, const uint8_t* frame, uint32_t frameLength,
                         const FrameCodingResult* result, uint32_t resultLength, HostRef* emitted) {
    if (resultLength == 0) return 0;
    if (resultLength != sizeof(FrameCodingResult) || !result) return host::kParamErr;
    const uint32_t idr = ResultField(result, 2), recovery = ResultField(result, 3);
    const uint32_t notReference = ResultField(result, 4), reordered = ResultField(result, 5);
    const uint32_t displayTime = ResultField(result, 7), sliceType = ResultField(result, 15);
    const int32_t index = MatchPendingFrame(c, displayTime);
    if (index < 0) return 0;
    const HostRef source = c->pendingFrames[index];
    int64_t ts = 0, duration = 0;
    if (HostStatus s = host::ZXCompressorSourceFrameGetDisplayTimeStampAndDuration(
            source, &ts, &duration, nullptr);
        s != host::kNoErr) {
        return s;
    }
    // An IDR picture gets 0, a recovery point 0x10001 and other pictures 1. A picture no other
    // refers to adds the droppable bit, which makes an ordinary one 0x8000001.
    uint32_t flags = idr ? 0 : (recovery ? kFlagNotSync | kFlagPartialSync : kFlagNotSync);
    if (notReference) flags |= kFlagDroppable;
    if (reordered) flags |= kFlagReorderedReference;
    uint32_t type = 0;
    // H.264 slice types 5 to 7 mean the same as 0 to 2, with the added promise that the whole
    // picture uses that type. Other types are refused before a host frame exists, so nothing needs
    // releasing.
    switch (sliceType) {
        case 2:
        case 7:
            type = 'I';
            break;
        case 0:
        case 5:
            type = 'P';
            break;
        case 1:
        case 6:
            type = 'B';
            break;
        default:
            return -1;
    }
    // The bytes (a stored length in the output pass) must fit the frame the host makes.
    if (frameLength > c->encodedFrameCapacity || (frameLength && !frame)) return host::kParamErr;
    // The host's frame holds the bytes it carries: a frame of the whole capacity each picture
    // (w x h x 4 bytes) would make the host's heap grow with the stream.
    HostRef encoded = 0;
    if (HostStatus s = host::ZXEncodedFrameCreateMutable(
            c->session, source, frameLength > 0 ? frameLength : 1, &encoded);
        s != host::kNoErr) {
        return s;
    }
    uint8_t* data = host::ZXEncodedFrameGetDataPtr(encoded);
    if (frameLength) std::memcpy(data, frame, frameLength);
    // The frame was made with room for at least one byte, so the true length, which may be 0, is
    // set separately.
    HostStatus s = host::ZXEncodedFrameSetDataSize(encoded, frameLength);
    if (s == host::kNoErr) s = host::ZXEncodedFrameSetMediaSampleFlags(encoded, flags);
    if (s == host::kNoErr) s = host::ZXEncodedFrameSetFrameType(encoded, type);
    if (s == host::kNoErr)
        s = host::ZXCompressorSessionEmitEncodedFrame(c->session, encoded, 1, source);
    // Released on success and failure alike, before the status is examined.
    host::ZXEncodedFrameRelease(encoded);
    if (s != host::kNoErr) return s;
    // Noted before the removal below gives up the pump's reference; JVTCompCompleteFrame only
    // compares this value with its own frame.
    if (emitted) *emitted = source;
    RemovePendingSourceFrame(c, source);
    return 0;
}

// Makes one step: queues the source frame if there is one, then replays a stored picture or runs
// the encoder once, whose picture is emitted in pass 0 and stored in other passes. A null
// sourceFrame drains what is still held. *more tells the caller that another draining call is
// worthwhile.
int32_t PumpEncoder(CompressorInstance* c, HostRef sourceFrame, HostRef* emitted, uint8_t* more) {
    if (emitted) *emitted = 0;
    if (more) *more = 0;
    if (!c->encoder) return host::kParamErr;
    uint32_t pass = 0;
    if (Status s = JVTLibEncoGetPassByte(c->encoder, &pass); s != Status::kOk) return ToInt(s);
    if (sourceFrame) {
        // A frame refused here is not counted.
        if (c->pendingCount >= kMaxPendingFrames) return host::kParamErr;
        ++c->submittedFrames;
        c->pendingFrames[c->pendingCount++] = host::ZXCompressorSourceFrameRetain(sourceFrame);
        // Output starts once nonReferenceRun + 1 frames are queued: with a run of 2, the first two
        // calls return here. Stored pictures can be reordered, and the first may belong to a later
        // source frame, which has to be pending to be matched.
        if (pass == kPassOutput && c->submittedFrames < c->nonReferenceRun + 1) return 0;
    }
    uint8_t* frameBuffer = JVTLibEncoGetFrameBuffer(c->encoder);
    FrameCodingResult* result = JVTLibEncoGetResultRecord(c->encoder);
    const uint32_t frameCapacity = c->encoder->frameBufferCapacity;
    if (pass == kPassOutput) {
        // Each frame submitted in this pass has its coded frame in the store, handed out in
        // order; a call without a frame drains those still held, and says when more are left.
        const auto left = [&] {
            return c->storageIndex < static_cast<int64_t>(c->submittedFrames);
        };
        if (!left()) return 0;
        uint32_t frameLength = 0, resultLength = 0;
        // Index 0 holds the coded bytes and index 1 the result record; storageIndex takes the
        // place of a time stamp as the key.
        ReadMultiPassData(c->multipassStorage, c->storageIndex, 0, frameBuffer, frameCapacity,
                          &frameLength);
        ReadMultiPassData(c->multipassStorage, c->storageIndex, 1,
                          reinterpret_cast<uint8_t*>(result), sizeof(FrameCodingResult),
                          &resultLength);
        // Moves on before the picture is emitted, so a picture that fails is not tried again.
        ++c->storageIndex;
        const int32_t s =
            EmitEncodedFrame(c, frameBuffer, frameLength, result, resultLength, emitted);
        if (more) *more = left() ? 1 : 0;
        return s;
    }

    Described d{};
    const bool haveFrame = sourceFrame != 0;
    if (haveFrame) {
        if (int32_t s = DescribeFrame(c, sourceFrame, &d); s != 0) return s;
    }
    uint8_t passFlag = 0;
    (void)JVTLibEncoGetPassFlag(c->encoder, &passFlag);
    // While the flag is set the library dictates the position in the store; otherwise the position
    // advances by one after each stored picture, as done further below.
    if (passFlag) c->storageIndex = static_cast<int32_t>(JVTLibEncoNextFrameIndex(c->encoder));
    uint32_t frameLength = 0, resultLength = 0;
    // These passes work from an earlier pass's data, so the stored picture and its result are
    // loaded into the same buffers the encoder then writes to. In other passes both lengths go in
    // as 0.
    if (pass == 2 || pass == 10 || pass == 11 || pass == 20) {
        ReadMultiPassData(c->multipassStorage, c->storageIndex, 0, frameBuffer, frameCapacity,
                          &frameLength);
        ReadMultiPassData(c->multipassStorage, c->storageIndex, 1,
                          reinterpret_cast<uint8_t*>(result), sizeof(FrameCodingResult),
                          &resultLength);
    }
    uint8_t fromStore = 0, pending = 0, cut = 0;
    // The pixels are read while the picture is imported, inside this call: the buffer is
    // locked for it alone.
    if (haveFrame) {
        if (HostStatus s = host::YJPixelBufferLockBaseAddress(d.pixelBuffer); s != host::kNoErr)
            return s;
        // The address is valid only while the buffer is locked, so it cannot be filled in by
        // DescribeFrame.
        d.desc.base = host::YJPixelBufferGetBaseAddress(d.pixelBuffer);
    }
    // Null information and description ask the encoder for pictures it still holds.
    const Status encoded = JVTLibEncoEncodePicture(
        c->encoder, haveFrame ? &d.info : nullptr, haveFrame ? &d.desc : nullptr, c->outputFraming,
        &frameLength, frameBuffer, &resultLength, result, &fromStore, &pending, &cut, 0);
    // Unlocked before the status is examined, so the returns below need no unlocking of their own.
    if (haveFrame) (void)host::YJPixelBufferUnlockBaseAddress(d.pixelBuffer);
    if (more) *more = pending;
    if (encoded != Status::kOk) return ToInt(encoded);
    // No picture came out, which is normal while the encoder holds frames back for reordering. The
    // source frame stays pending until a later call delivers its picture.
    if (resultLength == 0) {
        if (!fromStore) return 0;
        ++c->storageIndex;
        return host::kParamErr;
    }
    if (pass == 0)
        return EmitEncodedFrame(c, frameBuffer, frameLength, result, resultLength, emitted);
    // The result follows only if the coded bytes were stored, so a result record is not written
    // without its picture.
    if (StoreMultiPassData(c->multipassStorage, c->storageIndex, 0, frameLength, frameBuffer) == 0)
        (void)StoreMultiPassData(c->multipassStorage, c->storageIndex, 1, resultLength, result);
    passFlag = 0;
    (void)JVTLibEncoGetPassFlag(c->encoder, &passFlag);
    if (!passFlag) ++c->storageIndex;
    // Nothing goes to the session in these passes, but the source frame is finished with. It is
    // reported through emitted and released, which lets a waiting JVTCompCompleteFrame stop.
    const int32_t index = MatchPendingFrame(c, ResultField(result, 7));
    if (index >= 0) {
        const HostRef consumed = c->pendingFrames[index];
        if (emitted) *emitted = consumed;
        RemovePendingSourceFrame(c, consumed);
    }
    return 0;
}

HostStatus JVTCompEncodeFrame(CompressorInstance* c, HostRef sourceFrame) {
    if (!c) return host::kParamErr;
    // The counting pass needs no encoder. Its total lets DescribeFrame recognise the last frame in
    // later passes.
    if (c->countingPass) {
        ++c->frameCount;
        return host::kNoErr;
    }
    if (!c->encoder) {
        // The encoder is made when the first real frame arrives. After a failure c->encoder is
        // still null, so the next frame tries again.
        if (int32_t s = CreateEncoderSession(c); s != 0) return static_cast<HostStatus>(s);
        if (c->multiPass == 0) MaybeWriteCompatibilityUuid(c);
    }
    return static_cast<HostStatus>(PumpEncoder(c, sourceFrame, nullptr, nullptr));
}

// Returns once the host's frame is no longer pending, whether its picture was delivered or it had
// to be dropped. A null frame, or one already finished, succeeds at once.
HostStatus JVTCompCompleteFrame(CompressorInstance* c, HostRef sourceFrame) {
    if (!c) return host::kParamErr;
    if (c->countingPass) return host::kNoErr;
    // Evaluated again after the loop, since the pump removes frames from the list as it goes.
    const auto isPending = [&] {
        for (int32_t i = 0; i < c->pendingCount; ++i)
            if (c->pendingFrames[i] == sourceFrame) return true;
        return false;
    };
    if (!sourceFrame || !isPending()) return host::kNoErr;
    int32_t status = 0;
    if (c->encoder) {
        for (uint32_t calls = 0; calls < kPumpCallLimit; ++calls) {
            HostRef emitted = 0;
            uint8_t more = 0;
            status = PumpEncoder(c, 0, &emitted, &more);
            // Other frames may come out before the wanted one, so the loop goes on until that one
            // appears, an error occurs or nothing more is held.
            if (status != 0 || emitted == sourceFrame || more == 0) break;
        }
    }
    // The frame got no output, so the host is told to drop it before the pump's reference is given
    // up. An error from the loop is still returned.
    if (isPending()) {
        (void)host::ZXCompressorSessionDropFrame(c->session, sourceFrame);
        RemovePendingSourceFrame(c, sourceFrame);
    }
    return static_cast<HostStatus>(status);
}

}  // namespace zx
