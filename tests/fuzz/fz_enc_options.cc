// libFuzzer target for the encoder's option string: byte 0 selects the file-name and
// skip-first-word forms, the rest is cut into words at blanks and NULs. Any word list must give
// 0 or -50; a block that parses and describes a small picture then makes and disposes an encoder
// handle (a later stage may refuse it).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/simd.h"
#include "encoder/encoder_lib.h"
#include "encoder/option_parser.h"
#include "encoder/params.h"

namespace {

constexpr size_t kMaxWords = 96;
constexpr int32_t kMaxCreateArea = 352 * 288;

std::vector<std::string> Words(const uint8_t* data, size_t size) {
    std::vector<std::string> words;
    std::string w;
    for (size_t i = 0; i < size && words.size() < kMaxWords; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == ' ' || c == '\0' || c == '\n' || c == '\t') {
            if (!w.empty()) words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty() && words.size() < kMaxWords) words.push_back(w);
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zx;
    if (size < 1 || size > 4096) return 0;
    const std::vector<std::string> words = Words(data + 1, size - 1);
    std::vector<const char*> pointers;
    for (const std::string& w : words) pointers.push_back(w.c_str());
    // "-130" writes the process-wide kernel switch: every input starts from the same one.
    const int32_t savedSwitch = UseSimdKernels;
    EncoderParams p{};
    if (SetEncoderParamDefaults(&p) != Status::kOk) std::abort();
    const Status s =
        ParseEncoderOptions(data[0] & 1, (data[0] >> 1) & 1, static_cast<int32_t>(pointers.size()),
                            pointers.data(), &p);
    if (s != Status::kOk && s != Status::kParam) std::abort();
    if (s == Status::kOk && (data[0] & 4) && p.width > 0 && p.height > 0 &&
        int32_t{p.width} * p.height <= kMaxCreateArea) {
        p.threadCount = static_cast<int8_t>(1 + (data[0] >> 3) % 4);
        EncoderHandle* h = nullptr;
        (void)JVTLibEncoCreate(1, &p, &h);
        JVTLibEncoDispose(h);
    }
    UseSimdKernels = savedSwitch;
    return 0;
}
