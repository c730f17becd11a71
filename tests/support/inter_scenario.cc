/*
 * Builds random motion compensation cases for one macroblock and holds each in two forms, a
 * decoding context (ctx_) and a row worker's record (rec_ and work_). The constructor sets up
 * frame pictures and both reference lists; UseFields or UsePairFields may then turn them into a
 * field case, which has to happen before FillReferences and Draw. FillReferences paints the
 * references, and Draw picks position, partitions, vectors, weights and residual. RenderRecord
 * copies the drawn case into the record form, so it follows Draw. RestoreCurrent brings back the
 * samples Draw left in the current picture, so several runs can start from the same bytes.
 */
#include "tests/support/inter_scenario.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "base/half_pel_cache.h"
#include "base/picture_buffer.h"
#include "base/row_progress.h"
#include "decoder/decode_picture.h"
#include "decoder/slice_setup.h"

namespace zx::test {

// The caller owns the result and releases it with DeleteScenarioPicture; null means an allocation
// failed. The picture is value-initialised because that function may have to take it half built.
Picture* NewScenarioPicture(uint32_t width, uint32_t height, uint32_t structure) {
    auto* p = new Picture{};
    PictureBuffer& b = p->pictureBuffer;
    if (AllocPictureBuffer(width, height, &b, structure) != Status::kOk ||
        RowProgressCreate(&p->rowProgress) != Status::kOk) {
        DeleteScenarioPicture(p);
        return nullptr;
    }
    // As a decoder's picture start leaves a frame.
    b.decoderOwned = 1;
    // The base heights keep the size of the coded picture while the plain heights follow the view.
    // ShowField derives the second from the first, so it can run again without halving twice.
    b.baseHeight = b.height;
    b.baseAlignedHeight = b.alignedHeight;
    b.baseChromaHeight = b.chromaHeight;
    b.baseChromaAlignedHeight = b.chromaAlignedHeight;
    // No thread decodes these pictures, so their progress is set to kRowsComplete at once for code
    // that waits on reference rows.
    RowProgressReset(&p->rowProgress, kRowsComplete);
    return p;
}

void DeleteScenarioPicture(Picture* p) {
    if (!p) return;
    FreePictureBuffer(&p->pictureBuffer);
    RowProgressDestroy(&p->rowProgress);
    delete p;
}

InterScenario::InterScenario(uint32_t width, uint32_t height, uint32_t references,
                             uint32_t structure)
    : width_(width), height_(height) {
    pred_ = std::make_unique<MbPredState>();
    info_ = std::make_unique<MbInfo>();
    rec_ = std::make_unique<DecoderMbRecord>();
    work_ = std::make_unique<MbRowWork>();
    current_ = NewScenarioPicture(width, height, structure);
    for (uint32_t i = 0; i < references; ++i) {
        refs_.push_back(NewScenarioPicture(width, height, structure));
    }
    // At least one reference is required, since the list building below takes indices modulo their
    // number. After a failure the destructor still releases whatever was made, null entries
    // included.
    ok_ = current_ && references > 0 &&
          std::all_of(refs_.begin(), refs_.end(), [](Picture* p) { return p != nullptr; });
    if (!ok_) return;
    // List 0 names the references in order, list 1 backwards; the entries past them repeat the
    // first, as the list builder leaves them.
    for (int i = 0; i < kRefListEntries; ++i) {
        list_[0][i] = refs_[static_cast<uint32_t>(i) % references];
        // With three references list 0 runs 0 1 2 0 1 2 and list 1 runs 2 1 0 2 1 0.
        list_[1][i] = refs_[(references - 1 - static_cast<uint32_t>(i) % references)];
        (void)MakeFrameRefView(list_[0][i], &views_[0][i]);
        (void)MakeFrameRefView(list_[1][i], &views_[1][i]);
    }
    // The context and the work record point into this object's own arrays. Draw and UseFields
    // later rewrite those arrays in place, so the pointers set here stay good.
    record_.motion = motion_;
    ctx_.picture = current_;
    ctx_.predState = pred_.get();
    ctx_.mbInfo = info_.get();
    ctx_.curRecord = &record_;
    ctx_.residual = residual_.sample;
    ctx_.refList0 = list_[0];
    ctx_.refList1 = list_[1];
    ctx_.widthMbs = width / 16;
    work_->currentPictureView = &current_->pictureBuffer;
    work_->refLists[0] = list_[0];
    work_->refLists[1] = list_[1];
    UseViews(true);
}

InterScenario::~InterScenario() {
    DeleteScenarioPicture(current_);
    for (Picture* p : refs_) DeleteScenarioPicture(p);
    for (Picture* p : seconds_) DeleteScenarioPicture(p);
}

namespace {

// Field heights from the base heights (of a field, or of a frame halved), the view flags, and
// the bounds and clamp tables of the view, as the decoded picture buffer leaves a field.
void ShowField(Picture* p) {
    PictureBuffer& b = p->pictureBuffer;
    // Halves only heights that are still a frame's: a base of 96 rows shows 48, while a record
    // whose base was already halved to 48 keeps 48.
    const uint32_t shift = b.fieldBaseHeights ? 0 : 1;
    p->fieldFlag = 1;
    b.fieldView = 1;
    b.bottomField = b.ownParity;
    b.height = b.baseHeight >> shift;
    b.alignedHeight = b.baseAlignedHeight >> shift;
    b.chromaHeight = b.baseChromaHeight >> shift;
    b.chromaAlignedHeight = b.baseChromaAlignedHeight >> shift;
    // These bounds rest on the aligned height just set, so they must come after it: 48 rows give
    // 50 and 47.
    b.refHighBounds[0][2] = static_cast<int32_t>(b.alignedHeight) + 2;
    b.refHighBounds[0][3] = static_cast<int32_t>(b.alignedHeight) - 1;
    InitPictureClampTables(&b, b.chromaStride);
    // Half-sample planes built under the previous view no longer match its rows.
    for (HalfPelCache* c : b.halfPelCache) {
        if (c) MarkHalfPelCacheUnbuilt(c);
    }
}

// Base heights of one field.
void HalveBaseHeights(PictureBuffer& b) {
    // The flag tells ShowField not to halve again. Call this once per picture, as a second call
    // would halve the heights a second time.
    b.fieldBaseHeights = 1;
    b.baseHeight >>= 1;
    b.baseAlignedHeight >>= 1;
    b.baseChromaHeight >>= 1;
    b.baseChromaAlignedHeight >>= 1;
}

// Second record of a frame, living in the first's planes.
void Pair(Picture* first, Picture* second) {
    // Only the origins are redirected, so both records see the same samples. The second record's
    // own buffer stays allocated but holds none of the picture.
    PictureBuffer& b = second->pictureBuffer;
    b.pairedSecond = 1;
    b.lumaOrigin = first->pictureBuffer.lumaOrigin;
    b.chromaOrigin = first->pictureBuffer.chromaOrigin;
    first->fieldPartner = second;
    second->fieldPartner = first;
}

}  // namespace

// Turns the scenario into a field picture with two records for each reference. Bit i of fieldCoded
// says that reference i was coded as two fields; a clear bit means a frame. With two references, 1
// makes the first a field pair and the second a frame. A further call changes nothing, and a
// failed allocation clears ok_.
void InterScenario::UseFields(uint32_t fieldCoded) {
    if (!ok_ || fields_) return;
    fields_ = true;
    fieldCoded_ = fieldCoded;
    HalveBaseHeights(current_->pictureBuffer);
    ShowField(current_);
    std::vector<Picture*> records;
    for (uint32_t i = 0; i < refs_.size(); ++i) {
        Picture* first = refs_[i];
        Picture* second = NewScenarioPicture(width_, height_);
        if (!second) {
            ok_ = false;
            return;
        }
        seconds_.push_back(second);
        PictureBuffer& fb = first->pictureBuffer;
        PictureBuffer& sb = second->pictureBuffer;
        HalveBaseHeights(sb);
        if (fieldCoded >> i & 1) {
            HalveBaseHeights(fb);
            // For odd i the first record is the bottom field, so pairs of either coding order
            // occur among the references.
            fb.ownParity = static_cast<uint8_t>(i & 1);
            sb.ownParity = static_cast<uint8_t>(1 - (i & 1));
        } else {
            // A frame keeps its full base heights in the first record. FillReference later tells
            // frames from field pairs by exactly that.
            fb.ownParity = 0;
            sb.ownParity = 1;
            sb.companion = 1;
        }
        Pair(first, second);
        ShowField(first);
        ShowField(second);
        // Records are listed by parity, top before bottom, whichever field came first in the pair.
        records.push_back(fb.ownParity ? second : first);
        records.push_back(fb.ownParity ? first : second);
    }
    const auto n = static_cast<uint32_t>(records.size());
    for (int i = 0; i < kRefListEntries; ++i) {
        // Two references give the records 0 top, 0 bottom, 1 top, 1 bottom. List 1 then starts 1
        // bottom, 1 top, 0 bottom, 0 top.
        list_[0][i] = records[static_cast<uint32_t>(i) % n];
        list_[1][i] = records[n - 1 - static_cast<uint32_t>(i) % n];
        (void)MakeFieldRefView(list_[0][i], &views_[0][i]);
        (void)MakeFieldRefView(list_[1][i], &views_[1][i]);
    }
    ctx_.fieldPic = 1;
    SetCurrentField(false);
}

// Keeps the pictures, lists and views of the frame case and switches only the context to field
// macroblocks. It does nothing once UseFields has run.
void InterScenario::UsePairFields() {
    if (!ok_ || fields_) return;
    pairFields_ = true;
    ctx_.fieldMode = 2;
    ctx_.mbaffFrame = 1;
    ctx_.fieldPic = 0;
    // Order counts for the implicit weights of field macroblocks: the fields of a frame two
    // apart, the frames out of order, one reference long-term.
    static constexpr int32_t kTop[] = {8, 0, 14, 4};
    // The current frame at 6 lies among the references at 8, 0, 14 and 4, so order distances of
    // both signs occur: 6 - 8 = -2 for reference 0 and 6 - 0 = 6 for reference 1.
    current_->topPoc = 6;
    current_->bottomPoc = 7;
    current_->poc = 6;
    for (uint32_t i = 0; i < refs_.size(); ++i) {
        refs_[i]->topPoc = refs_[i]->poc = kTop[i % 4];
        refs_[i]->bottomPoc = kTop[i % 4] + 1;
        // Takes at least four references to have an effect.
        refs_[i]->longTerm = i == 3 ? 1 : 0;
    }
    SetCurrentField(false);
}

// In a pair the picture remains a frame and only the macroblock's parity changes; otherwise the
// picture record has to change along with the context. Call it before Draw in the pair case,
// because Draw puts the parity into mbAddr.
void InterScenario::SetCurrentField(bool bottom) {
    if (pairFields_) {
        ctx_.bottomField = bottom ? 1 : 0;
        return;
    }
    current_->pictureBuffer.ownParity = current_->pictureBuffer.bottomField = bottom ? 1 : 0;
    ctx_.bottomField = bottom ? 1 : 0;
}

// Null views leave the code under test just the reference lists to work from. Context and work
// record are switched together so that both forms describe the same case.
void InterScenario::UseViews(bool views) {
    ctx_.refViews[0] = views ? views_[0] : nullptr;
    ctx_.refViews[1] = views ? views_[1] : nullptr;
    work_->refViews[0] = ctx_.refViews[0];
    work_->refViews[1] = ctx_.refViews[1];
}

void InterScenario::RenderRecord(bool skippedWithCbp) {
    DecoderMbRecord& r = *rec_;
    const MbPredState& ps = *pred_;
    r.mbX = ctx_.mbX;
    r.mbY = ctx_.mbY;
    r.mbAddr = ctx_.mbAddr;
    r.rowPartitionCount = ps.partCount;
    // Taken from motion_ and not from the prediction state, whose partitions carry zero vectors
    // after Draw.
    std::memcpy(r.rowPartitions, motion_, sizeof r.rowPartitions);
    // skippedWithCbp makes a contradictory record: marked as skipped, yet with full coded block
    // patterns whatever residual was drawn.
    r.lumaCbp = luma_ || skippedWithCbp ? 0x0F : 0;
    r.chromaCbp = chroma_ || skippedWithCbp ? 2 : 0;
    r.skipped = skippedWithCbp ? 1 : 0;
    MbRowWork& w = *work_;
    // The residual samples are copied even when luma_ or chroma_ is null; the patterns above then
    // tell that they do not count.
    std::memcpy(w.lumaResidual, residual_.sample + kLumaResidual, sizeof w.lumaResidual);
    std::memcpy(w.chromaResidual, residual_.sample + kChromaResidual, sizeof w.chromaResidual);
    w.widthInMbs = ctx_.widthMbs;
    w.fieldPicture = ctx_.fieldPic;
    w.bottomFieldMb = ctx_.bottomField;
    w.currentPictureView = &current_->pictureBuffer;
    w.refLists[0] = list_[0];
    w.refLists[1] = list_[1];
    w.refViews[0] = ctx_.refViews[0];
    w.refViews[1] = ctx_.refViews[1];
}

namespace {

// Borders of a frame-coded picture in frame addressing, whatever view it shows.
void FillFrameBorders(Picture* p) {
    // A 96-row frame seen as a field has height 48, which would put the lower border in the wrong
    // place. The frame's heights and parity are therefore set for the call and the field view is
    // put back afterwards.
    PictureBuffer& b = p->pictureBuffer;
    const PictureBuffer saved = b;
    const uint8_t fieldFlag = p->fieldFlag;
    p->fieldFlag = 0;
    b.bottomField = 0;
    b.height = b.baseHeight;
    b.chromaHeight = b.baseChromaHeight;
    FillReferenceBorders(p);
    p->fieldFlag = fieldFlag;
    b.bottomField = saved.bottomField;
    b.height = saved.height;
    b.chromaHeight = saved.chromaHeight;
}

// New samples in the frame's planes (frameHeight rows), borders as the picture was coded:
// second is the other field's record of a field scenario (null for frame scenarios).
void FillReference(Picture* p, Picture* second, uint32_t frameHeight, std::mt19937& rng,
                   ReferenceContent content) {
    {
        PictureBuffer& b = p->pictureBuffer;
        // Garbage everywhere first: what the decoder's border fill does not reach stays so.
        for (uint32_t i = 0; i < b.bufferSize; ++i) b.buffer[i] = static_cast<uint8_t>(rng());
        // Both values are drawn whatever the content, so the generator stands at the same point
        // when the samples begin.
        const uint8_t flat = static_cast<uint8_t>(rng());
        const uint32_t period = 1 + rng() % 3;
        const auto sample = [&](uint32_t x, uint32_t y) -> uint8_t {
            switch (content) {
                case ReferenceContent::kRandom:
                    return static_cast<uint8_t>(rng());
                // Odd periods give a checkerboard and period 2 plain vertical stripes. At (3, 1)
                // period 1 sums to 3 + 1 = 4, even, so 0; period 2 sums to 1 + 0, odd, so 255.
                case ReferenceContent::kStripes:
                    // 0/255 stripes and checks drive the six-tap sums to their limits.
                    return ((x / period + (y / period) * (period & 1)) & 1) ? 255 : 0;
                case ReferenceContent::kFlat:
                    break;
            }
            return flat;
        };
        // Rows are counted by frameHeight because b.height may be that of a field, and both fields
        // must be painted.
        for (uint32_t y = 0; y < frameHeight; ++y) {
            for (uint32_t x = 0; x < b.width; ++x)
                b.lumaOrigin[y * b.lumaStride + x] = sample(x, y);
        }
        for (uint32_t y = 0; y < frameHeight / 2; ++y) {
            for (uint32_t x = 0; x < b.chromaWidth; ++x) {
                // Neighbouring Cb and Cr bytes share one column, so stripes give both the same
                // value: bytes 6 and 7 both take column 3.
                b.chromaOrigin[y * b.chromaStride + x] = sample(x / 2, y);
            }
        }
        // Three cases: a frame scenario extends the picture as it stands, a frame-coded reference
        // of a field scenario extends the whole frame, and a field pair extends each field from
        // its own rows.
        if (!second) {
            FillReferenceBorders(p);
        } else if (!b.fieldBaseHeights) {
            FillFrameBorders(p);
        } else {
            FillReferenceBorders(p);
            FillReferenceBorders(second);
        }
        for (Picture* q : {p, second}) {
            if (!q) continue;
            for (HalfPelCache* c : q->pictureBuffer.halfPelCache) {
                if (c) MarkHalfPelCacheUnbuilt(c);
            }
        }
    }
}

}  // namespace

void InterScenario::FillReferences(std::mt19937& rng) {
    for (size_t i = 0; i < refs_.size(); ++i) {
        FillReference(refs_[i], fields_ ? seconds_[i] : nullptr, height_, rng,
                      static_cast<ReferenceContent>(rng() % 3));
    }
}

void InterScenario::FillReferences(std::mt19937& rng, ReferenceContent content) {
    for (size_t i = 0; i < refs_.size(); ++i) {
        FillReference(refs_[i], fields_ ? seconds_[i] : nullptr, height_, rng, content);
    }
}

namespace {

// Both ends are included, so -16 to 16 has 33 values. Plain modulo on mt19937 gives the same draws
// with every standard library, which std::uniform_int_distribution does not promise.
int32_t Uniform(std::mt19937& rng, int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo + 1));
}

