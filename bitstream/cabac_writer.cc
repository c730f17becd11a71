// CABAC syntax-element writers. The neighbour rules are those of the general-path decoder
// without the MBAFF variants (the encoder codes frame macroblocks only).
#include "bitstream/cabac_writer.h"

#include "bitstream/cabac_mb.h"
#include "bitstream/cabac_mb_impl.h"
#include "bitstream/mb_writer_impl.h"

namespace zx {

namespace {

using cabac_mb::IsPcm;
using cabac_mb::IsSkipped;
using cabac_mb::kBlkAt;
using cabac_mb::kBlkX;
using cabac_mb::kBlkY;

// Turns macroblock syntax elements into arithmetic-coder bins. A writer typically picks its
// context from the left and upper neighbours, nb.a and nb.b, and from blocks of the current
// macroblock nb.c that are already written, then sends adaptive bins through Enc and equiprobable
// ones through Bypass. Several writers also record their value in nb.c, where later writers and
// macroblocks read it, so elements have to go out in bitstream order. The macroblock's class, type
// and coded block pattern are read but not assigned here, so the caller has to fill them in before
// the writers that use them.
inline void Enc(CabacEncoder* e, int ctxIdx, uint32_t bin) {
    CabacEncodeDecision(e, static_cast<uint8_t>(bin), &e->contexts[ctxIdx]);
}

inline void Bypass(CabacEncoder* e, uint32_t bin) {
    CabacEncodeBypass(e, static_cast<uint8_t>(bin));
}

// k-th order Exp-Golomb suffix of UEGk (clause 9.3.2.3) in bypass bins.
void PutExpGolombBypass(CabacEncoder* e, uint32_t value, int k) {
    // Each 1 moves on to a group twice the size, and the bits after the 0 give the place within
    // the group. Value 12 with k = 3 sends 1, leaving 4 with k = 4, then 0 and the four bits 0100.
    while (value >= (1u << k)) {
        Bypass(e, 1);
        value -= 1u << k;
        ++k;
    }
    Bypass(e, 0);
    while (k-- > 0) Bypass(e, value >> k & 1);
}

bool IsINxN(const MbCabacFields& f) { return f.mbClass == kMbIntra && f.mbType == 0; }

// Table 9-36 after the prefix of an Intra 16x16 type t (0..23): the 12 step, chroma, and the
// prediction mode, at the five context indices of the slice type.
void PutIntra16x16Bins(CabacEncoder* e, uint32_t t, int luma, int chroma, int chroma2, int pred1,
                       int pred2) {
    // For t = 17 the bins are 1 (17 >= 12), then 1 and 0 (17 % 12 = 5, so chroma is 1), then 0 and
    // 1 (the mode is 17 & 3 = 1).
    Enc(e, luma, t >= 12);
    const uint32_t c = (t % 12) >> 2;
    Enc(e, chroma, c != 0);
    if (c != 0) Enc(e, chroma2, c - 1);
    Enc(e, pred1, (t >> 1) & 1);
    Enc(e, pred2, t & 1);
}

// Intra mb_type suffix in P and B slices (t = type within the intra class).
void PutIntraSuffix(CabacEncoder* e, uint32_t t, int first, int luma, int chroma, int pred) {
    Enc(e, first, t != 0);
    if (t == 0) return;
    CabacEncodeTerminate(e, t == kMbTypeIPcm);
    if (t == kMbTypeIPcm) return;
    PutIntra16x16Bins(e, t - 1, luma, chroma, chroma, pred, pred);
}

// The neighbouring 4x4 block left of (side 0) or above (side 1) block blk in the default map:
// its macroblock's CABAC fields (null: not available) and its luma4x4BlkIdx there.
const MbCabacFields* NeighbourBlock(const CabacWriteNeighbours& nb, uint32_t blk, int side,
                                    int* nblk) {
    const int x = kBlkX[blk & 15];
    const int y = kBlkY[blk & 15];
    // At the macroblock edge the search wraps to the far column or row of the neighbour: a block
    // at x = 0, y = 2 has column 3, row 2 of nb.a on its left. The index is set even when the
    // macroblock returned is null, so callers test the pointer first.
    if (side == 0) {
        if (x > 0) {
            *nblk = kBlkAt[y][x - 1];
            return nb.c;
        }
        *nblk = kBlkAt[y][3];
        return nb.a;
    }
    if (y > 0) {
        *nblk = kBlkAt[y - 1][x];
        return nb.c;
    }
    *nblk = kBlkAt[3][x];
    return nb.b;
}

// Partition of macroblock f covering block nblk, or -1 when f has no partition list.
int CoveringPartition(const CabacWriteNeighbours& nb, const MbCabacFields* f, uint32_t curShape,
                      int nblk) {
    // The current macroblock's shape comes from the argument, a neighbour's from its stored
    // motion. A shape code outside the table also gives -1, and callers let such a neighbour add
    // nothing to the context.
    uint32_t shape = curShape;
    if (f != nb.c) {
        if (f->cabacMotion == nullptr) return -1;
        shape = f->cabacMotion->shapeCode;
    }
    if (shape >= kShapeCodeCount) return -1;
    return PartitionShapeTable[shape].partIndex[nblk] & 15;
}

inline bool HasCodedMotion(const MbCabacFields& f) {
    return f.mbClass == kMbP || f.mbClass == kMbB;
}

// Component 0 is the low half and component 1 the high half. The cast restores the sign, so
// 0xFFFF0003 gives 3 and -1.
inline int16_t MvdComponent(uint32_t packed, uint32_t comp) {
    return static_cast<int16_t>(comp ? packed >> 16 : packed & 0xFFFF);
}

// Residual block categories by ctxBlockCat (0..4): coded_block_flag, significance map, last
// and level context offsets (Tables 9-34 and 9-40).
struct BlockCat {
    int numCoeff;
    int cbf;
    int sig[2];  // frame, field
    int last[2];
    int level;
};
// The bases count from the first level passed in, and AC blocks are passed without their DC entry.
// The first luma AC level of a frame macroblock thus uses 105 + 15 + 0 = 120.
constexpr BlockCat kBlockCats[5] = {
    {16, 85 + 0, {105 + 0, 277 + 0}, {166 + 0, 338 + 0}, 227 + 0},
    {15, 85 + 4, {105 + 15, 277 + 15}, {166 + 15, 338 + 15}, 227 + 10},
    {16, 85 + 8, {105 + 29, 277 + 29}, {166 + 29, 338 + 29}, 227 + 20},
    {4, 85 + 12, {105 + 44, 277 + 44}, {166 + 44, 338 + 44}, 227 + 30},
    {15, 85 + 16, {105 + 47, 277 + 47}, {166 + 47, 338 + 47}, 227 + 39},
};

// ctxBlockCat of a CabacBlockCategory (the 8x8 category has none here).
int CtxBlockCat(int category) {
    switch (category) {
        case kCatLumaDc:
            return 0;
        case kCatLumaAc:
            return 1;
        case kCatChromaDc:
            return 3;
        case kCatChromaAc:
            return 4;
        default:
            return 2;
    }
}

inline uint32_t NeighbourCbf(const MbCabacFields* n, int bit, uint32_t isIntra) {
    if (n == nullptr) return isIntra;
    if (IsPcm(*n)) return 1;
    return static_cast<uint32_t>(n->cbfMask >> bit) & 1;
}

// ref_idx and mvd of the prediction syntax; C keeps the reference index of every partition of
// a list whose ref_idx is coded. CABAC has no P_8x8ref0: it is coded as P_8x8 with zero
// reference indices.
struct CabacPredSink {
    static constexpr bool kCodesRef0 = true;
    CabacEncoder* e;
    const CabacWriteNeighbours& nb;
    uint32_t shapeCode;

