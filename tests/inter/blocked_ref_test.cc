// The macroblock-blocked half-sample reference against a direct evaluation of the 6-tap
// filter, for frame, field-view and MBAFF field caches.
#include "inter/blocked_ref.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "base/half_pel_cache.h"
#include "base/picture_buffer.h"
#include "inter/interpolate.h"
#include "tests/inter/half_pel_cache_model.h"

namespace zx {
namespace {

using test::SampleView;

// Compares buffer rows [row0, row1) of a cache with the model; returns the mismatch count.
int CompareRows(const HalfPelCache* c, const SampleView& v, uint32_t row0, uint32_t row1) {
    const uint32_t mbWidth = static_cast<uint32_t>(v.w) / 16;
    const size_t pitch = (mbWidth + 4) * kBlockedRecordBytes;
    int bad = 0;
    for (uint32_t R = row0; R < row1; ++R) {
        for (uint32_t C = 0; C < mbWidth + 4; ++C) {
            const uint8_t* rec = c->blocked + R * pitch + C * kBlockedRecordBytes;
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    const int32_t X = 16 * (static_cast<int32_t>(C) - 2) + x;
                    const int32_t Y = 16 * (static_cast<int32_t>(R) - 2) + y;
                    const int32_t want[4] = {v.at(X, Y), test::HalfB(v, X, Y), test::HalfH(v, X, Y),
                                             test::HalfJ(v, X, Y)};
                    for (int p = 0; p < 4; ++p) {
                        if (rec[256 * p + 16 * y + x] != want[p] && ++bad < 4) {
                            ADD_FAILURE() << "block " << p << " X " << X << " Y " << Y;
                        }
                    }
                }
            }
        }
    }
    return bad;
}

struct BlockedFixture {
    PictureBuffer b{};
    BlockedFixture(uint32_t w, uint32_t h, uint32_t structure, uint32_t seed) {
        EXPECT_EQ(AllocPictureBuffer(w, h, &b, structure), Status::kOk);
        b.decoderOwned = structure != kStructureEncoder;
        const uint32_t rows = HasDoubledPlanes(structure) ? 2 * b.alignedHeight : b.alignedHeight;
        test::FillPlanes(&b, rows, rows / 2, seed);
    }
    ~BlockedFixture() { FreePictureBuffer(&b); }
    // Fills the blocked buffer with a pattern so that unwritten bytes show.
    HalfPelCache* Ready(int index) {
        HalfPelCache* c = b.halfPelCache[index];
        EXPECT_EQ(EnsureHalfPelCacheCreated(c), Status::kOk);
        std::memset(c->blocked, 0xA5, (HalfPelCacheMbRows(c) + 4) * size_t{c->blockedRowBytes});
        return c;
    }
};

TEST(BlockedRef, FrameBuildMatchesSixTapFilterForEverySize) {
    // One macroblock wide, one row high, odd row counts, widths not multiples of 16.
    const uint32_t sizes[][2] = {{16, 16}, {16, 48}, {64, 32}, {40, 16}, {48, 80}};
    uint32_t seed = 20;
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
        BlockedFixture f(s[0], s[1], kStructureEncoder, seed++);
        HalfPelCache* c = f.Ready(0);
        const uint32_t mbRows = HalfPelCacheMbRows(c);
        ASSERT_TRUE(BlockedLayoutPending(c));
        EnsureBlockedHalfPelBuilt(c);
        EXPECT_FALSE(BlockedLayoutPending(c));
        EXPECT_EQ(CompareRows(c, test::FrameLuma(f.b), 0, mbRows + 4), 0);
        // The corner record holds p(0, 0) in all four blocks.
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(c->blocked[i], f.b.lumaOrigin[0]);
    }
}

// Columns and lines in period 6 that drive the centre sums to both ends of their range: the
// vertical sums of the outer and middle taps at 10710 and the others at -2550, or the reverse.
// Both forms of the build must still give the filter's values there.
TEST(BlockedRef, ExtremeCentreSumsInBothForms) {
    static constexpr uint8_t kLine[6] = {255, 0, 255, 255, 0, 255};
    static constexpr bool kHighColumn[6] = {true, false, true, true, false, true};
    for (const bool invert : {false, true}) {
        using Halves = std::pair<BuildBlockedHalfPelFn, BuildBlockedHalfPelFn>;
        for (const Halves& halves :
             {Halves{BuildBlockedHalfPelUpper, BuildBlockedHalfPelLower},
              Halves{BuildBlockedHalfPelUpperSse2, BuildBlockedHalfPelLowerSse2}}) {
            BlockedFixture f(64, 48, kStructureFrame, 1);
            for (uint32_t y = 0; y < 48; ++y) {
                for (uint32_t x = 0; x < 64; ++x) {
                    const bool high = kHighColumn[x % 6] != invert;
                    f.b.lumaOrigin[y * f.b.lumaStride + x] =
                        high ? kLine[y % 6] : static_cast<uint8_t>(255 - kLine[y % 6]);
                }
            }
            HalfPelCache* c = f.Ready(0);
            halves.first(c);
            halves.second(c);
            EXPECT_EQ(CompareRows(c, test::FrameLuma(f.b), 0, 7), 0) << "inverted " << invert;
        }
    }
}