// One vector component for a block at pos (luma samples) of size n in a picture of extent e.
int16_t Component(std::mt19937& rng, int32_t mode, int32_t pos, int32_t n, int32_t e) {
    // Vectors are in quarter samples, so multiples of 4 move by whole samples, here by up to 16.
    if (mode == 1) return static_cast<int16_t>(4 * Uniform(rng, -16, 16));
    const uint32_t r = rng() % 10;
    if (r < 7) return static_cast<int16_t>(Uniform(rng, -64, 64));
    if (r < 9) {
        // Within three samples of an edge, inside or outside.
        static constexpr int kEdges = 4;
        // In order: just outside the near edge, flush with it, flush with the far edge from
        // inside, and just outside that.
        const int32_t edges[kEdges] = {-n, 0, e - n, e};
        const int32_t target = edges[rng() % kEdges] + Uniform(rng, -3, 3);
        // With pos 32 and extent 128, the edge 128 shifted by -1 gives target 127 and a vector of
        // 4 * 95 = 380, plus a random quarter-sample fraction of 0 to 3.
        return static_cast<int16_t>(4 * (target - pos) + static_cast<int32_t>(rng() & 3));
    }
    // Far outside, odd negatives and the ends of the 16-bit range included.
    switch (rng() % 4) {
        case 0:
            return 32767;
        case 1:
            return -32768;
        default:
            return static_cast<int16_t>((rng() & 1 ? 1 : -1) * (4000 + Uniform(rng, 0, 3)));
    }
}

