// Parameter blocks from option strings, for the encoder's creation and driver tests.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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

}  // namespace zx::test
