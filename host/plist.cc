/*
 * Implements reference-counted values as one tagged record whose kind selects the fields in use,
 * and a process-wide store of string preferences. Values are born in NewObject with one reference;
 * containers retain what they are given, and the last release walks down into them. Calls that
 * read or change contents check the kind first and treat a mismatch as no value or as nothing to
 * do. Reference counts are atomic but contents have no lock, so callers must keep a change from
 * overlapping other uses of that value. The preferences have their own mutex.
 */
#include "host/plist.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace zx::host {

enum class WQKind { kString, kNumber, kArray, kDictionary, kData };

// A number fills both intValue and realValue when created, so reading it as either type is a plain
// copy.
struct WQObject {
    explicit WQObject(WQKind k) : kind(k) {}
    WQKind kind;
    std::atomic<int32_t> refs{1};
    std::string text;
    WQNumberType numberType = WQNumberType::kSInt32;
    int32_t intValue = 0;
    double realValue = 0;
    std::vector<WQRef> items;
    std::map<std::string, WQRef> entries;
    std::vector<uint8_t> bytes;
    uint32_t capacity = 0;
};

namespace {

std::atomic<int32_t> liveObjects{0};
std::atomic<uint32_t> failAfter{0};

// Every Create call passes here first; the test hook makes the chosen one fail.
WQObject* NewObject(WQKind kind) {
    // Counts down to the chosen call: from 3, two calls succeed, the third takes 1 to 0 and fails,
    // and later calls see 0 and succeed. A lost exchange reloads n, so concurrent calls each take
    // a separate step.
    uint32_t n = failAfter.load();
    while (n != 0 && !failAfter.compare_exchange_weak(n, n - 1)) {
    }
    if (n == 1) return nullptr;
    auto* o = new (std::nothrow) WQObject(kind);
    if (o) ++liveObjects;
    return o;
}

bool Is(WQRef v, WQKind kind) { return v && v->kind == kind; }

}  // namespace

WQRef WQRetain(WQRef v) {
    if (v) ++v->refs;
    return v;
}

void WQRelease(WQRef v) {
    // Only one caller can see the atomic count reach zero, so the teardown runs once. A container
    // that holds itself, directly or through others, never gets there.
    if (!v || --v->refs != 0) return;
    for (WQRef item : v->items) WQRelease(item);
    for (auto& [key, value] : v->entries) WQRelease(value);
    --liveObjects;
    delete v;
}

int32_t WQGetRetainCount(WQRef v) { return v ? v->refs.load() : 0; }

WQRef WQStringCreate(const char* text) {
    if (!text) return nullptr;
    WQObject* o = NewObject(WQKind::kString);
    if (o) o->text = text;
    return o;
}

const char* WQStringGetCString(WQRef s) {
    return Is(s, WQKind::kString) ? s->text.c_str() : nullptr;
}

int32_t WQStringCompare(WQRef a, WQRef b, uint32_t /*options*/) {
    const bool sa = Is(a, WQKind::kString), sb = Is(b, WQKind::kString);
    // Two values that are both not strings compare equal, null included; a string sorts after
    // either.
    if (!sa || !sb) return sa == sb ? 0 : (sa ? 1 : -1);
    const int c = a->text.compare(b->text);
    return c == 0 ? 0 : (c < 0 ? -1 : 1);
}

WQRef WQNumberCreate(WQNumberType type, const void* value) {
    if (!value || (type != WQNumberType::kSInt32 && type != WQNumberType::kFloat64)) return nullptr;
    WQObject* o = NewObject(WQKind::kNumber);
    if (!o) return nullptr;
    o->numberType = type;
    if (type == WQNumberType::kSInt32) {
        std::memcpy(&o->intValue, value, sizeof(int32_t));
        o->realValue = o->intValue;
    } else {
        std::memcpy(&o->realValue, value, sizeof(double));
        const double r = o->realValue;
        // Converting an out-of-range double to an integer is undefined, so the limits are handled
        // first: NaN, the one value unequal to itself, gives 0, 3e9 gives 2147483647, and -2.9
        // truncates to -2.
        o->intValue = r != r               ? 0
                      : r >= 2147483647.0  ? 2147483647
                      : r <= -2147483648.0 ? INT32_MIN
                                           : static_cast<int32_t>(r);
    }
    return o;
}

bool WQNumberGetValue(WQRef n, WQNumberType type, void* out) {
    if (!Is(n, WQKind::kNumber) || !out) return false;
    if (type == WQNumberType::kSInt32) {
        std::memcpy(out, &n->intValue, sizeof(int32_t));
        return true;
    }
    if (type == WQNumberType::kFloat64) {
        std::memcpy(out, &n->realValue, sizeof(double));
        return true;
    }
    return false;
}

WQRef WQArrayCreateMutable() { return NewObject(WQKind::kArray); }

void WQArrayAppendValue(WQRef array, WQRef value) {
    if (!Is(array, WQKind::kArray) || !value) return;
    array->items.push_back(WQRetain(value));
}

