#include "inter/interpolate.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/half_pel_cache.h"
#include "base/implicit_weights.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "base/ref_marking.h"
#include "inter/blocked_ref.h"
#include "inter/mc_context_b.h"

namespace zx {

namespace {

// What the kernels read of a context: the weights, whether reference indices are halved for
// the weight lookup, the macroblock's MBAFF mode and field parity for the chroma rows, and for
// the implicit weights of a field macroblock of an MBAFF frame the current picture, the
// picture that holds the field a field reference index selects (its parity is the index's low
// bit), whether that entry is long-term, and the current field's order count.
template <class Ctx>
struct KernelContext;

template <>
struct KernelContext<SliceMbContext> {
    static const WeightedPredTable& Weights(const SliceMbContext* c) {
        return c->predState->weights;
    }
    static bool HalveIndices(const SliceMbContext* c) { return c->fieldMode == 2; }
    static uint32_t MbaffMode(const SliceMbContext* c) { return c->fieldMode; }
    static bool BottomMb(const SliceMbContext* c) { return c->bottomField != 0; }
    static const Picture* Current(const SliceMbContext* c) { return c->picture; }
    // The lists hold frames: field index r lies in frame r / 2.
    static const Picture* FieldRef(const SliceMbContext* c, int list, uint32_t r) {
        Picture** refs = list ? c->refList1 : c->refList0;
        return refs && (r >> 1) < 34 ? refs[r >> 1] : nullptr;
    }
    static bool FieldRefLongTerm(const SliceMbContext* c, int list, uint32_t r) {
        return RefIsLongTerm(c, static_cast<uint32_t>(list), r >> 1);
    }
    static int32_t CurrentFieldPoc(const SliceMbContext* c, bool bottom) {
        return zx::CurrentFieldPoc(c, bottom ? 1 : 0);
    }
};

template <>
struct KernelContext<SliceMbContextB> {
    static const WeightedPredTable& Weights(const SliceMbContextB* c) {
        return c->predState->weights;
    }
    static bool HalveIndices(const SliceMbContextB*) { return false; }
    static uint32_t MbaffMode(const SliceMbContextB* c) { return c->mbaffMode; }
    static bool BottomMb(const SliceMbContextB* c) { return c->bottomFieldMb != 0; }
    static const Picture* Current(const SliceMbContextB* c) { return c->currentPicture; }
    // Element r of the list, the index unhalved as everywhere in this layout.
    static const Picture* FieldRef(const SliceMbContextB* c, int list, uint32_t r) {
        Picture* const* refs = c->refLists ? c->refLists[list ? 1 : 0] : nullptr;
        return refs && r < kRefMarkingEntries ? refs[r] : nullptr;
    }
    static bool FieldRefLongTerm(const SliceMbContextB* c, int list, uint32_t r) {
        if (r >= kRefMarkingEntries) return false;
        if (c->refMarking) return c->refMarking->longTerm[list ? 1 : 0][r] != 0;
        const Picture* p = FieldRef(c, list, r);
        return p && p->longTerm;
    }
    static int32_t CurrentFieldPoc(const SliceMbContextB* c, bool bottom) {
        if (c->refMarking) return c->refMarking->currentFieldPoc[bottom ? 1 : 0];
        return bottom ? c->currentPicture->bottomPoc : c->currentPicture->topPoc;
    }
};

inline uint8_t Clip255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Plane p's sample (x, y) in the blocked layout (arithmetic shifts address the border).
inline const uint8_t* BlockedSample(const HalfPelCache* c, uint32_t p, int32_t x, int32_t y) {
    return c->blocked + static_cast<ptrdiff_t>(2 + (y >> 4)) * c->blockedRowBytes +
           (2 + (x >> 4)) * static_cast<ptrdiff_t>(kBlockedRecordBytes) + kBlockedBlockBytes * p +
           16 * (y & 15) + (x & 15);
}

// Copies w samples of one line of plane p from (x, y): at most two records.
inline void GatherBlockedRow(const HalfPelCache* c, uint32_t p, int32_t x, int32_t y, int32_t w,
                             uint8_t* out) {
    const int32_t first = std::min(w, 16 - (x & 15));
    std::memcpy(out, BlockedSample(c, p, x, y), static_cast<size_t>(first));
    if (first < w) {
        std::memcpy(out + first, BlockedSample(c, p, x + first, y), static_cast<size_t>(w - first));
    }
}

// Lane masks: entry n selects lanes 0 .. n - 1.
struct PrefixMasks {
    alignas(16) uint8_t m[17][16];
};
constexpr PrefixMasks MakePrefixMasks() {
    PrefixMasks t{};
    for (int n = 0; n <= 16; ++n) {
        for (int i = 0; i < 16; ++i) t.m[n][i] = i < n ? 0xFF : 0;
    }
    return t;
}
constexpr PrefixMasks kPrefixMasks = MakePrefixMasks();

// The 16 samples of plane p's line from (x, y) as one vector, line after line down a block:
// the lanes of the first record from one load, the rest from a load that ends where the next
// record's line does. Both loads stay inside the layout for the clamped positions: the first
// reads at most 15 bytes past its line and never starts in a row's last record
// (x <= 16 mbWidth + 3), the second starts at most 15 bytes before a record's line. The
// addresses of the first line are formed once and stepped per line (16 bytes on, or on to the
// next record row after a record's line 15).
class BlockedRowWalker {
public:
    BlockedRowWalker(const HalfPelCache* c, uint32_t p, int32_t x, int32_t y)
        : first_(BlockedSample(c, p, x, y)),
          line_(y & 15),
          wrap_(static_cast<ptrdiff_t>(c->blockedRowBytes) - 16 * 16),
          split_((x & 15) != 0) {
        if (split_) {
            const int32_t split = 16 - (x & 15);
            second_ = BlockedSample(c, p, x + split, y) - split;
            mask_ = simd::Load16(kPrefixMasks.m[split]);
        }
    }
    bool Split() const { return split_; }
    template <bool Split>
    __m128i Row() const {
        const __m128i first = simd::Load16(first_);
        if constexpr (!Split) {
            return first;
        } else {
            return _mm_or_si128(_mm_and_si128(mask_, first),
                                _mm_andnot_si128(mask_, simd::Load16(second_)));
        }
    }
    // Lines before the walker leaves its record row.
    int32_t LinesInRecord() const { return 16 - line_; }
    // n lines on (n at most LinesInRecord()).
    void Advance(int32_t n) {
        first_ += 16 * n;
        second_ += 16 * n;
        line_ += n;
        if (line_ == 16) {
            first_ += wrap_;
            second_ += wrap_;
            line_ = 0;
        }
    }
    void Step() {
        first_ += 16;
        second_ += 16;
    }

private:
    const uint8_t* first_;
    const uint8_t* second_ = first_;
    int32_t line_;
    ptrdiff_t wrap_;  // from past a record's line 15 to the next record row's line 0
    bool split_;
    __m128i mask_ = _mm_setzero_si128();
};

// body(r, a.Row(), b.Row()) for rows r = 0 .. h - 1 of one walker (Two false: b is a) or two,
// in runs of lines that stay in one record row of each: within a run the lines are 16 bytes
// apart.
template <bool SplitA, bool SplitB, bool Two, class Body>
void WalkRowsOf(BlockedRowWalker a, BlockedRowWalker b, int32_t h, Body body) {
    for (int32_t r = 0; r < h;) {
        int32_t run = std::min(h - r, a.LinesInRecord());
        if constexpr (Two) run = std::min(run, b.LinesInRecord());
        BlockedRowWalker ra = a, rb = b;
        for (int32_t k = 0; k < run; ++k) {
            const __m128i va = ra.Row<SplitA>();
            if constexpr (Two) {
                body(r + k, va, rb.Row<SplitB>());
                rb.Step();
            } else {
                body(r + k, va, va);
            }
            ra.Step();
        }
        a.Advance(run);
        if constexpr (Two) b.Advance(run);
        r += run;
    }
}

template <bool Two, class Body>
void WalkRows(const BlockedRowWalker& a, const BlockedRowWalker& b, int32_t h, Body body) {
    const bool sa = a.Split(), sb = Two && b.Split();
    if (sa && sb) {
        WalkRowsOf<true, true, Two>(a, b, h, body);
    } else if (sa) {
        WalkRowsOf<true, false, Two>(a, b, h, body);
    } else if (sb) {
        WalkRowsOf<false, true, Two>(a, b, h, body);
    } else {
        WalkRowsOf<false, false, Two>(a, b, h, body);
    }
}

// Stores of W bytes (4, 8 or 16) chosen once for a block.
template <class Fn>
void WithRowBytes(int32_t w, Fn fn) {
    if (w == 16) {
        fn([](uint8_t* d, __m128i v) { simd::Store16(d, v); });
    } else if (w == 8) {
        fn([](uint8_t* d, __m128i v) { simd::Store8(d, v); });
    } else {
        fn([](uint8_t* d, __m128i v) { simd::Store4(d, v); });
    }
}

template <class Ctx>
uint32_t WeightIndex(uint32_t refIdx, const Ctx* ctx) {
    const uint32_t i = KernelContext<Ctx>::HalveIndices(ctx) ? refIdx >> 1 : refIdx;
    return std::min<uint32_t>(i, 31);
}
inline int32_t Shift(uint32_t s) { return static_cast<int32_t>(std::min<uint32_t>(s, 31)); }

// Implicit weights of a field macroblock of an MBAFF frame (H.264 8.4.2.3.1): the distances are
// those of the macroblock's field of the current frame and the fields that the field reference
// indices select (same parity for even indices), not those of the frames.
template <class Ctx>
void ImplicitFieldWeights(const Ctx* ctx, uint32_t refIdx0, uint32_t refIdx1, int32_t* w0,
                          int32_t* w1) {
    *w0 = 32;
    *w1 = 32;
    using K = KernelContext<Ctx>;
    const Picture* cur = K::Current(ctx);
    const Picture* p0 = K::FieldRef(ctx, 0, refIdx0);
    const Picture* p1 = K::FieldRef(ctx, 1, refIdx1);
    if (!cur || !p0 || !p1 || K::FieldRefLongTerm(ctx, 0, refIdx0) ||
        K::FieldRefLongTerm(ctx, 1, refIdx1)) {
        return;
    }
    const bool bottom = KernelContext<Ctx>::BottomMb(ctx);
    const auto fieldPoc = [](const Picture* p, bool bottomField) {
        return bottomField ? p->bottomPoc : p->topPoc;
    };
    const int32_t poc0 = fieldPoc(p0, bottom != ((refIdx0 & 1) != 0));
    const int32_t poc1 = fieldPoc(p1, bottom != ((refIdx1 & 1) != 0));
    ImplicitWeightsOf(KernelContext<Ctx>::CurrentFieldPoc(ctx, bottom), poc0, poc1, w0, w1);
}

struct SampleWeights {
    int32_t w0, w1, offset, round, shift;
};

// The weights of component comp for the job: single-list (bi 0) or bi-predictive.
template <class Ctx>
SampleWeights WeightsOf(const Ctx* ctx, const McJob* job, uint32_t bi, int comp) {
    const WeightedPredTable& t = KernelContext<Ctx>::Weights(ctx);
    const bool luma = comp == 0;
    const uint32_t logWD = luma ? t.lumaLog2WD : t.chromaLog2WD;
    const uint32_t i = WeightIndex(job->slot[0].refIdx, ctx);
    SampleWeights s;
    if (!bi) {
        const int list = job->slot[0].predCode == kPredL1 ? 1 : 0;
        s.w0 = 0;
        s.w1 = t.weight[list][i][comp];
        s.offset = t.offset[list][i][comp];
        s.round = static_cast<int32_t>(luma ? t.lumaRound : t.chromaRound);
        s.shift = Shift(logWD);
        return s;
    }
    const uint32_t j = WeightIndex(job->slot[1].refIdx, ctx);
    s.w0 = t.pairWeightL0[i][j][comp];
    s.w1 = t.pairWeightL1[i][j][comp];
    if (t.biMode == 2 && KernelContext<Ctx>::MbaffMode(ctx) == 2) {
        ImplicitFieldWeights(ctx, job->slot[0].refIdx, job->slot[1].refIdx, &s.w0, &s.w1);
    }
    // In 64 bits: the offsets of a hostile slice header may be any 32-bit values.
    s.offset =
        static_cast<int32_t>((int64_t{t.offset[0][i][comp]} + t.offset[1][j][comp] + 1) >> 1);
    s.round = static_cast<int32_t>(luma ? t.lumaBiRound : t.chromaBiRound);
    s.shift = Shift(logWD + 1);
    return s;
}

// In 64 bits: weights and offsets of a hostile slice header are not bounded to 8 bits.
inline uint8_t Weigh(const SampleWeights& s, uint32_t bi, int32_t q, int32_t p) {
    const int64_t sum = bi ? int64_t{q} * s.w0 + int64_t{p} * s.w1 : int64_t{p} * s.w1;
    return Clip255(((sum + s.round) >> s.shift) + s.offset);
}

template <class Ctx>
void WeightLumaRow(int32_t count, const uint8_t* pred, uint8_t* dst, uint32_t bi, const Ctx* ctx,
                   const McJob* job, int32_t pass0Offset) {
    if (count <= 0) return;
    const SampleWeights s = WeightsOf(ctx, job, bi, 0);
    const uint8_t* first = dst + pass0Offset;
    for (int32_t i = 0; i < count; ++i) dst[i] = Weigh(s, bi, bi ? first[i] : 0, pred[i]);
}

// Interleaved CbCr: Cb weights on the even bytes, Cr on the odd ones.
template <class Ctx>
void WeightChromaRow(int32_t count, const uint8_t* pred, uint8_t* dst, uint32_t bi, const Ctx* ctx,
                     const McJob* job, int32_t pass0Offset) {
    if (count <= 0) return;
    const SampleWeights s[2] = {WeightsOf(ctx, job, bi, 1), WeightsOf(ctx, job, bi, 2)};
    const uint8_t* first = dst + pass0Offset;
    for (int32_t i = 0; i < (count & ~1); ++i) {
        dst[i] = Weigh(s[i & 1], bi, bi ? first[i] : 0, pred[i]);
    }
}

// Stores one predicted row, weighting it when asked.
template <class Ctx>
void StoreRow(const uint8_t* row, int32_t count, uint8_t* dst, uint32_t weighted, uint32_t bi,
              const Ctx* ctx, const McJob* job, int32_t pass0Offset, bool chroma) {
    if (!weighted) {
        std::memcpy(dst, row, static_cast<size_t>(count));
    } else if (chroma) {
        WeightChromaRow(count, row, dst, bi, ctx, job, pass0Offset);
    } else {
        WeightLumaRow(count, row, dst, bi, ctx, job, pass0Offset);
    }
}

// The rows of a chroma block: the first addressed chroma row, the row pitch, the row and pair
// counts to clamp into.
struct ChromaRows {
    const uint8_t* origin;
    ptrdiff_t pitch;
    int32_t rows;
    int32_t pairs;
};

template <class Ctx>
ChromaRows ChromaRowsOf(const PictureBuffer* ref, const Ctx* ctx, const McJob* job, uint32_t pass) {
    bool field = false;
    bool bottom = false;
    const uint32_t mbaff = KernelContext<Ctx>::MbaffMode(ctx);
    if (ref->decoderOwned) {
        if (mbaff == 2) {
            field = true;
            // An even index names the field of the macroblock's own parity.
            const uint32_t idx = job->slot[pass & 1].refIdx;
            bottom = KernelContext<Ctx>::BottomMb(ctx) == ((idx & 1) == 0);
        } else if (mbaff == 0 && ref->fieldView) {
            field = true;
            bottom = ref->bottomField != 0;
        }
    }
    const int32_t h = static_cast<int32_t>(ref->chromaAlignedHeight);
    ChromaRows r;
    r.pitch = static_cast<ptrdiff_t>(ref->chromaStride) * (field ? 2 : 1);
    r.origin = ref->chromaOrigin + (field && bottom ? ref->chromaStride : 0);
    r.rows = field && !ref->fieldView ? h / 2 : h;
    r.pairs = static_cast<int32_t>(ref->chromaAlignedWidth / 2);
    if (r.rows < 1) r.rows = 1;
    if (r.pairs < 1) r.pairs = 1;
    return r;
}

inline const uint8_t* ChromaLine(const ChromaRows& r, int32_t ys) {
    return r.origin + std::clamp(ys, 0, r.rows - 1) * r.pitch;
}

// Bytes 2 xs .. of a chroma line, pairs clamped into the picture: n pairs into out.
inline void GatherChromaPairs(const ChromaRows& r, const uint8_t* line, int32_t xs, int32_t n,
                              uint8_t* out) {
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = std::clamp(xs + i, 0, r.pairs - 1);
        out[2 * i] = line[2 * x];
        out[2 * i + 1] = line[2 * x + 1];
    }
}

// The two planes of a quarter-sample position and their shifts.
struct QpelPlanes {
    uint32_t a, b;
    int32_t aRight, bRight, bDown;
};
inline QpelPlanes DecodePlaneCode(uint8_t code) {
    return {code & 3u, (code >> 2) & 3u, (code >> 4) & 1, (code >> 6) & 1, (code >> 7) & 1};
}

// Chroma block of a rectangle: first pair and row, pair and row counts.
struct ChromaBlock {
    int32_t xs0, ys0, pairs, rows;
};
inline ChromaBlock ChromaBlockOf(const McBlockRect* r) {
    return {r->chromaX0 >> 1, r->chromaY0 >> 1, (r->chromaX1 - r->chromaX0 + 1) / 2,
            ((r->chromaY1 - 1) >> 1) - (r->chromaY0 >> 1) + 1};
}

template <class Ctx>
void LumaQpel(HalfPelCache* ref, const McBlockRect* rect, uint8_t* dst, uint8_t code,
              uint32_t dstPitch, uint32_t weighted, uint32_t bi, const Ctx* ctx, const McJob* job,
              int32_t pass0Offset) {
    const QpelPlanes q = DecodePlaneCode(code);
    const int32_t w = rect->lumaX1 - rect->lumaX0 + 1;
    const int32_t h = rect->lumaY1 - rect->lumaY0 + 1;
    for (int32_t r = 0; r < h; ++r) {
        uint8_t row[16];
        const int32_t y = rect->lumaY0 + r;
        for (int32_t c = 0; c < w; ++c) {
            const int32_t x = rect->lumaX0 + c;
            const int32_t a = *BlockedSample(ref, q.a, x + q.aRight, y);
            const int32_t b = *BlockedSample(ref, q.b, x + q.bRight, y + q.bDown);
            row[c] = static_cast<uint8_t>((a + b + 1) >> 1);
        }
        StoreRow(row, w, dst + r * dstPitch, weighted, bi, ctx, job, pass0Offset, false);
    }
}

template <class Ctx>
void LumaHpel(HalfPelCache* ref, const McBlockRect* rect, uint32_t plane, uint8_t* dst,
              uint32_t dstPitch, uint32_t weighted, uint32_t bi, const Ctx* ctx, const McJob* job,
              int32_t pass0Offset) {
    const int32_t w = rect->lumaX1 - rect->lumaX0 + 1;
    const int32_t h = rect->lumaY1 - rect->lumaY0 + 1;
    for (int32_t r = 0; r < h; ++r) {
        uint8_t row[16];
        for (int32_t c = 0; c < w; ++c) {
            row[c] = *BlockedSample(ref, plane & 3, rect->lumaX0 + c, rect->lumaY0 + r);
        }
        StoreRow(row, w, dst + r * dstPitch, weighted, bi, ctx, job, pass0Offset, false);
    }
}

template <class Ctx>
void Chroma(PictureBuffer* ref, const McBlockRect* rect, uint32_t dx, uint32_t dy, uint8_t* dst,
            uint32_t dstPitch, uint32_t weighted, uint32_t bi, const Ctx* ctx, const McJob* job,
            int32_t pass0Offset, uint32_t pass) {
    const ChromaRows cr = ChromaRowsOf(ref, ctx, job, pass);
    const ChromaBlock blk = ChromaBlockOf(rect);
    const int32_t pairs = blk.pairs, rows = blk.rows, xs0 = blk.xs0, ys0 = blk.ys0;
    const int32_t fx = static_cast<int32_t>(dx & 7);
    const int32_t fy = static_cast<int32_t>(dy & 7);
    for (int32_t j = 0; j < rows; ++j) {
        const uint8_t* l0 = ChromaLine(cr, ys0 + j);
        const uint8_t* l1 = ChromaLine(cr, ys0 + j + 1);
        uint8_t row[16];
        for (int32_t i = 0; i < pairs; ++i) {
            const int32_t xa = 2 * std::clamp(xs0 + i, 0, cr.pairs - 1);
            const int32_t xb = 2 * std::clamp(xs0 + i + 1, 0, cr.pairs - 1);
            for (int k = 0; k < 2; ++k) {
                const int32_t v = (8 - fx) * (8 - fy) * l0[xa + k] + fx * (8 - fy) * l0[xb + k] +
                                  (8 - fx) * fy * l1[xa + k] + fx * fy * l1[xb + k];
                row[2 * i + k] = static_cast<uint8_t>((v + 32) >> 6);
            }
        }
        StoreRow(row, 2 * pairs, dst + j * dstPitch, weighted, bi, ctx, job, pass0Offset, true);
    }
}

}  // namespace

