#include "inter/blocked_ref.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/atomics.h"
#include "base/half_pel_cache.h"
#include "base/picture_buffer.h"

namespace zx {

namespace {

inline int32_t Tap(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}
inline uint8_t Clip255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

constexpr ColumnSource MakeSource(int32_t offset, int kind) {
    ColumnSource s{offset, {}};
    for (int i = 0; i < 16; ++i) s.columns[i] = static_cast<uint8_t>(kind < 0 ? i : kind);
    return s;
}
constexpr ColumnSource kLeftSource = MakeSource(-16, -1);
constexpr ColumnSource kOwnSource = MakeSource(0, -1);
constexpr ColumnSource kRightSource = MakeSource(16, -1);
constexpr ColumnSource kFirstSource = MakeSource(0, 0);
constexpr ColumnSource kLastSource = MakeSource(0, 15);

inline uint8_t Fetch(const uint8_t* line, const ColumnSource* s, int col) {
    switch (s->columns[1]) {
        case 1:
            return line[s->offset + col];
        case 0:
            return line[s->offset];
        default:
            return line[s->offset + 15];
    }
}

inline const uint8_t* TapLine(const uint8_t* src, const int32_t* taps, int k, uint32_t fa) {
    return src + static_cast<ptrdiff_t>(taps[k]) * (fa ? 2 : 1);
}

struct BlockedGeometry {
    HalfPelLines lines;
    uint32_t mbWidth;
    uint32_t mbRows;
    uint32_t rowPitch;
};

bool Geometry(const HalfPelCache* c, BlockedGeometry* g) {
    if (!HalfPelCacheFits(c)) return false;
    g->lines = HalfPelCacheLines(c);
    g->mbWidth = HalfPelCacheMbWidth(c);
    g->mbRows = HalfPelCacheMbRows(c);
    g->rowPitch = (g->mbWidth + 4) * kBlockedRecordBytes;
    return g->mbWidth > 0 && g->mbRows > 0;
}

const int32_t* PictureRowTaps(const PictureBuffer* b, uint32_t r, uint32_t mbRows) {
    return b->tapOffsets[2 + (r == 0 ? 1 : 0) + (r == mbRows - 1 ? 2 : 0)];
}

using RowWorker = void (*)(const uint8_t*, uint32_t, const int32_t*, uint32_t, uint8_t*, uint32_t);

void BuildPictureRows(const HalfPelCache* c, const BlockedGeometry& g, uint32_t r0, uint32_t r1,
                      RowWorker row) {
    for (uint32_t r = r0; r < r1; ++r) {
        row(g.lines.first + static_cast<size_t>(16) * r * g.lines.pitch, g.lines.pitch,
            PictureRowTaps(c->picture, r, g.mbRows), g.mbWidth,
            c->blocked + static_cast<size_t>(r + 2) * g.rowPitch, g.lines.fieldAddressing);
    }
}

}  // namespace

void BuildBlockedFullAndHBlocks(uint8_t* block0, uint8_t* block1, const uint8_t* src,
                                const int32_t* taps, const ColumnSource* left,
                                const ColumnSource* own, const ColumnSource* right, uint32_t fa) {
    for (int y = 0; y < 16; ++y) {
        const uint8_t* line = TapLine(src, taps, y, fa);
        int32_t s[21];
        s[0] = Fetch(line, left, 14);
        s[1] = Fetch(line, left, 15);
        for (int x = 0; x < 16; ++x) s[2 + x] = Fetch(line, own, x);
        for (int x = 0; x < 3; ++x) s[18 + x] = Fetch(line, right, x);
        for (int x = 0; x < 16; ++x) {
            block0[16 * y + x] = static_cast<uint8_t>(s[2 + x]);
            block1[16 * y + x] =
                Clip255((Tap(s[x], s[x + 1], s[x + 2], s[x + 3], s[x + 4], s[x + 5]) + 16) >> 5);
        }
    }
}

void BuildBlockedVBlock(uint8_t* block2, int16_t sums[16][16], const uint8_t* src,
                        uint32_t /*pitch*/, const int32_t* taps, uint32_t fa) {
    const uint8_t* l[21];
    for (int k = -2; k <= 18; ++k) l[k + 2] = TapLine(src, taps, k, fa);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int32_t t =
                Tap(l[y][x], l[y + 1][x], l[y + 2][x], l[y + 3][x], l[y + 4][x], l[y + 5][x]);
            sums[y][x] = static_cast<int16_t>(t);
            block2[16 * y + x] = Clip255((t + 16) >> 5);
        }
    }
}

