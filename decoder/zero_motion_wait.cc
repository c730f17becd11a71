// Zero-motion macroblocks, with the loops' reference-row wait or without it.
#include "decoder/zero_motion_wait.h"

#include <emmintrin.h>

#include <cstring>

#include "base/mb_types.h"
#include "base/picture.h"
#include "base/ref_view.h"
#include "decoder/sse2_inter/driver_hits.h"
#include "decoder/sse2_inter/ref_wait.h"
#include "decoder/zero_motion.h"

namespace zx {
namespace {

// The view of list entry idx as the drivers take it; null when it has no usable reference.
// A field reads only the work area's views: a frame view of a listed picture is no field.
template <bool Field>
const RefView* ViewOf(const MbRowWork* work, uint32_t list, uint32_t idx, RefView* scratch) {
    if (idx >= kRefIdxUnused) return nullptr;
    if (const RefView* views = work->refViews[list]) return views[idx].luma ? &views[idx] : nullptr;
    if (Field) return nullptr;
    Picture* const* refs = work->refLists[list];
    return refs && MakeFrameRefView(refs[idx], scratch) ? scratch : nullptr;
}

// One chroma line of the field offset: 16 bytes of (wa a + wb b + 32) >> 6.
void ChromaOffsetLine(uint8_t* dst, const uint8_t* a, const uint8_t* b, int32_t wa, int32_t wb) {
    const __m128i z = _mm_setzero_si128();
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i ka = _mm_set1_epi16(static_cast<int16_t>(wa));
    const __m128i kb = _mm_set1_epi16(static_cast<int16_t>(wb));
    const __m128i r = _mm_set1_epi16(32);
    const auto half = [&](__m128i x, __m128i y) {
        return _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(x, ka), _mm_mullo_epi16(y, kb)), r), 6);
    };
    const __m128i lo = half(_mm_unpacklo_epi8(va, z), _mm_unpacklo_epi8(vb, z));
    const __m128i hi = half(_mm_unpackhi_epi8(va, z), _mm_unpackhi_epi8(vb, z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(lo, hi));
}

struct Place {
    uint8_t* luma;
    uint8_t* chroma;
    ptrdiff_t lumaPitch;
    ptrdiff_t chromaPitch;
};

// The block of one reference as it predicts: luma lines straight from the view, chroma lines
// either straight or, for a field of the other parity, filtered into `chroma`.
struct Source {
    const uint8_t* luma;
    ptrdiff_t lumaPitch;
    const uint8_t* chroma;
    ptrdiff_t chromaPitch;
};

template <bool Field>
Source SourceOf(const RefView& v, const DecoderMbRecord* mb, const MbRowWork* work,
                uint8_t (*scratch)[16]) {
    const auto x = static_cast<ptrdiff_t>(16 * mb->mbX);
    const auto y = static_cast<ptrdiff_t>(mb->mbY);
    Source s{v.luma + x + 16 * y * v.lumaPitch, v.lumaPitch, v.chroma + x + 8 * y * v.chromaPitch,
             v.chromaPitch};
    if (!Field || (v.bottomField != 0) == (work->bottomFieldMb != 0)) return s;
    // The field line above the first and below the last are the first and the last: the
    // view's borders hold them only for a field-coded reference, a frame-coded one's hold the
    // lines of the other parity.
    const ptrdiff_t first = 8 * y;
    const ptrdiff_t last = v.chromaHeight16 > 0 ? v.chromaHeight16 - 1 : 0;
    for (ptrdiff_t line = 0; line < 8; ++line) {
        const uint8_t* at = s.chroma + line * s.chromaPitch;
        if (work->bottomFieldMb) {
            const ptrdiff_t below = first + line < last ? s.chromaPitch : 0;
            ChromaOffsetLine(scratch[line], at, at + below, 48, 16);
        } else {
            const ptrdiff_t above = first + line > 0 ? s.chromaPitch : 0;
            ChromaOffsetLine(scratch[line], at - above, at, 16, 48);
        }
    }
    s.chroma = scratch[0];
    s.chromaPitch = 16;
    return s;
}

template <bool Field, bool Wait>
bool PredictZeroMotion(const DecoderMbRecord* mb, const MbRowWork* work) {
    const PartitionRecord& p = mb->rowPartitions[0];
    if (p.predCode < kPredL0 || p.predCode > kPredBi || !work->currentPictureView) return false;
    const uint32_t lists = p.predCode == kPredBi ? 2 : 1;
    RefView scratch[2];
    const RefView* views[2] = {nullptr, nullptr};
    for (uint32_t k = 0; k < lists; ++k) {
        const uint32_t list = p.predCode == kPredBi ? k : p.predCode - kPredL0;
        views[k] = ViewOf<Field>(work, list, list ? p.refIdxL1 : p.refIdxL0, &scratch[k]);
        if (!views[k]) return false;
        if constexpr (Wait) {
            const auto mbY = static_cast<int32_t>(mb->mbY);
            const int32_t mvY = list ? p.mvL1[1] : p.mvL0[1];
            if (!ReferenceRowsFinal(*views[k], mbY, mvY)) {
                WaitForReferenceView(*views[k], mbY, mvY, 0);
            }
        }
    }
    const PictureBuffer& cur = *work->currentPictureView;
    const bool lower = Field && work->bottomFieldMb;
    const ptrdiff_t lp = static_cast<ptrdiff_t>(cur.lumaStride) << (Field ? 1 : 0);
    const ptrdiff_t cp = static_cast<ptrdiff_t>(cur.chromaStride) << (Field ? 1 : 0);
    const auto x = static_cast<ptrdiff_t>(16 * mb->mbX);
    const auto y = static_cast<ptrdiff_t>(mb->mbY);
    const Place d{cur.lumaOrigin + (lower ? cur.lumaStride : 0) + x + 16 * y * lp,
                  cur.chromaOrigin + (lower ? cur.chromaStride : 0) + x + 8 * y * cp, lp, cp};
    alignas(16) uint8_t chroma[2][8][16];
    Source s[2];
    for (uint32_t k = 0; k < lists; ++k) s[k] = SourceOf<Field>(*views[k], mb, work, chroma[k]);
    for (ptrdiff_t line = 0; line < 16; ++line) {
        uint8_t* out = d.luma + line * d.lumaPitch;
        const uint8_t* a = s[0].luma + line * s[0].lumaPitch;
        if (lists == 1) {
            std::memcpy(out, a, 16);
        } else {
            AverageRowSse2(out, a, s[1].luma + line * s[1].lumaPitch, 16);
        }
    }
    for (ptrdiff_t line = 0; line < 8; ++line) {
        uint8_t* out = d.chroma + line * d.chromaPitch;
        const uint8_t* a = s[0].chroma + line * s[0].chromaPitch;
        if (lists == 1) {
            std::memcpy(out, a, 16);
        } else {
            AverageRowSse2(out, a, s[1].chroma + line * s[1].chromaPitch, 16);
        }
    }
    return true;
}

}  // namespace

bool PredictZeroMotionMbWaitFrame(const DecoderMbRecord* mb, const MbRowWork* work) {
    return PredictZeroMotion<false, true>(mb, work);
}

bool PredictZeroMotionMbWaitField(const DecoderMbRecord* mb, const MbRowWork* work) {
    return PredictZeroMotion<true, true>(mb, work);
}

bool PredictZeroMotionMbField(const DecoderMbRecord* mb, const MbRowWork* work) {
    CountInterDriverHit(InterDriverId::kZeroMotionMbField);
    return PredictZeroMotion<true, false>(mb, work);
}

}  // namespace zx
