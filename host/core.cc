#include "host/core.h"

#include <cstdlib>
#include <cstring>

namespace zx::host {
namespace {

// The master pointer sits in a header in front of the bookkeeping, so that a Handle is a
// pointer to it.
struct HandleHeader {
    uint8_t* block;  // the master pointer
    uint32_t size;
    uint32_t locks;
};

HandleHeader* HeaderOf(Handle h) { return reinterpret_cast<HandleHeader*>(h); }

Handle NewHandleImpl(uint32_t size, bool clear) {
    auto* hdr = static_cast<HandleHeader*>(std::malloc(sizeof(HandleHeader)));
    if (!hdr) return nullptr;
    hdr->block = static_cast<uint8_t*>(clear ? std::calloc(size ? size : 1, 1)
                                             : std::malloc(size ? size : 1));
    if (!hdr->block) {
        std::free(hdr);
        return nullptr;
    }
    hdr->size = size;
    hdr->locks = 0;
    return &hdr->block;
}

}  // namespace

Handle XDMemNewHandle(uint32_t size) { return NewHandleImpl(size, false); }
Handle XDMemNewHandleClear(uint32_t size) { return NewHandleImpl(size, true); }

void XDMemDisposeHandle(Handle h) {
    if (!h) return;
    std::free(HeaderOf(h)->block);
    std::free(HeaderOf(h));
}

uint32_t XDMemGetHandleSize(Handle h) { return h ? HeaderOf(h)->size : 0; }

HostStatus XDMemSetHandleSize(Handle h, uint32_t size) {
    if (!h) return kParamErr;
    HandleHeader* hdr = HeaderOf(h);
    if (size <= hdr->size) {
        hdr->size = size;  // shrinking never moves the block
        return kNoErr;
    }
    if (hdr->locks > 0) return kMemFullErr;
    auto* grown = static_cast<uint8_t*>(std::realloc(hdr->block, size));
    if (!grown) return kMemFullErr;
    hdr->block = grown;
    hdr->size = size;
    return kNoErr;
}

HostStatus XDMemHandAndHand(Handle src, Handle dst) {
    if (!src || !dst) return kParamErr;
    const uint32_t srcSize = XDMemGetHandleSize(src);
    const uint32_t dstSize = XDMemGetHandleSize(dst);
    if (srcSize > UINT32_MAX - dstSize) return kMemFullErr;
    if (HostStatus s = XDMemSetHandleSize(dst, dstSize + srcSize); s != kNoErr) return s;
    std::memmove(*dst + dstSize, *src, srcSize);
    return kNoErr;
}

HostStatus XDMemPtrToHand(const void* src, Handle* out, uint32_t size) {
    if (!out || (!src && size)) return kParamErr;
    *out = XDMemNewHandle(size);
    if (!*out) return kMemFullErr;
    if (size) std::memcpy(**out, src, size);
    return kNoErr;
}

void XDMemHLock(Handle h) {
    if (h) ++HeaderOf(h)->locks;
}

void XDMemHUnlock(Handle h) {
    if (h && HeaderOf(h)->locks > 0) --HeaderOf(h)->locks;
}

void HRBlockMoveData(const void* src, void* dst, size_t size) { std::memmove(dst, src, size); }

int16_t HRCompareString(PStr a, PStr b, const void* /*intl*/) {
    const int la = a ? a[0] : 0;
    const int lb = b ? b[0] : 0;
    const int n = la < lb ? la : lb;
    for (int i = 1; i <= n; ++i) {
        int ca = a[i], cb = b[i];
        if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (la == lb) return 0;
    return la < lb ? -1 : 1;
}

void HRStringToNum(PStr s, int32_t* out) {
    const int len = s ? s[0] : 0;
    int i = 1;
    bool negative = false;
    if (i <= len && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    uint32_t value = 0;
    for (; i <= len && s[i] >= '0' && s[i] <= '9'; ++i) value = value * 10u + (s[i] - '0');
    if (negative) value = 0u - value;
    *out = static_cast<int32_t>(value);
}

void HRPStrToCStr(PStr s, char* dst, size_t dstSize) {
    if (!dst || dstSize == 0) return;
    size_t n = s ? s[0] : 0;
    if (n > dstSize - 1) n = dstSize - 1;
    if (n) std::memcpy(dst, s + 1, n);
    dst[n] = '\0';
}

}  // namespace zx::host
