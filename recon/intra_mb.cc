// Intra 4x4 and 8x8 macroblock reconstruction: neighbour availability, mode derivation and
// the per-block prediction in decoding order, and the placement of macroblocks in the planes.
#include "recon/intra_mb.h"

#include <array>
#include <cstddef>

#include "base/atomics.h"
#include "recon/intra_pred.h"

namespace zx {

namespace {

// Position of 4x4 block b (luma4x4BlkIdx order) inside the macroblock.
constexpr uint8_t kBlockX[16] = {0, 4, 0, 4, 8, 12, 8, 12, 0, 4, 0, 4, 8, 12, 8, 12};
constexpr uint8_t kBlockY[16] = {0, 0, 4, 4, 0, 0, 4, 4, 8, 8, 12, 12, 8, 8, 12, 12};

// Inverse of kBlockX and kBlockY: the 8x8 quadrant gives the high two bits, the 4x4 block inside
// it the low two. (12, 4) gives 0 + 4 + 2 + 1 = 7. Both coordinates must lie in 0..15.
constexpr int BlockAt(int x, int y) {
    return 8 * (y / 8) + 4 * (x / 8) + 2 * ((y % 8) / 4) + (x % 8) / 4;
}

using Avail4x4Table = std::array<std::array<IntraBlockAvail, 16>, 16>;
using Avail8x8Table = std::array<std::array<IntraBlockAvail, 16>, 4>;
using NeighbourTable = std::array<std::array<std::array<uint8_t, 3>, 16>, 4>;

// Works out, for each block and each of the 16 neighbour patterns, which samples around the block
// exist. Sides inside the macroblock do not depend on the pattern; sides on its border copy the
// matching pattern bit.
constexpr Avail4x4Table MakeAvail4x4() {
    Avail4x4Table t{};
    for (int b = 0; b < 16; ++b) {
        const int x = kBlockX[b];
        const int y = kBlockY[b];
        for (int p = 0; p < 16; ++p) {
            const uint8_t l = (p & kPatternLeft) ? 1 : 0;
            const uint8_t tp = (p & kPatternTop) ? 1 : 0;
            const uint8_t tr = (p & kPatternTopRight) ? 1 : 0;
            const uint8_t tl = (p & kPatternTopLeft) ? 1 : 0;
            auto& a = t[b][p];
            a[kAvailLeft] = x > 0 ? 1 : l;
            a[kAvailTop] = y > 0 ? 1 : tp;
            if (y == 0) {
                // Blocks 0, 1 and 4 find their top-right samples in the macroblock above; only
                // block 5, at x = 12, needs the top-right macroblock.
                a[kAvailTopRight] = x < 12 ? tp : tr;
            } else {
                // Below the top row the top-right block counts only when it is decoded earlier.
                // Block 6 looks at block 5 and gets 1; block 3 looks at block 4 and gets 0; at x =
                // 12 it would lie in the next macroblock.
                a[kAvailTopRight] = (x + 4 < 16 && BlockAt(x + 4, y - 4) < b) ? 1 : 0;
            }
            if (x > 0 && y > 0) {
                a[kAvailTopLeft] = 1;
            } else if (y > 0) {
                a[kAvailTopLeft] = l;
            } else if (x > 0) {
                a[kAvailTopLeft] = tp;
            } else {
                a[kAvailTopLeft] = tl;
            }
        }
    }
    return t;
}

// The same for the four 8x8 blocks. Block 2 finds its top-right in block 1, already decoded, while
// that of block 3 lies in the next macroblock and is 0 for every pattern.
constexpr Avail8x8Table MakeAvail8x8() {
    Avail8x8Table t{};
    for (int p = 0; p < 16; ++p) {
        const uint8_t l = (p & kPatternLeft) ? 1 : 0;
        const uint8_t tp = (p & kPatternTop) ? 1 : 0;
        const uint8_t tr = (p & kPatternTopRight) ? 1 : 0;
        const uint8_t tl = (p & kPatternTopLeft) ? 1 : 0;
        t[0][p] = {l, tp, tp, tl};
        t[1][p] = {1, tp, tr, tp};
        t[2][p] = {l, 1, 1, l};
        t[3][p] = {1, 1, 0, 1};
    }
    return t;
}

// Bit 0 tells which mode array to read, the bits above it the index: Inside(5) is 11, Outside(5)
// is 10.
constexpr uint8_t Inside(int block) { return static_cast<uint8_t>(block << 1 | 1); }
constexpr uint8_t Outside(int block) { return static_cast<uint8_t>(block << 1); }

constexpr NeighbourTable MakeNeighbours() {
    NeighbourTable t{};
    // Left neighbours of blocks 0, 2, 8 and 10 per variant (in the left pair).
    constexpr uint8_t kLeftEdge[4][4] = {
        {5, 7, 13, 15}, {5, 13, 5, 13}, {5, 5, 7, 7}, {13, 13, 15, 15}};
    for (int v = 0; v < 4; ++v) {
        for (int b = 0; b < 16; ++b) {
            const int x = kBlockX[b];
            const int y = kBlockY[b];
            auto& n = t[v][b];
            n[0] = x > 0 ? Inside(BlockAt(x - 4, y)) : Outside(kLeftEdge[v][y / 4]);
            n[1] = y > 0 ? Inside(BlockAt(x, y - 4)) : Outside(BlockAt(x, 12));
            // Adding 12 modulo 16 steps back 4 with wrap-around, so block 0 reaches (12, 12),
            // block 15 of the neighbouring macroblock.
            const int d = BlockAt((x + 12) % 16, (y + 12) % 16);
            n[2] = (x > 0 && y > 0) ? Inside(d) : Outside(d);
        }
    }
    return t;
}

bool Present(const IntraModeSource& n) { return n.modes4x4 != nullptr; }

// A present macroblock whose mode bytes still hold their reset value is not intra-coded.
bool NotIntra(const IntraModeSource& n) {
    // Reads the mode bytes, so the macroblock must be present. Both arrays have to hold the reset
    // value, since an intra macroblock may have changed only one of them.
    return n.modes8x8[0] == kIntraModesNotIntra && n.modes4x4[0] == kIntraModesNotIntra;
}

// Null for a missing macroblock, which PredictedMode later turns into DC. Both arrays are indexed
// by 4x4 block number.
const uint8_t* ModeArray(const IntraModeSource& n) {
    if (!Present(n)) return nullptr;
    return n.transform8x8 ? n.modes8x8 : n.modes4x4;
}

bool Available(const IntraModeSource& n, bool constrained) {
    return Present(n) && !(constrained && NotIntra(n));
}

// Only a left pair of the other kind, frame against field, changes the left column of the table;
// equal kinds pair up row by row as in a plain frame.
Intra4x4NeighbourVariant SelectVariant(const IntraLumaMbArgs& a, uint8_t leftFieldMb) {
    if (!a.mbaffPicture || !Present(a.left)) return kNeighboursFrame;
    if (a.mbaffSelector == 2 && leftFieldMb == 0) return kNeighboursFieldBesideFrame;
    if (a.mbaffSelector == 1 && leftFieldMb == 1) {
        return a.mbAddrOdd ? kNeighboursBottomFrameBesideField : kNeighboursTopFrameBesideField;
    }
    return kNeighboursFrame;
}

// predIntraNxNPredMode from the two neighbour bytes (8.3.1.1, 8.3.2.1); null: missing.
uint32_t PredictedMode(const uint8_t* a, const uint8_t* c, bool constrained) {
    if (!a || !c) return 2;
    // The flag forces DC only under constrained prediction. Otherwise 0x22 simply counts as mode
    // 2: with neighbours 0x22 and 0 the result is 0, but 2 when constrained.
    if (constrained && ((*a | *c) & kIntraModeNotIntraBit)) return 2;
    const uint32_t ma = *a & 15u;
    const uint32_t mc = *c & 15u;
    const uint32_t m = ma < mc ? ma : mc;
    return m > 8 ? 2 : m;  // mode bytes are only ever 0..8 or flagged DC
}

// The remainder numbers the eight modes other than the predicted one, so values from the predicted
// mode upwards move up by one. With 2 predicted, 1 stays 1, 2 becomes 3 and 7 becomes 8.
uint32_t DecodedMode(uint32_t predicted, uint8_t prevFlag, uint8_t rem) {
    if (prevFlag) return predicted;
    const uint32_t r = rem & 7u;  // a 3-bit syntax element
    return r < predicted ? r : r + 1;
}

// One block's two steps: gather collects the neighbouring samples into edge, then predict builds
// the block from edge and adds the residual.
struct NxNKernels {
    void (*gather)(const uint8_t* dst, uint32_t pitch, const uint8_t avail[4], uint8_t* edge);
    PredictAddNxNFn predict;
};

void Gather4x4(const uint8_t* dst, uint32_t pitch, const uint8_t avail[4], uint8_t* edge) {
    GatherEdge4x4(dst, pitch, avail, edge);
}
void Gather8x8Plain(const uint8_t* dst, uint32_t pitch, const uint8_t avail[4], uint8_t* edge) {
    GatherFilteredEdge8x8Plain(dst, pitch, avail, edge);
}
void Gather8x8Sse2(const uint8_t* dst, uint32_t pitch, const uint8_t avail[4], uint8_t* edge) {
    GatherFilteredEdge8x8Sse2(dst, pitch, avail, edge);
}

constexpr NxNKernels kKernels4x4[2] = {{Gather4x4, PredictAdd4x4Plain},
                                       {Gather4x4, PredictAdd4x4Sse2}};
constexpr NxNKernels kKernels8x8[2] = {{Gather8x8Plain, PredictAdd8x8Plain},
                                       {Gather8x8Sse2, PredictAdd8x8Sse2}};

// The 4x4 (N = 4) or 8x8 (N = 8) macroblock: per block in decoding order the availability,
// the predicted and decoded mode, its store, then prediction plus residual.
template <int N>
void ReconIntraNxNMb(const IntraLumaMbArgs& a, const NxNKernels& k) {
    constexpr int kBlocks = N == 4 ? 16 : 4;
    // An 8x8 block n is looked up through its first 4x4 block, 4n, so the tables and mode arrays
    // serve both sizes.
    constexpr int kStep = N == 4 ? 1 : 4;  // 4x4 blocks per prediction block
    const bool constrained = a.constrainedIntraPred != 0;
    const bool leftPresent = Present(a.left);
    // A missing left macroblock counts as a frame one, so fieldBesideFrame can be true with
    // nothing on the left; the availability corrections below therefore test leftPresent as well.
    const uint8_t leftFieldMb = leftPresent ? a.leftFieldMb : 0;
    // A field macroblock beside a frame pair takes the left samples of its lower half from the
    // lower macroblock of the left pair; a frame macroblock beside a field pair takes its
    // left samples alternately from both.
    const bool fieldBesideFrame = a.mbaffSelector == 2 && leftFieldMb == 0;
    const bool frameBesideField = a.mbaffSelector == 1 && leftFieldMb == 1;
    const auto& table = Intra4x4NeighbourTable[SelectVariant(a, leftFieldMb)];
    const uint8_t* leftModes = ModeArray(a.left);
    const uint8_t* leftOtherModes = ModeArray(a.leftOther);
    const uint8_t* topModes = ModeArray(a.top);
    uint8_t* cur = N == 4 ? a.curModes4x4 : a.curModes8x8;
    // Not constant: the loop corrects it when the left side changes halfway down, and later blocks
    // must see the corrected value.
    uint32_t pattern = IntraNeighbourPattern(a);

    for (int n = 0; n < kBlocks; ++n) {
        const int b = n * kStep;
        IntraBlockAvail avail =
            N == 4 ? Intra4x4BlockAvailTable[b][pattern] : Intra8x8BlockAvailTable[n][pattern];
        const uint8_t entryA = table[b][0];
        const uint8_t entryB = table[b][1];
        const bool lowerLeft = fieldBesideFrame && b >= 8;
        // Own blocks read modes stored earlier in this loop. Outside, blocks 8 and up of a field
        // macroblock beside a frame pair turn to the other macroblock of that pair.
        const uint8_t* arrA = (entryA & 1) ? cur : (lowerLeft ? leftOtherModes : leftModes);
        const uint8_t* arrB = (entryB & 1) ? cur : topModes;
        const uint8_t* byteA = arrA ? arrA + (entryA >> 1) : nullptr;
        const uint8_t* byteB = arrB ? arrB + (entryB >> 1) : nullptr;
        const uint32_t predicted = PredictedMode(byteA, byteB, constrained);

        // The pattern so far describes the upper left macroblock. From the lower half on, the left
        // bit must follow the lower one: if only that is not intra, pattern 12 becomes 4 and
        // avail, taken from the old pattern, is looked up again.
        if (constrained && leftPresent && lowerLeft && !(entryA & 1)) {
            const bool leftOk = !byteA || !byteB || !(*byteA & kIntraModeNotIntraBit);
            pattern = (pattern & ~kPatternLeft) | (leftOk ? kPatternLeft : 0);
            avail =
                N == 4 ? Intra4x4BlockAvailTable[b][pattern] : Intra8x8BlockAvailTable[n][pattern];
            if constexpr (N == 8) {
                // The corner of block 2 lies in the upper macroblock of the left pair.
                const uint8_t tl = NotIntra(a.left) ? 0 : 1;
                // The table copies the left bit into this corner, and that bit now speaks for the
                // lower macroblock, so the corner is set separately.
                avail[kAvailTopLeft] = tl;
                pattern = (pattern & ~kPatternTopLeft) | (tl ? kPatternTopLeft : 0);
            }
        }
        if constexpr (N == 8) {
            // IntraNeighbourPattern clears the left bit when either macroblock of the pair is not
            // intra, but the corner depends on one of them alone and may still be usable.
            if (constrained && leftPresent && frameBesideField && n == 2) {
                // The corner of block 2 lies on an odd line: the lower macroblock of the pair.
                const uint8_t tl = (Present(a.leftOther) && NotIntra(a.leftOther)) ? 0 : 1;
                avail[kAvailTopLeft] = tl;
                pattern = (pattern & ~kPatternTopLeft) | (tl ? kPatternTopLeft : 0);
            }
        }

        const uint32_t mode = DecodedMode(predicted, a.prevFlags[n], a.remModes[n]);
        // Must precede the next block, which may use this mode as its neighbour. An 8x8 mode fills
        // four bytes so that readers can index by 4x4 block.
        for (int i = 0; i < kStep; ++i) cur[b + i] = static_cast<uint8_t>(mode);
        // Needs the corrected availability. The loop only raises the flag and never clears it.
        if (a.withheld && NxNReadsWithheld(mode, avail.data()))
            StoreIfChanged(*a.withheld, uint8_t{1});

        const int x = kBlockX[b];
        const int y = kBlockY[b];
        uint8_t* dst = a.dst + static_cast<ptrdiff_t>(y) * a.pitch + x;
        uint8_t edge[kEdge8x8];
        // Reads reconstructed samples around dst, including those of earlier blocks, so gathering
        // and prediction must alternate block by block.
        k.gather(dst, a.pitch, avail.data(), edge);
        // The residual has its own pitch of 16 whatever the plane's pitch: block 7 at (12, 4)
        // starts at 76.
        const int16_t* res = a.residual ? a.residual + 16 * y + x : nullptr;
        k.predict(dst, a.pitch, edge, avail.data(), res, 16, mode);
    }
}

}  // namespace

// The builders are constexpr, so these tables are filled before any run-time initialisation can
// read them.
const std::array<std::array<IntraBlockAvail, 16>, 16> Intra4x4BlockAvailTable = MakeAvail4x4();
const std::array<std::array<IntraBlockAvail, 16>, 4> Intra8x8BlockAvailTable = MakeAvail8x8();
const std::array<std::array<std::array<uint8_t, 3>, 16>, 4> Intra4x4NeighbourTable =
    MakeNeighbours();

uint32_t IntraNeighbourPattern(const IntraLumaMbArgs& a) {
    const bool constrained = a.constrainedIntraPred != 0;
    bool left = Available(a.left, constrained);
    // A frame macroblock beside a field pair takes left samples from both its macroblocks, so one
    // that is not intra rules out the whole side. The opposite case is left to the block loop,
    // which decides per half.
    if (left && constrained && a.mbaffPicture && a.leftFieldMb == 1 && a.mbaffSelector == 1 &&
        Present(a.leftOther) && NotIntra(a.leftOther)) {
        left = false;
    }
    return (left ? kPatternLeft : 0) | (Available(a.top, constrained) ? kPatternTop : 0) |
           (Available(a.topRight, constrained) ? kPatternTopRight : 0) |
           (Available(a.topLeft, constrained) ? kPatternTopLeft : 0);
}

void ReconIntra4x4Mb(const IntraLumaMbArgs& a, bool simd) {
    ReconIntraNxNMb<4>(a, kKernels4x4[simd ? 1 : 0]);
}

void ReconIntra8x8Mb(const IntraLumaMbArgs& a, bool simd) {
    ReconIntraNxNMb<8>(a, kKernels8x8[simd ? 1 : 0]);
}

uint8_t* MbPlaneAddress(uint8_t* origin, uint32_t stride, uint32_t rows, MbRows kind,
                        const MbPosition& pos, uint32_t* pitch) {
    const ptrdiff_t s = stride;
    // Macroblock pairs are numbered along a pair row, two addresses per column. With a width of
    // 10, address 47 gives pair row 2 and k = 7, that is column 3, bottom macroblock. A zero width
    // gives 0 instead of a division by zero.
    const ptrdiff_t pairRow = pos.widthInMbs ? pos.mbAddr / (2 * pos.widthInMbs) : 0;
    const ptrdiff_t k = pos.widthInMbs ? pos.mbAddr % (2 * pos.widthInMbs) : 0;
    const ptrdiff_t r = rows;
    switch (kind) {
        case MbRows::kFrame:
            *pitch = stride;
            return origin + 16 * static_cast<ptrdiff_t>(pos.mbX) + r * pos.mbY * s;
        case MbRows::kFieldPicture: {
            *pitch = 2 * stride;
            const ptrdiff_t perRow = pos.interleavedField ? 2 * r : r;
            return origin + 16 * static_cast<ptrdiff_t>(pos.mbX) + perRow * pos.mbY * s +
                   (pos.bottomFieldMb ? s : 0);
        }
        case MbRows::kPairFrame:
            *pitch = stride;
            return origin + 16 * (k >> 1) + (2 * r * pairRow + r * (k & 1)) * s;
        default:
            *pitch = 2 * stride;
            return origin + 16 * (k >> 1) + (2 * r * pairRow + (k & 1)) * s;
    }
}

}  // namespace zx
