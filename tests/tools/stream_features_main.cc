// Prints what an Annex B stream holds, for the conformance script to choose its roads and
// expectations by content: the words "pairs", "fields", "frames", "multislice" (a picture of
// several slices) and "singleslice" (a picture of one slice without macroblock pairs) that
// apply, then "pictures=N". Exit status 1 when the stream does not parse.
#include <cstdio>

#include "tests/support/stream_features.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zx_stream_features STREAM.264\n");
        return 2;
    }
    const zx::test::StreamFeatures f = zx::test::ReadStreamFileFeatures(argv[1]);
    if (f.pictures == 0) return 1;
    const struct {
        bool on;
        const char* word;
    } words[] = {{f.mbaff, "pairs"},
                 {f.fieldPictures, "fields"},
                 {f.framePictures, "frames"},
                 {f.multiSlice, "multislice"},
                 {f.singleSlice, "singleslice"}};
    for (const auto& w : words) {
        if (w.on) std::printf("%s ", w.word);
    }
    std::printf("pictures=%d\n", f.pictures);
    return 0;
}