namespace {

template <bool Chroma>
void WeightRowsPlain(int32_t count, int32_t rows, const uint8_t* pred, uint32_t predPitch,
                     uint8_t* dst, uint32_t dstPitch, uint32_t bi, const SliceMbContext* ctx,
                     const McJob* job, int32_t pass0Offset) {
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* p = pred + static_cast<ptrdiff_t>(r) * predPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstPitch;
        if constexpr (Chroma) {
            WeightChromaRow(count, p, d, bi, ctx, job, pass0Offset);
        } else {
            WeightLumaRow(count, p, d, bi, ctx, job, pass0Offset);
        }
    }
}

inline bool FitsInt16(int32_t v) { return v >= -32768 && v <= 32767; }

// How the weighted sums are formed: signed 16-bit lanes, unsigned 16-bit lanes, 32-bit sums.
enum class WeightLanes { kSigned16, kUnsigned16, kWide };

// The weighted rows on lanes of form L: (q, p) pairs against (w0, w1), and the saturating packs
// after the offset clip as Clip255 does. s: Cb and Cr weights (luma: one set twice).
template <bool Chroma, WeightLanes L>
void WeightRowsSse2Lanes(int32_t count, int32_t rows, const uint8_t* pred, uint32_t predPitch,
                         uint8_t* dst, uint32_t dstPitch, uint32_t bi, const SampleWeights (&s)[2],
                         int32_t pass0Offset) {
    const int16_t w0a = static_cast<int16_t>(bi ? s[0].w0 : 0);
    const int16_t w0b = static_cast<int16_t>(bi ? s[1].w0 : 0);
    const int16_t w1a = static_cast<int16_t>(s[0].w1), w1b = static_cast<int16_t>(s[1].w1);
    const __m128i shift = _mm_cvtsi32_si128(s[0].shift);
    const __m128i zero = _mm_setzero_si128();
    const int32_t vectorCount = count & ~3;
    // Eight samples of p (and q for bi), widened to words, to weighted words.
    __m128i weights, round, offset;
    if constexpr (L == WeightLanes::kWide) {
        weights = _mm_set_epi16(w1b, w0b, w1a, w0a, w1b, w0b, w1a, w0a);
        round = _mm_set1_epi32(s[0].round);
        offset = _mm_set_epi32(s[1].offset, s[0].offset, s[1].offset, s[0].offset);
    } else {
        const int16_t oa = static_cast<int16_t>(s[0].offset),
                      ob = static_cast<int16_t>(s[1].offset);
        round = _mm_set1_epi16(static_cast<int16_t>(s[0].round));
        offset = _mm_set_epi16(ob, oa, ob, oa, ob, oa, ob, oa);
    }
    const __m128i pWeights = _mm_set_epi16(w1b, w1a, w1b, w1a, w1b, w1a, w1b, w1a);
    const __m128i qWeights = _mm_set_epi16(w0b, w0a, w0b, w0a, w0b, w0a, w0b, w0a);
    auto weighWords = [&](__m128i p, __m128i q) {
        if constexpr (L == WeightLanes::kWide) {
            __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(q, p), weights);
            __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(q, p), weights);
            lo = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(lo, round), shift), offset);
            hi = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(hi, round), shift), offset);
            return _mm_packs_epi32(lo, hi);
        } else {
            __m128i sum = _mm_mullo_epi16(p, pWeights);
            if (bi) sum = _mm_add_epi16(sum, _mm_mullo_epi16(q, qWeights));
            sum = _mm_add_epi16(sum, round);
            if constexpr (L == WeightLanes::kSigned16) {
                sum = _mm_sra_epi16(sum, shift);
            } else {
                sum = _mm_srl_epi16(sum, shift);
            }
            return _mm_add_epi16(sum, offset);
        }
    };
    // Four or eight samples to bytes.
    auto weigh8 = [&](__m128i p, __m128i q) {
        return _mm_packus_epi16(weighWords(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(q, zero)),
                                zero);
    };
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* p = pred + static_cast<ptrdiff_t>(r) * predPitch;
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstPitch;
        const uint8_t* first = d + pass0Offset;
        int32_t i = 0;
        for (; i + 16 <= vectorCount; i += 16) {
            const __m128i pv = simd::Load16(p + i);
            const __m128i qv = bi ? simd::Load16(first + i) : zero;
            const __m128i lo = weighWords(_mm_unpacklo_epi8(pv, zero), _mm_unpacklo_epi8(qv, zero));
            const __m128i hi = weighWords(_mm_unpackhi_epi8(pv, zero), _mm_unpackhi_epi8(qv, zero));
            simd::Store16(d + i, _mm_packus_epi16(lo, hi));
        }
        for (; i + 8 <= vectorCount; i += 8) {
            simd::Store8(d + i, weigh8(simd::Load8(p + i), bi ? simd::Load8(first + i) : zero));
        }
        if (i < vectorCount) {
            simd::Store4(d + i, weigh8(simd::Load4(p + i), bi ? simd::Load4(first + i) : zero));
            i += 4;
        }
        // An odd tail (luma only: chroma rows hold whole pairs, odd bytes are left alone).
        const int32_t end = Chroma ? (count & ~1) : count;
        for (; i < end; ++i) d[i] = Weigh(s[i & 1], bi, bi ? first[i] : 0, p[i]);
    }
}

