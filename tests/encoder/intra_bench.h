// A picture of 3 x 3 macroblocks with one slice context positioned on a macroblock of it, for
// the tests of the intra candidates and decisions of both macroblock paths.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/mb_context.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "bitstream/cabac_encoder.h"
#include "encoder/encoder_context.h"
#include "encoder/mb/intra_candidates.h"
#include "encoder/mb/intra_nxn.h"
#include "encoder/mb/mb_encoder.h"
#include "tests/encoder/encoder_fixture.h"

namespace zx {

// The unique_ptr member rules out copies and the declared destructor suppresses the implicit move,
// so one holder frees the buffer it allocated, once.
struct PictureHolder {
    std::unique_ptr<Picture> pic = std::make_unique<Picture>();
    explicit PictureHolder(uint32_t w = 48, uint32_t h = 48) {
        // A constructor can't use gtest's ASSERT macros, which return from the function, so a
        // failed allocation is reported and the construction goes on.
        EXPECT_EQ(AllocPictureBuffer(w, h, &pic->pictureBuffer, kStructureEncoder), Status::kOk);
    }
    ~PictureHolder() { FreePictureBuffer(&pic->pictureBuffer); }
    PictureBuffer& b() { return pic->pictureBuffer; }
    void Randomise(std::mt19937& rng) {
        for (uint32_t i = 0; i < b().bufferSize; ++i) b().buffer[i] = static_cast<uint8_t>(rng());
    }
    std::vector<uint8_t> Bytes() { return {b().buffer, b().buffer + b().bufferSize}; }
};

// The bench holds pointers into itself: the context refers to the neighbours and the CABAC
// encoder, and each neighbour to its row of neighbourMotion. It must therefore stay where it was
// built; its unique_ptr members and its destructor rule out copy and move.
struct IntraBench {
    EncoderParams params;
    std::unique_ptr<EncoderSliceContext> esc = std::make_unique<EncoderSliceContext>();
    std::unique_ptr<EncoderContext> enc = std::make_unique<EncoderContext>();
    PictureHolder picture;
    MacroblockContextRecord neighbours[4]{};  // left, top, top-right, top-left
    PartitionRecord neighbourMotion[4][16]{};
    std::vector<uint8_t> nal = std::vector<uint8_t>(1 << 16);
    CabacEncoder cabac{};
    PpsRecord pps{};
    SliceHeader header{};
    int8_t qp;

    EncoderMbContext& mb() { return esc->mbContext; }
    SliceModeDecision& md() { return esc->md; }

    // fast: the candidate layout of the fast macroblock path.
    IntraBench(const std::string& words, bool useCabac, int8_t qpIn, uint32_t seed = 1,
               bool fast = false)
        : params(test::ParamsFrom("48 48 -22 1 -06 0 " + words)), qp(qpIn) {
        EXPECT_EQ(fast ? InitSliceModeDecisionFast(esc.get(), 3, 3, &params)
                       : InitSliceModeDecision(esc.get(), 3, 3, &params),
                  Status::kOk);
        std::mt19937 rng(seed);
        picture.Randomise(rng);
        EncoderMbContext& m = mb();
        ResetSliceMbContext(0, 3, &m);
        m.picture = picture.pic.get();
        m.sliceType = 7;
        m.cabac = useCabac ? 1 : 0;
        m.entropyCodingMode = m.cabac;
        m.transform8x8Mode = params.transform8x8 ? 1 : 0;
        m.cabacEncoder = useCabac ? &cabac : nullptr;
        SetMbContextPointers(&esc->mbInfoBytes, &esc->sliceBytes, &esc->currentRecord,
                             &esc->coeffLevels, &m);
        header.slice_type = 7;
        PrepareSliceModeDecision(0, 0, &pps, &header, esc.get());
        for (int i = 0; i < 4; ++i) {
            neighbours[i].motion = neighbourMotion[i];
            ResetMbContextRecord(1, &neighbours[i]);
        }
        // The writer is set on the buffer before the CABAC encoder is attached to the writer.
        // Resizing nal later would leave the writer with a stale pointer.
        BitWriterInit(nal.data(), &esc->writer);
        if (useCabac) {
            CabacEncoderInit(&cabac, &esc->writer);
            CabacEncoderInitSlice(&cabac, 7, 0, qp);
        }
        esc->qpPred = qp;
        esc->sliceBitBudget = -1;
        Place(1, 1, 15);
    }
    ~IntraBench() { FreeSliceModeDecision(esc.get()); }

    // The macroblock at (x, y) with the neighbours of the mask (intra-coded records).
    void Place(uint32_t x, uint32_t y, uint32_t mask) {
        EncoderMbContext& m = mb();
        m.mbX = x;
        m.mbY = y;
        m.mbAddr = 3 * y + x;
        // Clearing first drops the neighbours of an earlier call. The mask isn't checked against
        // the position, and the same four records serve wherever the macroblock is put.
        m.nb = SliceMbContextNeighbours{};
        if (mask & kNeighbourLeft) m.nb.left = &neighbours[0];
        if (mask & kNeighbourTop) m.nb.top = &neighbours[1];
        if (mask & kNeighbourTopRight) m.nb.topRight = &neighbours[2];
        if (mask & kNeighbourTopLeft) m.nb.topLeft = &neighbours[3];
    }
    void Prepare() {
        // Uses the position and neighbours set by the last Place, which after construction is the
        // centre macroblock, address 3 x 1 + 1 = 4.
        PrepareMbTrial(&esc->writer, &mb(), esc.get());
        const double lambda = MacroblockLambda(qp, true, 0, md().lambdaCap);
        (void)PrepareIntraCandidates(qp, 0, esc.get(), lambda, 0.0, &mb(), enc.get(), esc.get());
    }
    // An mbType of 0 stands for I_NxN, any other for Intra 16x16. The mode counts only for the
    // latter, the first match wins, and the result is null when the list holds none.
    MbCandidate* Candidate(bool intra16x16, uint8_t mode = 0) {
        for (int32_t i = 0; i < md().intraCount; ++i) {
            MbCandidate& c = md().intraCandidates[i];
            if ((c.info.mbType != 0) == intra16x16 && (!intra16x16 || c.intra16x16Mode == mode))
                return &c;
        }
        return nullptr;
    }
    std::vector<uint8_t> Samples() { return picture.Bytes(); }
};

}  // namespace zx
