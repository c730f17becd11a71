// The macroblock class map: allocation and the per-picture build.
#include "encoder/motion/class_map.h"

#include "base/memory.h"
#include "encoder/mb/homogeneity.h"

namespace zx {

Status MbClassMapAlloc(uint32_t mbWidth, uint32_t mbHeight, MbClassMap** out) {
    *out = nullptr;
    // The first factor is widened, so that a product just past 32 bits reaches the check below
    // unwrapped. A map of 120 x 68 macroblocks needs 8160 * 17 = 138720 bytes.
    const uint64_t bytes = uint64_t{mbWidth} * mbHeight * kMbClassEntryBytes;
    if (bytes > 0xFFFFFFFFu) return Status::kNoMemory;
    auto* map = static_cast<MbClassMap*>(MemCalloc(sizeof(MbClassMap)));
    if (!map) return Status::kNoMemory;
    map->classes = static_cast<uint8_t*>(MemCalloc(static_cast<uint32_t>(bytes)));
    if (!map->classes) {
        MemFree(map);
        return Status::kNoMemory;
    }
    map->mbWidth = mbWidth;
    map->mbHeight = mbHeight;
    *out = map;
    return Status::kOk;
}

void MbClassMapFree(MbClassMap* map) {
    if (!map) return;
    MemFree(map->classes);
    MemFree(map);
}

void MbClassMapBuild(MbClassMap* map, const uint8_t* luma, uint32_t stride, int8_t qp,
                     const MbStats* stats) {
    if (!map || !map->classes || !stats || !stats->blockVariance8x8) return;
    const uint32_t count = map->mbWidth * map->mbHeight;
    // A zero count has to leave here, as the mean divides by 4 * count, and shorter statistics
    // would let the loops read past their end.
    if (count == 0 || stats->count < count) return;
    const uint32_t* activity = stats->blockVariance8x8;
    uint32_t sum = 0;  // wraps, as the mean of the picture's activities is taken in 32 bits
    for (uint32_t i = 0; i < 4 * count; ++i) sum += activity[i];
    const uint32_t mean = sum / (4 * count);
    const auto anyAbove = [&](uint32_t mb, uint32_t limit) {
        const uint32_t* a = activity + 4 * mb;
        return a[0] > limit || a[1] > limit || a[2] > limit || a[3] > limit;
    };
    if (qp <= 34) {
        for (uint32_t y = 0, mb = 0; y < map->mbHeight; ++y) {
            for (uint32_t x = 0; x < map->mbWidth; ++x, ++mb) {
                uint8_t c = kMbClassActive;
                // The comparison is strict: a macroblock whose four activities equal the mean
                // still goes to the classifier, whose result is stored as the class unless it is
                // kHomogeneityNone.
                if (!anyAbove(mb, mean)) {
                    const uint32_t h = ClassifyMbHomogeneity(
                        luma + size_t{16} * y * stride + size_t{16} * x, stride, 5);
                    c = h == kHomogeneityNone ? kMbClassTextured : static_cast<uint8_t>(h);
                }
                // Classes lie kMbClassEntryBytes apart; the remaining bytes of the entry keep the
                // zeros of the allocation.
                map->classes[size_t{mb} * kMbClassEntryBytes] = c;
            }
        }
        return;
    }
    // Grows by 5/16 per QP step: 1.3125 at QP 35 and 6.3125 at QP 51. With a mean of 100, QP 40
    // gives 287.5, cut to a threshold of 287, so an activity of 288 makes its macroblock busy.
    const auto scale = static_cast<float>((qp - 34) * 5 / 16.0 + 1.0);
    const float limit = static_cast<float>(mean) * scale;
    // Saturated: a QP above 51 could scale a large mean past 32 bits.
    const uint32_t threshold = limit >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(limit);
    for (uint32_t mb = 0; mb < count; ++mb)
        map->classes[size_t{mb} * kMbClassEntryBytes] =
            anyAbove(mb, threshold) ? kMbClassHighQpBusy : kMbClassHighQpCalm;
}

uint8_t MbClassMapClass(const MbClassMap* map, uint32_t mbAddr) {
    if (!map || !map->classes || mbAddr >= map->mbWidth * map->mbHeight) return 50;
    return map->classes[size_t{mbAddr} * kMbClassEntryBytes];
}

}  // namespace zx