// Mode 0 leaves the table empty, 1 sets uniFlag, 2 and 3 set biMode to 1 and 2. Mode 4 fills the
// weights but leaves both switches at zero.
void FillWeights(std::mt19937& rng, int32_t mode, WeightedPredTable& t) {
    t = WeightedPredTable{};
    if (mode == 0) return;
    static constexpr uint32_t kLog2WD[] = {0, 5, 7};
    t.lumaLog2WD = kLog2WD[rng() % 3];
    t.chromaLog2WD = kLog2WD[rng() % 3];
    // Per entry and plane, half the weights are the unit 2^logWD and half the offsets 0, so
    // that entries which change nothing, and those which differ from that only in the weight
    // or only in the offset, are all drawn.
    for (int l = 0; l < 2; ++l) {
        for (int r = 0; r < 32; ++r) {
            // Bit 0 decides for luma and bit 1 for both chroma planes, so Cb and Cr are unit
            // weights together or not at all.
            const uint32_t unit = rng(), noOffset = rng();
            for (int c = 0; c < 3; ++c) {
                const uint32_t logWD = c ? t.chromaLog2WD : t.lumaLog2WD;
                const int plane = c ? 1 : 0;
                t.weight[l][r][c] = unit >> plane & 1 ? 1 << logWD : Uniform(rng, -128, 127);
                t.offset[l][r][c] = noOffset >> plane & 1 ? 0 : Uniform(rng, -128, 127);
            }
        }
    }
    if (mode == 3) {
        // Implicit: denominators 5, no offsets, pair weights from the order distances.
        t.lumaLog2WD = t.chromaLog2WD = 5;
        std::memset(t.offset, 0, sizeof t.offset);
    }
    for (int i = 0; i < 32; ++i) {
        for (int j = 0; j < 32; ++j) {
            // 96: extrapolation; 32: equal distances, the plain average.
            const uint32_t kind = rng() % 4;
            // The two weights of an implicit pair sum to 64: w1 = 96 leaves -32 for list 0, w1 =
            // 32 leaves 32, and the random range gives list 0 between -64 and 128.
            const int32_t w1 = kind == 0 ? 96 : kind == 1 ? 32 : Uniform(rng, -64, 128);
            for (int c = 0; c < 3; ++c) {
                if (mode == 3) {
                    t.pairWeightL0[i][j][c] = 64 - w1;
                    t.pairWeightL1[i][j][c] = w1;
                } else {
                    // Outside mode 3 the pair table repeats the single weights, i indexing list 0
                    // and j list 1.
                    t.pairWeightL0[i][j][c] = t.weight[0][i][c];
                    t.pairWeightL1[i][j][c] = t.weight[1][j][c];
                }
            }
        }
    }
    // Half the divisor 2^logWD: 16 for a denominator of 5. A denominator of 0 means no shift and
    // so no rounding, and must not reach the shift by logWD - 1.
    t.lumaRound = t.lumaLog2WD ? 1u << (t.lumaLog2WD - 1) : 0;
    t.chromaRound = t.chromaLog2WD ? 1u << (t.chromaLog2WD - 1) : 0;
    // Bi-prediction shifts by one bit more, logWD + 1, so its half is the full 2^logWD: 32 for a
    // denominator of 5.
    t.lumaBiRound = 1u << t.lumaLog2WD;
    t.chromaBiRound = 1u << t.chromaLog2WD;
    t.uniFlag = mode == 1;
    t.biMode = mode == 2 ? 1 : mode == 3 ? 2 : 0;
    // Half the tables carry the slice set-up's masks, under which the weighted drivers average
    // the partitions whose weights change nothing; the rest leave every partition weighed.
    if (rng() & 1) MarkUnchangedWeights(&t);
}

}  // namespace

