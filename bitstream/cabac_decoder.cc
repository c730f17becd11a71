// Initialisation of the general-path CABAC decoding engine.
#include "bitstream/cabac_decoder.h"

namespace zx {

void CabacDecoderInit(CabacDecoder* d, BitReader* reader) {
    d->reader = reader;
    // cabac_alignment_one_bit up to the byte boundary (not checked).
    if (reader->bitOffset != 0) ++reader->cur;
    const uint8_t* end = reader->base + reader->size;
    d->codIOffset = LoadBe32Bounded(reader->cur, end) >> 23;
    d->codIRange = 510;
    ++reader->cur;
    reader->bitOffset = 1;
    reader->cache = LoadBe32Bounded(reader->cur, end) << 1;
}

void CabacDecoderInitSlice(CabacDecoder* d, uint32_t sliceType, uint32_t cabacInitIdc,
                           int8_t sliceQp) {
    const int set = CabacInitSetOf(sliceType, cabacInitIdc);
    CabacInitContexts(set == 0 ? 1u : 0u, static_cast<int16_t>(set == 0 ? 0 : set - 1), sliceQp,
                      d->contexts);
}

}  // namespace zx
