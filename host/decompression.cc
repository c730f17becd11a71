/*
 * Feeds an in-memory sample to a decompressor through a sliding window, and holds the
 * decompressor's frame option record behind a host reference. The streamer's callback turns the
 * caller's pointer into a sample position, refills the window from there when needed and moves the
 * pointer into the new contents. Frame options keep a copy of the codec's entry points beside the
 * record that newOptions made; property calls resolve the reference and forward to them, and
 * release gives the record back through disposeOptions.
 */
#include "host/decompression.h"

#include <algorithm>
#include <new>

#include "host/object_table.h"

namespace zx::host {
namespace {

constexpr uint32_t kFirstWindow = 32768;

struct FrameOptionsObject {
    ZXFrameOptionsProcs procs;
    void* record;
};

FrameOptionsObject* OptionsOf(HostRef ref) {
    return static_cast<FrameOptionsObject*>(ResolveObject(ref, ObjectKind::kFrameOptions));
}

}  // namespace

SampleStreamer::SampleStreamer(const uint8_t* s, uint32_t size)
    : sample(s), sampleSize(size), windowStart(0) {
    Refill(0, kFirstWindow);
}

void SampleStreamer::Refill(uint32_t from, uint32_t bytes) {
    // from must not exceed sampleSize, or the subtraction wraps; Proc checks its positions for
    // this.
    const uint32_t n = std::min(bytes, sampleSize - from);
    windowStart = from;
    window.assign(sample + from, sample + from + n);
    window.reserve(1);  // data() stays a real address even when nothing is readable
}

HostStatus SampleStreamer::Proc(uint8_t** dataPtr, int32_t bytes, void* refcon) {
    auto* s = static_cast<SampleStreamer*>(refcon);
    if (!s || !dataPtr || !*dataPtr) return kParamErr;
    s->calls.push_back(bytes);
    const uint8_t* base = s->window.data();
    // One past the end is accepted, since a reader that used up the window asks for more from
    // there.
    if (*dataPtr < base || *dataPtr > base + s->window.size()) return kParamErr;
    const uint32_t pos = s->windowStart + static_cast<uint32_t>(*dataPtr - base);
    if (bytes == 0) return kNoErr;
    if (bytes < 0) {
        // Unsigned negation gives the right distance even for INT32_MIN, which has no positive
        // int32_t.
        const uint32_t back = 0u - static_cast<uint32_t>(bytes);
        if (back > pos) return kParamErr;
        s->Refill(pos - back, kFirstWindow);
        *dataPtr = s->window.data();
        return kNoErr;
    }
    const uint32_t want = static_cast<uint32_t>(bytes);
    if (pos + static_cast<uint64_t>(want) > s->windowStart + s->window.size()) {
        // At position 32000 of a 100000-byte sample, asking for 1000 bytes passes the first
        // window's end at 32768, so the window restarts at 32000 with 32768 bytes.
        s->Refill(pos, std::max(want, kFirstWindow));
        *dataPtr = s->window.data();
    }
    // The end is reported after the refill, so the bytes that remain are still readable at
    // *dataPtr.
    return pos + static_cast<uint64_t>(want) > s->sampleSize ? kEndOfDataErr : kNoErr;
}

HostStatus ZXDecompressionFrameOptionsCreate(const ZXFrameOptionsProcs* procs, HostRef* out) {
    if (!procs || !out || !procs->newOptions || !procs->disposeOptions || !procs->getProperty ||
        !procs->setProperty) {
        return kParamErr;
    }
    *out = 0;
    // The entry points are copied, so the caller's table may go away; what instance points to must
    // outlive the options.
    auto* obj = new (std::nothrow) FrameOptionsObject{*procs, nullptr};
    if (!obj) return kMemFullErr;
    if (HostStatus s = procs->newOptions(procs->instance, &obj->record); s != kNoErr) {
        delete obj;
        return s;
    }
    *out = RegisterObject(ObjectKind::kFrameOptions, obj);
    // Without a reference nobody could release the record, so it goes back to the codec before the
    // object that holds it is deleted.
    if (*out == 0) {
        (void)procs->disposeOptions(procs->instance, obj->record);
        delete obj;
        return kMemFullErr;
    }
    return kNoErr;
}

void ZXDecompressionFrameOptionsRelease(HostRef options) {
    auto* obj =
        static_cast<FrameOptionsObject*>(UnregisterObject(options, ObjectKind::kFrameOptions));
    if (!obj) return;
    (void)obj->procs.disposeOptions(obj->procs.instance, obj->record);
    delete obj;
}

HostStatus ZXDecompressionFrameOptionsGetProperty(HostRef options, uint32_t propClass, uint32_t id,
                                                  uint32_t bufferSize, void* value,
                                                  uint32_t* sizeUsed) {
    FrameOptionsObject* obj = OptionsOf(options);
    if (!obj) return kParamErr;
    if (propClass != kCodecFrameOptionsClass) return kUnknownPropertyErr;
    return obj->procs.getProperty(obj->procs.instance, obj->record, propClass, id, bufferSize,
                                  value, sizeUsed);
}

HostStatus ZXDecompressionFrameOptionsSetProperty(HostRef options, uint32_t propClass, uint32_t id,
                                                  uint32_t size, const void* value) {
    FrameOptionsObject* obj = OptionsOf(options);
    if (!obj) return kParamErr;
    if (propClass != kCodecFrameOptionsClass) return kUnknownPropertyErr;
    return obj->procs.setProperty(obj->procs.instance, obj->record, propClass, id, size, value);
}

}  // namespace zx::host