void BuildBlockedCentreBlock(uint8_t* block3, const int16_t left[16][16], const int16_t own[16][16],
                             const int16_t right[16][16]) {
    for (int y = 0; y < 16; ++y) {
        int32_t v[21];
        v[0] = left[y][14];
        v[1] = left[y][15];
        for (int x = 0; x < 16; ++x) v[2 + x] = own[y][x];
        for (int x = 0; x < 3; ++x) v[18 + x] = right[y][x];
        for (int x = 0; x < 16; ++x) {
            block3[16 * y + x] =
                Clip255((Tap(v[x], v[x + 1], v[x + 2], v[x + 3], v[x + 4], v[x + 5]) + 512) >> 10);
        }
    }
}

void ReplicateBlockedColumn(const uint8_t* record, int32_t side, uint32_t column) {
    uint8_t* to = const_cast<uint8_t*>(record) + side * static_cast<int32_t>(kBlockedRecordBytes);
    for (int blk : {0, 1, 3}) {
        for (int y = 0; y < 16; ++y) {
            std::memset(to + blk * kBlockedBlockBytes + 16 * y,
                        record[blk * kBlockedBlockBytes + 16 * y + column], 16);
        }
    }
}

void ReplicateBlockedLine(const uint8_t* srcRow, uint32_t line, uint8_t* dstRow,
                          uint32_t recordCount) {
    for (uint32_t r = 0; r < recordCount; ++r) {
        for (uint32_t blk = 0; blk < 4; ++blk) {
            const size_t base = r * kBlockedRecordBytes + blk * kBlockedBlockBytes;
            for (int y = 0; y < 16; ++y)
                std::memcpy(dstRow + base + 16 * y, srcRow + base + 16 * line, 16);
        }
    }
}

// ---- SSE2 kernels of the row worker (the same bytes as the plain ones) ----

namespace {

// Blocks 0 and 1 of one line from its samples -2..18 at from. One load per tap serves both
// halves: its low lanes start at x = k - 2 for the first eight outputs, its high lanes at
// x = k + 6 for the last eight; the load of tap 2 is the line itself.
inline void FullAndHLineSse2(const uint8_t* from, uint8_t* line0, uint8_t* line1) {
    const __m128i zero = _mm_setzero_si128();
    __m128i t[6][2];
    for (int k = 0; k < 6; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
        if (k == 2) _mm_storeu_si128(reinterpret_cast<__m128i*>(line0), v);
        t[k][0] = _mm_unpacklo_epi8(v, zero);
        t[k][1] = _mm_unpackhi_epi8(v, zero);
    }
    __m128i out[2];
    for (int half = 0; half < 2; ++half) {
        __m128i sum = _mm_add_epi16(t[0][half], t[5][half]);
        sum = _mm_sub_epi16(
            sum, _mm_mullo_epi16(_mm_add_epi16(t[1][half], t[4][half]), _mm_set1_epi16(5)));
        sum = _mm_add_epi16(
            sum, _mm_mullo_epi16(_mm_add_epi16(t[2][half], t[3][half]), _mm_set1_epi16(20)));
        out[half] = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line1), _mm_packus_epi16(out[0], out[1]));
}

