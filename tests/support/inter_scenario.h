// Seeded random inter macroblocks for the differential tests and benchmarks of the SSE2 inter
// drivers: a current picture and reference pictures of one size, border-filled by the
// decoder's own fill (and garbage beyond what that fill reaches), a macroblock's partition
// list with reference indices and vectors, the slice's weighting table and a residual, all in
// the slice-context form the dispatchers hand to the drivers.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/coeff_layout.h"
#include "base/dpb.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "base/ref_view.h"
#include "base/row_records.h"

namespace zx::test {

// A row of the case table: what a draw varies and what it holds fixed.
struct InterCase {
    const char* name;
    int32_t shapeCode;  // a shape code 0..259, or -1 for a random one (sub-shapes included)
    int32_t predCode;   // 4, 5, 6 for every partition, 0 random per partition
    int32_t residual;   // bit 0 luma, bit 1 chroma; -1 random per draw
    int32_t weighting;  // 0 none, 1 explicit P, 2 explicit B, 3 implicit, 4 a table with both
                        // flags clear, -1 random among 1..4
    int32_t vectors;    // 0 mixed (inside, near the edges, far outside), 1 integer,
                        // 2 the whole-macroblock set (0,0), (4,0), (0,4), (8,-8) and fractions
};

// Test names print the row's name.
inline void PrintTo(const InterCase& c, std::ostream* os) { *os << c.name; }

enum class ReferenceContent : uint8_t { kRandom, kStripes, kFlat };

class InterScenario {
public:
    // Pictures of width x height (multiples of 16) and `references` reference pictures, which
    // both lists name in different orders (the same picture in both lists included).
    // Pictures of frame/field pairs (`structure` kStructureMbaff) also get the field caches
    // their general path reads.
    InterScenario(uint32_t width, uint32_t height, uint32_t references,
                  uint32_t structure = kStructureFrame);
    ~InterScenario();
    InterScenario(const InterScenario&) = delete;
    InterScenario& operator=(const InterScenario&) = delete;

    bool ok() const { return ok_; }
    // New reference samples (content drawn per reference unless given), their borders filled
    // as the decoder fills them and garbage beyond; their half-sample caches marked unbuilt.
    void FillReferences(std::mt19937& rng);
    void FillReferences(std::mt19937& rng, ReferenceContent content);
    // A new macroblock of the case: position, partitions, vectors, weighting and residual, and
    // new random samples in the current picture.
    void Draw(std::mt19937& rng, const InterCase& c);
    // Hands out the slice's reference views (true) or none, so that the drivers view the listed
    // pictures themselves.
    void UseViews(bool views);
    // Makes the scenario one of field pictures: the current picture shows one of its fields,
    // and each reference frame gives two reference fields, coded as a frame (its record for
    // the top field, a companion record for the bottom field) or, where bit i of fieldCoded is
    // set, as a field pair (the first field top for even i, bottom for odd i). The lists name
    // the fields, both parities of every frame; each reference's borders are filled in its own
    // coding's addressing. Call once, before the first FillReferences.
    void UseFields(uint32_t fieldCoded);
    // Makes the scenario one of field macroblocks of frame/field pairs: the current picture and
    // the references stay frames, the lists name frames, and a macroblock's reference indices
    // name their fields (index / 2 the frame, an even index the macroblock's own parity). Call
    // once, before the first Draw; SetCurrentField then picks the pair's top or bottom
    // macroblock.
    void UsePairFields();
    // The current field's parity (field scenarios), or the pair's macroblock (pair fields).
    void SetCurrentField(bool bottom);
    // The drawn macroblock as the row engine hands it to its drivers: the record's partition
    // list, position and coded block patterns (set where the draw has residual), the residual
    // in the work area, the current picture, its field parity and the same lists and views as
    // the slice context. With skippedWithCbp the record also says that every plane is coded
    // but marks the macroblock skipped, and it must come out as if it had no residual.
    void RenderRecord(bool skippedWithCbp);
    DecoderMbRecord* record() { return rec_.get(); }
    MbRowWork* work() { return work_.get(); }
    const DecoderMbRecord* record() const { return rec_.get(); }
    const MbRowWork* work() const { return work_.get(); }

    SliceMbContext* ctx() { return &ctx_; }
    const int16_t* lumaResidual() const { return luma_; }
    const int16_t* chromaResidual() const { return chroma_; }
    Picture* current() { return current_; }
    Picture* reference(uint32_t i) { return refs_[i]; }
    uint32_t referenceCount() const { return static_cast<uint32_t>(refs_.size()); }
    MbPredState& pred() { return *pred_; }
    PartitionRecord* motion() { return motion_; }

    // The current picture's whole buffer, and its restoration to the state Draw left.
    std::vector<uint8_t> CurrentBytes() const;
    void RestoreCurrent();
    // A description of the macroblock for failure messages.
    std::string Describe() const;

private:
    bool ok_ = false;
    uint32_t width_, height_;
    bool fields_ = false;
    bool pairFields_ = false;
    uint32_t fieldCoded_ = 0;
    Picture* current_ = nullptr;
    std::vector<Picture*> refs_;
    std::vector<Picture*> seconds_;  // field scenarios: the other field's record of each frame
    std::vector<uint8_t> saved_;
    std::unique_ptr<MbPredState> pred_;
    std::unique_ptr<MbInfo> info_;
    std::unique_ptr<DecoderMbRecord> rec_;
    std::unique_ptr<MbRowWork> work_;
    MacroblockContextRecord record_{};
    alignas(16) PartitionRecord motion_[16]{};
    alignas(16) MbResidual residual_{};
    Picture* list_[2][kRefListEntries]{};
    RefView views_[2][kRefListEntries]{};
    SliceMbContext ctx_{};
    const int16_t* luma_ = nullptr;
    const int16_t* chroma_ = nullptr;
};

// A picture of the decoder's kind: planes, caches and row progress; null when any part fails.
Picture* NewScenarioPicture(uint32_t width, uint32_t height, uint32_t structure = kStructureFrame);
void DeleteScenarioPicture(Picture* p);

}  // namespace zx::test
