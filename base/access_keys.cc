#include "base/access_keys.h"

#include <cstdlib>

#include "base/memory.h"
#include "base/status.h"
#include "host/access_keys.h"
#include "host/core.h"

namespace zx {
namespace {

constexpr int32_t kMaxKeyText = 254;
constexpr int kLastIndex = 99;
constexpr uint32_t kCStringSize = 255;

// Fills `text` (a length-prefixed string of at most 254 characters) with the last non-empty
// value of the key type; returns the walk's status.
int32_t WalkKeys(host::PStr keyType, uint8_t text[256]) {
    text[0] = 0;
    host::AtomContainer container = nullptr;
    int32_t status = host::ZXGetAccessKeys(keyType, 1, &container);
    if (status != 0) return status;
    for (int index = 1; index <= kLastIndex; ++index) {
        const host::Atom atom = host::ZXFindChildByIndex(container, host::kRootAtom,
                                                         host::kAccessKeyAtom, index, nullptr);
        if (!atom) {
            if (index == 1) status = -1;
            break;
        }
        int32_t actual = 0;
        status = host::ZXCopyAtomDataToPtr(container, atom, true, kMaxKeyText, text + 1, &actual);
        if (status == 0 && actual != 0) text[0] = static_cast<uint8_t>(actual);
    }
    if (container) host::ZXDisposeAtomContainer(container);
    return status;
}

}  // namespace

int32_t AccessKeyMatches(host::PStr keyType, host::PStr value) {
    uint8_t text[256];
    if (WalkKeys(keyType, text) != 0 || text[0] == 0) return 0;
    return host::HRCompareString(value, text, nullptr) == 0 ? 1 : 0;
}

int32_t ReadAccessKeyNumber(host::PStr keyType, int32_t* out) {
    uint8_t text[256];
    if (const int32_t s = WalkKeys(keyType, text); s != 0) return s;
    host::HRStringToNum(text, out);
    return 0;
}

int32_t ReadAccessKeyDouble(host::PStr keyType, double* out) {
    uint8_t text[256];
    if (const int32_t s = WalkKeys(keyType, text); s != 0) return s;
    auto* c = static_cast<char*>(MemCalloc(kCStringSize));
    if (!c) return ToInt(Status::kNoMemory);
    host::HRPStrToCStr(text, c, kCStringSize);
    *out = std::atof(c);
    MemFree(c);
    return 0;
}

int32_t ReadAccessKeyString(host::PStr keyType, char** out) {
    *out = nullptr;
    uint8_t text[256];
    if (const int32_t s = WalkKeys(keyType, text); s != 0) return s;
    *out = static_cast<char*>(MemCalloc(kCStringSize));
    if (!*out) return ToInt(Status::kNoMemory);
    host::HRPStrToCStr(text, *out, kCStringSize);
    return 0;
}

}  // namespace zx
