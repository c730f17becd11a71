// The parameter-set and buffering-period NAL units of an encoder context: unframed (header byte
// and RBSP, no start code, no emulation prevention), from the records CreateEncoder filled.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace zx {

struct EncoderContext;

// buf holds the whole NAL unit (the library passes 1024 bytes); *size is left alone on failure.
Status WriteSpsNal(EncoderContext* ctx, uint8_t* buf, uint32_t* size);
Status WritePpsNal(EncoderContext* ctx, uint8_t* buf, uint32_t* size);
Status WriteSpsAndExtensionNals(EncoderContext* ctx, uint8_t* spsBuf, uint32_t* spsSize,
                                uint8_t* extBuf, uint32_t* extSize);
// Negative delays are written as 0; the payload size is measured and the message written again
// with it.
Status WriteBufferingPeriodNal(EncoderContext* ctx, uint8_t* buf, uint32_t* size,
                               int32_t initialDelay, int32_t initialDelayOffset);

}  // namespace zx
