/*
 * Keeps a process-wide map from 32-bit references to bare object pointers tagged with a kind,
 * guarded by one mutex. The table does not own the objects. The mutex is dropped before a resolved
 * pointer is used, so callers must keep the object from being unregistered and freed meanwhile.
 */
#include "host/object_table.h"

#include <mutex>
#include <unordered_map>

namespace zx::host {
namespace {

struct Entry {
    ObjectKind kind;
    void* object;
};

std::mutex tableLock;
HostRef nextRef = 1;

// Built on first use; callers hold tableLock.
std::unordered_map<HostRef, Entry>& Table() {
    static std::unordered_map<HostRef, Entry> table;
    return table;
}

}  // namespace

HostRef RegisterObject(ObjectKind kind, void* object) {
    if (!object) return 0;
    std::lock_guard<std::mutex> guard(tableLock);
    // References are never reused while the process lives (wrapping skips 0 and live ones).
    while (nextRef == 0 || Table().count(nextRef)) ++nextRef;
    const HostRef ref = nextRef++;
    Table()[ref] = {kind, object};
    return ref;
}

void* ResolveObject(HostRef ref, ObjectKind kind) {
    std::lock_guard<std::mutex> guard(tableLock);
    auto it = Table().find(ref);
    return it == Table().end() || it->second.kind != kind ? nullptr : it->second.object;
}

void* UnregisterObject(HostRef ref, ObjectKind kind) {
    std::lock_guard<std::mutex> guard(tableLock);
    auto it = Table().find(ref);
    // A wrong kind leaves the entry in place.
    if (it == Table().end() || it->second.kind != kind) return nullptr;
    void* object = it->second.object;
    Table().erase(it);
    return object;
}

}  // namespace zx::host
