#include "encoder/motion/block_sum_plane.h"

#include "base/atomics.h"
#include "base/memory.h"
#include "base/picture_buffer.h"
#include "base/simd.h"
#include "base/thread.h"
#include "encoder/motion/sad.h"

namespace zx {

namespace {

constexpr int32_t kMargin = kBlockSumMargin;

// Columns of sums a row: -kMargin .. width + kMargin - 4 (each reads four samples of the padded
// row); the kernel writes zeros up to the next multiple of 8, which the stride holds.
uint32_t SumColumns(const PictureBuffer* b) { return b->alignedWidth + 2 * kMargin - 3; }

// Makes room for the sums of the cache's frame (mbRows macroblock rows high); false, leaving
// none, when memory runs out or the frame's geometry does not take them.
bool PrepareBlockSums(HalfPelCache* c, uint32_t mbRows) {
    BlockSumPlane& s = c->blockSums;
    const PictureBuffer* b = c->picture;
    const HalfPelLines l = HalfPelCacheLines(c);
    if (!l.first || l.fieldAddressing || l.pitch != b->lumaStride ||
        b->alignedHeight != 16 * mbRows || mbRows == 0 ||
        b->lumaStride < ((SumColumns(b) + 7) & ~7u))
        return false;
    // The 4x4 sums, then the 8x8 sums.
    const uint64_t plane = uint64_t{b->alignedHeight + 2 * kMargin} * b->lumaStride;
    const uint64_t need = 2 * plane;
    if (2 * need > 0xFFFFFFFFu) return false;
    if (need > s.capacity) {
        MemFree(s.storage);
        s.capacity = 0;
        s.storage = static_cast<uint16_t*>(MemAlloc(static_cast<uint32_t>(2 * need)));
        if (!s.storage) return false;
        s.capacity = static_cast<uint32_t>(need);
    }
    s.stride = b->lumaStride;
    s.origin = s.storage + ptrdiff_t{kMargin} * s.stride + kMargin;
    s.eights = s.origin + plane;
    s.luma = l.first;
    s.xEnd = static_cast<int32_t>(SumColumns(b)) - kMargin;
    s.yEnd = static_cast<int32_t>(b->alignedHeight) + kMargin - 3;
    return true;
}

// The 4x4 and 8x8 sums of the whole plane of a prepared cache whose border is padded, margins
// included.
void BuildBlockSums(HalfPelCache* c) {
    const BlockSumPlane& s = c->blockSums;
    const ptrdiff_t at = -ptrdiff_t{kMargin} * s.stride - kMargin;
    Pick(kSumBlocks4x4WindowPair)(s.luma + at, s.stride, static_cast<uint32_t>(s.xEnd + kMargin),
                                  static_cast<uint32_t>(s.yEnd + kMargin), s.origin + at, s.stride);
    Pick(kSumBlocks8x8FromSumsPair)(s.origin + at, s.stride,
                                    static_cast<uint32_t>(s.xEnd + kMargin - 4),
                                    static_cast<uint32_t>(s.yEnd + kMargin - 4), s.eights + at);
}

}  // namespace

const BlockSumPlane* EnsureBlockSums(HalfPelCache* c, const uint8_t* luma, uint32_t stride) {
    BlockSumPlane& s = c->blockSums;
    if (!LoadAcquire(s.built)) {
        if (LoadAcquire(s.refused)) return nullptr;
        MutexGuard lock(c->guard);
        if (!s.built && !s.refused) {
            if (!c->picture || !HalfPelCacheFits(c) ||
                !PrepareBlockSums(c, c->picture->alignedHeight / 16)) {
                StoreRelease(s.refused, 1u);
                return nullptr;
            }
            BuildBlockSums(c);
            StoreRelease(s.built, 1u);
        }
        if (!s.built) return nullptr;
    }
    return s.luma == luma && s.stride == stride ? &s : nullptr;
}

}  // namespace zx
