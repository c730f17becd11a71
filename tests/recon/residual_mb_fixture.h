// A macroblock as the residual kernels see it (levels, header, slice context, row record and
// work area), with the levels built from raw raster levels and scaling weights, and the
// expected residual from the reference model.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/coeff_layout.h"
#include "base/mb_context.h"
#include "base/rounding.h"
#include "base/row_records.h"
#include "recon/residual.h"
#include "tests/recon/residual_reference.h"

namespace zx::test {

// Builds one macroblock in the two shapes the residual kernels accept and computes the residual
// they should return. Raw levels and weights go in raster order into a RawMb; SetHeader fills the
// header fields, and SetLevels permutes the levels into scan order and copies them into the row
// record, so it has to run before a record kernel reads them. The Expect functions take the same
// RawMb, so they do not depend on the scan. Outputs are prefilled with 0x5a5a (23130), outside the
// -512..511 that a 16-bit value shifted right by 6 can reach, which lets AllSentinel find stray
// writes.
inline constexpr int16_t kSentinel = 0x5a5a;

// Top-left sample of luma 4x4 block b (luma4x4BlkIdx order).
inline int BlockX(int b) { return 4 * (2 * ((b / 4) % 2) + b % 2); }
// Blocks are numbered quadrant by quadrant: block 2 lies at (0, 4), block 6 at (8, 4) and block 13
// at (12, 8).
inline int BlockY(int b) { return 4 * (2 * (b / 8) + (b % 4) / 2); }

// Raw levels of one macroblock in raster order per block, with the weights of each block kind
// (raster order; 16 everywhere for flat lists).
struct RawMb {
    int luma4x4[16][16] = {};  // block b, raster position; [b][0] is the AC block's unused DC
    int luma8x8[4][64] = {};
    int lumaDc[16] = {};  // Intra 16x16 DC matrix, 4 * block row + block column
    int chromaDc[2][4] = {};
    int chromaAc[2][4][16] = {};
    int w4[16];
    int w8[64];
    int wCb[16];
    int wCr[16];
    RawMb() {
        std::fill(std::begin(w4), std::end(w4), 16);
        std::fill(std::begin(w8), std::end(w8), 16);
        std::fill(std::begin(wCb), std::end(wCb), 16);
        std::fill(std::begin(wCr), std::end(wCr), 16);
    }
};

// ctx points at info and levels of the same object, and SetHeader points work at ctx, so a copied
// fixture would still refer to the original. Use it in place.
struct MbFixture {
    MbInfo info{};
    MbCoeffLevels levels{};
    SliceMbContext ctx{};
    MbResidual res;
    DecoderMbRecord record{};
    MbRowWork work{};