// Weights, offsets or rounding that do not fit 16 bits (never in a conforming stream) take
// the plain rows. Signed 16-bit lanes are exact when every partial sum fits them, as with
// implicit weights and single-list explicit ones: the sums lie between 255 times the negative
// weights and 255 times the positive ones plus the rounding, the offset added after.
// Unsigned 16-bit lanes take weights that are not negative and whose sums with the rounding
// stay below 65536 (explicit bi-prediction with weights summing past 128): the wrapping
// products and adds are exact there, the logical shift by at least one leaves 15 bits, and
// the offset is added when the shifted range keeps it within 16 bits. The rest takes 32-bit
// sums.
template <bool Chroma>
void WeightRowsSse2(int32_t count, int32_t rows, const uint8_t* pred, uint32_t predPitch,
                    uint8_t* dst, uint32_t dstPitch, uint32_t bi, const SliceMbContext* ctx,
                    const McJob* job, int32_t pass0Offset) {
    if (count <= 0 || rows <= 0) return;
    // Interleaved CbCr: Cb on even samples, Cr on odd ones; luma uses one set twice.
    SampleWeights s[2];
    s[0] = WeightsOf(ctx, job, bi, Chroma ? 1 : 0);
    s[1] = Chroma ? WeightsOf(ctx, job, bi, 2) : s[0];
    for (const SampleWeights& w : s) {
        if (!FitsInt16(w.w0) || !FitsInt16(w.w1) || !FitsInt16(w.offset) || !FitsInt16(w.round)) {
            WeightRowsPlain<Chroma>(count, rows, pred, predPitch, dst, dstPitch, bi, ctx, job,
                                    pass0Offset);
            return;
        }
    }
    bool narrow = true;
    for (const SampleWeights& w : s) {
        const int32_t w0 = bi ? w.w0 : 0;
        const int32_t most = 255 * (std::max(w0, 0) + std::max(w.w1, 0));
        const int32_t least = 255 * (std::min(w0, 0) + std::min(w.w1, 0));
        narrow = narrow && w.round >= 0 && most + w.round + std::max(w.offset, 0) <= 32767 &&
                 least + std::min(w.offset, 0) >= -32768;
    }
    if (narrow) {
        WeightRowsSse2Lanes<Chroma, WeightLanes::kSigned16>(count, rows, pred, predPitch, dst,
                                                            dstPitch, bi, s, pass0Offset);
        return;
    }
    bool unsignedNarrow = s[0].shift >= 1;
    for (const SampleWeights& w : s) {
        const int32_t w0 = bi ? w.w0 : 0;
        const int32_t most = 255 * (w0 + w.w1) + w.round;
        unsignedNarrow = unsignedNarrow && w0 >= 0 && w.w1 >= 0 && w.round >= 0 && most <= 65535 &&
                         (most >> s[0].shift) + std::max(w.offset, 0) <= 32767;
    }
    if (unsignedNarrow) {
        WeightRowsSse2Lanes<Chroma, WeightLanes::kUnsigned16>(count, rows, pred, predPitch, dst,
                                                              dstPitch, bi, s, pass0Offset);
    } else {
        WeightRowsSse2Lanes<Chroma, WeightLanes::kWide>(count, rows, pred, predPitch, dst, dstPitch,
                                                        bi, s, pass0Offset);
    }
}

}  // namespace