// Fields of -1 in the case are drawn at random, as is a predCode of 0; other values fix that
// choice. Since each draw advances rng, changing their order changes the cases a seed stands for.
void InterScenario::Draw(std::mt19937& rng, const InterCase& c) {
    const bool fieldRows = fields_ || pairFields_;
    const uint32_t height = fieldRows ? height_ / 2 : height_;
    const auto mbW = static_cast<int32_t>(width_ / 16), mbH = static_cast<int32_t>(height / 16);
    // Corners and edges as often as the inside.
    const auto place = [&](int32_t n) {
        const uint32_t r = rng() % 4;
        return r == 0 ? 0 : r == 1 ? n - 1 : Uniform(rng, 0, n - 1);
    };
    ctx_.mbX = static_cast<uint32_t>(place(mbW));
    // A pair's macroblocks stand at its top row, and read field row 16 mbY / 2.
    const auto row = static_cast<uint32_t>(place(mbH));
    ctx_.mbY = pairFields_ ? 2 * row : row;
    // In a pair the address counts macroblocks pair by pair: with 8 macroblocks per row, row 1,
    // mbX 3 and the bottom macroblock it is 2 * (8 + 3) + 1 = 23, and mbY is 2.
    ctx_.mbAddr = pairFields_ ? 2 * (row * ctx_.widthMbs + ctx_.mbX) + ctx_.bottomField
                              : ctx_.mbY * ctx_.widthMbs + ctx_.mbX;

    int32_t shape = c.shapeCode;
    // Two draws in five go to the codes 256 to 258, which a flat draw over all 259 would seldom
    // reach.
    if (shape < 0) {
        static constexpr int32_t kWhole[] = {256, 257, 258};
        shape = rng() % 5 < 3 ? static_cast<int32_t>(rng() % 256) : kWhole[rng() % 3];
    }
    const PartitionShapeRecord& s = PartitionShapeTable[static_cast<size_t>(shape)];
    // The entry 0xFF ends a shape's list of first blocks; a shape with 16 partitions has none.
    uint32_t n = 0;
    while (n < 16 && s.firstBlock[n] != 0xFF) ++n;

    MbPredState& ps = *pred_;
    std::memset(ps.parts, 0, sizeof ps.parts);
    // RenderRecord copies entries past partCount too, so they must not keep motion from an earlier
    // case.
    std::memset(motion_, 0, sizeof motion_);
    ps.partCount = static_cast<uint8_t>(n);
    const uint32_t refs = fieldRows ? 2 * referenceCount() : referenceCount();
    static constexpr int16_t kWholeVectors[][2] = {{0, 0}, {4, 0}, {0, 4}, {8, -8}};
    for (uint32_t i = 0; i < n; ++i) {
        PartitionRecord& p = ps.parts[i];
        p.predCode = static_cast<uint8_t>(c.predCode ? c.predCode : kPredL0 + rng() % 3);
        const bool l0 = p.predCode != kPredL1, l1 = p.predCode != kPredL0;
        // The index may equal refs, one past the distinct entries, where the list repeats its
        // first: with two frame references, index 2 names reference 0 again.
        p.refIdxL0 = l0 ? static_cast<uint8_t>(rng() % (refs + 1)) : kRefIdxUnused;
        p.refIdxL1 = l1 ? static_cast<uint8_t>(rng() % (refs + 1)) : kRefIdxUnused;
        const uint32_t first = s.firstBlock[i];
        const int32_t x = static_cast<int32_t>(16 * ctx_.mbX) + kBlock4x4PelX[first];
        // Based on row and not on mbY, which is doubled in a pair, because the vectors and the
        // height count field rows.
        const int32_t y = static_cast<int32_t>(16 * row) + kBlock4x4PelY[first];
        PartitionRecord& m = motion_[i];
        // Copied before the vectors are drawn, so only motion_ carries them. Both lists get a
        // vector, even one whose index is kRefIdxUnused.
        m = p;
        for (int16_t* mv : {m.mvL0, m.mvL1}) {
            if (c.vectors == 2) {
                const auto& v = kWholeVectors[rng() % 4];
                // Two thirds of the vectors come from the four fixed ones, so neighbouring
                // partitions often share the same motion; the rest may have fractions.
                const bool fraction = rng() % 3 == 0;
                mv[0] = fraction ? static_cast<int16_t>(Uniform(rng, -40, 40)) : v[0];
                mv[1] = fraction ? static_cast<int16_t>(Uniform(rng, -40, 40)) : v[1];
                continue;
            }
            mv[0] = Component(rng, c.vectors, x, s.size[i][0], static_cast<int32_t>(width_));
            mv[1] = Component(rng, c.vectors, y, s.size[i][1], static_cast<int32_t>(height));
        }
    }
    ps.parts[0].shapeCode = static_cast<uint16_t>(shape);
    motion_[0].shapeCode = static_cast<uint16_t>(shape);

    // The random draw gives modes 1 to 4; mode 0 has to be asked for.
    const int32_t weighting = c.weighting >= 0 ? c.weighting : 1 + static_cast<int32_t>(rng() % 4);
    FillWeights(rng, weighting, ps.weights);

    // Bit 0 stands for luma and bit 1 for chroma, so 3 gives both and 0 none.
    const int32_t residual = c.residual >= 0 ? c.residual : static_cast<int32_t>(rng() % 4);
    const bool extreme = rng() % 4 == 0;
    for (int16_t& v : residual_.sample) {
        // One case in four uses the whole 16-bit range, the others stay within 300 of zero.
        v = static_cast<int16_t>(extreme ? static_cast<int32_t>(rng()) : Uniform(rng, -300, 300));
    }
    luma_ = residual & 1 ? residual_.sample + kLumaResidual : nullptr;
    chroma_ = residual & 2 ? residual_.sample + kChromaResidual : nullptr;

    PictureBuffer& b = current_->pictureBuffer;
    // Noise covers the whole buffer, borders included, so a write outside the macroblock shows up
    // when CurrentBytes is compared.
    for (uint32_t i = 0; i < b.bufferSize; ++i) b.buffer[i] = static_cast<uint8_t>(rng());
    saved_.assign(b.buffer, b.buffer + b.bufferSize);
}