    void Ref(uint32_t list, uint32_t blk, uint8_t value, int firstPart, int endPart) {
        // The contexts look at the reference indices of earlier partitions, so the value is stored
        // for every partition it covers before the next Ref call.
        CabacWriteRefIdx(e, nb, blk, shapeCode, list, value);
        for (int k = firstPart; k < endPart; ++k) nb.c->refIdx[list][k] = value;
    }
    void NoRef(uint32_t list, int firstPart, int endPart) {
        for (int k = firstPart; k < endPart; ++k) nb.c->refIdx[list][k] = kRefIdxUnused;
    }
    void Mvd(uint32_t list, int, uint32_t blk, const int16_t mv[2]) {
        // Component 0 goes before component 1, as in the bitstream; each call stores its own half
        // of the packed mvd.
        CabacWriteMvd(e, nb, blk, shapeCode, 0, list, mv[0]);
        CabacWriteMvd(e, nb, blk, shapeCode, 1, list, mv[1]);
    }
};

}  // namespace

void CabacWriteMbSkipFlag(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t sliceType,
                          uint8_t skip) {
    const int condA = nb.a != nullptr && nb.a->skipped == 0 ? 1 : 0;
    const int condB = nb.b != nullptr && nb.b->skipped == 0 ? 1 : 0;
    const int base = sliceType % 5 == 1 ? 24 : 11;
    Enc(e, base + condA + condB, skip != 0);
    // Later macroblocks take their skip context from this, so it is recorded for coded and skipped
    // macroblocks alike. nb.c may be null here, unlike in the writers that use it unchecked.
    if (nb.c != nullptr) nb.c->skipped = skip != 0 ? 1 : 0;
}

Status CabacWriteMbType(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t sliceType,
                        uint8_t mbType) {
    const uint32_t t = sliceType % 5;
    if (t == 4) return Status::kUnsupported;
    if (t == 2) {
        const auto cond = [](const MbCabacFields* n) {
            return n != nullptr && !IsINxN(*n) && n->mbClass != kMbSi ? 1 : 0;
        };
        Enc(e, 3 + cond(nb.a) + cond(nb.b), mbType != 0);
        if (mbType == 0) return Status::kOk;
        CabacEncodeTerminate(e, mbType == kMbTypeIPcm);
        if (mbType != kMbTypeIPcm) PutIntra16x16Bins(e, mbType - 1u, 6, 7, 8, 9, 10);
        return Status::kOk;
    }
    if (t == 0 || t == 3) {
        if (mbType >= kPMbTypeCount) {
            Enc(e, 14, 1);
            PutIntraSuffix(e, mbType - kPMbTypeCount, 17, 18, 19, 20);
            return Status::kOk;
        }
        // P_8x8ref0 has no bins of its own. The bins are 0 0 0 for type 0, 0 1 1 for type 1, 0 1 0
        // for type 2 and 0 0 1 for type 3, and the middle bin decides the context of the last.
        const uint32_t m = mbType == kMbTypeP8x8Ref0 ? kMbTypeP8x8 : mbType;
        Enc(e, 14, 0);
        Enc(e, 15, m == 1 || m == 2);
        if (m == 1 || m == 2) {
            Enc(e, 17, m == 1);
        } else {
            Enc(e, 16, m == 3);
        }
        return Status::kOk;
    }
    const auto cond = [](const MbCabacFields* n) {
        // A missing, skipped or B_Direct_16x16 neighbour counts as 0, and other neighbours count
        // as 1.
        if (n == nullptr || IsSkipped(*n)) return 0;
        return n->mbClass == kMbB && n->mbType == 0 ? 0 : 1;
    };
    Enc(e, 27 + cond(nb.a) + cond(nb.b), mbType != 0);
    if (mbType == 0) return Status::kOk;
    if (mbType <= 2) {
        Enc(e, 30, 0);
        Enc(e, 32, mbType - 1u);
        return Status::kOk;
    }
    Enc(e, 30, 1);
    if (mbType <= 10) {
        // Adding 5 modulo 8 equals subtracting 3 here, so types 3 to 10 become 000 to 111.
        const uint32_t bits = (mbType + 5u) & 7;
        Enc(e, 31, 0);
        for (int i = 2; i >= 0; --i) Enc(e, 32, bits >> i & 1);
        return Status::kOk;
    }
    Enc(e, 31, 1);
    // Type 11 and B_8x8 end in 110 and 111. The four-bit codes 0000 to 1001 and the intra prefix
    // 101 below share the same start of three ones, and none of these codes is a prefix of
    // another.
    if (mbType == 11 || mbType == kMbTypeB8x8) {
        Enc(e, 32, 1);
        Enc(e, 32, 1);
        Enc(e, 32, mbType == kMbTypeB8x8);
        return Status::kOk;
    }
    if (mbType <= 21) {
        // Types 12 to 21 become 0 to 9: 12 + 4 = 16 gives 0000 and 21 + 4 = 25 gives 1001.
        const uint32_t bits = (mbType + 4u) & 15;
        for (int i = 3; i >= 0; --i) Enc(e, 32, bits >> i & 1);
        return Status::kOk;
    }
    Enc(e, 32, 1);
    Enc(e, 32, 0);
    Enc(e, 32, 1);
    PutIntraSuffix(e, mbType - kBMbTypeCount, 32, 33, 34, 35);
    return Status::kOk;
}

Status CabacWriteSubMbTypes(CabacEncoder* e, uint32_t sliceType, const uint32_t subMbType[4]) {
    const bool bSlice = sliceType % 5 == 1;
    for (int q = 0; q < 4; ++q) {
        // The range check runs quarter by quarter, so on kInconsistent the bins of earlier
        // quarters have already gone to the encoder.
        const uint32_t t = subMbType[q];
        if (!bSlice) {
            if (t >= kPSubMbTypeCount) return Status::kInconsistent;
            // P types 0 to 3 become 1, 00, 011 and 010.
            Enc(e, 21, t == 0);
            if (t == 0) continue;
            Enc(e, 22, t != 1);
            if (t != 1) Enc(e, 23, t == 2);
            continue;
        }
        if (t >= kBSubMbTypeCount) return Status::kInconsistent;
        Enc(e, 36, t != 0);
        if (t == 0) continue;
        Enc(e, 37, t >= 3);
        if (t < 3) {
            Enc(e, 39, t - 1);
            continue;
        }
        // Types 3 to 6 and 7 to 10 each send the low two bits of t + 1: t = 5 gives 6, so 1 0, and
        // t = 7 gives 8, so 0 0. Types 11 and 12 need a single bit after their prefix.
        Enc(e, 38, t >= 7);
        if (t < 7) {
            Enc(e, 39, (t + 1) >> 1 & 1);
            Enc(e, 39, (t + 1) & 1);
            continue;
        }
        Enc(e, 39, t >= 11);
        if (t < 11) {
            Enc(e, 39, (t + 1) >> 1 & 1);
            Enc(e, 39, (t + 1) & 1);
        } else {
            Enc(e, 39, t - 11);
        }
    }
    return Status::kOk;
}

void CabacWriteRefIdx(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t blk,
                      uint32_t shapeCode, uint32_t list, uint32_t value) {
    uint32_t cond[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
        int nblk = 0;
        const MbCabacFields* n = NeighbourBlock(nb, blk, side, &nblk);
        if (n == nullptr || !HasCodedMotion(*n)) continue;
        const int p = CoveringPartition(nb, n, shapeCode, nblk);
        if (p < 0) continue;
        // A neighbour counts when its partition predicts from this list with an index above 0. A
        // direct partition fails the uses test even if an index is stored for it.
        const uint8_t r = n->refIdx[list & 1][p];
        const uint8_t code = n->partPred[p];
        const bool uses = code == kPredBi || code == kPredL0 + (list & 1);
        cond[side] = r != kRefIdxUnused && r > 0 && uses ? 1 : 0;
    }
    Enc(e, 54 + static_cast<int>(cond[0] + 2 * cond[1]), value > 0);
    if (value == 0) return;
    // Value 3 is sent as 1, 1, 1, 0: the first bin at 54 to 57 by neighbours, the second at 58,
    // the rest at 59.
    Enc(e, 58, value > 1);
    if (value == 1) return;
    for (uint32_t i = 2; i < value; ++i) Enc(e, 59, 1);
    Enc(e, 59, 0);
}

void CabacWriteMvd(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t blk,
                   uint32_t shapeCode, uint32_t component, uint32_t list, int16_t value) {
    const uint32_t comp = component & 1;
    const uint32_t lx = list & 1;
    int sum = 0;
    for (int side = 0; side < 2; ++side) {
        int nblk = 0;
        const MbCabacFields* n = NeighbourBlock(nb, blk, side, &nblk);
        if (n == nullptr || !HasCodedMotion(*n)) continue;
        // B_Direct_16x16 sends no vector differences, so this neighbour adds nothing to the sum.
        if (n->mbClass == kMbB && n->mbType == kMbTypeBDirect16x16) continue;
        const int p = CoveringPartition(nb, n, shapeCode, nblk);
        if (p < 0) continue;
        const int v = MvdComponent(n->mvd[lx][p], comp);
        sum += v < 0 ? -v : v;
    }
    const int base = comp ? 47 : 40;
    const uint32_t a = static_cast<uint32_t>(value < 0 ? -value : value);
    Enc(e, base + (sum < 3 ? 0 : (sum > 32 ? 2 : 1)), a != 0);
    if (a != 0) {
        // Truncated unary prefix (cMax 9), bins 1.. at base + 3, 4, 5, 6, 6, ...
        const uint32_t prefix = a < 9 ? a : 9;
        // A magnitude of 5 sends, after the first bin, ones at base + 3, 4, 5 and 6 and then a 0
        // at base + 6. A magnitude of 12 fills the prefix with nine ones, has no 0, and sends 12 -
        // 9 = 3 as the suffix.
        for (uint32_t k = 1; k < prefix; ++k)
            Enc(e, base + (k < 4 ? 2 + static_cast<int>(k) : 6), 1);
        if (a < 9) {
            Enc(e, base + (a < 4 ? 2 + static_cast<int>(a) : 6), 0);
        } else {
            PutExpGolombBypass(e, a - 9, 3);
        }
        Bypass(e, value < 0);
    }
    const uint32_t shape = shapeCode < kShapeCodeCount ? shapeCode : 0;
    // The difference is stored even when it is 0, because later blocks and macroblocks sum these
    // entries for their contexts. Only one half is replaced, which keeps the other component
    // intact.
    uint32_t& packed = nb.c->mvd[lx][PartitionShapeTable[shape].partIndex[blk & 15] & 15];
    const uint32_t v16 = static_cast<uint16_t>(value);
    packed = comp ? (packed & 0xFFFF) | v16 << 16 : (packed & 0xFFFF0000u) | v16;
}

void CabacWriteIntraChromaPredMode(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t mode) {
    const auto cond = [](const MbCabacFields* n) {
        if (n == nullptr) return 0;
        return (n->mbClass == kMbIntra || n->mbClass == kMbSi) && !IsPcm(*n) &&
                       n->intraChromaPredMode != 0 && n->intraChromaPredMode != 255
                   ? 1
                   : 0;
    };
    Enc(e, 64 + cond(nb.a) + cond(nb.b), mode > 0);
    if (mode == 0) return;
    // Modes 1, 2 and 3 become 10, 110 and 111; at the maximum of 3 the closing 0 is dropped.
    Enc(e, 67, mode > 1);
    if (mode > 1) Enc(e, 67, mode > 2);
}

void CabacWriteIntra4x4Mode(CabacEncoder* e, uint8_t prevFlag, uint8_t remMode) {
    Enc(e, 68, prevFlag != 0);
    if (prevFlag) return;
    // The remaining mode goes out low bit first: 6 gives 0, 1, 1.
    for (int i = 0; i < 3; ++i) Enc(e, 69, remMode >> i & 1);
}

void CabacWriteMbPred(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t fieldMode,
                      const MbPredState* pred) {
    MbCabacFields& c = *nb.c;
    const uint32_t code = pred->mbPredCode;
    if (code == kPredDirect) return;
    if (code == kPredIntra4x4 || code == kPredIntra16x16 || code == kPredIntra8x8) {
        if (code != kPredIntra16x16) {
            const int n = code == kPredIntra4x4 ? 16 : 4;
            const int first = code == kPredIntra4x4 ? 0 : 16;
            for (int i = first; i < first + n; ++i) {
                CabacWriteIntra4x4Mode(e, pred->prevIntraPredModeFlag[i],
                                       pred->remIntraPredMode[i]);
            }
        }
        // A luma-only picture has no chroma prediction mode.
        if (pred->chromaFormat != 0) {
            CabacWriteIntraChromaPredMode(e, nb, pred->intraChromaPredMode);
            // CabacWriteIntraChromaPredMode does not store the mode, so it is kept here for the
            // contexts of later macroblocks.
            c.intraChromaPredMode = pred->intraChromaPredMode;
        }
        return;
    }
    if (pred->partCount == 0) return;
    CabacPredSink sink{e, nb, pred->parts[0].shapeCode};
    mb_writer::PutInterMbPred(*pred, fieldMode, sink);
}

void CabacWriteSubMbPred(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t mbClass,
                         uint32_t mbType, const uint32_t subMbType[4],
                         const uint32_t subPredCode[4], const uint32_t subCount[4],
                         uint32_t fieldMode, const MbPredState* pred) {
    MbCabacFields& c = *nb.c;
    int first[5];
    mb_writer::SubMbPartitionStarts(subCount, first);
    // Direct quarters are marked before any bin goes out, because the ref_idx contexts of the
    // other quarters read partPred and a direct partition has to count as 0 there.
    for (int q = 0; q < 4; ++q) {
        if (mbClass != kMbB || (subMbType[q] & 0xFF) != 0) continue;
        for (int k = first[q]; k < first[q + 1]; ++k) c.partPred[k] = kPredDirect;
    }
    CabacPredSink sink{e, nb, pred->parts[0].shapeCode};
    mb_writer::PutSubMbPred(*pred, mbClass, mbType, subMbType, subPredCode, subCount, fieldMode,
                            sink);
}

void CabacWriteCodedBlockPattern(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t cbp,
                                 uint32_t chromaFormat) {
    // The luma condition is inverted: a neighbouring quarter without coefficients gives 1. A
    // missing or I_PCM neighbour gives 0 and a skipped one gives 1.
    const auto lumaCond = [](const MbCabacFields* n, int b8) -> uint32_t {
        if (n == nullptr || IsPcm(*n)) return 0;
        if (IsSkipped(*n)) return 1;
        return (n->lumaCbp >> b8 & 1) ? 0 : 1;
    };
    for (int b = 0; b < 4; ++b) {
        // Quarters 1 and 3 look left within cbp, while 0 and 2 look at quarters 1 and 3 of nb.a;
        // the upper rule does the same by rows. With cbp = 1, quarter 3 finds bits 2 and 1 clear
        // and uses 73 + 1 + 2 = 76.
        const uint32_t a = (b & 1) ? ((cbp >> (b - 1) & 1) ? 0 : 1) : lumaCond(nb.a, b + 1);
        const uint32_t u = b >= 2 ? ((cbp >> (b - 2) & 1) ? 0 : 1) : lumaCond(nb.b, b + 2);
        Enc(e, 73 + static_cast<int>(a + 2 * u), cbp >> b & 1);
    }
    // Here a coded neighbour gives 1. least is 1 for the first bin, meaning any chroma residual,
    // and 2 for the second, meaning AC. A stored 255 would pass the comparison, so it is excluded
    // explicitly.
    const auto chromaCond = [](const MbCabacFields* n, uint32_t least) -> uint32_t {
        if (n == nullptr || IsSkipped(*n)) return 0;
        if (IsPcm(*n)) return 1;
        return n->chromaCbp != 255 && n->chromaCbp >= least ? 1 : 0;
    };
    if (chromaFormat == 0) return;
    const uint32_t chroma = (cbp >> 4) & 3;
    Enc(e, 77 + static_cast<int>(chromaCond(nb.a, 1) + 2 * chromaCond(nb.b, 1)), chroma != 0);
    if (chroma != 0) {
        Enc(e, 81 + static_cast<int>(chromaCond(nb.a, 2) + 2 * chromaCond(nb.b, 2)), chroma == 2);
    }
}

void CabacWriteMbQpDelta(CabacEncoder* e, const MbCabacFields* p, MbCabacFields* c, int32_t value) {
    int cond = 0;
    if (p != nullptr) {
        // An Intra 16x16 macroblock carries a QP delta even with an empty coded block pattern, so
        // the no-residual rule exempts it. For other types without residual the stored mbQpDelta
        // is ignored.
        const bool intra16 = p->mbClass == kMbIntra && p->mbType >= 1 && p->mbType <= 24;
        const bool noResidual = !intra16 && p->lumaCbp == 0 && p->chromaCbp == 0;
        cond = IsSkipped(*p) || IsPcm(*p) || noResidual || p->mbQpDelta == 0 ? 0 : 1;
    }
    // Signed values interleave: 0, 1, -1, 2, -2 become k = 0 to 4. A delta of -3 gives k = 6, sent
    // as six ones and a 0.
    const uint32_t k = value > 0 ? 2 * static_cast<uint32_t>(value) - 1
                                 : 2 * static_cast<uint32_t>(-static_cast<int64_t>(value));
    Enc(e, 60 + cond, k != 0);
    if (k != 0) {
        Enc(e, 62, k > 1);
        if (k > 1) {
            for (uint32_t i = 2; i < k; ++i) Enc(e, 63, 1);
            Enc(e, 63, 0);
        }
    }
    c->mbQpDelta = value;
}

void CabacWriteCodedBlockFlag(CabacEncoder* e, const CabacWriteNeighbours& nb, int category,
                              int iCbCr, uint32_t isIntra, int x, int y, uint32_t flag) {
    const int k = CodedFlagMaskBit(category, iCbCr, x, y);
    const uint64_t cur = nb.c->cbfMask;
    const bool dc = category == kCatLumaDc || category == kCatChromaDc;
    const bool chroma = category == kCatChromaAc;
    uint32_t upper;
    if (!dc && y > 0) {
        upper = static_cast<uint32_t>(cur >> (k - (chroma ? 2 : 4))) & 1;
    } else {
        upper = NeighbourCbf(nb.b, dc ? k : k + (chroma ? 2 : 12), isIntra);
    }
    uint32_t left;
    if (!dc && x > 0) {
        left = static_cast<uint32_t>(cur >> (k - 1)) & 1;
    } else {
        // At x = 0 the left block is the last column of the same row, 3 bits further on for luma
        // and 1 for chroma AC. With frame macroblocks only, the row needs no mapping.
        left = NeighbourCbf(nb.a, dc ? k : k + (chroma ? 1 : 3), isIntra);
    }
    Enc(e, kBlockCats[CtxBlockCat(category)].cbf + static_cast<int>(left + 2 * upper), flag != 0);
    // Bits are set here and not cleared, so the mask has to be 0 when the macroblock starts.
    if (flag) nb.c->cbfMask |= uint64_t{1} << k;
}

namespace {

// The significance map and the levels of a coded block (clauses 9.3.2.3 and 9.3.3.1.3). The
// 8x8 block takes its significance and last contexts from Table 9-43.
struct LevelContexts {
    int sig;
    int last;
    int level;
    int gt1Cap;
    const uint8_t* sigInc;  // null: the scan position
    const uint8_t* lastInc;
};

// Needs at least one non-zero level, with lastPos the position of the last one. When lastPos is
// numCoeff - 1 the first loop ends without sending a last flag of 1, and the reader infers that
// the final level is significant.
void PutLevels(CabacEncoder* e, const LevelContexts& lc, const int16_t* levels, int numCoeff,
               int lastPos) {
    for (int i = 0; i < numCoeff - 1; ++i) {
        const uint32_t sig = levels[i] != 0;
        Enc(e, lc.sig + (lc.sigInc ? lc.sigInc[i] : i), sig);
        if (!sig) continue;
        Enc(e, lc.last + (lc.lastInc ? lc.lastInc[i] : i), i == lastPos);
        if (i == lastPos) break;
    }
    int eq1 = 0;
    int gt1 = 0;
    for (int i = lastPos; i >= 0; --i) {
        const int level = levels[i];
        if (level == 0) continue;
        const uint32_t a = static_cast<uint32_t>(level < 0 ? -level : level);
        // Before any larger level the offset is 1 plus the number of ones so far, up to 4. Once a
        // larger level has been sent, offset 0 serves the rest of the block.
        Enc(e, lc.level + (gt1 != 0 ? 0 : (eq1 + 1 < 4 ? eq1 + 1 : 4)), a > 1);
        if (a > 1) {
            const int ctx = lc.level + 5 + (gt1 < lc.gt1Cap ? gt1 : lc.gt1Cap);
            // A magnitude of 4 sends 1, 1, 1, 0 in all. A magnitude of 15 sends fourteen ones
            // without a closing 0, then a suffix of 0.
            const uint32_t ones = a - 2 < 13 ? a - 2 : 13;
            for (uint32_t k = 0; k < ones; ++k) Enc(e, ctx, 1);
            if (a < 15) {
                Enc(e, ctx, 0);
            } else {
                PutExpGolombBypass(e, a - 15, 0);
            }
            ++gt1;
        } else {
            ++eq1;
        }
        Bypass(e, level < 0);
    }
}

int LastNonZero(const int16_t* levels, int numCoeff, int* count) {
    int lastPos = -1;
    *count = 0;
    for (int i = 0; i < numCoeff; ++i) {
        if (levels[i] != 0) {
            ++*count;
            lastPos = i;
        }
    }
    return lastPos;
}

}  // namespace

int CabacWriteResidualBlock(CabacEncoder* e, const CabacWriteNeighbours& nb, int category,
                            int iCbCr, uint32_t isIntra, int x, int y, uint32_t frameFlag,
                            uint32_t fieldMb, const int16_t* levels, int numCoeff) {
    int count = 0;
    const int lastPos = LastNonZero(levels, numCoeff, &count);
    CabacWriteCodedBlockFlag(e, nb, category, iCbCr, isIntra, x, y, count > 0);
    if (count == 0) return 0;
    const int cat = CtxBlockCat(category);
    const BlockCat& bc = kBlockCats[cat];
    const int field = frameFlag == 0 || fieldMb == 1 ? 1 : 0;
    // Chroma DC holds four levels at most and caps the larger-level offset at 3; the other
    // categories go up to 4.
    PutLevels(e, {bc.sig[field], bc.last[field], bc.level, cat == 3 ? 3 : 4, nullptr, nullptr},
              levels, numCoeff, lastPos);
    return count;
}

int CabacWriteResidualBlock8x8(CabacEncoder* e, const CabacWriteNeighbours& nb, int x, int y,
                               uint32_t frameFlag, uint32_t fieldMb, const int16_t levels[64]) {
    // coded_block_flag is not sent for 8x8 blocks of 4:2:0 video; it counts as 1 for the four
    // 4x4 blocks the block covers.
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) nb.c->cbfMask |= uint64_t{1} << (1 + x + dx + 4 * (y + dy));
    }
    int count = 0;
    const int lastPos = LastNonZero(levels, 64, &count);
    if (count == 0) return 0;
    const bool field = frameFlag == 0 || fieldMb == 1;
    PutLevels(e,
              {field ? 436 : 402, field ? 451 : 417, 426, 4,
               field ? kSigCoeffInc8x8Field : kSigCoeffInc8x8Frame, kLastCoeffInc8x8},
              levels, 64, lastPos);
    return count;
}