TEST(BlockedRef, HalvesWriteOnlyTheirOwnRows) {
    for (uint32_t h : {16u, 48u, 64u}) {
        SCOPED_TRACE(h);
        BlockedFixture f(32, h, kStructureEncoder, h);
        HalfPelCache* c = f.Ready(0);
        const uint32_t mbRows = h / 16;
        const uint32_t split = mbRows / 2 + 2;
        BuildBlockedHalfPelUpper(c);
        EXPECT_EQ(CompareRows(c, test::FrameLuma(f.b), 0, split), 0);
        const size_t pitch = c->blockedRowBytes;
        for (size_t i = split * pitch; i < (mbRows + 4) * pitch; ++i) {
            ASSERT_EQ(c->blocked[i], 0xA5) << "byte " << i;
        }
        BuildBlockedHalfPelLower(c);
        EXPECT_EQ(CompareRows(c, test::FrameLuma(f.b), 0, mbRows + 4), 0);
    }
}

// Bands hold the buffer rows of one macroblock row (with the border rows beside the first and
// the last); a line range builds the bands it reaches and leaves every other byte untouched.
TEST(BlockedRef, LineRangesBuildOnlyTheBandsTheyReach) {
    struct Case {
        uint32_t h;
        int32_t first, last;
        uint32_t row0, row1;  // buffer rows expected built, [row0, row1)
    };
    const Case cases[] = {
        {64, -40, -1, 0, 3},  // above the picture: the first band and its border rows
        {64, 0, 15, 0, 3},   {64, 15, 16, 0, 4},  // a range across a band edge
        {64, 17, 31, 3, 4},  {64, 48, 63, 5, 8},  // the last band and the rows below
        {64, 70, 200, 5, 8}, {16, 5, 6, 0, 5},    // one macroblock row: one band of five rows
        {48, 20, 10, 0, 0},                       // an empty range builds nothing
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "h " << k.h << " lines " << k.first << ".." << k.last);
        BlockedFixture f(32, k.h, kStructureFrame, k.h + 3);
        HalfPelCache* c = f.Ready(0);
        const uint32_t rows = k.h / 16 + 4;
        EnsureBlockedLinesBuilt(c, k.first, k.last);
        EXPECT_EQ(CompareRows(c, test::FrameLuma(f.b), k.row0, k.row1), 0);
        const size_t pitch = c->blockedRowBytes;
        for (size_t i = 0; i < rows * pitch; ++i) {
            if (i >= k.row0 * pitch && i < k.row1 * pitch) continue;
            ASSERT_EQ(c->blocked[i], 0xA5) << "byte " << i;
        }
        EXPECT_EQ(BlockedLayoutPending(c), k.row1 - k.row0 < rows);
        // The rest, band by band: the layout reads complete once the last band is in.
        EnsureBlockedLinesBuilt(c, 0, static_cast<int32_t>(k.h) - 1);
        EXPECT_FALSE(BlockedLayoutPending(c));
        EXPECT_EQ(CompareRows(c, test::FrameLuma(f.b), 0, rows), 0);
    }
}

TEST(BlockedRef, ReArmedCacheRebuildsItsBandsFromNewContent) {
    BlockedFixture f(48, 48, kStructureFrame, 61);
    HalfPelCache* c = f.Ready(0);
    EnsureBlockedLinesBuilt(c, 0, 20);  // bands 0 and 1
    test::FillPlanes(&f.b, 48, 24, 62);
    MarkHalfPelCacheUnbuilt(c);
    ASSERT_TRUE(BlockedLayoutPending(c));
    EnsureBlockedLinesBuilt(c, 40, 40);  // band 2 alone, then the whole layout
    EXPECT_EQ(CompareRows(c, test::FrameLuma(f.b), 4, 7), 0);
    EnsureBlockedHalfPelBuilt(c);
    EXPECT_EQ(CompareRows(c, test::FrameLuma(f.b), 0, 7), 0);
}

