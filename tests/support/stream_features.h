// What a corpus stream holds, read from its parameter sets and slice headers, so that tests
// tell streams apart by their content rather than by their names.
#pragma once

#include <string>

namespace zx::test {

struct StreamFeatures {
    bool parsed = false;  // every SPS, PPS and slice header parsed
    bool mbaff = false;   // some frame is coded as macroblock pairs
    bool fieldPictures = false;
    bool framePictures = false;
    bool inter = false;       // some slice is P or B
    bool multiSlice = false;  // some picture has more than one slice
    // Some picture of one slice without macroblock pairs (a picture the row pipeline takes).
    bool singleSlice = false;
    bool weightedPps = false;  // some PPS asks for explicit or implicit weighting
    int pictures = 0;          // coded pictures (frames or fields)
};

// The features of shared/streams/<name>.264.
StreamFeatures ReadStreamFeatures(const std::string& name);
// The same of any Annex B stream file; units that do not parse are passed over, and parsed is
// then false.
StreamFeatures ReadStreamFileFeatures(const std::string& path);

}  // namespace zx::test