void CabacWriteTransformSize8x8Flag(CabacEncoder* e, const CabacWriteNeighbours& nb,
                                    uint32_t flag) {
    const int a = nb.a ? nb.a->transformSize8x8 != 0 : 0;
    const int b = nb.b ? nb.b->transformSize8x8 != 0 : 0;
    Enc(e, 399 + a + b, flag != 0);
    nb.c->transformSize8x8 = flag ? 1 : 0;
}

void CabacWriteResidual(CabacEncoder* e, const CabacWriteNeighbours& nb, uint32_t frameFlag,
                        uint32_t fieldMb, uint8_t* blockCounts, const MbCoeffLevels* levels,
                        uint32_t transform8x8) {
    const MbCabacFields& c = *nb.c;
    const uint32_t isIntra = c.mbClass == kMbIntra || c.mbClass == kMbSi;
    const bool intra16 = c.mbClass == kMbIntra && c.mbType >= 1 && c.mbType <= 24;
    const int16_t* lv = levels->level;
    if (intra16) {
        CabacWriteResidualBlock(e, nb, kCatLumaDc, 0, isIntra, 0, 0, frameFlag, fieldMb,
                                lv + kLumaDcLevels, 16);
    }
    for (int q = 0; transform8x8 && q < 4; ++q) {
        if (!(c.lumaCbp >> q & 1)) continue;
        // The encoder keeps an 8x8 block's scan positions as eight runs of eight.
        int16_t block[64];
        for (int r = 0; r < 8; ++r) {
            // The two 8x8 blocks of a row are interleaved in runs of 8, so one block's runs lie 16
            // levels apart: q = 1, r = 2, k = 3 reads entry 8 + 32 + 3 = 43 into block[19].
            for (int k = 0; k < 8; ++k)
                block[8 * r + k] = lv[kLumaLevels + 128 * (q >> 1) + 8 * (q & 1) + 16 * r + k];
        }
        // The deblocking counts an 8x8 block coded when any of its 4x4 entries is.
        blockCounts[4 * q] = static_cast<uint8_t>(CabacWriteResidualBlock8x8(
            e, nb, 2 * (q & 1), 2 * (q >> 1), frameFlag, fieldMb, block));
    }
    for (int b = 0; !transform8x8 && b < 16; ++b) {
        if (!(c.lumaCbp >> (b >> 2) & 1)) continue;
        const int16_t* block = lv + kLumaLevels + 16 * b;
        // Intra 16x16 blocks are passed from entry 1 because the DC levels went out in a block of
        // their own above, leaving 15 levels here.
        blockCounts[b] = static_cast<uint8_t>(
            intra16 ? CabacWriteResidualBlock(e, nb, kCatLumaAc, 0, isIntra, kBlkX[b], kBlkY[b],
                                              frameFlag, fieldMb, block + 1, 15)
                    : CabacWriteResidualBlock(e, nb, kCatLuma4x4, 0, isIntra, kBlkX[b], kBlkY[b],
                                              frameFlag, fieldMb, block, 16));
    }
    if (c.chromaCbp == 0 || c.chromaCbp > 2) return;
    for (int comp = 0; comp < 2; ++comp) {
        CabacWriteResidualBlock(e, nb, kCatChromaDc, comp, isIntra, 0, 0, frameFlag, fieldMb,
                                lv + (comp ? kCrDcLevels : kCbDcLevels), 4);
    }
    if (c.chromaCbp != 2) return;
    // Chroma AC levels also start at entry 1 of each run of 16, and the counts go to entries 16 to
    // 19 for the first component and 20 to 23 for the second.
    for (int comp = 0; comp < 2; ++comp) {
        for (int b = 0; b < 4; ++b) {
            blockCounts[16 + 4 * comp + b] = static_cast<uint8_t>(CabacWriteResidualBlock(
                e, nb, kCatChromaAc, comp, isIntra, b & 1, b >> 1, frameFlag, fieldMb,
                lv + (comp ? kCrAcLevels : kCbAcLevels) + 16 * b + 1, 15));
        }
    }
}

}  // namespace zx