uint32_t WQArrayGetCount(WQRef array) {
    return Is(array, WQKind::kArray) ? static_cast<uint32_t>(array->items.size()) : 0;
}

WQRef WQArrayGetValueAtIndex(WQRef array, uint32_t index) {
    if (!Is(array, WQKind::kArray) || index >= array->items.size()) return nullptr;
    // The result is borrowed from the array: a caller that needs it beyond the array's lifetime
    // must retain it.
    return array->items[index];
}

WQRef WQDictionaryCreateMutable() { return NewObject(WQKind::kDictionary); }

void WQDictionaryAddValue(WQRef dict, const char* key, WQRef value) {
    if (!Is(dict, WQKind::kDictionary) || !key || !value) return;
    // Tested before the retain below, so a refused duplicate does not gain a reference that nobody
    // would release.
    if (dict->entries.count(key)) return;
    dict->entries[key] = WQRetain(value);
}

WQRef WQDictionaryGetValue(WQRef dict, const char* key) {
    if (!Is(dict, WQKind::kDictionary) || !key) return nullptr;
    auto it = dict->entries.find(key);
    // Borrowed from the dictionary, not retained for the caller.
    return it == dict->entries.end() ? nullptr : it->second;
}

uint32_t WQDictionaryGetCount(WQRef dict) {
    return Is(dict, WQKind::kDictionary) ? static_cast<uint32_t>(dict->entries.size()) : 0;
}

WQRef WQDataCreateMutable(uint32_t capacity) {
    WQObject* o = NewObject(WQKind::kData);
    if (o) o->capacity = capacity;
    return o;
}

void WQDataSetLength(WQRef data, uint32_t length) {
    if (!Is(data, WQKind::kData) || (data->capacity && length > data->capacity)) return;
    // A shorter length drops the tail. Growth may move the bytes, so pointers fetched earlier must
    // be fetched again.
    data->bytes.resize(length, 0);
}

void WQDataReplaceBytes(WQRef data, uint32_t location, uint32_t length, const void* bytes,
                        uint32_t newLength) {
    if (!Is(data, WQKind::kData) || (newLength && !bytes)) return;
    const size_t size = data->bytes.size();
    if (location > size) return;
    // Since location is at most size, the subtraction cannot wrap. With 10 bytes, location 8,
    // length 5 and 4 new bytes, 2 are cut and the result is 12 bytes; location 10 cuts nothing and
    // appends.
    const size_t cut = length < size - location ? length : size - location;
    const size_t result = size - cut + newLength;
    if (data->capacity && result > data->capacity) return;
    // Built aside and swapped in at the end, so the source bytes may lie within this same data.
    std::vector<uint8_t> out;
    out.reserve(result);
    out.insert(out.end(), data->bytes.begin(), data->bytes.begin() + location);
    const auto* b = static_cast<const uint8_t*>(bytes);
    if (newLength) out.insert(out.end(), b, b + newLength);
    out.insert(out.end(), data->bytes.begin() + location + cut, data->bytes.end());
    data->bytes.swap(out);
}

const uint8_t* WQDataGetBytePtr(WQRef data) {
    return Is(data, WQKind::kData) ? data->bytes.data() : nullptr;
}

uint8_t* WQDataGetMutableBytePtr(WQRef data) {
    return Is(data, WQKind::kData) ? data->bytes.data() : nullptr;
}

uint32_t WQDataGetLength(WQRef data) {
    return Is(data, WQKind::kData) ? static_cast<uint32_t>(data->bytes.size()) : 0;
}

void WQFailCreateAfterForTest(uint32_t n) { failAfter = n; }
int32_t WQLiveObjectCount() { return liveObjects.load(); }

}  // namespace zx::host

namespace zx::host {
namespace {

std::mutex& PrefsLock() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::string>& Prefs() {
    static std::map<std::string, std::string> prefs;
    return prefs;
}

}  // namespace

void PreferenceStoreSet(const char* domain, const char* key, const char* value) {
    if (!domain || !key || !value) return;
    std::lock_guard<std::mutex> guard(PrefsLock());
    // The separator keeps domain "ab" with key "c" apart from domain "a" with key "bc" in the
    // single flat map.
    Prefs()[std::string(domain) + '\n' + key] = value;
}

void PreferenceStoreClear() {
    std::lock_guard<std::mutex> guard(PrefsLock());
    Prefs().clear();
}

WQRef WQPreferencesCopyAppValue(const char* key, const char* domain) {
    if (!domain || !key) return nullptr;
    // Copied out under the lock, so a concurrent set or clear cannot disturb the string while the
    // value is created. A missing key returns before any Create call and so uses up no step of the
    // test countdown.
    std::string value;
    {
        std::lock_guard<std::mutex> guard(PrefsLock());
        auto it = Prefs().find(std::string(domain) + '\n' + key);
        if (it == Prefs().end()) return nullptr;
        value = it->second;
    }
    return WQStringCreate(value.c_str());
}

}  // namespace zx::host