void BuildBlockedFullAndHBlocksSse2(uint8_t* block0, uint8_t* block1, const uint8_t* src,
                                    const int32_t* taps, const ColumnSource* left,
                                    const ColumnSource* own, const ColumnSource* right,
                                    uint32_t fa) {
    const ptrdiff_t scale = fa ? 2 : 1;
    // Samples -2..18 of each line: read in place when the neighbours lie beside the
    // macroblock in the picture (the taps read only those 21 bytes), else gathered.
    if (left->columns[1] == 1 && own->columns[1] == 1 && right->columns[1] == 1 &&
        left->offset == -16 && own->offset == 0 && right->offset == 16) {
#pragma GCC unroll 16
        for (int y = 0; y < 16; ++y) {
            FullAndHLineSse2(src + static_cast<ptrdiff_t>(taps[y]) * scale - 2, block0 + 16 * y,
                             block1 + 16 * y);
        }
        return;
    }
    alignas(16) uint8_t s[32] = {};
    for (int y = 0; y < 16; ++y) {
        const uint8_t* line = src + static_cast<ptrdiff_t>(taps[y]) * scale;
        s[0] = Fetch(line, left, 14);
        s[1] = Fetch(line, left, 15);
        for (int x = 0; x < 16; ++x) s[2 + x] = Fetch(line, own, x);
        for (int x = 0; x < 3; ++x) s[18 + x] = Fetch(line, right, x);
        FullAndHLineSse2(s, block0 + 16 * y, block1 + 16 * y);
    }
}

void BuildBlockedVBlockSse2(uint8_t* block2, int16_t sums[16][16], const uint8_t* src,
                            uint32_t /*pitch*/, const int32_t* taps, uint32_t fa) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i five = _mm_set1_epi16(5);
    const __m128i twenty = _mm_set1_epi16(20);
    const __m128i sixteen = _mm_set1_epi16(16);
    // Lines are widened as the taps first reach them, so that only six lines are live at once.
    const ptrdiff_t scale = fa ? 2 : 1;
    __m128i lo[21], hi[21];
    auto widen = [&](int k) {
        const __m128i v = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(src + static_cast<ptrdiff_t>(taps[k]) * scale));
        lo[k + 2] = _mm_unpacklo_epi8(v, zero);
        hi[k + 2] = _mm_unpackhi_epi8(v, zero);
    };
    auto tap = [&](const __m128i* l, int y) {
        __m128i sum = _mm_add_epi16(l[y], l[y + 5]);
        sum = _mm_sub_epi16(sum, _mm_mullo_epi16(_mm_add_epi16(l[y + 1], l[y + 4]), five));
        return _mm_add_epi16(sum, _mm_mullo_epi16(_mm_add_epi16(l[y + 2], l[y + 3]), twenty));
    };
    for (int k = -2; k < 3; ++k) widen(k);
#pragma GCC unroll 16
    for (int y = 0; y < 16; ++y) {
        widen(y + 3);
        const __m128i a = tap(lo, y), b = tap(hi, y);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&sums[y][0]), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&sums[y][8]), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block2 + 16 * y),
                         _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(a, sixteen), 5),
                                          _mm_srai_epi16(_mm_add_epi16(b, sixteen), 5)));
    }
}

// Centre samples in 16-bit lanes: with s1 = a + f, s2 = b + e and s3 = c + d of six vertical
// sums, (S + 512) >> 10 = ((((s1 - s2) >> 2) - s2 + s3) >> 2) + s3 + 32) >> 6 exactly (each
// shift floors, and flooring twice equals flooring once). Only the step that adds s3 can leave
// 16 bits (sums lie in -2550..10710); it saturates, and whenever it does the result clips to
// 0 or 255 either way.
inline __m128i CentreLanes(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
    const __m128i s1 = _mm_add_epi16(a, f);
    const __m128i s2 = _mm_add_epi16(b, e);
    const __m128i s3 = _mm_add_epi16(c, d);
    __m128i t = _mm_sub_epi16(_mm_srai_epi16(_mm_sub_epi16(s1, s2), 2), s2);
    t = _mm_srai_epi16(_mm_adds_epi16(t, s3), 2);
    t = _mm_add_epi16(_mm_add_epi16(t, s3), _mm_set1_epi16(32));
    return _mm_srai_epi16(t, 6);
}