void WeightPredLumaRows(int32_t count, int32_t rows, const uint8_t* pred, uint32_t predPitch,
                        uint8_t* dst, uint32_t dstPitch, uint32_t bi, SliceMbContext* ctx,
                        const McJob* job, int32_t pass0Offset) {
    WeightRowsPlain<false>(count, rows, pred, predPitch, dst, dstPitch, bi, ctx, job, pass0Offset);
}
void WeightPredLumaRowsSse2(int32_t count, int32_t rows, const uint8_t* pred, uint32_t predPitch,
                            uint8_t* dst, uint32_t dstPitch, uint32_t bi, SliceMbContext* ctx,
                            const McJob* job, int32_t pass0Offset) {
    WeightRowsSse2<false>(count, rows, pred, predPitch, dst, dstPitch, bi, ctx, job, pass0Offset);
}
void WeightPredChromaRows(int32_t count, int32_t rows, const uint8_t* pred, uint32_t predPitch,
                          uint8_t* dst, uint32_t dstPitch, uint32_t bi, SliceMbContext* ctx,
                          const McJob* job, int32_t pass0Offset) {
    WeightRowsPlain<true>(count, rows, pred, predPitch, dst, dstPitch, bi, ctx, job, pass0Offset);
}
void WeightPredChromaRowsSse2(int32_t count, int32_t rows, const uint8_t* pred, uint32_t predPitch,
                              uint8_t* dst, uint32_t dstPitch, uint32_t bi, SliceMbContext* ctx,
                              const McJob* job, int32_t pass0Offset) {
    WeightRowsSse2<true>(count, rows, pred, predPitch, dst, dstPitch, bi, ctx, job, pass0Offset);
}

