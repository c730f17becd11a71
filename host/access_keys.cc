/*
 * Keeps lists of string values by key type in one process-wide map, and answers a lookup by
 * packing the matching list into a new atom container. A single mutex guards every access to the
 * map. A lookup copies its list under the lock and builds the container after releasing it.
 */
#include "host/access_keys.h"

#include <map>
#include <mutex>
#include <vector>

namespace zx::host {
namespace {

std::mutex storeLock;

std::map<std::string, std::vector<std::string>>& Store() {
    static std::map<std::string, std::vector<std::string>> store;
    return store;
}

}  // namespace

void AccessKeyStoreAdd(const std::string& keyType, const std::string& value) {
    std::lock_guard<std::mutex> guard(storeLock);
    Store()[keyType].push_back(value);
}

void AccessKeyStoreClear() {
    std::lock_guard<std::mutex> guard(storeLock);
    Store().clear();
}

HostStatus ZXGetAccessKeys(PStr keyType, int32_t /*flags*/, AtomContainer* container) {
    if (!keyType || !container) return kParamErr;
    *container = nullptr;
    // keyType is a length-prefixed string: byte 0 is the length and the text starts at byte 1.
    const std::string type(reinterpret_cast<const char*>(keyType + 1), keyType[0]);
    std::vector<std::string> values;
    {
        std::lock_guard<std::mutex> guard(storeLock);
        auto it = Store().find(type);
        if (it != Store().end()) values = it->second;
    }
    AtomContainer c = nullptr;
    if (HostStatus s = ZXNewAtomContainer(&c); s != kNoErr) return s;
    AtomId id = 1;
    for (const std::string& v : values) {
        const HostStatus s = ZXInsertChild(c, kRootAtom, kAccessKeyAtom, id++, 0,
                                           static_cast<int32_t>(v.size()), v.data(), nullptr);
        // A partly built container is disposed of here, and the caller's pointer stays null.
        if (s != kNoErr) {
            ZXDisposeAtomContainer(c);
            return s;
        }
    }
    *container = c;
    return kNoErr;
}

}  // namespace zx::host