void BuildBlockedCentreBlockSse2(uint8_t* block3, const int16_t left[16][16],
                                 const int16_t own[16][16], const int16_t right[16][16]) {
    for (int y = 0; y < 16; ++y) {
        // Sums -8..23 of the line from four whole-vector moves; v + 8 is column 0.
        alignas(16) int16_t v[32];
        std::memcpy(v, &left[y][8], 16);
        std::memcpy(v + 8, own[y], 32);
        std::memcpy(v + 24, right[y], 16);
        __m128i out[2];
        for (int half = 0; half < 2; ++half) {
            __m128i w[6];
            for (int k = 0; k < 6; ++k) {
                w[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 6 + 8 * half + k));
            }
            out[half] = CentreLanes(w[0], w[1], w[2], w[3], w[4], w[5]);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block3 + 16 * y),
                         _mm_packus_epi16(out[0], out[1]));
    }
}

struct PlainRowKernels {
    static constexpr auto kFullAndH = BuildBlockedFullAndHBlocks;
    static constexpr auto kVBlock = BuildBlockedVBlock;
    static constexpr auto kCentre = BuildBlockedCentreBlock;
};
struct Sse2RowKernels {
    static constexpr auto kFullAndH = BuildBlockedFullAndHBlocksSse2;
    static constexpr auto kVBlock = BuildBlockedVBlockSse2;
    static constexpr auto kCentre = BuildBlockedCentreBlockSse2;
};

// Blocks 0 and 1 of the record; block 2 of the next record and the right sums repeat column
// 15; block 3 of the record.
template <class K>
void EdgeMb(const uint8_t* src, const int32_t* taps, const ColumnSource* left,
            const ColumnSource* own, const ColumnSource* right, uint8_t* record,
            const int16_t leftSums[16][16], const int16_t ownSums[16][16],
            int16_t rightSums[16][16], uint32_t fa) {
    K::kFullAndH(record, record + kBlockedBlockBytes, src, taps, left, own, right, fa);
    uint8_t* next2 = record + kBlockedRecordBytes + 2 * kBlockedBlockBytes;
    const uint8_t* own2 = record + 2 * kBlockedBlockBytes;
    for (int y = 0; y < 16; ++y) {
        std::memset(next2 + 16 * y, own2[16 * y + 15], 16);
        for (int x = 0; x < 16; ++x) rightSums[y][x] = ownSums[y][15];
    }
    K::kCentre(record + 3 * kBlockedBlockBytes, leftSums, ownSums, rightSums);
}

template <class K>
void BuildRow(const uint8_t* src, uint32_t pitch, const int32_t* tapRow, uint32_t mbWidth,
              uint8_t* dst, uint32_t fa) {
    const int32_t* taps = tapRow + 2;
    auto rec = [dst](uint32_t i) { return dst + static_cast<size_t>(i) * kBlockedRecordBytes; };
    constexpr uint32_t kB1 = kBlockedBlockBytes, kB2 = 2 * kBlockedBlockBytes,
                       kB3 = 3 * kBlockedBlockBytes;
    int16_t sums[3][16][16];
    int16_t(*leftS)[16] = sums[0];
    int16_t(*ownS)[16] = sums[1];
    int16_t(*spareS)[16] = sums[2];

    // Left border: record 1 from column 0, record 2's vertical block, then the copies.
    K::kFullAndH(rec(1), rec(1) + kB1, src, taps, &kFirstSource, &kFirstSource, &kOwnSource, fa);
    K::kVBlock(rec(2) + kB2, ownS, src, pitch, taps, fa);
    for (int y = 0; y < 16; ++y) {
        const uint8_t h0 = rec(2)[kB2 + 16 * y];
        std::memset(rec(1) + kB2 + 16 * y, h0, 16);
        std::memset(rec(0) + kB2 + 16 * y, h0, 16);
        for (int x = 0; x < 16; ++x) leftS[y][x] = ownS[y][0];
        for (int x = 0; x < 16; ++x) spareS[y][x] = ownS[y][0];
    }
    K::kCentre(rec(1) + kB3, spareS, leftS, ownS);
    ReplicateBlockedColumn(rec(1), -1, 0);

    // Picture macroblocks with a right neighbour: each column filtered vertically once, one
    // record ahead of its centre block.
    for (uint32_t i = 0; i + 1 < mbWidth; ++i) {
        const uint8_t* col = src + 16 * i;
        K::kFullAndH(rec(i + 2), rec(i + 2) + kB1, col, taps, i == 0 ? &kFirstSource : &kLeftSource,
                     &kOwnSource, &kRightSource, fa);
        K::kVBlock(rec(i + 3) + kB2, spareS, col + 16, pitch, taps, fa);
        K::kCentre(rec(i + 2) + kB3, leftS, ownS, spareS);
        int16_t(*t)[16] = leftS;
        leftS = ownS;
        ownS = spareS;
        spareS = t;
    }

    // Last picture macroblock and the right border.
    const uint8_t* last = src + 16 * (mbWidth - 1);
    EdgeMb<K>(last, taps, mbWidth == 1 ? &kFirstSource : &kLeftSource, &kOwnSource, &kLastSource,
              rec(mbWidth + 1), leftS, ownS, spareS, fa);
    EdgeMb<K>(last, taps, &kOwnSource, &kLastSource, &kLastSource, rec(mbWidth + 2), ownS, spareS,
              leftS, fa);
    ReplicateBlockedColumn(rec(mbWidth + 2), 1, 15);
}

