#include "host/compression.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "host/object_table.h"

namespace zx::host {
namespace {

struct Counted {
    std::atomic<int32_t> refs{1};
};

template <typename T>
T* Of(HostRef ref, ObjectKind kind) {
    return static_cast<T*>(ResolveObject(ref, kind));
}

template <typename T>
HostStatus Register(T* obj, ObjectKind kind, HostRef* out) {
    *out = RegisterObject(kind, obj);
    if (*out == 0) {
        delete obj;
        return kMemFullErr;
    }
    return kNoErr;
}

template <typename T>
HostRef Retain(HostRef ref, ObjectKind kind) {
    if (T* o = Of<T>(ref, kind)) ++o->refs;
    return ref;
}

// Drops one reference; the last one forgets the reference and returns the object to free.
template <typename T>
T* Drop(HostRef ref, ObjectKind kind) {
    T* o = Of<T>(ref, kind);
    if (!o || --o->refs != 0) return nullptr;
    return static_cast<T*>(UnregisterObject(ref, kind));
}

struct SessionOptions : Counted {
    std::mutex lock;
    std::map<uint32_t, std::vector<uint8_t>> values;
    bool allowTemporal = true;
};

struct CompressionFrameOptions : Counted {
    ZXFrameOptionsProcs procs;
    void* record = nullptr;
    bool forceKey = false;
};

struct SourceFrame : Counted {
    HostRef pixelBuffer = 0;
    int64_t timeStamp = 0;
    int64_t duration = 0;
    int32_t timeScale = 0;
    HostRef frameOptions = 0;
};

struct EncodedFrame : Counted {
    HostRef session = 0;
    HostRef sourceFrame = 0;
    std::vector<uint8_t> data;
    uint32_t size = 0;
    uint32_t flags = 0;
    uint32_t type = 0;
};

struct Session : Counted {
    ZXCompressionSessionCallbacks callbacks;
};

struct MultiPassStorage : Counted {
    std::mutex lock;
    std::map<std::pair<int64_t, int32_t>, std::vector<uint8_t>> records;
};

constexpr uint32_t kMaxEncodedFrameBytes = 1u << 30;

}  // namespace

// ---- Session options -------------------------------------------------------------------

HostStatus ZXCompressionSessionOptionsCreate(HostRef* out) {
    if (!out) return kParamErr;
    *out = 0;
    auto* o = new (std::nothrow) SessionOptions;
    if (!o) return kMemFullErr;
    return Register(o, ObjectKind::kSessionOptions, out);
}

HostRef ZXCompressionSessionOptionsRetain(HostRef options) {
    return Retain<SessionOptions>(options, ObjectKind::kSessionOptions);
}

void ZXCompressionSessionOptionsRelease(HostRef options) {
    delete Drop<SessionOptions>(options, ObjectKind::kSessionOptions);
}

HostStatus ZXCompressionSessionOptionsSetProperty(HostRef options, uint32_t propClass, uint32_t id,
                                                  uint32_t size, const void* value) {
    auto* o = Of<SessionOptions>(options, ObjectKind::kSessionOptions);
    if (!o || (size && !value) || size > 64) return kParamErr;
    if (propClass != kSessionOptionsClass) return kUnknownPropertyErr;
    std::lock_guard<std::mutex> guard(o->lock);
    const auto* b = static_cast<const uint8_t*>(value);
    o->values[id].assign(b, b + size);
    return kNoErr;
}

HostStatus ZXCompressionSessionOptionsGetProperty(HostRef options, uint32_t propClass, uint32_t id,
                                                  uint32_t bufferSize, void* value,
                                                  uint32_t* sizeUsed) {
    auto* o = Of<SessionOptions>(options, ObjectKind::kSessionOptions);
    if (!o || !value) return kParamErr;
    if (propClass != kSessionOptionsClass) return kUnknownPropertyErr;
    std::lock_guard<std::mutex> guard(o->lock);
    auto it = o->values.find(id);
    if (it == o->values.end()) return kUnknownPropertyErr;
    const uint32_t n = static_cast<uint32_t>(it->second.size()) < bufferSize
                           ? static_cast<uint32_t>(it->second.size())
                           : bufferSize;
    if (n) std::memcpy(value, it->second.data(), n);
    if (sizeUsed) *sizeUsed = n;
    return kNoErr;
}

void ZXCompressionSessionOptionsSetAllowTemporalCompression(HostRef options, bool allow) {
    if (auto* o = Of<SessionOptions>(options, ObjectKind::kSessionOptions))
        o->allowTemporal = allow;
}

bool ZXCompressionSessionOptionsGetAllowTemporalCompression(HostRef options) {
    auto* o = Of<SessionOptions>(options, ObjectKind::kSessionOptions);
    return !o || o->allowTemporal;
}

// ---- Compression frame options ---------------------------------------------------------

HostStatus ZXCompressionFrameOptionsCreate(const ZXFrameOptionsProcs* procs, HostRef* out) {
    if (!procs || !out || !procs->newOptions || !procs->disposeOptions || !procs->getProperty ||
        !procs->setProperty) {
        return kParamErr;
    }
    *out = 0;
    auto* o = new (std::nothrow) CompressionFrameOptions;
    if (!o) return kMemFullErr;
    o->procs = *procs;
    if (HostStatus s = procs->newOptions(procs->instance, &o->record); s != kNoErr) {
        delete o;
        return s;
    }
    *out = RegisterObject(ObjectKind::kCompressionFrameOptions, o);
    if (*out == 0) {
        (void)procs->disposeOptions(procs->instance, o->record);
        delete o;
        return kMemFullErr;
    }
    return kNoErr;
}

void ZXCompressionFrameOptionsRelease(HostRef options) {
    auto* o = Drop<CompressionFrameOptions>(options, ObjectKind::kCompressionFrameOptions);
    if (!o) return;
    (void)o->procs.disposeOptions(o->procs.instance, o->record);
    delete o;
}

void ZXCompressionFrameOptionsSetForceKeyFrame(HostRef options, bool force) {
    if (auto* o = Of<CompressionFrameOptions>(options, ObjectKind::kCompressionFrameOptions))
        o->forceKey = force;
}

bool ZXCompressionFrameOptionsGetForceKeyFrame(HostRef options) {
    auto* o = Of<CompressionFrameOptions>(options, ObjectKind::kCompressionFrameOptions);
    return o && o->forceKey;
}

HostStatus ZXCompressionFrameOptionsGetProperty(HostRef options, uint32_t propClass, uint32_t id,
                                                uint32_t bufferSize, void* value,
                                                uint32_t* sizeUsed) {
    auto* o = Of<CompressionFrameOptions>(options, ObjectKind::kCompressionFrameOptions);
    if (!o) return kParamErr;
    if (propClass != kCodecFrameOptionsClass) return kUnknownPropertyErr;
    return o->procs.getProperty(o->procs.instance, o->record, propClass, id, bufferSize, value,
                                sizeUsed);
}

HostStatus ZXCompressionFrameOptionsSetProperty(HostRef options, uint32_t propClass, uint32_t id,
                                                uint32_t size, const void* value) {
    auto* o = Of<CompressionFrameOptions>(options, ObjectKind::kCompressionFrameOptions);
    if (!o) return kParamErr;
    if (propClass != kCodecFrameOptionsClass) return kUnknownPropertyErr;
    return o->procs.setProperty(o->procs.instance, o->record, propClass, id, size, value);
}

// ---- Source frames ---------------------------------------------------------------------

HostStatus ZXCompressorSourceFrameCreate(HostRef pixelBuffer, int64_t displayTimeStamp,
                                         int64_t displayDuration, int32_t timeScale,
                                         HostRef frameOptions, HostRef* out) {
    if (!out) return kParamErr;
    *out = 0;
    auto* f = new (std::nothrow) SourceFrame;
    if (!f) return kMemFullErr;
    f->pixelBuffer = pixelBuffer;
    f->timeStamp = displayTimeStamp;
    f->duration = displayDuration;
    f->timeScale = timeScale;
    f->frameOptions = frameOptions;
    return Register(f, ObjectKind::kSourceFrame, out);
}

HostRef ZXCompressorSourceFrameRetain(HostRef frame) {
    return Retain<SourceFrame>(frame, ObjectKind::kSourceFrame);
}

void ZXCompressorSourceFrameRelease(HostRef frame) {
    delete Drop<SourceFrame>(frame, ObjectKind::kSourceFrame);
}

HostRef ZXCompressorSourceFrameGetPixelBuffer(HostRef frame) {
    auto* f = Of<SourceFrame>(frame, ObjectKind::kSourceFrame);
    return f ? f->pixelBuffer : 0;
}

HostRef ZXCompressorSourceFrameGetFrameOptions(HostRef frame) {
    auto* f = Of<SourceFrame>(frame, ObjectKind::kSourceFrame);
    return f ? f->frameOptions : 0;
}

HostStatus ZXCompressorSourceFrameGetDisplayTimeStampAndDuration(HostRef frame, int64_t* timeStamp,
                                                                 int64_t* duration,
                                                                 int32_t* timeScale) {
    auto* f = Of<SourceFrame>(frame, ObjectKind::kSourceFrame);
    if (!f) return kParamErr;
    if (timeStamp) *timeStamp = f->timeStamp;
    if (duration) *duration = f->duration;
    if (timeScale) *timeScale = f->timeScale;
    return kNoErr;
}

int32_t ZXCompressorSourceFrameGetRetainCountForTest(HostRef frame) {
    auto* f = Of<SourceFrame>(frame, ObjectKind::kSourceFrame);
    return f ? f->refs.load() : 0;
}

// ---- Encoded frames and the session ----------------------------------------------------

HostStatus ZXCompressionSessionCreate(const ZXCompressionSessionCallbacks* callbacks,
                                      HostRef* out) {
    if (!callbacks || !out || !callbacks->emit) return kParamErr;
    *out = 0;
    auto* s = new (std::nothrow) Session;
    if (!s) return kMemFullErr;
    s->callbacks = *callbacks;
    return Register(s, ObjectKind::kCompressionSession, out);
}

void ZXCompressionSessionRelease(HostRef session) {
    delete Drop<Session>(session, ObjectKind::kCompressionSession);
}

HostStatus ZXEncodedFrameCreateMutable(HostRef session, HostRef sourceFrame, uint32_t capacity,
                                       HostRef* out) {
    if (!out) return kParamErr;
    *out = 0;
    if (!Of<Session>(session, ObjectKind::kCompressionSession) || capacity == 0 ||
        capacity > kMaxEncodedFrameBytes) {
        return kParamErr;
    }
    auto* f = new (std::nothrow) EncodedFrame;
    if (!f) return kMemFullErr;
    try {
        f->data.resize(capacity);
    } catch (const std::bad_alloc&) {
        delete f;
        return kMemFullErr;
    }
    f->session = session;
    f->sourceFrame = sourceFrame;
    return Register(f, ObjectKind::kEncodedFrame, out);
}

void ZXEncodedFrameRelease(HostRef frame) {
    delete Drop<EncodedFrame>(frame, ObjectKind::kEncodedFrame);
}

uint8_t* ZXEncodedFrameGetDataPtr(HostRef frame) {
    auto* f = Of<EncodedFrame>(frame, ObjectKind::kEncodedFrame);
    return f ? f->data.data() : nullptr;
}

uint32_t ZXEncodedFrameGetCapacity(HostRef frame) {
    auto* f = Of<EncodedFrame>(frame, ObjectKind::kEncodedFrame);
    return f ? static_cast<uint32_t>(f->data.size()) : 0;
}

HostStatus ZXEncodedFrameSetDataSize(HostRef frame, uint32_t size) {
    auto* f = Of<EncodedFrame>(frame, ObjectKind::kEncodedFrame);
    if (!f || size > f->data.size()) return kParamErr;
    f->size = size;
    return kNoErr;
}

uint32_t ZXEncodedFrameGetDataSize(HostRef frame) {
    auto* f = Of<EncodedFrame>(frame, ObjectKind::kEncodedFrame);
    return f ? f->size : 0;
}

HostStatus ZXEncodedFrameSetMediaSampleFlags(HostRef frame, uint32_t flags) {
    auto* f = Of<EncodedFrame>(frame, ObjectKind::kEncodedFrame);
    if (!f) return kParamErr;
    f->flags = flags;
    return kNoErr;
}

uint32_t ZXEncodedFrameGetMediaSampleFlags(HostRef frame) {
    auto* f = Of<EncodedFrame>(frame, ObjectKind::kEncodedFrame);
    return f ? f->flags : 0;
}

HostStatus ZXEncodedFrameSetFrameType(HostRef frame, uint32_t type) {
    auto* f = Of<EncodedFrame>(frame, ObjectKind::kEncodedFrame);
    if (!f) return kParamErr;
    f->type = type;
    return kNoErr;
}

uint32_t ZXEncodedFrameGetFrameType(HostRef frame) {
    auto* f = Of<EncodedFrame>(frame, ObjectKind::kEncodedFrame);
    return f ? f->type : 0;
}

HostStatus ZXCompressorSessionEmitEncodedFrame(HostRef session, HostRef encodedFrame, int32_t count,
                                               HostRef sourceFrame) {
    auto* s = Of<Session>(session, ObjectKind::kCompressionSession);
    if (!s || count != 1 || !Of<EncodedFrame>(encodedFrame, ObjectKind::kEncodedFrame))
        return kParamErr;
    return s->callbacks.emit(s->callbacks.user, encodedFrame, sourceFrame);
}

HostStatus ZXCompressorSessionDropFrame(HostRef session, HostRef sourceFrame) {
    auto* s = Of<Session>(session, ObjectKind::kCompressionSession);
    if (!s) return kParamErr;
    if (s->callbacks.drop) s->callbacks.drop(s->callbacks.user, sourceFrame);
    return kNoErr;
}

// ---- Multipass storage -----------------------------------------------------------------

HostStatus ZXMultiPassStorageCreate(HostRef* out) {
    if (!out) return kParamErr;
    *out = 0;
    auto* m = new (std::nothrow) MultiPassStorage;
    if (!m) return kMemFullErr;
    return Register(m, ObjectKind::kMultiPassStorage, out);
}

void ZXMultiPassStorageRelease(HostRef storage) {
    delete Drop<MultiPassStorage>(storage, ObjectKind::kMultiPassStorage);
}

HostStatus ZXMultiPassStorageSetDataAtTimeStamp(HostRef storage, int64_t timeStamp, int32_t index,
                                                WQRef data) {
    auto* m = Of<MultiPassStorage>(storage, ObjectKind::kMultiPassStorage);
    if (!m || !data) return kParamErr;
    const uint8_t* b = WQDataGetBytePtr(data);
    const uint32_t n = WQDataGetLength(data);
    if (n && !b) return kParamErr;
    std::lock_guard<std::mutex> guard(m->lock);
    m->records[{timeStamp, index}].assign(b, b + n);
    return kNoErr;
}

HostStatus ZXMultiPassStorageCopyDataAtTimeStamp(HostRef storage, int64_t timeStamp, int32_t index,
                                                 WQRef* out) {
    if (!out) return kParamErr;
    *out = nullptr;
    auto* m = Of<MultiPassStorage>(storage, ObjectKind::kMultiPassStorage);
    if (!m) return kParamErr;
    std::lock_guard<std::mutex> guard(m->lock);
    auto it = m->records.find({timeStamp, index});
    if (it == m->records.end()) return kNotFoundErr;
    WQRef d = WQDataCreateMutable(0);
    if (!d) return kMemFullErr;
    WQDataReplaceBytes(d, 0, 0, it->second.data(), static_cast<uint32_t>(it->second.size()));
    *out = d;
    return kNoErr;
}

uint32_t ZXMultiPassStorageGetRecordCount(HostRef storage) {
    auto* m = Of<MultiPassStorage>(storage, ObjectKind::kMultiPassStorage);
    if (!m) return 0;
    std::lock_guard<std::mutex> guard(m->lock);
    return static_cast<uint32_t>(m->records.size());
}

}  // namespace zx::host
