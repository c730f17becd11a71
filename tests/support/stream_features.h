// What a corpus stream holds, read from its parameter sets and slice headers, so that tests
// tell streams apart by their content rather than by their names.
#pragma once

#include <string>

namespace zx::test {

struct StreamFeatures {
    bool parsed = false;       // every SPS, PPS and slice header parsed
    bool mbaff = false;        // some frame is coded as macroblock pairs
    bool fieldPictures = false;
    bool framePictures = false;
    bool inter = false;        // some slice is P or B
    bool multiSlice = false;   // some picture has more than one slice
    bool weightedPps = false;  // some PPS asks for explicit or implicit weighting
};

// The features of shared/streams/<name>.264.
StreamFeatures ReadStreamFeatures(const std::string& name);

}  // namespace zx::test
