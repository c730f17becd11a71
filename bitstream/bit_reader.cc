// Reader initialisation, the long ue(v) codes and more_rbsp_data().
#include "bitstream/bit_reader.h"

namespace zx {

// Sets up a reader on a payload and handles long Exp-Golomb codes and the end-of-data test.
// Trailing zero bytes are trimmed once here, so MoreRbspData can go straight to the byte with the
// stop bit; a null payload trims to nothing and reports no more data.
void BitReaderInit(const uint8_t* data, uint32_t size, BitReader* reader) {
    reader->base = data;
    reader->cur = data;
    reader->size = size;
    reader->bitOffset = 0;
    reader->cache = data ? LoadBe32Bounded(data, data + size) : 0;
    uint32_t trimmed = data ? size : 0;
    while (trimmed > 0 && data[trimmed - 1] == 0) --trimmed;
    reader->trimmedSize = trimmed;
}

uint32_t ReadUeLong(BitCursor& c) {
    uint32_t zeros = 0;
    while (zeros < 31 && ReadBits(c, 1) == 0) ++zeros;
    if (zeros == 31) SkipBits(c, 1);  // the position of the one bit
    // With 13 leading zeros the result is 8191 plus the next 13 bits.
    return ((1u << zeros) - 1) + ReadBitsLong(c, zeros);
}

bool MoreRbspData(const BitReader* reader) {
    if (reader->trimmedSize == 0) return false;
    const uintptr_t pos =
        reinterpret_cast<uintptr_t>(reader->cur) - reinterpret_cast<uintptr_t>(reader->base);
    const uintptr_t last = reader->trimmedSize - 1;
    if (pos < last) return true;
    if (pos > last) return false;
    const uint32_t unread = 8u - reader->bitOffset;
    const uint32_t rest = reader->base[last] & ((1u << unread) - 1);
    // At bitOffset 3 five bits are unread: 10000 is the stop bit alone and gives false, 10100
    // still holds data.
    return rest != 0 && rest != (1u << (unread - 1));
}

}  // namespace zx
