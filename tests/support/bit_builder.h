// Builds syntax by hand for parser tests: fields appended with the codec's own bit writer, then
// the payload with or without rbsp_trailing_bits.
#pragma once

#include <cstdint>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"

namespace zx::test {

class BitBuilder {
public:
    BitBuilder() : buf_(8192) { BitWriterInit(buf_.data(), &w_); }
    BitBuilder& u(uint32_t n, uint32_t v) {
        WriteBits(&w_, n, v);
        return *this;
    }
    BitBuilder& ue(uint32_t v) {
        WriteUe(&w_, v);
        return *this;
    }
    BitBuilder& se(int32_t v) {
        WriteSe(&w_, v);
        return *this;
    }
    BitBuilder& bytes(std::initializer_list<uint8_t> b) {
        for (uint8_t x : b) u(8, x);
        return *this;
    }
    // The payload with the stop bit and alignment.
    std::vector<uint8_t> Rbsp() {
        BitWriter w = w_;
        WriteRbspTrailingBits(&w);
        return std::vector<uint8_t>(buf_.data(), w.cur);
    }
    // The payload cut after the last whole byte written (bits of a partial byte kept).
    std::vector<uint8_t> Raw() const {
        const uint8_t* end = w_.cur + (w_.bitOffset ? 1 : 0);
        return std::vector<uint8_t>(buf_.data(), end);
    }

private:
    std::vector<uint8_t> buf_;
    BitWriter w_;
};

inline BitReader ReaderOver(const std::vector<uint8_t>& bytes) {
    BitReader r;
    BitReaderInit(bytes.data(), static_cast<uint32_t>(bytes.size()), &r);
    return r;
}

}  // namespace zx::test
