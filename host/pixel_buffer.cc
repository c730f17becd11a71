/*
 * Keeps each pixel buffer as a heap record plus a separate zeroed pixel block, named to callers by
 * an object-table reference. Creation registers the record last, once it is complete, and release
 * takes the reference out before freeing anything. The calls in between resolve the reference anew
 * each time. The record's mutex guards the lock count and the attachments; the geometry and base
 * pointer do not change after creation and are read without it.
 */
#include "host/pixel_buffer.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "host/object_table.h"

namespace zx::host {
namespace {

constexpr uint32_t kAlign = 64;
constexpr int32_t kMaxDimension = 16384;

struct PixelBuffer {
    uint8_t* base = nullptr;
    uint32_t rowBytes = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t format = 0;
    int32_t extendRight = 0;
    int32_t extendBottom = 0;
    int32_t locks = 0;
    std::mutex lock;
    std::map<std::string, int32_t> attachments;
};

PixelBuffer* BufferOf(HostRef ref) {
    return static_cast<PixelBuffer*>(ResolveObject(ref, ObjectKind::kPixelBuffer));
}

}  // namespace

HostStatus YJPixelBufferCreate(int32_t width, int32_t height, uint32_t format, int32_t extendRight,
                               int32_t extendBottom, HostRef* out) {
    if (!out) return kParamErr;
    *out = 0;
    if (format != kPixelFormat2vuy && format != kPixelFormat32Argb) return kParamErr;
    // The limit covers visible and extended pixels together. Subtracting from the limit cannot
    // overflow, while adding a huge extension to the width could. A width of 16380 passes with 4
    // extended columns and is refused with 5.
    if (width < 1 || height < 1 || extendRight < 0 || extendBottom < 0 ||
        width > kMaxDimension - extendRight || height > kMaxDimension - extendBottom) {
        return kParamErr;
    }
    const uint32_t bytesPerPixel = format == kPixelFormat2vuy ? 2 : 4;
    const uint32_t columns = static_cast<uint32_t>(width + extendRight);
    const uint32_t rows = static_cast<uint32_t>(height + extendBottom);
    auto* pb = new (std::nothrow) PixelBuffer;
    if (!pb) return kMemFullErr;
    // Rounds up to whole 64-byte units: 100 columns of 2vuy need 200 bytes, and (200 + 63) / 64 *
    // 64 gives 256.
    pb->rowBytes = (columns * bytesPerPixel + kAlign - 1) / kAlign * kAlign;
    // The size is a multiple of the alignment, as aligned_alloc may demand, because rowBytes
    // already is one.
    pb->base =
        static_cast<uint8_t*>(std::aligned_alloc(kAlign, static_cast<size_t>(pb->rowBytes) * rows));
    if (!pb->base) {
        delete pb;
        return kMemFullErr;
    }
    std::memset(pb->base, 0, static_cast<size_t>(pb->rowBytes) * rows);
    pb->width = width;
    pb->height = height;
    pb->format = format;
    pb->extendRight = extendRight;
    pb->extendBottom = extendBottom;
    *out = RegisterObject(ObjectKind::kPixelBuffer, pb);
    // Without a reference nobody could release the buffer later, so both allocations are undone
    // here.
    if (*out == 0) {
        std::free(pb->base);
        delete pb;
        return kMemFullErr;
    }
    return kNoErr;
}

void YJPixelBufferRelease(HostRef buffer) {
    // Unregistering first means that of two releases of one reference only one gets the pointer.
    // The lock count is not consulted, and base addresses handed out earlier are dead afterwards.
    auto* pb = static_cast<PixelBuffer*>(UnregisterObject(buffer, ObjectKind::kPixelBuffer));
    if (!pb) return;
    std::free(pb->base);
    delete pb;
}

HostStatus YJPixelBufferLockBaseAddress(HostRef buffer) {
    PixelBuffer* pb = BufferOf(buffer);
    if (!pb) return kParamErr;
    std::lock_guard<std::mutex> guard(pb->lock);
    // Locking only counts; the base address can be fetched with or without a lock.
    ++pb->locks;
    return kNoErr;
}

HostStatus YJPixelBufferUnlockBaseAddress(HostRef buffer) {
    PixelBuffer* pb = BufferOf(buffer);
    if (!pb) return kParamErr;
    std::lock_guard<std::mutex> guard(pb->lock);
    if (pb->locks == 0) return kParamErr;
    --pb->locks;
    return kNoErr;
}

uint8_t* YJPixelBufferGetBaseAddress(HostRef buffer) {
    PixelBuffer* pb = BufferOf(buffer);
    return pb ? pb->base : nullptr;
}

uint32_t YJPixelBufferGetBytesPerRow(HostRef buffer) {
    PixelBuffer* pb = BufferOf(buffer);
    return pb ? pb->rowBytes : 0;
}

int32_t YJPixelBufferGetWidth(HostRef buffer) {
    PixelBuffer* pb = BufferOf(buffer);
    return pb ? pb->width : 0;
}

int32_t YJPixelBufferGetHeight(HostRef buffer) {
    PixelBuffer* pb = BufferOf(buffer);
    return pb ? pb->height : 0;
}

uint32_t YJPixelBufferGetPixelFormatType(HostRef buffer) {
    PixelBuffer* pb = BufferOf(buffer);
    return pb ? pb->format : 0;
}

void YJPixelBufferGetExtendedPixels(HostRef buffer, int32_t* right, int32_t* bottom) {
    PixelBuffer* pb = BufferOf(buffer);
    // Either output may be null when the caller wants just the other.
    if (right) *right = pb ? pb->extendRight : 0;
    if (bottom) *bottom = pb ? pb->extendBottom : 0;
}

int32_t YJPixelBufferGetLockCount(HostRef buffer) {
    PixelBuffer* pb = BufferOf(buffer);
    if (!pb) return 0;
    std::lock_guard<std::mutex> guard(pb->lock);
    return pb->locks;
}

HostStatus YJBufferSetAttachment(HostRef buffer, const char* key, int32_t value) {
    PixelBuffer* pb = BufferOf(buffer);
    if (!pb || !key) return kParamErr;
    std::lock_guard<std::mutex> guard(pb->lock);
    // Replaces an earlier value under the same key.
    pb->attachments[key] = value;
    return kNoErr;
}

HostStatus YJBufferGetAttachment(HostRef buffer, const char* key, int32_t* value) {
    PixelBuffer* pb = BufferOf(buffer);
    if (!pb || !key || !value) return kParamErr;
    std::lock_guard<std::mutex> guard(pb->lock);
    auto it = pb->attachments.find(key);
    // The caller's value is left untouched when the key is absent.
    if (it == pb->attachments.end()) return kNotFoundErr;
    *value = it->second;
    return kNoErr;
}

}  // namespace zx::host
