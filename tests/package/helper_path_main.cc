// Prints the helper the out-of-process road of the linked decompressor starts by default.
#include <cstdio>

#include "decoder/component/fork_road.h"

int main() {
    std::printf("%s\n", zx::DecodeHelperPath());
    return 0;
}