void WeightPredLumaRow(int32_t count, const uint8_t* pred, uint8_t* dst, uint32_t bi,
                       SliceMbContext* ctx, const McJob* job, int32_t pass0Offset) {
    WeightLumaRow(count, pred, dst, bi, ctx, job, pass0Offset);
}
void WeightPredChromaRow(int32_t count, const uint8_t* pred, uint8_t* dst, uint32_t bi,
                         SliceMbContext* ctx, const McJob* job, int32_t pass0Offset) {
    WeightChromaRow(count, pred, dst, bi, ctx, job, pass0Offset);
}
void WeightBiPredLumaRowsAlt(int32_t count, const uint8_t* src, uint8_t* dst, uint32_t bi,
                             SliceMbContextB* ctx, const McJob* job, int32_t pass0Offset) {
    WeightLumaRow(count, src, dst, bi, ctx, job, pass0Offset);
}
void WeightBiPredChromaRowsAlt(int32_t count, const uint8_t* src, uint8_t* dst, uint32_t bi,
                               SliceMbContextB* ctx, const McJob* job, int32_t pass0Offset) {
    WeightChromaRow(count, src, dst, bi, ctx, job, pass0Offset);
}

void InterpLumaQpelBlocked(HalfPelCache* ref, const McBlockRect* rect, uint8_t* dst, uint8_t code,
                           uint32_t dstPitch, uint32_t weighted, uint32_t bi, SliceMbContext* ctx,
                           const McJob* job, int32_t pass0Offset) {
    LumaQpel(ref, rect, dst, code, dstPitch, weighted, bi, ctx, job, pass0Offset);
}
void InterpLumaQpelBlockedAlt(HalfPelCache* ref, const McBlockRect* rect, uint8_t* dst,
                              uint8_t code, uint32_t dstPitch, uint32_t weighted, uint32_t bi,
                              SliceMbContextB* ctx, const McJob* job, int32_t pass0Offset) {
    LumaQpel(ref, rect, dst, code, dstPitch, weighted, bi, ctx, job, pass0Offset);
}
void InterpLumaHpelBlocked(HalfPelCache* ref, const McBlockRect* rect, uint32_t plane, uint8_t* dst,
                           uint32_t dstPitch, uint32_t weighted, uint32_t bi, SliceMbContext* ctx,
                           const McJob* job, int32_t pass0Offset) {
    LumaHpel(ref, rect, plane, dst, dstPitch, weighted, bi, ctx, job, pass0Offset);
}
void InterpLumaHpelBlockedAlt(HalfPelCache* ref, const McBlockRect* rect, uint32_t plane,
                              uint8_t* dst, uint32_t dstPitch, uint32_t weighted, uint32_t bi,
                              SliceMbContextB* ctx, const McJob* job, int32_t pass0Offset) {
    LumaHpel(ref, rect, plane, dst, dstPitch, weighted, bi, ctx, job, pass0Offset);
}
void InterpChromaCbCr(PictureBuffer* ref, const McBlockRect* rect, uint32_t dx, uint32_t dy,
                      uint8_t* dst, uint32_t dstPitch, uint32_t weighted, uint32_t bi,
                      SliceMbContext* ctx, const McJob* job, int32_t pass0Offset, uint32_t pass) {
    Chroma(ref, rect, dx, dy, dst, dstPitch, weighted, bi, ctx, job, pass0Offset, pass);
}
void InterpChromaCbCrAlt(PictureBuffer* ref, const McBlockRect* rect, uint32_t dx, uint32_t dy,
                         uint8_t* dst, uint32_t dstPitch, uint32_t weighted, uint32_t bi,
                         SliceMbContextB* ctx, const McJob* job, int32_t pass0Offset,
                         uint32_t pass) {
    Chroma(ref, rect, dx, dy, dst, dstPitch, weighted, bi, ctx, job, pass0Offset, pass);
}