TEST(BlockedRef, FieldCachesReadTheirFieldLines) {
    // MBAFF frame of 48x64: field caches of 2 macroblock rows over alternate lines, the frame
    // cache over all lines.
    BlockedFixture f(48, 64, kStructureMbaff, 31);
    f.b.alignedHeight = 64;  // frame view as coded
    struct Case {
        int index;
        bool field, bottom;
    };
    for (const Case& k : {Case{0, false, false}, Case{1, true, false}, Case{2, true, true}}) {
        SCOPED_TRACE(k.index);
        HalfPelCache* c = f.Ready(k.index);
        EnsureBlockedHalfPelBuilt(c);
        const SampleView v = k.field ? test::FieldLuma(f.b, k.bottom, 32) : test::FrameLuma(f.b);
        EXPECT_EQ(CompareRows(c, v, 0, HalfPelCacheMbRows(c) + 4), 0);
    }
    // An encoder picture is frame-addressed whatever the parity says.
    BlockedFixture e(32, 32, kStructureEncoder, 32);
    e.b.halfPelCache[0]->parity = kHalfPelBottom;
    e.b.alignedHeight = 64;  // as seen by a field cache: two field rows of 16
    HalfPelCache* c = e.Ready(0);
    e.b.alignedHeight = 32;
    EnsureBlockedHalfPelBuilt(c);
    EXPECT_EQ(
        CompareRows(c, SampleView{e.b.lumaOrigin, static_cast<ptrdiff_t>(e.b.lumaStride), 32, 16},
                    0, 5),
        0);
}

TEST(BlockedRef, BottomFieldViewOfADecoderPicture) {
    // A field pair store viewed as its bottom field: field addressing from the odd lines.
    BlockedFixture f(32, 64, kStructureFieldPair, 41);
    f.b.fieldView = 1;
    f.b.bottomField = 1;
    f.b.alignedHeight = 32;
    HalfPelCache* c = f.Ready(0);
    EnsureBlockedHalfPelBuilt(c);
    EXPECT_EQ(CompareRows(c, test::FieldLuma(f.b, true, 32), 0, 6), 0);
}

TEST(BlockedRef, ViewLargerThanTheStorageIsNotBuilt) {
    BlockedFixture f(32, 32, kStructureFrame, 51);
    HalfPelCache* c = f.Ready(0);
    f.b.alignedHeight = 64;  // a hostile geometry change after creation
    EnsureBlockedHalfPelBuilt(c);
    EXPECT_FALSE(BlockedLayoutPending(c));
    EXPECT_EQ(c->blocked[0], 0xA5);
    f.b.alignedHeight = 32;
}

// The SSE2 luma kernels load whole 16-byte lines: with the layout copied against an
// inaccessible page (after its end, then before its start), every quarter-sample position of
// every width at the clamp limits (-19 and width + 2, the vector clamp) reads inside it and
// matches the plain kernels.
TEST(BlockedRef, Sse2LumaKernelsReadOnlyTheLayout) {
    BlockedFixture f(48, 32, kStructureEncoder, 7);
    HalfPelCache* c = f.Ready(0);
    EnsureBlockedHalfPelBuilt(c);
    const size_t bytes = (HalfPelCacheMbRows(c) + 4) * size_t{c->blockedRowBytes};
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t span = (bytes + page - 1) / page * page;
    void* map =
        mmap(nullptr, span + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* base = static_cast<uint8_t*>(map);
    ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(base + page + span, page, PROT_NONE), 0);
    const int32_t xs[] = {-19, -18, -17, -16, -13, -3, 0,  7,  15,
                          16,  30,  31,  32,  44,  47, 48, 49, 50};
    const int32_t ys[] = {-19, -18, 0, 17, 33, 34};
    for (const bool atEnd : {true, false}) {
        SCOPED_TRACE(atEnd ? "against the end" : "against the start");
        HalfPelCache guarded = *c;
        guarded.blocked = base + page + (atEnd ? span - bytes : 0);
        std::memcpy(guarded.blocked, c->blocked, bytes);
        for (const int32_t w : {4, 8, 16}) {
            for (const int32_t h : {4, 16}) {
                for (const int32_t x : xs) {
                    for (const int32_t y : ys) {
                        const McBlockRect r{x, x, y, y, x + w - 1, x + w - 1, y + h - 1, y + h - 1};
                        for (uint32_t pos = 0; pos < 16; ++pos) {
                            const uint8_t code = kSubPelPlaneCode[pos];
                            const bool quarter = ((pos >> 2) | pos) & 1;
                            uint8_t want[16 * 16] = {}, got[16 * 16] = {};
                            if (quarter) {
                                InterpLumaQpelBlockedPlain(c, &r, want, code, 16);
                                InterpLumaQpelBlockedSse2(&guarded, &r, got, code, 16);
                            } else {
                                InterpLumaHpelBlockedPlain(c, &r, code & 3u, want, 16);
                                InterpLumaHpelBlockedSse2(&guarded, &r, code & 3u, got, 16);
                            }
                            ASSERT_EQ(std::memcmp(want, got, sizeof want), 0)
                                << "w " << w << " h " << h << " x " << x << " y " << y
                                << " position " << pos;
                        }
                    }
                }
            }
        }
    }
    munmap(map, span + 2 * page);
}

}  // namespace
}  // namespace zx
