// The state one parse of the option string hands from its word loop to its derivations.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "encoder/option_parser.h"
#include "encoder/params.h"

namespace zx::option_detail {

struct ParseState {
    EncoderOptionSet given;
    bool filesGiven = false;  // the file-name form was read, or no file names are expected
    bool sizeGiven = false;
    int32_t lookaheadFrames = 0;          // "-65"
    float lookaheadDepthSeconds = 0.0f;   // "-88"
    float lookaheadFramesSeconds = 0.0f;  // "-77"
    OptionRefusal* refusal = nullptr;     // receives the reason of a refusal when not null
    // "-130" was read: the process-wide kernel switch goes off once the whole parse succeeds,
    // so that a refused parse leaves the process as it was.
    bool plainKernels = false;
};

// Records the reason (printf-style) and returns kParam.
[[gnu::format(printf, 2, 3)]] Status Refuse(ParseState* st, const char* format, ...);

// As the C library's atoi/atol, saturating instead of overflowing.
int64_t ParseInteger(const char* s);

// The preset steps, the usage overrides and the finishing checks; kParam at the first failing
// check.
Status DeriveAfterParse(EncoderParams* p, ParseState* st);

}  // namespace zx::option_detail