void InterpLumaQpelBlockedSse2(HalfPelCache* ref, const McBlockRect* rect, uint8_t* dst,
                               uint8_t code, uint32_t dstPitch) {
    const QpelPlanes q = DecodePlaneCode(code);
    const int32_t w = rect->lumaX1 - rect->lumaX0 + 1;
    const int32_t h = rect->lumaY1 - rect->lumaY0 + 1;
    if (w != 4 && w != 8 && w != 16) {
        alignas(16) uint8_t a[16] = {};
        alignas(16) uint8_t b[16] = {};
        alignas(16) uint8_t out[16];
        for (int32_t r = 0; r < h; ++r) {
            const int32_t y = rect->lumaY0 + r;
            GatherBlockedRow(ref, q.a, rect->lumaX0 + q.aRight, y, w, a);
            GatherBlockedRow(ref, q.b, rect->lumaX0 + q.bRight, y + q.bDown, w, b);
            simd::Store16(out, simd::AvgU8(simd::Load16(a), simd::Load16(b)));
            std::memcpy(dst + r * dstPitch, out, static_cast<size_t>(w));
        }
        return;
    }
    const BlockedRowWalker a(ref, q.a, rect->lumaX0 + q.aRight, rect->lumaY0);
    const BlockedRowWalker b(ref, q.b, rect->lumaX0 + q.bRight, rect->lumaY0 + q.bDown);
    WithRowBytes(w, [&](auto store) {
        WalkRows<true>(a, b, h, [&](int32_t r, __m128i va, __m128i vb) {
            store(dst + r * dstPitch, simd::AvgU8(va, vb));
        });
    });
}

