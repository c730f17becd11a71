// Parameter blocks from option strings, for the encoder's creation and driver tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "encoder/encoder_lib.h"
#include "encoder/option_parser.h"
#include "encoder/params.h"

namespace zx::test {

// The defaults, then the blank-separated words of `line`; fails the test when they are refused.
inline EncoderParams ParamsFrom(const std::string& line) {
    std::vector<std::string> storage;
    std::istringstream in(line);
    for (std::string w; in >> w;) storage.push_back(w);
    std::vector<const char*> words;
    for (const std::string& w : storage) words.push_back(w.c_str());
    EncoderParams p{};
    EXPECT_EQ(SetEncoderParamDefaults(&p), Status::kOk);
    EXPECT_EQ(ParseEncoderOptions(0, 0, static_cast<int32_t>(words.size()), words.data(), &p),
              Status::kOk)
        << line;
    return p;
}

struct EncoderHandleDeleter {
    void operator()(EncoderHandle* h) const { JVTLibEncoDispose(h); }
};
using EncoderHandlePtr = std::unique_ptr<EncoderHandle, EncoderHandleDeleter>;

// An encoder for `frames` frames (0: unknown) from a parameter block; fails the test when
// creation does not give `expected`.
inline EncoderHandlePtr OpenEncoder(EncoderParams p, uint32_t frames = 0,
                                    Status expected = Status::kOk) {
    EncoderHandle* h = nullptr;
    EXPECT_EQ(JVTLibEncoCreate(frames, &p, &h), expected);
    return EncoderHandlePtr(h);
}

}  // namespace zx::test
