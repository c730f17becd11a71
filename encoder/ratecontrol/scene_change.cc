/*
 * Decides whether a picture starts a new scene by testing its correlation against a threshold set
 * by the detector's state, together with its texture measured against recent pictures. Each Detect
 * stores a cut flag and a texture class in the picture, and the next call reads both back through
 * w[1], so pictures must be decided oldest first. The state moves only after the decision, so a
 * picture is judged by the state its predecessors left.
 */
#include "encoder/ratecontrol/scene_change.h"

#include <new>

#include "base/memory.h"
#include "encoder/motion/analysis_records.h"

namespace zx {

namespace {

struct Reference {
    uint32_t meanTex;
    uint32_t devMean;
};

uint32_t Texture(const Picture* p) { return p->mbStats.meanTexture; }

// The mean and deviation of the textures of up to four older pictures since the last cut.
Reference ReferenceTexture(Picture* const w[kSceneWindow]) {
    // Right after a cut there is no history: the zero mean fails tests that need ref.meanTex above
    // 250, and the zero deviation lets every texture difference count as large.
    if (w[1]->enc.sceneCut) return {0, 0};
    uint32_t n = 1;
    while (n < 4 && w[n + 1] && w[n + 1]->enc.sceneCut == 0) ++n;
    uint32_t sum = 0;
    for (uint32_t k = 1; k <= n; ++k) sum += Texture(w[k]);
    const uint32_t meanTex = (sum + n / 2) / n;
    uint32_t dev = 0;
    for (uint32_t k = 1; k <= n; ++k) {
        const int32_t d = static_cast<int32_t>(Texture(w[k]) - meanTex);
        dev += static_cast<uint32_t>(d < 0 ? -d : d);
    }
    // The floor of 64 keeps a steady run from making small changes look large. Textures 300 and
    // 500 give mean 400 and dev 200, above 128, hence 100.
    return {meanTex, dev > 64 * n ? (dev + n / 2) / n : 64u};
}

// Class 4 begins at a mean texture of 512. Detect must store the current picture's class before
// asking.
bool Textured(const Picture* p) { return p->enc.textureClass >= 4; }

// State 0 climbs one step at a time: two correlations of 0.9 go 0, 1, 2. A value below 0.6 drops
// to 0 at once.
uint32_t StateAfter(uint32_t state, float corr) {
    const double c = corr;
    if (state == 0) return c < 0.6 ? 0 : 1;
    if (state == 1) return c < 0.6 ? 0 : c < 0.8 ? 1 : 2;
    return c >= 0.8 ? 2 : c < 0.6 ? 0 : 1;
}

// The correlation threshold of a state; the 0.25 test is made in single precision.
bool BelowThreshold(uint32_t state, float corr) {
    if (state == 1) return corr < 0.25f;
    if (state == 0) return static_cast<double>(corr) < 0.2;
    return static_cast<double>(corr) < 0.45;
}

int32_t AbsDiff(uint32_t a, uint32_t b) {
    const int32_t d = static_cast<int32_t>(a - b);
    return d < 0 ? -d : d;
}

}  // namespace

uint32_t TextureAndMotionSceneChangeDetector::Detect(Picture* const w[kSceneWindow]) {
    Picture* cur = w[0];
    const Reference ref = ReferenceTexture(w);
    const uint32_t tex = Texture(cur);
    cur->enc.textureClass = static_cast<uint8_t>((tex >> 7) & 255);
    const float corr = cur->enc.correlation;
    const int32_t d = static_cast<int32_t>(uint32_t{cur->mbAnalysis.motionSadMean} - tex);
    uint32_t moving = 0;
    const MbAnalysisRecords& r = cur->mbAnalysis;
    for (uint32_t i = 0; i < r.mbCount; ++i)
        moving += cur->mbStats.mbTexture[i] < (MotionCostPair(r.motion[i], 4)[1] & 0xFFFF);
    cur->enc.movingMbCount = moving;
    const bool textureTest =
        AbsDiff(tex, ref.meanTex) >= static_cast<int32_t>(2 * ref.devMean) || d > 750;
    // The second form needs more than 85 percent of the macroblocks moving: of 400, 340 fail and
    // 341 pass.
    const bool motionTest = d > 1500 || (d > 500 && 85u * r.mbCount < 100u * moving);
    const bool flat = !Textured(cur) && !Textured(w[1]);
    bool cut;
    if (state == 2) {
        cut = BelowThreshold(2, corr) &&
              (flat ? (ref.meanTex > 250 || tex > 250) && textureTest : motionTest);
    } else {
        cut = BelowThreshold(state, corr) &&
              (flat ? ref.meanTex > 250 && tex > 250 && textureTest : motionTest);
    }
    cur->enc.sceneCut = cut;
    state = StateAfter(state, corr);
    return cut;
}

uint32_t TextureOnlySceneChangeDetector::Detect(Picture* const w[kSceneWindow]) {
    Picture* cur = w[0];
    const Reference ref = ReferenceTexture(w);
    const uint32_t tex = Texture(cur);
    cur->enc.textureClass = static_cast<uint8_t>((tex >> 7) & 255);
    const float corr = cur->enc.correlation;
    const bool textured = Textured(cur) || Textured(w[1]);
    bool cut = BelowThreshold(state, corr) && textured;
    // In state 2 a correlation under 0.25 has already passed the 0.45 test, so this second chance
    // concerns only pairs where neither picture is textured.
    if (state == 2 && !cut)
        cut = corr < 0.25f && ref.meanTex > 250 &&
              AbsDiff(tex, ref.meanTex) >= static_cast<int32_t>(2 * ref.devMean);
    cur->enc.sceneCut = cut;
    state = StateAfter(state, corr);
    return cut;
}

SceneChangeDetector* NewSceneChangeDetector(bool withMotion) {
    if (withMotion) {
        void* m = MemAlloc(sizeof(TextureAndMotionSceneChangeDetector));
        return m ? new (m) TextureAndMotionSceneChangeDetector() : nullptr;
    }
    void* m = MemAlloc(sizeof(TextureOnlySceneChangeDetector));
    return m ? new (m) TextureOnlySceneChangeDetector() : nullptr;
}

void DeleteSceneChangeDetector(SceneChangeDetector* d) {
    if (!d) return;
    // The object was built by placement new in MemAlloc memory, so it is destroyed by hand and its
    // block returned with MemFree; a delete expression would not match.
    d->~SceneChangeDetector();
    MemFree(d);
}

}  // namespace zx
