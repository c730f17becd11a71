// NAL splitting, emulation prevention and packing.
#include "bitstream/nal.h"

#include <emmintrin.h>

#include <cstring>

#include "base/atomics.h"
#include "base/simd.h"

namespace zx {
namespace {

uint32_t ReadBe(const uint8_t* p, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Header byte copied, then the payload with a 0x03 before any byte 00..03 that follows two
// written zeros. A zero header byte (nal_unit_type 0) counts as well, so that no start code
// can appear and unescaping gives the unit back.
uint32_t EscapeInto(const uint8_t* nal, uint32_t length, uint8_t* out) {
    if (length == 0) return 0;
    uint8_t* o = out;
    *o++ = nal[0];
    uint32_t zeros = nal[0] == 0 ? 1 : 0;
    for (uint32_t i = 1; i < length; ++i) {
        const uint8_t b = nal[i];
        if (zeros == 2 && b <= 3) {
            *o++ = 3;
            zeros = 0;
        }
        *o++ = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return static_cast<uint32_t>(o - out);
}

// A sample with more units than the list holds: kGeneral with count == capacity.
Status OutOfRoom(NalUnitList* list) {
    list->count = list->capacity;
    return Status::kGeneral;
}

// One byte of the unescaping loop: copies nal[i] down to nal[out] and steps i past a 0x03
// that follows two zero bytes (the byte after it is copied whatever its value).
inline void UnescapeStep(uint8_t* nal, uint32_t length, uint32_t& i, uint32_t& out,
                         uint32_t& zeros) {
    const uint8_t b = nal[i];
    nal[out++] = b;
    zeros = b == 0 ? zeros + 1 : 0;
    if (zeros == 2 && i + 1 < length && nal[i + 1] == 3) {
        ++i;
        zeros = 0;
    }
}

}  // namespace

uint32_t RemoveEmulationPreventionPlain(uint8_t* nal, uint32_t length) {
    if (length == 0) return 0;
    uint32_t out = 0;
    uint32_t zeros = 0;
    for (uint32_t i = 0; i < length; ++i) UnescapeStep(nal, length, i, out, zeros);
    std::memset(nal + out, 0, length - out);
    return out;
}

// The plain loop, with 16 bytes at a time wherever no 00 00 03 can end among the bytes after
// them: such a block is moved down unchanged and the count of zeros carried over from its
// trailing zero bytes, as the byte loop would leave it.
uint32_t RemoveEmulationPreventionSse2(uint8_t* nal, uint32_t length) {
    if (length == 0) return 0;
    uint32_t out = 0;
    uint32_t zeros = 0;
    uint32_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i three = _mm_set1_epi8(3);
    while (i < length) {
        // Block i .. i + 15 and the bytes i - 1 .. i + 16 around it.
        if (i >= 1 && length - i >= 17) {
            const __m128i before = simd::Load16(nal + i - 1);
            const __m128i block = simd::Load16(nal + i);
            const __m128i after = simd::Load16(nal + i + 1);
            const __m128i blockZero = _mm_cmpeq_epi8(block, zero);
            const __m128i escape =
                _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(before, zero), blockZero),
                              _mm_cmpeq_epi8(after, three));
            if (_mm_movemask_epi8(escape) == 0) {
                simd::Store16(nal + out, block);
                const uint32_t z = static_cast<uint32_t>(_mm_movemask_epi8(blockZero));
                if (z == 0xFFFF) {
                    zeros += 16;
                } else {
                    // Zero bytes after the block's last non-zero one.
                    zeros = static_cast<uint32_t>(__builtin_clz(~z << 16));
                }
                i += 16;
                out += 16;
                continue;
            }
        }
        UnescapeStep(nal, length, i, out, zeros);
        ++i;
    }
    std::memset(nal + out, 0, length - out);
    return out;
}

uint32_t RemoveEmulationPrevention(uint8_t* nal, uint32_t length) {
    // Hosts unescape parameter sets before any decoder exists, while another thread's decoder
    // creation may be deciding the switch: read it atomically. Both forms write the same bytes.
    return LoadRelaxed(UseSimdKernels) != 0 ? RemoveEmulationPreventionSse2(nal, length)
                                            : RemoveEmulationPreventionPlain(nal, length);
}

Status SplitAnnexBNals(NalUnitList* list, uint32_t unescape) {
    list->count = 0;
    uint8_t* const data = list->sampleData;
    const uint32_t size = list->sampleSize;
    if (data == nullptr || size == 0) return Status::kGeneral;

    uint32_t pos = 0;
    if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
        pos = 3;
    } else if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
        pos = 4;
    }
    uint32_t start = pos;
    uint32_t zeros = 0;
    int32_t count = 0;
    const __m128i one = _mm_set1_epi8(1);
    for (uint32_t i = pos; i < size; ++i) {
        // Sixteen bytes above 1 hold no start code and leave no zeros counted.
        while (size - i >= 16 &&
               _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(simd::Load16(data + i), one),
                                                _mm_setzero_si128())) == 0) {
            i += 16;
            zeros = 0;
        }
        if (i == size) break;
        const uint8_t b = data[i];
        if (b == 0) {
            ++zeros;
            continue;
        }
        if (b == 1 && zeros >= 2) {
            // Two start codes with only zero bytes between them hold no unit.
            if (i - start > zeros) {
                if (count >= list->capacity) return OutOfRoom(list);
                list->starts[count] = data + start;
                list->lengths[count] = static_cast<int32_t>(i - start - zeros);
                ++count;
            }
            start = i + 1;
        }
        zeros = 0;
    }
    // The last unit ends before the trailing zero bytes; a start code with nothing but zero
    // bytes after it (or nothing at all) ends the sample with no unit.
    if (size - start > zeros) {
        if (count >= list->capacity) return OutOfRoom(list);
        list->starts[count] = data + start;
        list->lengths[count] = static_cast<int32_t>(size - start - zeros);
        ++count;
    }
    if (unescape) {
        for (int32_t k = 0; k < count; ++k) {
            list->lengths[k] = static_cast<int32_t>(RemoveEmulationPrevention(
                list->starts[k], static_cast<uint32_t>(list->lengths[k])));
        }
    }
    list->count = count;
    return Status::kOk;
}