void BuildUpper(HalfPelCache* c, RowWorker row) {
    BlockedGeometry g;
    if (!Geometry(c, &g)) return;
    row(g.lines.first, g.lines.pitch, c->picture->tapOffsets[0], g.mbWidth, c->blocked + g.rowPitch,
        g.lines.fieldAddressing);
    ReplicateBlockedLine(c->blocked + g.rowPitch, 0, c->blocked, g.mbWidth + 4);
    BuildPictureRows(c, g, 0, g.mbRows / 2, row);
}

void BuildLower(HalfPelCache* c, RowWorker row) {
    BlockedGeometry g;
    if (!Geometry(c, &g)) return;
    BuildPictureRows(c, g, g.mbRows / 2, g.mbRows, row);
    uint8_t* below = c->blocked + static_cast<size_t>(g.mbRows + 2) * g.rowPitch;
    // One line past the picture; the offsets of tap row 1 reach back to its last two lines.
    row(g.lines.first + static_cast<size_t>(16) * g.mbRows * g.lines.pitch, g.lines.pitch,
        c->picture->tapOffsets[1], g.mbWidth, below, g.lines.fieldAddressing);
    ReplicateBlockedLine(below, 15, below + g.rowPitch, g.mbWidth + 4);
}

}  // namespace

void BuildBlockedEdgeMb(const uint8_t* src, const int32_t* taps, const ColumnSource* left,
                        const ColumnSource* own, const ColumnSource* right, uint8_t* record,
                        const int16_t leftSums[16][16], const int16_t ownSums[16][16],
                        int16_t rightSums[16][16], uint32_t fa) {
    EdgeMb<PlainRowKernels>(src, taps, left, own, right, record, leftSums, ownSums, rightSums, fa);
}

void BuildBlockedHalfPelMbRow(const uint8_t* src, uint32_t pitch, const int32_t* tapRow,
                              uint32_t mbWidth, uint8_t* dst, uint32_t fa) {
    BuildRow<PlainRowKernels>(src, pitch, tapRow, mbWidth, dst, fa);
}
void BuildBlockedHalfPelMbRowSse2(const uint8_t* src, uint32_t pitch, const int32_t* tapRow,
                                  uint32_t mbWidth, uint8_t* dst, uint32_t fa) {
    BuildRow<Sse2RowKernels>(src, pitch, tapRow, mbWidth, dst, fa);
}

void BuildBlockedHalfPelUpper(HalfPelCache* c) { BuildUpper(c, BuildBlockedHalfPelMbRow); }
void BuildBlockedHalfPelLower(HalfPelCache* c) { BuildLower(c, BuildBlockedHalfPelMbRow); }
void BuildBlockedHalfPelUpperSse2(HalfPelCache* c) { BuildUpper(c, BuildBlockedHalfPelMbRowSse2); }
void BuildBlockedHalfPelLowerSse2(HalfPelCache* c) { BuildLower(c, BuildBlockedHalfPelMbRowSse2); }

