// General-path CABAC macroblock layer: mb_type, sub_mb_type, ref_idx, mvd, intra modes,
// coded_block_pattern, transform_size_8x8_flag, mb_qp_delta and I_PCM, with the context
// selection of H.264 clause 9.3.3.1.1 from the neighbours' MacroblockContextRecords (MBAFF
// neighbour rules included), then the residual.
#include "bitstream/cabac_mb.h"

#include <cstring>

#include "base/syntax_records.h"
#include "bitstream/cabac_mb_impl.h"
#include "bitstream/mb_parse.h"

namespace zx {

namespace {

using namespace cabac_mb;

// Parses one macroblock's syntax from an H.264 CABAC bitstream, then hands over to the residual
// decoder. CabacDecodeMacroblock drives the order: type, partition set-up, prediction, coded block
// pattern, transform size, QP delta, residual. The helpers choose context indices largely from
// neighbouring records and write results both to the macroblock's own structures and to the
// current MacroblockContextRecord. Later macroblocks, and later partitions of the same one, read
// that record back for their own context choice. A late or missing record write therefore puts the
// arithmetic decoder out of step with the stream, just as a bin read out of order does.
inline uint32_t Decision(CabacDecoder* d, int ctx) {
    return CabacDecodeDecision(d, &d->contexts[ctx]);
}

// Intra 16x16 type after the prefix (Table 9-36): luma, chroma, second chroma, prediction.
uint32_t Intra16x16Type(CabacDecoder* d, int luma, int chroma, int chroma2, int pred1, int pred2) {
    const uint32_t l = Decision(d, luma);
    uint32_t c = Decision(d, chroma);
    // The second chroma bin exists only after a first bin of 1 and separates chroma 1 from chroma
    // 2.
    if (c) c += Decision(d, chroma2);
    const uint32_t p1 = Decision(d, pred1);
    const uint32_t p0 = Decision(d, pred2);
    // Gives 1 to 24. Luma 1, chroma 2 and prediction mode 1 make 1 + 12 + 8 + 0 + 1 = 22.
    return 1 + 12 * l + 4 * c + 2 * p1 + p0;
}

bool IsINxN(const MbCabacFields& f) { return f.mbClass == kMbIntra && f.mbType == 0; }

Status CabacDecodeMbType(CabacDecoder* d, const CabacNeighbours& nb, uint32_t sliceType,
                         uint32_t* mbType) {
    const uint32_t t = sliceType % 5;
    if (t == 2) {
        const auto cond = [](const MacroblockContextRecord* n) {
            return n != nullptr && !IsINxN(n->cabac) && n->cabac.mbClass != kMbSi ? 1 : 0;
        };
        // Context 3, 4 or 5: one step up for each available neighbour that is neither I_NxN nor
        // SI. After a first bin of 1, the terminate bin tells I_PCM (25) from the Intra 16x16
        // types.
        if (!Decision(d, 3 + cond(nb.a) + cond(nb.b))) {
            *mbType = 0;
        } else if (CabacDecodeTerminate(d)) {
            *mbType = 25;
        } else {
            *mbType = Intra16x16Type(d, 6, 7, 8, 9, 10);
        }
        return Status::kOk;
    }
    if (t == 4) return Status::kUnsupported;
    if (t == 0 || t == 3) {
        if (!Decision(d, 14)) {
            const uint32_t b1 = Decision(d, 15);
            *mbType = b1 ? (Decision(d, 17) ? 1 : 2) : (Decision(d, 16) ? 3 : 0);
        } else if (!Decision(d, 17)) {
            *mbType = 5;
        } else if (CabacDecodeTerminate(d)) {
            *mbType = 30;
        } else {
            *mbType = 5 + Intra16x16Type(d, 18, 19, 19, 20, 20);
        }
        return Status::kOk;
    }
    // Missing, skipped and direct (type 0 of class B) neighbours add nothing to the context index.
    const auto cond = [](const MacroblockContextRecord* n) {
        if (n == nullptr) return 0;
        const MbCabacFields& f = n->cabac;
        if (IsSkipped(f) || (f.mbClass == kMbB && f.mbType == 0)) return 0;
        return 1;
    };
    if (!Decision(d, 27 + cond(nb.a) + cond(nb.b))) {
        *mbType = 0;
        return Status::kOk;
    }
    if (!Decision(d, 30)) {
        *mbType = 1 + Decision(d, 32);
        return Status::kOk;
    }
    const uint32_t b2 = Decision(d, 31);
    const uint32_t b3 = Decision(d, 32);
    const uint32_t b4 = Decision(d, 32);
    const uint32_t b5 = Decision(d, 32);
    // Index 0 to 7 maps straight to types 3 to 10, while 13, 14 and 15 lead to intra, type 11 and
    // type 22. The values 8 to 12 take one more bin: index 9 with a last bin of 1 gives 2 * 9 + 1
    // - 4 = 15.
    const uint32_t bits = 8 * b2 + 4 * b3 + 2 * b4 + b5;
    if (bits < 8) {
        *mbType = bits + 3;
    } else if (bits == 14) {
        *mbType = 11;
    } else if (bits == 15) {
        *mbType = 22;
    } else if (bits == 13) {
        // Intra types start at 23 in B slices, which puts I_PCM at 23 + 25 = 48.
        if (!Decision(d, 32)) {
            *mbType = 23;
        } else if (CabacDecodeTerminate(d)) {
            *mbType = 48;
        } else {
            *mbType = 23 + Intra16x16Type(d, 33, 34, 34, 35, 35);
        }
    } else {
        *mbType = 2 * bits + Decision(d, 32) - 4;
    }
    return Status::kOk;
}

uint32_t CabacDecodeTransformSize8x8Flag(CabacDecoder* d, const CabacNeighbours& nb) {
    const int a = nb.a ? nb.a->cabac.transformSize8x8 != 0 : 0;
    const int b = nb.b ? nb.b->cabac.transformSize8x8 != 0 : 0;
    const uint32_t flag = Decision(d, 399 + a + b);
    // Kept in the record because macroblocks to the right and below choose among contexts 399 to
    // 401 from it.
    nb.c->cabac.transformSize8x8 = static_cast<uint8_t>(flag);
    return flag;
}

// Walks the binarisation tree and returns 0 to 3 for P or 0 to 12 for B. In B, the bins
// 1,1,1,0,1,0 end at 7 + 2 * 1 + 0 = 9.
uint32_t DecodeSubMbType(CabacDecoder* d, bool bSlice) {
    if (!bSlice) {
        if (Decision(d, 21)) return 0;
        if (!Decision(d, 22)) return 1;
        return Decision(d, 23) ? 2 : 3;
    }
    if (!Decision(d, 36)) return 0;
    if (!Decision(d, 37)) return 1 + Decision(d, 39);
    if (!Decision(d, 38)) {
        // A separate statement fixes the order of the two reads; the operands of + may be
        // evaluated in either order.
        const uint32_t b = Decision(d, 39);
        return 3 + 2 * b + Decision(d, 39);
    }
    if (!Decision(d, 39)) {
        const uint32_t b = Decision(d, 39);
        return 7 + 2 * b + Decision(d, 39);
    }
    return 11 + Decision(d, 39);
}

// Shape code of a macroblock's partition list, or -1 when the record has none.
int ShapeOf(const MacroblockContextRecord* n, const MbPredState* curPred,
            const MacroblockContextRecord* cur) {
    // While a macroblock is being parsed, its shape comes from the prediction state, not from its
    // record.
    if (n == cur) return curPred->parts[0].shapeCode;
    const PartitionRecord* m = n->cabac.cabacMotion ? n->cabac.cabacMotion : n->motion;
    // The shape code indexes PartitionShapeTable, so a value beyond the table counts as no shape
    // and the caller skips that neighbour.
    if (m == nullptr || m->shapeCode >= kShapeCodeCount) return -1;
    return m->shapeCode;
}

// The neighbouring 4x4 block on the left (side 0) or above (side 1) of block blk: the record
// holding it (null: not available) and its luma4x4BlkIdx there.
const MacroblockContextRecord* NeighbourBlock(const CabacNeighbours& nb, const SliceMbContext* ctx,
                                              int blk, int side, int* nblk) {
    const int x = kBlkX[blk];
    const int y = kBlkY[blk];
    if (side == 0) {
        // Inside the macroblock the neighbour is the current record itself, which already holds
        // the values of earlier partitions.
        if (x > 0) {
            *nblk = kBlkAt[y][x - 1];
            return nb.c;
        }
        int row = 0;
        // With MBAFF the left column can fall in either macroblock of the left pair, so LeftRow
        // picks both the record and the row within it.
        const MacroblockContextRecord* m = LeftRow(LeftVariant(ctx, nb.a), y, 4, nb.a, nb.a2, &row);
        *nblk = kBlkAt[row][3];
        return m;
    }
    if (y > 0) {
        *nblk = kBlkAt[y - 1][x];
        return nb.c;
    }
    *nblk = kBlkAt[3][x];
    return nb.b;
}

bool HasCodedMotion(const MbCabacFields& f) { return f.mbClass == kMbP || f.mbClass == kMbB; }

// Reads a unary code. The first bin takes context 54 to 57 from the left and above blocks, the
// second 58 and the rest 59; bins 1,1,1,0 return 3.
int DecodeRefIdx(CabacDecoder* d, const CabacNeighbours& nb, const SliceMbContext* ctx, int list,
                 int blk) {
    const MbPredState* pred = ctx->predState;
    const bool curField = ctx->fieldMode == 2;
    uint32_t cond[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
        int nblk = 0;
        const MacroblockContextRecord* n = NeighbourBlock(nb, ctx, blk, side, &nblk);
        if (n == nullptr || !HasCodedMotion(n->cabac)) continue;
        const int shape = ShapeOf(n, pred, nb.c);
        if (shape < 0) continue;
        const int p = PartitionShapeTable[static_cast<size_t>(shape)].partIndex[nblk] & 15;
        // A field macroblock's index counts fields, two to a frame. Seen from a frame macroblock,
        // field index 1 still belongs to frame 0, so it must exceed 1 to count as non-zero.
        const int threshold = n != nb.c && ctx->mbaffFrame && !curField && n->cabac.fieldMb ? 1 : 0;
        const uint8_t r = n->cabac.refIdx[list][p];
        const uint8_t code = n->cabac.partPred[p];
        // The neighbouring partition counts only if it predicts from this list; one using the
        // other list alone contributes 0.
        const bool uses = code == kPredBi || code == kPredL0 + list;
        cond[side] = r != kRefIdxUnused && r > threshold && uses ? 1 : 0;
    }
    if (!Decision(d, 54 + static_cast<int>(cond[0] + 2 * cond[1]))) return 0;
    if (!Decision(d, 58)) return 1;
    // The limit of 64 ends the run on corrupt data, and the mask keeps the returned index within 0
    // to 31.
    int ones = 2;
    while (ones < 64 && Decision(d, 59)) ++ones;
    return ones & 31;
}

// The horizontal component is in the low half and the vertical in the high half; the cast restores
// the sign.
inline int16_t MvdComponent(uint32_t packed, int comp) {
    return static_cast<int16_t>(comp ? packed >> 16 : packed & 0xFFFF);
}

// Decodes one mvd component: a unary prefix of up to 9, an Exp-Golomb suffix of order 3 starting
// at magnitude 9, and a sign. The result is the coded difference, with no motion vector predictor
// added here.
int16_t DecodeMvd(CabacDecoder* d, const CabacNeighbours& nb, const SliceMbContext* ctx, int list,
                  int comp, int part, int blk) {
    const MbPredState* pred = ctx->predState;
    const bool curField = ctx->fieldMode == 2;
    int sum = 0;
    for (int side = 0; side < 2; ++side) {
        int nblk = 0;
        const MacroblockContextRecord* n = NeighbourBlock(nb, ctx, blk, side, &nblk);
        if (n == nullptr || !HasCodedMotion(n->cabac)) continue;
        // Type 0 of class B is direct and carries no mvd, so it adds nothing to the sum.
        if (n->cabac.mbClass == kMbB && n->cabac.mbType == 0) continue;
        const int shape = ShapeOf(n, pred, nb.c);
        if (shape < 0) continue;
        const int p = PartitionShapeTable[static_cast<size_t>(shape)].partIndex[nblk] & 15;
        int v = MvdComponent(n->cabac.mvd[list][p], comp);
        v = v < 0 ? -v : v;
        // Vertical distances in a field macroblock count field lines, half as many as frame lines.
        // The neighbour is brought to the current unit before summing: a field 6 becomes 12 for a
        // frame macroblock, a frame 7 becomes 3 for a field one.
        if (comp == 1 && n != nb.c && ctx->mbaffFrame) {
            const bool nField = n->cabac.fieldMb != 0;
            if (!curField && nField) v *= 2;
            if (curField && !nField) v /= 2;
        }
        sum += v;
    }
    const int base = comp ? 47 : 40;
    int magnitude = 0;
    // Sums of 0 to 2, 3 to 32 and above 32 select the first, second and third context from the
    // base.
    if (Decision(d, base + (sum < 3 ? 0 : (sum > 32 ? 2 : 1)))) {
        magnitude = 1;
        // Indexed by the magnitude so far minus 1: the second bin uses offset 3, and from the
        // fifth bin on the offset stays at 6.
        static constexpr int kPrefixCtx[8] = {3, 4, 5, 6, 6, 6, 6, 6};
        while (magnitude < 9 && Decision(d, base + kPrefixCtx[magnitude - 1])) ++magnitude;
        if (magnitude == 9) {
            // Each 1 adds 1 << k and raises k, then k plain bits follow. Bins 1,0 and then 0101
            // give 8 + 5 = 13, so the magnitude is 22.
            int k = 3;
            int suffix = 0;
            while (CabacDecodeBypass(d)) {
                suffix += 1 << k;
                // Stopping at 16 keeps the shifts and the sum within int on corrupt data; the
                // clamp below then fits the result to int16_t.
                if (++k >= 16) break;
            }
            while (k-- > 0) suffix += static_cast<int>(CabacDecodeBypass(d)) << k;
            magnitude = 9 + suffix;
            if (magnitude > 32767) magnitude = 32767;
        }
    }
    // The sign bin is read only for a non-zero magnitude, because a zero has none in the stream.
    const int16_t value =
        static_cast<int16_t>(magnitude && CabacDecodeBypass(d) ? -magnitude : magnitude);
    // Replaces one half and keeps the other component. It must be stored before the next partition
    // is decoded, since that may sum it as a neighbour.
    uint32_t& packed = nb.c->cabac.mvd[list][part & 15];
    packed = comp ? (packed & 0xFFFF) | static_cast<uint32_t>(static_cast<uint16_t>(value)) << 16
                  : (packed & 0xFFFF0000u) | static_cast<uint16_t>(value);
    return value;
}

uint32_t DecodeIntraChromaPredMode(CabacDecoder* d, const CabacNeighbours& nb) {
    // Missing, inter and I_PCM neighbours count as 0, as do the stored modes 0 and 255.
    const auto cond = [](const MacroblockContextRecord* n) {
        if (n == nullptr) return 0;
        const MbCabacFields& f = n->cabac;
        return (f.mbClass == kMbIntra || f.mbClass == kMbSi) && !IsPcm(f) &&
                       f.intraChromaPredMode != 0 && f.intraChromaPredMode != 255
                   ? 1
                   : 0;
    };
    uint32_t mode = 0;
    if (Decision(d, 64 + cond(nb.a) + cond(nb.b))) {
        mode = 1;
        // Truncated unary with a maximum of 3: the bins 0, 10, 110 and 111 give modes 0, 1, 2 and
        // 3.
        if (Decision(d, 67)) mode = 2 + Decision(d, 67);
    }
    return mode;
}

Status CabacDecodeMbPred(CabacDecoder* d, const CabacNeighbours& nb, const SliceMbContext* ctx,
                         MbPredState* pred, uint32_t auxFlag) {
    MbCabacFields& c = nb.c->cabac;
    const uint32_t code = pred->mbPredCode;
    if (code == kPredIntra4x4 || code == kPredIntra16x16 || code == kPredIntra8x8) {
        if (code != kPredIntra16x16) {
            const int n = code == kPredIntra4x4 ? 16 : 4;
            // The 4x4 modes use slots 0 to 15 and the 8x8 modes slots 16 to 19 of the same arrays.
            const int base = code == kPredIntra4x4 ? 0 : 16;
            for (int i = 0; i < n; ++i) {
                const uint8_t flag = static_cast<uint8_t>(Decision(d, 68));
                pred->prevIntraPredModeFlag[base + i] = flag;
                if (flag) continue;
                // Three bins, least significant first: 0,1,1 gives 6.
                uint32_t mode = Decision(d, 69);
                mode |= Decision(d, 69) << 1;
                mode |= Decision(d, 69) << 2;
                pred->remIntraPredMode[base + i] = static_cast<uint8_t>(mode);
            }
        }
        // Monochrome and auxiliary macroblocks carry no chroma mode; reading one would consume
        // bins of the next syntax element.
        if (auxFlag != 1 && pred->chromaFormat != 0) {
            const uint32_t mode = DecodeIntraChromaPredMode(d, nb);
            pred->intraChromaPredMode = static_cast<uint8_t>(mode);
            c.intraChromaPredMode = static_cast<uint8_t>(mode);
        }
        return Status::kOk;
    }
    const int n = pred->partCount < 16 ? pred->partCount : 16;
    const PartitionShapeRecord& shape =
        PartitionShapeTable[pred->parts[0].shapeCode < kShapeCodeCount ? pred->parts[0].shapeCode
                                                                       : 0];
    const uint32_t numRef[2] = {pred->numRefIdxL0ActiveMinus1, pred->numRefIdxL1ActiveMinus1};
    for (int list = 0; list < 2; ++list) {
        // With one active reference there is no choice to code, so no index is read. Field
        // macroblocks in MBAFF still read it, since one frame offers two fields.
        if (numRef[list] == 0 && ctx->fieldMode != 2) continue;
        for (int i = 0; i < n; ++i) {
            uint8_t r = kRefIdxUnused;
            // A partition that uses the other list alone has no index in the stream and is marked
            // unused.
            if (pred->parts[i].predCode != (list ? kPredL0 : kPredL1)) {
                r = static_cast<uint8_t>(DecodeRefIdx(d, nb, ctx, list, shape.firstBlock[i] & 15));
            }
            (list ? pred->parts[i].refIdxL1 : pred->parts[i].refIdxL0) = r;
            c.refIdx[list][i] = r;
        }
    }
    // The syntax places the reference indices of both lists before the first mvd, so the two
    // passes cannot be merged.
    for (int list = 0; list < 2; ++list) {
        for (int i = 0; i < n; ++i) {
            if (pred->parts[i].predCode == (list ? kPredL0 : kPredL1)) continue;
            int16_t* mv = list ? pred->parts[i].mvL1 : pred->parts[i].mvL0;
            const int blk = shape.firstBlock[i] & 15;
            mv[0] = DecodeMvd(d, nb, ctx, list, 0, i, blk);
            mv[1] = DecodeMvd(d, nb, ctx, list, 1, i, blk);
        }
    }
    return Status::kOk;
}

void CabacDecodeSubMbPred(CabacDecoder* d, const CabacNeighbours& nb, const SliceMbContext* ctx,
                          const MbInfo* info, MbPredState* pred) {
    MbCabacFields& c = nb.c->cabac;
    const bool bClass = info->mbClass == kMbB;
    // Running start of each quadrant's partitions: counts 1, 2, 4, 1 give 0, 1, 3, 7, 8. The cap
    // of 16 keeps k inside the partition arrays.
    int first[5] = {0};
    for (int q = 0; q < 4; ++q) {
        first[q + 1] = first[q] + static_cast<int>(info->subCount[q] & 0xFF);
        if (first[q + 1] > 16) first[q + 1] = 16;
    }
    const PartitionShapeRecord& shape =
        PartitionShapeTable[pred->parts[0].shapeCode < kShapeCodeCount ? pred->parts[0].shapeCode
                                                                       : 0];
    const auto direct = [&](int q) { return bClass && (info->subMbType[q] & 0xFF) == 0; };
    const bool ref0 = info->mbClass == kMbP && info->mbType == kMbTypeP8x8Ref0;
    const uint32_t numRef[2] = {pred->numRefIdxL0ActiveMinus1, pred->numRefIdxL1ActiveMinus1};
    for (int list = 0; list < 2; ++list) {
        if ((numRef[list] == 0 && ctx->fieldMode != 2) || ref0) continue;
        for (int q = 0; q < 4; ++q) {
            uint8_t r = kRefIdxUnused;
            if (!direct(q) &&
                info->subPredCode[q] != static_cast<uint32_t>(list ? kPredL0 : kPredL1)) {
                // Block 4 * q is the top-left 4x4 block of quadrant q, as one index is coded per
                // quadrant.
                r = static_cast<uint8_t>(DecodeRefIdx(d, nb, ctx, list, 4 * q));
            }
            // The quadrant's index is copied to its sub-partitions because neighbour lookups go by
            // partition, not by quadrant.
            for (int k = first[q]; k < first[q + 1]; ++k) {
                (list ? pred->parts[k].refIdxL1 : pred->parts[k].refIdxL0) = r;
                c.refIdx[list][k] = r;
            }
        }
    }
    for (int list = 0; list < 2; ++list) {
        for (int q = 0; q < 4; ++q) {
            const bool coded = !direct(q) && info->subPredCode[q] !=
                                                 static_cast<uint32_t>(list ? kPredL0 : kPredL1);
            for (int k = first[q]; k < first[q + 1]; ++k) {
                int16_t* mv = list ? pred->parts[k].mvL1 : pred->parts[k].mvL0;
                // Direct quadrants, and those using the other list alone, have no mvd in the
                // stream, so no bins are read for them.
                if (!coded) {
                    mv[0] = mv[1] = 0;
                    continue;
                }
                const int blk = shape.firstBlock[k] & 15;
                mv[0] = DecodeMvd(d, nb, ctx, list, 0, k, blk);
                mv[1] = DecodeMvd(d, nb, ctx, list, 1, k, blk);
            }
        }
    }
}

uint32_t CabacDecodeCodedBlockPattern(CabacDecoder* d, const CabacNeighbours& nb,
                                      const SliceMbContext* ctx, uint32_t chromaFormat,
                                      uint32_t auxFlag) {
    // The sense is inverted: 1 means the neighbouring 8x8 block has no coded luma. A skipped
    // macroblock therefore gives 1, while a missing or I_PCM one gives 0.
    const auto lumaCond = [](const MacroblockContextRecord* n, int b8) -> uint32_t {
        if (n == nullptr || IsPcm(n->cabac)) return 0;
        if (IsSkipped(n->cabac)) return 1;
        return (n->cabac.lumaCbp >> b8 & 1) ? 0 : 1;
    };
    const int variant = LeftVariant(ctx, nb.a);
    uint32_t luma = 0;
    for (int b = 0; b < 4; ++b) {
        uint32_t a;
        if (b & 1) {
            a = (luma >> (b - 1) & 1) ? 0 : 1;
        } else {
            int row = 0;
            const MacroblockContextRecord* m = LeftRow(variant, b >> 1, 2, nb.a, nb.a2, &row);
            // Column 1 of the chosen row is the 8x8 block that touches the current macroblock: row
            // 1 gives block 3.
            a = lumaCond(m, 2 * row + 1);
        }
        // Blocks 2 and 3 look up at bits decoded earlier in this loop. For b = 3 with bits 0 and 2
        // set, a is 0 and u is 1, so the context is 73 + 2 = 75.
        const uint32_t u = b >= 2 ? ((luma >> (b - 2) & 1) ? 0 : 1) : lumaCond(nb.b, b + 2);
        luma |= Decision(d, 73 + static_cast<int>(a + 2 * u)) << b;
    }
    if (chromaFormat == 0 || auxFlag) return luma;
    // Here 1 means chroma is present at level least or above. I_PCM counts as fully coded, and a
    // stored 255 as none.
    const auto chromaCond = [](const MacroblockContextRecord* n, uint32_t least) -> uint32_t {
        if (n == nullptr || IsSkipped(n->cabac)) return 0;
        if (IsPcm(n->cabac)) return 1;
        return n->cabac.chromaCbp != 255 && n->cabac.chromaCbp >= least ? 1 : 0;
    };
    uint32_t chroma = 0;
    if (Decision(d, 77 + static_cast<int>(chromaCond(nb.a, 1) + 2 * chromaCond(nb.b, 1)))) {
        chroma =
            1 + Decision(d, 81 + static_cast<int>(chromaCond(nb.a, 2) + 2 * chromaCond(nb.b, 2)));
    }
    // Luma fills bits 0 to 3 and chroma (0 to 2) starts at bit 4: luma 5 with chroma 2 gives 37.
    return luma | chroma << 4;
}

int32_t CabacDecodeMbQpDelta(CabacDecoder* d, const CabacNeighbours& nb) {
    uint32_t cond = 0;
    // The context depends on the previous macroblock, not on the left or above one, and is 0 when
    // there is none.
    if (nb.p != nullptr) {
        const MbCabacFields& f = nb.p->cabac;
        const bool intra16 = f.mbClass == kMbIntra && f.mbType >= 1 && f.mbType <= 24;
        // Intra 16x16 is exempt because it carries a QP delta even with an empty coded block
        // pattern.
        const bool noResidual = !intra16 && f.lumaCbp == 0 && f.chromaCbp == 0;
        cond = IsSkipped(f) || IsPcm(f) || noResidual || f.mbQpDelta == 0 ? 0 : 1;
    }
    int32_t value = 0;
    if (Decision(d, 60 + static_cast<int>(cond))) {
        int k = 1;
        if (Decision(d, 62)) {
            for (k = 2; k < 128 && Decision(d, 63); ++k) {
            }
        }
        // Odd counts are positive and even ones negative: 1, 2, 3, 4 become 1, -1, 2, -2.
        value = (k & 1) ? (k + 1) / 2 : -(k / 2);
    }
    nb.c->cabac.mbQpDelta = value;
    return value;
}

Status CabacDecodePcmMacroblock(BitReader* reader, MbCoeffLevels* levels, CabacDecoder* d,
                                SliceMbContext* ctx, uint32_t alphaMode, uint32_t auxFlag) {
    BitCursor c = OpenCursor(*reader);
    AlignToByte(c);
    const bool lumaOnly = (alphaMode == 1 || alphaMode == 3) && auxFlag;
    // 256 luma samples, followed by 128 chroma samples unless this is an auxiliary picture.
    const int count = lumaOnly ? 256 : 384;
    for (int i = 0; i < count; ++i)
        levels->level[kLumaLevels + i] = static_cast<int16_t>(ReadBits(c, 8));
    SaveCursor(c, reader);
    MacroblockContextRecord* cur = ctx->curRecord;
    // Records 16 coefficients for every block covered, as raw samples have no counts of their own.
    std::memset(cur->blockCounts, 16, lumaOnly ? 16 : 24);
    cur->cabac.transformSize8x8 = 0;
    ctx->predState->partCount = 0;
    // The samples bypass the arithmetic coder, so it has to restart at the first byte after them.
    // The reader must be saved before this.
    CabacDecoderInit(d, reader);
    return Status::kOk;
}

}  // namespace

uint32_t CabacDecodeMbSkipFlag(CabacDecoder* d, const CabacNeighbours& nb, int32_t sliceType,
                               uint32_t* skip) {
    // Available neighbours that are not skipped raise the index; a missing one counts like a
    // skipped one.
    const auto cond = [](const MacroblockContextRecord* n) {
        return n != nullptr && n->cabac.skipped != 1 ? 1 : 0;
    };
    const int base = IsBSlice(sliceType) ? 24 : 11;
    const uint32_t flag = Decision(d, base + cond(nb.a) + cond(nb.b));
    *skip = flag;
    // Without a current record the flag is still decoded and returned, but nothing is left for
    // later context choices.
    if (nb.c != nullptr) nb.c->cabac.skipped = static_cast<uint8_t>(flag);
    return flag;
}

uint32_t CabacDecodeMbFieldFlag(CabacDecoder* d, const CabacNeighbours& nb, uint32_t* flag) {
    const int a = nb.a ? nb.a->cabac.fieldMb != 0 : 0;
    const int b = nb.b ? nb.b->cabac.fieldMb != 0 : 0;
    const uint32_t f = Decision(d, 70 + a + b);
    *flag = f;
    if (nb.c != nullptr) nb.c->cabac.fieldMb = static_cast<uint8_t>(f);
    return f;
}

uint32_t CabacDecodeEndOfSlice(CabacDecoder* d) { return CabacDecodeTerminate(d); }

Status CabacDecodeMacroblock(BitReader* reader, uint32_t frameFlag, uint32_t alphaMode,
                             uint32_t auxFlag, SliceMbContext* ctx) {
    CabacDecoder* d = ctx->cabacDecoder;
    if (d == nullptr) return Status::kGeneral;
    const CabacNeighbours nb{ctx->nb.left, ctx->nb.top, ctx->curRecord, ctx->nb.leftPairOther,
                             ctx->nb.previous};
    MbCabacFields& c = nb.c->cabac;
    MbInfo* info = ctx->mbInfo;
    MbPredState* pred = ctx->predState;
    const bool alphaRoad = alphaMode == 1 || alphaMode == 3;

    uint32_t mbType = 0;
    if (Status s = CabacDecodeMbType(d, nb, ctx->sliceType, &mbType); s != Status::kOk) return s;
    uint8_t mbClass = 0;
    uint8_t type = 0;
    if (Status s = NormaliseMbType(ctx->sliceType, mbType, &mbClass, &type); s != Status::kOk) {
        return s;
    }
    info->mbTypeRaw = static_cast<uint8_t>(mbType);
    info->mbClass = mbClass;
    info->mbType = type;
    info->transformSize8x8 = 0;
    // Stored before any motion is parsed, because lookups inside this macroblock test the class in
    // its own record.
    c.mbClass = mbClass;
    c.mbType = type;
    if (mbClass == kMbIntra && type == kMbTypeIPcm) {
        info->mbQpDelta = 0;
        return CabacDecodePcmMacroblock(reader, ctx->coeffLevels, d, ctx, alphaMode, auxFlag);
    }
    // Cleared first so that a macroblock without the flag does not keep the value of an earlier
    // use of the record.
    c.transformSize8x8 = 0;
    const bool iNxN = mbClass == kMbIntra && type == 0;
    // I_NxN reads the flag here because it decides between 4x4 and 8x8 prediction modes; other
    // types read it after the coded block pattern.
    if (ctx->transform8x8Mode && iNxN) {
        info->transformSize8x8 = static_cast<uint8_t>(CabacDecodeTransformSize8x8Flag(d, nb));
    }
    if (Status s =
            SetupMbPartitionsByType(mbClass, type, info->transformSize8x8, pred, ctx->fieldMode);
        s != Status::kOk) {
        return s;
    }
    c.partCount = pred->partCount;
    const uint32_t predCode = pred->mbPredCode;
    if (predCode != kPredDirect) {
        const auto copyPred = [&] {
            c.partCount = pred->partCount;
            for (int i = 0; i < 16; ++i) c.partPred[i] = pred->parts[i].predCode;
        };
        // Four partitions in an inter macroblock mean 8x8 quadrants, each with its own sub_mb_type
        // to read first.
        if (mbClass == kMbIntra || mbClass == kMbSi || pred->partCount != 4) {
            copyPred();
            if (Status s = CabacDecodeMbPred(d, nb, ctx, pred, auxFlag); s != Status::kOk) return s;
        } else {
            for (int q = 0; q < 4; ++q) info->subMbType[q] = DecodeSubMbType(d, mbClass == kMbB);
            if (Status s = SetupSubMbPartitions(pred->direct8x8Inference, mbClass, info->subMbType,
                                                info->subPredCode, info->subCount, pred, 0, 3);
                s != Status::kOk) {
                return s;
            }
            // Must follow the sub-partition set-up, which settles the list usage that DecodeRefIdx
            // reads from partPred.
            copyPred();
            CabacDecodeSubMbPred(d, nb, ctx, info, pred);
        }
    }
    uint32_t cbp = 0;
    // Intra 16x16 types already carry their pattern in mb_type, so no bins are spent on it and cbp
    // stays 0.
    if (predCode != kPredIntra16x16) {
        cbp = CabacDecodeCodedBlockPattern(d, nb, ctx, pred->chromaFormat, alphaRoad ? auxFlag : 0);
    }
    info->chromaCbp = 0;
    if (Status s = SplitCodedBlockPattern(mbClass, type, cbp, &info->chromaCbp, &info->lumaCbp,
                                          alphaRoad ? alphaMode : 0, alphaRoad ? auxFlag : 0);
        s != Status::kOk) {
        return s;
    }
    c.lumaCbp = info->lumaCbp;
    c.chromaCbp = info->chromaCbp;
    // Read only when coded luma exists and there are at most four partitions; a direct macroblock
    // also needs 8x8 inference.
    if ((cbp & 15) && ctx->transform8x8Mode && !iNxN && pred->partCount < 5 &&
        !(predCode == kPredDirect && !pred->direct8x8Inference)) {
        info->transformSize8x8 = static_cast<uint8_t>(CabacDecodeTransformSize8x8Flag(d, nb));
    }
    // Without residual the stream holds no QP delta. This return leaves the coefficient levels as
    // they were, since clearing happens below.
    if (cbp == 0 && predCode != kPredIntra16x16) {
        info->mbQpDelta = 0;
        return Status::kOk;
    }
    std::memset(ctx->coeffLevels, 0, sizeof(MbCoeffLevels));
    const int32_t delta = CabacDecodeMbQpDelta(d, nb);
    // An out-of-range delta does not fit the 8-bit field; it marks corrupt data.
    if (!MbQpDeltaInRange(delta)) return Status::kGeneral;
    // Runs after the delta because the residual bins follow it in the stream, and needs the final
    // transform size and the cleared levels.
    CabacDecodeResidual(d, nb, frameFlag, ctx->fieldMode == 2 ? 1 : 0, nb.c->blockCounts,
                        ctx->coeffLevels, info->transformSize8x8, ctx);
    info->mbQpDelta = static_cast<int8_t>(delta);
    return Status::kOk;
}

}  // namespace zx