void InterpLumaHpelBlockedSse2(HalfPelCache* ref, const McBlockRect* rect, uint32_t plane,
                               uint8_t* dst, uint32_t dstPitch) {
    const int32_t w = rect->lumaX1 - rect->lumaX0 + 1;
    const int32_t h = rect->lumaY1 - rect->lumaY0 + 1;
    if (w != 4 && w != 8 && w != 16) {
        for (int32_t r = 0; r < h; ++r) {
            GatherBlockedRow(ref, plane & 3, rect->lumaX0, rect->lumaY0 + r, w, dst + r * dstPitch);
        }
        return;
    }
    const BlockedRowWalker rows(ref, plane & 3, rect->lumaX0, rect->lumaY0);
    WithRowBytes(w, [&](auto store) {
        WalkRows<false>(rows, rows, h,
                        [&](int32_t r, __m128i v, __m128i) { store(dst + r * dstPitch, v); });
    });
}

namespace {

// Chroma rows of Pairs CbCr pairs read in place, separably: each line is filtered across once,
// H = (8 - dx) A + dx B (at most 2040), and serves as the upper line of one output row and the
// lower line of the next: ((8 - dy) H + dy H' + 32) >> 6, the same sum of the four products.
// next(j) is the line below output row j.
template <int Pairs, class NextLine>
void ChromaRowsInPlace(const uint8_t* first, NextLine next, int32_t rows, int16_t dx, int16_t dy,
                       uint8_t* dst, uint32_t dstPitch) {
    constexpr int kHalves = Pairs == 8 ? 2 : 1;
    using Line = __m128i[kHalves];
    const __m128i wx0 = _mm_set1_epi16(static_cast<int16_t>(8 - dx));
    const __m128i wx1 = _mm_set1_epi16(dx);
    const __m128i wy0 = _mm_set1_epi16(static_cast<int16_t>(8 - dy));
    const __m128i wy1 = _mm_set1_epi16(dy);
    const __m128i round = _mm_set1_epi16(32);
    const auto across = [&](__m128i at0, __m128i at2) {
        return _mm_add_epi16(_mm_mullo_epi16(at0, wx0), _mm_mullo_epi16(at2, wx1));
    };
    auto widen = [&](const uint8_t* l, Line& v) {
        // Each load stays within the 2 (Pairs + 1) bytes the block needs.
        if constexpr (Pairs == 2) {
            v[0] = across(simd::WidenLo(simd::Load4(l)), simd::WidenLo(simd::Load4(l + 2)));
        } else if constexpr (Pairs == 4) {
            v[0] = across(simd::WidenLo(simd::Load8(l)), simd::WidenLo(simd::Load8(l + 2)));
        } else {
            const __m128i at0 = simd::Load16(l), at2 = simd::Load16(l + 2);
            v[0] = across(simd::WidenLo(at0), simd::WidenLo(at2));
            v[1] = across(simd::WidenHi(at0), simd::WidenHi(at2));
        }
    };
    auto filter = [&](const Line& upper, const Line& lower, int32_t j) {
        __m128i out[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
        for (int h = 0; h < kHalves; ++h) {
            const __m128i s =
                _mm_add_epi16(_mm_mullo_epi16(upper[h], wy0), _mm_mullo_epi16(lower[h], wy1));
            out[h] = _mm_srli_epi16(_mm_add_epi16(s, round), 6);
        }
        const __m128i bytes = _mm_packus_epi16(out[0], out[1]);
        uint8_t* d = dst + static_cast<ptrdiff_t>(j) * dstPitch;
        if constexpr (Pairs == 2) {
            simd::Store4(d, bytes);
        } else if constexpr (Pairs == 4) {
            simd::Store8(d, bytes);
        } else {
            simd::Store16(d, bytes);
        }
    };
    // Two rows a step, the two line sets swapping roles, so that no line is copied.
    Line a, b;
    widen(first, a);
    int32_t j = 0;
    for (; j + 2 <= rows; j += 2) {
        widen(next(j), b);
        filter(a, b, j);
        widen(next(j + 1), a);
        filter(b, a, j + 1);
    }
    if (j < rows) {
        widen(next(j), b);
        filter(a, b, j);
    }
}

// The in-place rows of a block of pairs 2, 4 or 8: lines a fixed pitch apart when every line
// lies inside the reference, else each line clamped.
template <int Pairs>
void ChromaBlockInPlace(const ChromaRows& cr, int32_t xs0, int32_t ys0, int32_t rows, int16_t dx,
                        int16_t dy, uint8_t* dst, uint32_t dstPitch) {
    const uint8_t* first = ChromaLine(cr, ys0) + 2 * xs0;
    if (ys0 >= 0 && ys0 + rows < cr.rows) {
        const ptrdiff_t pitch = cr.pitch;
        auto next = [first, pitch](int32_t j) { return first + (j + 1) * pitch; };
        ChromaRowsInPlace<Pairs>(first, next, rows, dx, dy, dst, dstPitch);
    } else {
        auto next = [&cr, xs0, ys0](int32_t j) { return ChromaLine(cr, ys0 + j + 1) + 2 * xs0; };
        ChromaRowsInPlace<Pairs>(first, next, rows, dx, dy, dst, dstPitch);
    }
}

}  // namespace

void InterpChromaCbCrSse2(PictureBuffer* ref, const McBlockRect* rect, uint32_t dx, uint32_t dy,
                          uint8_t* dst, uint32_t dstPitch, SliceMbContext* ctx, const McJob* job,
                          uint32_t pass) {
    const ChromaRows cr = ChromaRowsOf(ref, ctx, job, pass);
    const ChromaBlock blk = ChromaBlockOf(rect);
    const int32_t pairs = blk.pairs, rows = blk.rows, xs0 = blk.xs0, ys0 = blk.ys0;
    const int16_t fx = static_cast<int16_t>(dx & 7);
    const int16_t fy = static_cast<int16_t>(dy & 7);
    if (xs0 >= 0 && xs0 + pairs < cr.pairs && (pairs == 2 || pairs == 4 || pairs == 8)) {
        // Every pair inside the reference: the lines are read in place, each load within the
        // 2 (pairs + 1) bytes the block needs.
        if (pairs == 2) {
            ChromaBlockInPlace<2>(cr, xs0, ys0, rows, fx, fy, dst, dstPitch);
        } else if (pairs == 4) {
            ChromaBlockInPlace<4>(cr, xs0, ys0, rows, fx, fy, dst, dstPitch);
        } else {
            ChromaBlockInPlace<8>(cr, xs0, ys0, rows, fx, fy, dst, dstPitch);
        }
        return;
    }
    // Each gathered row holds pairs + 1 CbCr pairs; B and D are the same row two bytes on.
    const __m128i wa = _mm_set1_epi16(static_cast<int16_t>((8 - fx) * (8 - fy)));
    const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(fx * (8 - fy)));
    const __m128i wc = _mm_set1_epi16(static_cast<int16_t>((8 - fx) * fy));
    const __m128i wd = _mm_set1_epi16(static_cast<int16_t>(fx * fy));
    const __m128i round = _mm_set1_epi16(32);
    const __m128i zero = _mm_setzero_si128();
    alignas(16) uint8_t g0[48] = {};
    alignas(16) uint8_t g1[48] = {};
    alignas(16) uint8_t out[16];
    GatherChromaPairs(cr, ChromaLine(cr, ys0), xs0, pairs + 1, g0);
    for (int32_t j = 0; j < rows; ++j) {
        GatherChromaPairs(cr, ChromaLine(cr, ys0 + j + 1), xs0, pairs + 1, g1);
        for (int half = 0; half < 2; ++half) {
            const int o = 8 * half;
            const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(g0 + o)), zero);
            const __m128i b =
                _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(g0 + o + 2)), zero);
            const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(g1 + o)), zero);
            const __m128i d =
                _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(g1 + o + 2)), zero);
            __m128i s = _mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb));
            s = _mm_add_epi16(s, _mm_mullo_epi16(c, wc));
            s = _mm_add_epi16(s, _mm_mullo_epi16(d, wd));
            s = _mm_srli_epi16(_mm_add_epi16(s, round), 6);
            _mm_storel_epi64((__m128i*)(out + o), _mm_packus_epi16(s, zero));
        }
        std::memcpy(dst + j * dstPitch, out, static_cast<size_t>(2 * pairs));
        std::memcpy(g0, g1, sizeof g0);
    }
}

}  // namespace zx
