// Opening and closing the compressor instance and its informational entry points.
#include "encoder/component/compressor.h"

#include <cstdlib>
#include <cstring>

#include "encoder/component/compressor_internal.h"
#include "host/compression.h"
#include "host/core.h"

namespace zx {

namespace {

// Sets only the fields whose starting value is not zero; the rest rely on the record having been
// zeroed by calloc, so a new field with another default belongs here.
void SetOpenDefaults(CompressorInstance* c) {
    c->outputFraming = 5;
    c->profile = 2;
    c->allowTemporal = 1;
    c->allowReordering = 1;
    c->quality = 768;
    c->colourPrimaries = 2;
    c->transferCharacteristics = 2;
    c->matrixCoefficients = 2;
    c->videoFormat = 5;
    c->rpct = 0.1f;
}

}  // namespace

HostStatus JVTCompOpen(void* /*storage*/, HostRef self) {
    // Zeroed memory makes the handles null and the pending count 0, which is what lets
    // JVTCompClose tell the members that were never set.
    auto* c = static_cast<CompressorInstance*>(std::calloc(1, sizeof(CompressorInstance)));
    if (!c) return host::kMemFullErr;
    (void)host::ZXSetComponentInstanceStorage(self, c);
    (void)host::ZXGetComponentInfo(self, &c->componentDescription);
    c->self = self;
    // The instance is its own target until JVTCompTarget names another.
    c->target = self;
    SetOpenDefaults(c);
    // The delegate is opened after the record is registered and filled. A failure here is returned
    // to the host, while the results of the storage, info and target calls are dropped.
    if (HostStatus s = host::ZXOpenADefaultComponent(host::kImageDecompressorType,
                                                     host::kBaseCodecSubType, &c->delegate);
        s != host::kNoErr) {
        return s;
    }
    (void)host::ZXComponentSetTarget(c->delegate, self);
    return host::kNoErr;
}

HostStatus JVTCompClose(CompressorInstance* c) {
    if (!c) return host::kNoErr;
    if (c->delegate) (void)host::ZXCloseComponent(c->delegate);
    if (c->encoder) JVTLibEncoDispose(c->encoder);
    // Pending frames hold a reference each: give them back with the instance.
    ReleasePendingFrames(c);
    if (c->sessionOptions) host::ZXCompressionSessionOptionsRelease(c->sessionOptions);
    // The storage is cleared only while it still points at this record, so a different record
    // registered since then stays in place. This has to precede the free, as it reads the record.
    if (c->self && host::ZXGetComponentInstanceStorage(c->self) == c)
        (void)host::ZXSetComponentInstanceStorage(c->self, nullptr);
    std::free(c);
    return host::kNoErr;
}

uint32_t JVTCompVersion() { return kCompressorVersion; }

// Only records the target in the instance; nothing is forwarded to the delegate here.
HostStatus JVTCompTarget(CompressorInstance* c, HostRef target) {
    if (!c) return host::kParamErr;
    c->target = target;
    return host::kNoErr;
}

// Loads the codec information resource, copies its fixed-size head into info and disposes of the
// handle on both paths after the load. The caller's buffer must hold kCodecInfoSize bytes.
HostStatus JVTCompGetCodecInfo(CompressorInstance* c, void* info) {
    if (!c || !info) return host::kParamErr;
    Handle resource = nullptr;
    if (HostStatus s = host::ZXGetComponentResource(c->self, host::kCodecInfoResource,
                                                    host::kCompressorInfoId, &resource);
        s != host::kNoErr) {
        return s;
    }
    // A shorter resource is refused, because the copy below would read past its end; a longer one
    // is accepted and its tail ignored.
    if (host::XDMemGetHandleSize(resource) < host::kCodecInfoSize) {
        host::XDMemDisposeHandle(resource);
        return host::kParamErr;
    }
    std::memcpy(info, *resource, host::kCodecInfoSize);
    host::XDMemDisposeHandle(resource);
    return host::kNoErr;
}

HostStatus JVTCompGetMaxCompressionSize(CompressorInstance* /*c*/, HostRef /*source*/,
                                        const host::ZXRect* rect, int16_t depth,
                                        uint32_t /*quality*/, int32_t* size) {
    if (!rect || !size) return host::kParamErr;
    // Widening before the subtraction keeps the difference of two far-apart edges from
    // overflowing.
    const int64_t w = int64_t{rect->right} - rect->left;
    const int64_t h = int64_t{rect->bottom} - rect->top;
    // An empty or inverted rectangle has no size; the product is formed in 64 bits and the
    // answer saturates at the largest 32-bit size.
    if (w <= 0 || h <= 0) return host::kParamErr;
    // Allows 16 bytes a pixel up to depth 32 and 4 above it. At depth 24, 1920 by 1080 gives
    // 33,177,600, while 16384 by 8192 gives 2,147,483,648, one over the limit, and is answered as
    // 2,147,483,647.
    const int64_t bytes = w * h * (depth <= 32 ? 16 : 4);
    *size = bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
    return host::kNoErr;
}

HostStatus JVTCompGetCompressionTime(CompressorInstance* /*c*/, HostRef /*source*/,
                                     const host::ZXRect* /*rect*/, int16_t /*depth*/,
                                     uint32_t* /*spatialQuality*/, uint32_t* temporalQuality,
                                     uint32_t* time) {
    // The answers are constants, whatever the input: time 0 and temporal quality 512. Null outputs
    // are skipped, and the spatial quality is left as the caller had it.
    if (time) *time = 0;
    if (temporalQuality) *temporalQuality = 512;
    return host::kNoErr;
}

HostStatus JVTCompGetInterestingTime(CompressorInstance* c, const int64_t* time, uint32_t /*flags*/,
                                     int64_t* next) {
    // A null instance counts as success and leaves next unwritten, whereas an instance without an
    // encoder gives -1; only with an encoder is the question passed on.
    if (!c) return host::kNoErr;
    if (!c->encoder) return -1;
    return static_cast<HostStatus>(ToInt(JVTLibEncoNextInterestingTime(c->encoder, time, next)));
}

EncoderHandle* CompressorEncoderHandle(CompressorInstance* c) { return c ? c->encoder : nullptr; }

void CompressorSetReconSink(CompressorInstance* c, ReconSinkFn sink, void* user) {
    if (!c) return;
    // The sink is kept in the record even when an encoder exists, so that one made later can be
    // given it; an existing encoder gets it at once. A null instance is ignored.
    c->reconSink = sink;
    c->reconUser = user;
    if (c->encoder) JVTLibEncoSetReconSink(c->encoder, sink, user);
}

}  // namespace zx
