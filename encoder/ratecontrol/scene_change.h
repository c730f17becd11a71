// Scene-change detectors: whether the newest picture of the lookahead starts a new scene, from
// its texture, its correlation with the previous picture and (one detector) its coarse motion.
// Each keeps a state 0..2 that follows the correlation and sets how strict its next test is.
#pragma once

#include <cstdint>

#include "base/picture.h"

namespace zx {

inline constexpr int kSceneWindow = 20;

class SceneChangeDetector {
public:
    virtual ~SceneChangeDetector() = default;
    // window[0] is the picture to decide, window[k] the picture k places older (null: none);
    // window[1] is never null. Stores and returns the decision; updates the state.
    virtual uint32_t Detect(Picture* const window[kSceneWindow]) = 0;
    uint32_t state = 2;
};

class TextureAndMotionSceneChangeDetector final : public SceneChangeDetector {
public:
    uint32_t Detect(Picture* const window[kSceneWindow]) override;
};

class TextureOnlySceneChangeDetector final : public SceneChangeDetector {
public:
    uint32_t Detect(Picture* const window[kSceneWindow]) override;
};

// A detector in memory from the library's allocator; null when it runs out.
SceneChangeDetector* NewSceneChangeDetector(bool withMotion);
void DeleteSceneChangeDetector(SceneChangeDetector* d);

}  // namespace zx
