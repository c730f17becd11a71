// Foundation values of the stand-in host: reference-counted strings, numbers, mutable data,
// arrays and dictionaries with string keys. A value made by a Create call holds one reference
// that its maker gives up with WQRelease; containers hold a reference on each value they keep.
#pragma once

#include <cstdint>

namespace zx::host {

struct WQObject;
using WQRef = WQObject*;  // null: no value

enum class WQNumberType : uint32_t { kSInt32 = 3, kFloat64 = 6 };

// Retain returns its argument; both accept null.
WQRef WQRetain(WQRef v);
void WQRelease(WQRef v);
int32_t WQGetRetainCount(WQRef v);

// Null when memory runs out (or the test hook says so).
WQRef WQStringCreate(const char* text);
// The string's text, or null for another kind of value.
const char* WQStringGetCString(WQRef s);
// 0 when both are strings with the same bytes; otherwise -1 or 1 by byte order (null and
// non-strings sort first). `options` is not used.
int32_t WQStringCompare(WQRef a, WQRef b, uint32_t options);

WQRef WQNumberCreate(WQNumberType type, const void* value);
// False for another kind of value; converts between the two number types.
bool WQNumberGetValue(WQRef n, WQNumberType type, void* out);

WQRef WQArrayCreateMutable();
void WQArrayAppendValue(WQRef array, WQRef value);
uint32_t WQArrayGetCount(WQRef array);
// Null past the end.
WQRef WQArrayGetValueAtIndex(WQRef array, uint32_t index);

WQRef WQDictionaryCreateMutable();
// Keeps the value already stored under the key, as the foundation's "add" does.
void WQDictionaryAddValue(WQRef dict, const char* key, WQRef value);
WQRef WQDictionaryGetValue(WQRef dict, const char* key);
uint32_t WQDictionaryGetCount(WQRef dict);

// Mutable bytes; capacity 0 means no limit. SetLength fills with zeros; ReplaceBytes replaces
// the `length` bytes at `location` (clipped to the data) with `newLength` bytes. Neither grows
// past the capacity (the call then changes nothing).
WQRef WQDataCreateMutable(uint32_t capacity);
void WQDataSetLength(WQRef data, uint32_t length);
void WQDataReplaceBytes(WQRef data, uint32_t location, uint32_t length, const void* bytes,
                        uint32_t newLength);
const uint8_t* WQDataGetBytePtr(WQRef data);
uint8_t* WQDataGetMutableBytePtr(WQRef data);
uint32_t WQDataGetLength(WQRef data);

// Keys and values of a pixel-buffer attribute dictionary.
inline constexpr char kYJPixelBufferPixelFormatTypeKey[] = "PixelFormatType";
inline constexpr char kYJPixelBufferWidthKey[] = "Width";
inline constexpr char kYJPixelBufferHeightKey[] = "Height";
inline constexpr char kYJPixelBufferExtendedPixelsRightKey[] = "ExtendedPixelsRight";
inline constexpr char kYJPixelBufferExtendedPixelsBottomKey[] = "ExtendedPixelsBottom";
inline constexpr char kYJImageBufferYCbCrMatrixKey[] = "YCbCrMatrix";
inline constexpr char kYJImageBufferGammaLevelKey[] = "GammaLevel";
inline constexpr char kYJImageBufferYCbCrMatrix_ITU_R_601_4[] = "ITU_R_601";
inline constexpr char kYJImageBufferYCbCrMatrix_ITU_R_709_2[] = "ITU_R_709";

// Preferences: domain -> key -> string. The codec reads its usage from the framework's domain.
inline constexpr char kFrameworkPreferenceDomain[] = "zorvex.framework";
void PreferenceStoreSet(const char* domain, const char* key, const char* value);
void PreferenceStoreClear();
// A retained string (the caller releases it), or null when the key has no value.
WQRef WQPreferencesCopyAppValue(const char* key, const char* domain);

// Test hooks: the Create call `n` calls from now (1 = the next) fails, 0 switches failing off;
// and the number of values alive in the process.
void WQFailCreateAfterForTest(uint32_t n);
int32_t WQLiveObjectCount();

}  // namespace zx::host