    MbFixture() {
        ctx.mbInfo = &info;
        ctx.coeffLevels = &levels;
        ResetOutputs();
    }
    void ResetOutputs() {
        std::fill(std::begin(res.sample), std::end(res.sample), kSentinel);
        std::fill(std::begin(work.lumaResidual), std::end(work.lumaResidual), kSentinel);
        std::fill(std::begin(work.chromaResidual), std::end(work.chromaResidual), kSentinel);
    }
    void SetHeader(int qp, int lumaCbp, int chromaCbp, bool weighted, int cbOff = 0,
                   int crOff = 0) {
        info.qpY = static_cast<uint8_t>(qp);
        info.lumaCbp = static_cast<uint8_t>(lumaCbp);
        info.chromaCbp = static_cast<uint8_t>(chromaCbp);
        info.cbQpOffset = static_cast<int8_t>(cbOff);
        info.crQpOffset = static_cast<int8_t>(crOff);
        ctx.weightedLevels = weighted;
        // Weight 1 everywhere: SetLevels stores the levels times their weights.
        std::memset(ctx.levelWeights, 1, sizeof(ctx.levelWeights));
        work.levelWeights = ctx.levelWeights;
        // mbClass is read here, so a test that changes it must do so before calling SetHeader.
        work.interWeights = info.mbClass != kMbIntra;
        record.qpY = info.qpY;
        record.lumaCbp = info.lumaCbp;
        record.chromaCbp = info.chromaCbp;
        work.weightedLevels = weighted;
        work.cbQpOffset = info.cbQpOffset;
        work.crQpOffset = info.crQpOffset;
    }
    // Stores the raw levels in scan order, multiplied by their weights when weighted.
    void SetLevels(const RawMb& raw, bool field, bool weighted, bool eightByEight) {
        const uint8_t* s4 = field ? kFieldScan4x4 : kZigzag4x4;
        const uint8_t* s8 = field ? kFieldScan8x8 : kZigzag8x8;
        // The cast keeps 16 bits, so the product must fit: with weight 42 the raw level can be at
        // most 780 in magnitude.
        auto put = [&](int idx, int raw1, int w) {
            levels.level[idx] = static_cast<int16_t>(weighted ? raw1 * w : raw1);
        };
        // The DC levels share the weight of position (0, 0), as in RefLumaDc, while their order
        // follows the scan.
        for (int k = 0; k < 16; ++k) put(kLumaDcLevels + k, raw.lumaDc[s4[k]], raw.w4[0]);
        // Both layouts fill the same run, since quadrant q starts at 64 * q = 16 * (4 * q); only
        // one of luma8x8 and luma4x4 is stored.
        if (eightByEight) {
            for (int q = 0; q < 4; ++q)
                for (int k = 0; k < 64; ++k)
                    put(kLumaLevels + 64 * q + k, raw.luma8x8[q][s8[k]], raw.w8[s8[k]]);
        } else {
            for (int b = 0; b < 16; ++b)
                for (int k = 0; k < 16; ++k)
                    put(kLumaLevels + 16 * b + k, raw.luma4x4[b][s4[k]], raw.w4[s4[k]]);
        }
        for (int c = 0; c < 2; ++c) {
            const int* w = c ? raw.wCr : raw.wCb;
            // Chroma DC is stored in plain order c0..c3 for both scans.
            for (int k = 0; k < 4; ++k) put(kCbDcLevels + 4 * c + k, raw.chromaDc[c][k], w[0]);
            for (int b = 0; b < 4; ++b)
                for (int k = 0; k < 16; ++k)
                    put(kCbAcLevels + 64 * c + 16 * b + k, raw.chromaAc[c][b][s4[k]], w[s4[k]]);
        }
        // Comes last so that the record holds the finished levels. A test that writes levels.level
        // directly reaches only the context kernels.
        std::memcpy(&record.coeffLevels, &levels, sizeof(levels));
    }
};

// Expected residuals; `ok` is false when the reference leaves the 16-bit range.
struct Expected {
    std::array<int64_t, 256> luma{};
    std::array<int64_t, 128> chroma{};
    bool ok = true;
};

inline Expected ExpectLuma4x4(const RawMb& raw, int qp, int cbp) {
    Expected e;
    RangeCheck rc;
    for (int b = 0; b < 16; ++b) {
        // One pattern bit covers four blocks: cbp 4 selects blocks 8 to 11. Skipped blocks keep
        // the zeros of Expected.
        if (!((cbp >> (b / 4)) & 1)) continue;
        int64_t r[16];
        RefBlock(4, raw.luma4x4[b], raw.w4, qp, nullptr, r, rc);
        for (int k = 0; k < 16; ++k) e.luma[16 * (BlockY(b) + k / 4) + BlockX(b) + k % 4] = r[k];
    }
    e.ok = rc.ok;
    return e;
}

inline Expected ExpectLuma8x8(const RawMb& raw, int qp, int cbp) {
    Expected e;
    RangeCheck rc;
    for (int q = 0; q < 4; ++q) {
        if (!((cbp >> q) & 1)) continue;
        int64_t r[64];
        RefBlock(8, raw.luma8x8[q], raw.w8, qp, nullptr, r, rc);
        // For q = 3 and k = 9 this is row 9, column 9, element 153.
        for (int k = 0; k < 64; ++k)
            e.luma[16 * (8 * (q / 2) + k / 8) + 8 * (q % 2) + k % 8] = r[k];
    }
    e.ok = rc.ok;
    return e;
}

// The pattern counts only as zero or non-zero here, and each block is transformed even at zero
// because the DC still contributes.
inline Expected ExpectIntra16(const RawMb& raw, int qp, int cbp) {
    Expected e;
    RangeCheck rc;
    int64_t dcY[16];
    RefLumaDc(raw.lumaDc, raw.w4[0], qp, dcY, rc);
    for (int b = 0; b < 16; ++b) {
        int ac[16];
        std::copy(raw.luma4x4[b], raw.luma4x4[b] + 16, ac);
        if (cbp == 0) std::fill(ac, ac + 16, 0);
        int64_t r[16];
        // dcY is in raster order of blocks, so block 2 at (0, 4) takes dcY[4]. The override also
        // makes ac[0] irrelevant.
        RefBlock(4, ac, raw.w4, qp, &dcY[4 * (BlockY(b) / 4) + BlockX(b) / 4], r, rc);
        for (int k = 0; k < 16; ++k) e.luma[16 * (BlockY(b) + k / 4) + BlockX(b) + k % 4] = r[k];
    }
    e.ok = rc.ok;
    return e;
}

inline Expected ExpectChroma(const RawMb& raw, int qp, int cbp, int cbOff, int crOff) {
    Expected e;
    RangeCheck rc;
    // Pattern 0 gives all zeros, 1 the DC alone, and other values DC and AC.
    if (cbp == 0) return e;
    for (int c = 0; c < 2; ++c) {
        // The offset is added before clamping and the table lookup: qp 2 with offset -12 looks up
        // entry 0.
        const int qpc = ChromaQpTable[std::clamp(qp + (c ? crOff : cbOff), 0, 51)];
        const int* w = c ? raw.wCr : raw.wCb;
        int64_t dc[4];
        RefChromaDc(raw.chromaDc[c], w[0], qpc, dc, rc);
        for (int b = 0; b < 4; ++b) {
            int ac[16];
            std::copy(raw.chromaAc[c][b], raw.chromaAc[c][b] + 16, ac);
            if (cbp == 1) std::fill(ac, ac + 16, 0);
            int64_t r[16];
            RefBlock(4, ac, w, qpc, &dc[b], r, rc);
            // Cb and Cr alternate within a row: c = 1, b = 3, k = 0 gives 16 * 4 + 8 + 1 = 73.
            for (int k = 0; k < 16; ++k)
                e.chroma[16 * (4 * (b / 2) + k / 4) + 2 * (4 * (b % 2) + k % 4) + c] = r[k];
        }
    }
    e.ok = rc.ok;
    return e;
}

// Compares n samples and names the first difference.
inline ::testing::AssertionResult SamplesEqual(const int16_t* got, const int64_t* want, int n,
                                               int pitch = 16) {
    for (int i = 0; i < n; ++i) {
        // The comparison is made in 64 bits, so a wrapped sample cannot match an out-of-range
        // expectation. pitch affects only the message.
        if (got[i] != want[i]) {
            return ::testing::AssertionFailure()
                   << "first difference at (x " << i % pitch << ", y " << i / pitch << "): got "
                   << got[i] << ", want " << want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult AllSentinel(const int16_t* p, int n) {
    for (int i = 0; i < n; ++i) {
        if (p[i] != kSentinel)
            return ::testing::AssertionFailure() << "element " << i << " written";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zx::test