namespace {

// Band k: the buffer row of picture macroblock row k, with the border rows above beside the
// first band and those below beside the last; the same bytes as the halves write.
void BuildBand(HalfPelCache* c, const BlockedGeometry& g, uint32_t k, RowWorker row) {
    if (k == 0) {
        row(g.lines.first, g.lines.pitch, c->picture->tapOffsets[0], g.mbWidth,
            c->blocked + g.rowPitch, g.lines.fieldAddressing);
        ReplicateBlockedLine(c->blocked + g.rowPitch, 0, c->blocked, g.mbWidth + 4);
    }
    BuildPictureRows(c, g, k, k + 1, row);
    if (k + 1 == g.mbRows) {
        uint8_t* below = c->blocked + static_cast<size_t>(g.mbRows + 2) * g.rowPitch;
        row(g.lines.first + static_cast<size_t>(16) * g.mbRows * g.lines.pitch, g.lines.pitch,
            c->picture->tapOffsets[1], g.mbWidth, below, g.lines.fieldAddressing);
        ReplicateBlockedLine(below, 15, below + g.rowPitch, g.mbWidth + 4);
    }
}

void MarkLayoutBuilt(HalfPelCache* c) {
    StoreRelaxed(c->blockedPendingHalf[0], 0u);
    StoreRelaxed(c->blockedPendingHalf[1], 0u);
    StoreRelease(c->blockedPending, 0u);
}

// Builds the bands [k0, k1] not yet built: a band is built by the one thread that finds it
// pending under its mutex (even and odd bands have one each); a thread that finds it being
// built waits on that mutex. The last band built clears the layout's pending flag.
void EnsureBands(HalfPelCache* c, const BlockedGeometry& g, uint32_t k0, uint32_t k1) {
    const uint32_t gen = LoadRelaxed(c->blockedGeneration);
    RowWorker row = nullptr;
    for (uint32_t k = k0; k <= k1; ++k) {
        if (LoadAcquire(c->blockedBandBuilt[k]) == gen) continue;
        MutexGuard lock(c->blockedLock[k & 1]);
        if (LoadRelaxed(c->blockedBandBuilt[k]) == gen) continue;
        if (!row) row = Pick(kBuildBlockedHalfPelMbRowPair);
        BuildBand(c, g, k, row);
        StoreRelease(c->blockedBandBuilt[k], gen);
        if (FetchAdd(c->blockedBandsDone, 1u) + 1 == g.mbRows) MarkLayoutBuilt(c);
    }
}

// The band that luma line `line` of the addressed picture falls in: lines above the picture in
// the first, lines below it in the last.
int32_t BandOfLine(int32_t line, uint32_t mbRows) {
    return std::clamp(line >> 4, 0, std::max(static_cast<int32_t>(mbRows) - 1, 0));
}

bool BandGeometry(const HalfPelCache* c, BlockedGeometry* g) {
    return Geometry(c, g) && c->blockedBandBuilt && g->mbRows <= c->blockedBandCount;
}

}  // namespace

void EnsureBlockedHalfPelBuilt(HalfPelCache* c) {
    BlockedGeometry g;
    if (BandGeometry(c, &g)) EnsureBands(c, g, 0, g.mbRows - 1);
    // A view the storage cannot hold is never built; its readers are clamped to nothing.
    MarkLayoutBuilt(c);
}

void EnsureBlockedLinesBuilt(HalfPelCache* c, int32_t firstLine, int32_t lastLine) {
    BlockedGeometry g;
    if (!BandGeometry(c, &g)) {
        MarkLayoutBuilt(c);
        return;
    }
    const int32_t k0 = BandOfLine(firstLine, g.mbRows);
    const int32_t k1 = BandOfLine(lastLine, g.mbRows);
    if (k0 <= k1) EnsureBands(c, g, static_cast<uint32_t>(k0), static_cast<uint32_t>(k1));
}

int32_t BlockedBandsLastSourceLine(int32_t lastLine, uint32_t mbRows) {
    // Band k filters lines 16 k - 2 .. 16 k + 18 through the tap rows, which clamp them into
    // the picture (the border rows beside the first and the last band read its edge lines).
    const int32_t lines = 16 * static_cast<int32_t>(mbRows);
    return std::min(16 * BandOfLine(lastLine, mbRows) + 18, std::max(lines - 1, 0));
}

}  // namespace zx