std::vector<uint8_t> InterScenario::CurrentBytes() const {
    const PictureBuffer& b = current_->pictureBuffer;
    return {b.buffer, b.buffer + b.bufferSize};
}

void InterScenario::RestoreCurrent() {
    std::memcpy(current_->pictureBuffer.buffer, saved_.data(), saved_.size());
}

std::string InterScenario::Describe() const {
    std::ostringstream o;
    const MbPredState& ps = *pred_;
    if (pairFields_) o << (ctx_.bottomField ? "bottom" : "top") << " field macroblock of a pair; ";
    if (fields_) {
        o << (ctx_.bottomField ? "bottom" : "top") << " field, references";
        for (size_t i = 0; i < refs_.size(); ++i)
            o << (fieldCoded_ >> i & 1 ? " fields" : " frame");
        o << "; ";
    }
    o << "mb (" << ctx_.mbX << ", " << ctx_.mbY << ") shape " << ps.parts[0].shapeCode << " count "
      << int{ps.partCount} << " uni " << ps.weights.uniFlag << " bi " << ps.weights.biMode
      << " residual " << (luma_ ? "L" : "-") << (chroma_ ? "C" : "-") << ":";
    for (uint32_t i = 0; i < ps.partCount; ++i) {
        const PartitionRecord& p = ps.parts[i];
        // Vectors are printed from motion_, as those in the prediction state are zero.
        o << " [" << int{p.predCode} << " r" << int{p.refIdxL0} << "/" << int{p.refIdxL1} << " ("
          << motion_[i].mvL0[0] << "," << motion_[i].mvL0[1] << ") (" << motion_[i].mvL1[0] << ","
          << motion_[i].mvL1[1] << ")]";
    }
    return o.str();
}

}  // namespace zx::test
