/*
 * Serves a fixed codec information record and manages component instances that callers know only
 * by reference. Creating an instance registers a heap object in the object table; the accessors
 * resolve the reference back to it with a kind check, and closing unregisters and deletes it. Two
 * atomic counters stand beside the table, one for live instances and one for default opens that
 * are to fail on request.
 */
#include "host/component.h"

#include <atomic>
#include <cstring>
#include <new>

#include "host/core.h"
#include "host/object_table.h"

namespace zx::host {
namespace {

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The stand-in's codec information: a length-prefixed name in 32 bytes, then big-endian
// words: version, vendor, decompress flags, compress flags, format flags; the rest zero.
void FillCodecInfo(uint8_t* rec, bool compressor) {
    // Clearing first supplies the padding after the name and every byte that is not written below.
    std::memset(rec, 0, kCodecInfoSize);
    static constexpr char kName[] = "H.264";
    // sizeof counts the terminating zero, so the stored length is 5.
    rec[0] = static_cast<uint8_t>(sizeof(kName) - 1);
    std::memcpy(rec + 1, kName, sizeof(kName) - 1);
    PutBe32(rec + 32, 0x00040004);
    PutBe32(rec + 36, FourCC("zorv"));
    PutBe32(rec + 40, compressor ? 0 : 0x00000001);
    PutBe32(rec + 44, compressor ? 0x00000001 : 0);
    PutBe32(rec + 48, 0x00000018);
}

}  // namespace

HostStatus ZXGetComponentResource(uint32_t /*component*/, uint32_t type, int16_t id, Handle* out) {
    if (!out) return kParamErr;
    *out = nullptr;
    if (type != kCodecInfoResource || (id != kDecompressorInfoId && id != kCompressorInfoId))
        return kResourceNotFoundErr;
    Handle h = XDMemNewHandle(kCodecInfoSize);
    if (!h) return kMemFullErr;
    FillCodecInfo(*h, id == kCompressorInfoId);
    *out = h;
    return kNoErr;
}

}  // namespace zx::host

namespace zx::host {
namespace {

struct ComponentObject {
    ZXComponentDescription description;
    // Held for the caller and never freed here; closing the instance drops the pointer alone.
    void* storage = nullptr;
    HostRef target = 0;
};

std::atomic<uint32_t> failOpens{0};
std::atomic<int32_t> liveComponents{0};

ComponentObject* ComponentOf(HostRef ref) {
    return static_cast<ComponentObject*>(ResolveObject(ref, ObjectKind::kComponent));
}

}  // namespace

HostRef ZXNewComponentInstance(const ZXComponentDescription& description) {
    auto* c = new (std::nothrow) ComponentObject{description};
    if (!c) return 0;
    // Until registration succeeds this function is the object's sole owner, so a zero reference
    // means it must delete the object itself.
    const HostRef ref = RegisterObject(ObjectKind::kComponent, c);
    if (!ref) {
        delete c;
        return 0;
    }
    ++liveComponents;
    return ref;
}

HostStatus ZXCloseComponent(HostRef instance) {
    // The reference leaves the table before the object is deleted, and a reference that yields no
    // object is refused without touching the live count.
    auto* c = static_cast<ComponentObject*>(UnregisterObject(instance, ObjectKind::kComponent));
    if (!c) return kParamErr;
    --liveComponents;
    delete c;
    return kNoErr;
}

HostStatus ZXSetComponentInstanceStorage(HostRef instance, void* storage) {
    ComponentObject* c = ComponentOf(instance);
    if (!c) return kParamErr;
    c->storage = storage;
    return kNoErr;
}

void* ZXGetComponentInstanceStorage(HostRef instance) {
    ComponentObject* c = ComponentOf(instance);
    return c ? c->storage : nullptr;
}

HostStatus ZXGetComponentInfo(HostRef instance, ZXComponentDescription* out) {
    ComponentObject* c = ComponentOf(instance);
    if (!c || !out) return kParamErr;
    *out = c->description;
    return kNoErr;
}

HostStatus ZXOpenADefaultComponent(uint32_t type, uint32_t subType, HostRef* out) {
    if (!out) return kParamErr;
    *out = 0;
    // Tested before the failure counter, so an unsupported type does not use up a requested
    // failure.
    if (type != kImageDecompressorType || subType != kBaseCodecSubType) return kResourceNotFoundErr;
    uint32_t n = failOpens.load();
    // Takes one failure if any remain. A failed exchange reloads n, so concurrent opens each take
    // a different one and the counter cannot drop below zero.
    while (n != 0 && !failOpens.compare_exchange_weak(n, n - 1)) {
    }
    // n still holds the value from before the decrement. With the counter at 2, two opens fail
    // here and the third finds 0 and goes on.
    if (n != 0) return kMemFullErr;
    *out = ZXNewComponentInstance({type, subType, FourCC("zorv"), 0, 0});
    return *out ? kNoErr : kMemFullErr;
}

HostStatus ZXComponentSetTarget(HostRef instance, HostRef target) {
    ComponentObject* c = ComponentOf(instance);
    if (!c) return kParamErr;
    c->target = target;
    return kNoErr;
}

HostRef ZXComponentGetTarget(HostRef instance) {
    ComponentObject* c = ComponentOf(instance);
    return c ? c->target : 0;
}

// Replaces whatever count is left rather than adding to it; 0 cancels pending failures.
void ZXFailDefaultComponentOpensForTest(uint32_t n) { failOpens = n; }
int32_t ZXLiveComponentCount() { return liveComponents.load(); }

}  // namespace zx::host
