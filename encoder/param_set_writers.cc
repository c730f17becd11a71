/*
 * Serialises parameter sets and the buffering-period message from the encoder context into buffers
 * the caller supplies. A writer starts a fresh BitWriter at the buffer's first byte, hands the
 * context's record to a bitstream writer, and takes the size as the distance the write cursor
 * moved. The buffering-period writer also stores its delays in the context, so they outlast the
 * call.
 */
#include "encoder/param_set_writers.h"

#include "bitstream/bit_writer.h"
#include "bitstream/header_writer.h"
#include "bitstream/ps_writer.h"
#include "encoder/encoder_context.h"

namespace zx {

Status WriteSpsNal(EncoderContext* ctx, uint8_t* buf, uint32_t* size) {
    BitWriter w;
    BitWriterInit(buf, &w);
    const Status s = WriteSps(&ctx->sps, &w);
    if (s == Status::kOk) *size = static_cast<uint32_t>(w.cur - buf);
    return s;
}

Status WritePpsNal(EncoderContext* ctx, uint8_t* buf, uint32_t* size) {
    BitWriter w;
    BitWriterInit(buf, &w);
    const Status s = WritePps(&ctx->pps, 1, static_cast<uint32_t>(ctx->sps.profile_idc), &w);
    if (s == Status::kOk) *size = static_cast<uint32_t>(w.cur - buf);
    return s;
}

Status WriteSpsAndExtensionNals(EncoderContext* ctx, uint8_t* spsBuf, uint32_t* spsSize,
                                uint8_t* extBuf, uint32_t* extSize) {
    // The SPS goes first: if it fails, extBuf and *extSize stay untouched.
    if (Status s = WriteSpsNal(ctx, spsBuf, spsSize); s != Status::kOk) return s;
    BitWriter w;
    BitWriterInit(extBuf, &w);
    const Status s = WriteSpsExtension(&ctx->sps, &w);
    if (s == Status::kOk) *extSize = static_cast<uint32_t>(w.cur - extBuf);
    return s;
}

Status WriteBufferingPeriodNal(EncoderContext* ctx, uint8_t* buf, uint32_t* size,
                               int32_t initialDelay, int32_t initialDelayOffset) {
    // One negative value clears both: (-1, 500) is written as (0, 0), not (0, 500).
    if (initialDelay < 0 || initialDelayOffset < 0) initialDelay = initialDelayOffset = 0;
    BufferingPeriodRecord& bp = ctx->bufferingPeriod;
    bp.initial_cpb_removal_delay[0] = initialDelay;
    bp.initial_cpb_removal_delay_offset[0] = initialDelayOffset;
    uint32_t payload = 0;
    BitWriter w;
    BitWriterInit(buf, &w);
    if (Status s = WriteBufferingPeriodSei(&bp, &w, &payload); s != Status::kOk) return s;
    *size = static_cast<uint32_t>(w.cur - buf);
    // Rewinding to buf lets the second pass overwrite the first in place.
    BitWriterInit(buf, &w);
    const Status s = WriteBufferingPeriodSei(&bp, &w, &payload);
    *size = static_cast<uint32_t>(w.cur - buf);
    return s;
}

}  // namespace zx
