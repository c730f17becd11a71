// Writer initialisation and rbsp_trailing_bits().
#include "bitstream/bit_writer.h"

namespace zx {

// Starts a writer on a buffer and ends a payload with the stop bit, leaving it byte aligned with
// no pending bits.
void BitWriterInit(uint8_t* buffer, BitWriter* writer) {
    writer->base = buffer;
    writer->cur = buffer;
    writer->cache = 0;
    writer->bitOffset = 0;
}

void WriteRbspTrailingBits(BitWriter* writer) {
    BitWriter& w = *writer;
    w.cache |= 1u << (31 - w.bitOffset);
    StoreBe32(w.cur, w.cache);
    // At bitOffset 3 the mask is 0xF0, keeping three written bits and the stop bit.
    w.cur[0] &= static_cast<uint8_t>(0xFF << (7 - w.bitOffset));
    w.cur += 1;
    w.cache = 0;
    w.bitOffset = 0;
}

}  // namespace zx