Status SplitLengthPrefixedNals(NalUnitList* list, uint32_t prefixBytes, uint32_t maxSampleBytes,
                               int32_t unescape, uint32_t reuseSaved, SavedNalLengths* saved) {
    list->count = 0;
    uint8_t* const data = list->sampleData;
    const uint32_t size = list->sampleSize;
    if (data == nullptr || size == 0 || size > maxSampleBytes) return Status::kGeneral;
    if (prefixBytes != 1 && prefixBytes != 2 && prefixBytes != 4) return Status::kGeneral;

    int32_t count = 0;
    uint32_t pos = 0;
    while (pos < size) {
        if (count >= list->capacity) return OutOfRoom(list);
        if (size - pos < prefixBytes) return Status::kGeneral;
        const uint32_t len = ReadBe(data + pos, prefixBytes);
        pos += prefixBytes;
        if (len > size - pos || static_cast<int32_t>(len) < 0) return Status::kGeneral;
        list->starts[count] = data + pos;
        list->lengths[count] = static_cast<int32_t>(len);
        ++count;
        pos += len;
    }
    if (unescape) {
        // Saved only when all fit: a second split takes them all back or none.
        const bool keep = saved && count <= saved->capacity;
        for (int32_t k = 0; k < count; ++k) {
            const uint32_t n =
                RemoveEmulationPrevention(list->starts[k], static_cast<uint32_t>(list->lengths[k]));
            list->lengths[k] = static_cast<int32_t>(n);
            if (keep) saved->lengths[k] = n;
        }
        if (saved) saved->valid = keep ? 1 : 0;
    } else if (reuseSaved == 1 && saved && saved->valid == 1 && count <= saved->capacity) {
        for (int32_t k = 0; k < count; ++k) {
            // A saved length never exceeds the escaped one it replaces.
            if (saved->lengths[k] <= static_cast<uint32_t>(list->lengths[k])) {
                list->lengths[k] = static_cast<int32_t>(saved->lengths[k]);
            }
        }
        saved->valid = 0;
    }
    list->count = count;
    return Status::kOk;
}

Status SplitBoxedNals(NalUnitList* list) {
    list->count = 0;
    uint8_t* const data = list->sampleData;
    const uint32_t size = list->sampleSize;
    if (data == nullptr || size == 0) return Status::kGeneral;

    int32_t count = 0;
    uint32_t pos = 0;
    while (size - pos >= 8) {
        const uint32_t boxSize = ReadBe(data + pos, 4);
        if (count >= list->capacity) return OutOfRoom(list);
        if (ReadBe(data + pos + 4, 4) != kNalBoxType) {
            list->starts[count] = nullptr;
            list->lengths[count] = 0;
            break;
        }
        if (boxSize < 8 || boxSize > size - pos) return Status::kGeneral;
        list->starts[count] = data + pos + 8;
        list->lengths[count] = static_cast<int32_t>(boxSize - 8);
        ++count;
        pos += boxSize;
    }
    list->count = count;
    return Status::kOk;
}

uint32_t FrameByteLimit(uint32_t widthInMbs, uint32_t heightInMbs) {
    const uint64_t bytes = uint64_t{16} * widthInMbs * 16 * heightInMbs * 4;
    if (bytes < kMinFrameByteLimit) return kMinFrameByteLimit;
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

uint32_t NalToAnnexB(const uint8_t* nal, uint32_t length, uint8_t* out) {
    out[0] = 0;
    out[1] = 0;
    out[2] = 0;
    out[3] = 1;
    return 4 + EscapeInto(nal, length, out + 4);
}

uint32_t EscapedNalLength(const uint8_t* nal, uint32_t length) {
    if (length == 0) return 0;
    uint32_t n = length;
    uint32_t zeros = nal[0] == 0 ? 1 : 0;
    for (uint32_t i = 1; i < length; ++i) {
        const uint8_t b = nal[i];
        if (zeros == 2 && b <= 3) {
            ++n;
            zeros = 0;
        }
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return n;
}

uint32_t PackNalUnit(uint8_t* out, const uint8_t* nal, uint32_t length, uint32_t framing) {
    uint32_t prefix = 4;
    if (framing == kFramingLength1) prefix = 1;
    if (framing == kFramingLength2) prefix = 2;
    const bool lengthPrefixed = framing >= kFramingLength1 && framing <= kFramingLength4;
    if (!lengthPrefixed) return NalToAnnexB(nal, length, out);
    const uint32_t n = EscapeInto(nal, length, out + prefix);
    for (uint32_t i = 0; i < prefix; ++i) {
        out[i] = static_cast<uint8_t>(n >> (8 * (prefix - 1 - i)));
    }
    return prefix + n;
}

}  // namespace zx
