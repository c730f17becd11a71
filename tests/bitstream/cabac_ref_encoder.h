// A reference binary arithmetic encoder written from H.264 clause 9.3.4.2 (EncodeDecision,
// EncodeBypass, EncodeTerminate, EncodeFlush) for testing the decoding engines and parsers.
#pragma once

#include <cstdint>
#include <vector>

#include "bitstream/cabac_tables.h"

namespace zx::test {

class RefEncoder {
public:
    void Decision(CabacContext* c, int bin) {
        const uint32_t lps = kRangeTabLps[c->pStateIdx][(range_ >> 6) & 3];
        range_ -= lps;
        if (bin != c->valMPS) {
            low_ += range_;
            range_ = lps;
            if (c->pStateIdx == 0) c->valMPS = static_cast<uint8_t>(1 - c->valMPS);
            c->pStateIdx = static_cast<uint8_t>(kTransIdxLps[c->pStateIdx]);
        } else {
            c->pStateIdx = static_cast<uint8_t>(kTransIdxMps[c->pStateIdx]);
        }
        Renorm();
    }
    void Bypass(int bin) {
        low_ <<= 1;
        if (bin) low_ += range_;
        if (low_ >= 1024) {
            PutBit(1);
            low_ -= 1024;
        } else if (low_ < 512) {
            PutBit(0);
        } else {
            low_ -= 512;
            ++outstanding_;
        }
    }
    void Terminate(int bin) {
        range_ -= 2;
        if (bin) {
            low_ += range_;
            range_ = 2;
            Renorm();
            PutBit((low_ >> 9) & 1);
            Write(((low_ >> 7) & 3) | 1, 2);
        } else {
            Renorm();
        }
    }
    // Raw bits after a terminate bin 1 (the I_PCM samples): byte alignment with zero bits,
    // then the bytes, then a fresh encoder (clause 9.3.4.1).
    void RawBytes(const std::vector<uint8_t>& bytes) {
        while (bits_.size() % 8) bits_.push_back(0);
        for (uint8_t b : bytes) Write(b, 8);
        low_ = 0;
        range_ = 510;
        first_ = true;
        outstanding_ = 0;
    }
    // Encodes a decision on the context of ctxIdx in its own copy of the slice's states.
    void Decision(int ctxIdx, int bin) { Decision(&contexts[ctxIdx], bin); }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out((bits_.size() + 7) / 8 + 16, 0);
        for (size_t i = 0; i < bits_.size(); ++i) {
            if (bits_[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
        return out;
    }
    size_t BitCount() const { return bits_.size(); }
    CabacContext contexts[kCabacContextCount] = {};

private:
    void Renorm() {
        while (range_ < 256) {
            if (low_ < 256) {
                PutBit(0);
            } else if (low_ >= 512) {
                low_ -= 512;
                PutBit(1);
            } else {
                low_ -= 256;
                ++outstanding_;
            }
            range_ <<= 1;
            low_ <<= 1;
        }
    }
    void PutBit(int b) {
        if (first_) {
            first_ = false;
        } else {
            bits_.push_back(static_cast<uint8_t>(b));
        }
        for (; outstanding_ > 0; --outstanding_) bits_.push_back(static_cast<uint8_t>(1 - b));
    }
    void Write(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bits_.push_back(static_cast<uint8_t>(v >> i & 1));
    }
    uint32_t low_ = 0;
    uint32_t range_ = 510;
    bool first_ = true;
    int outstanding_ = 0;
    std::vector<uint8_t> bits_;
};

}  // namespace zx::test
