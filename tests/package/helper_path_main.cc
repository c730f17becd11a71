// Prints the helper the out-of-process road of the linked decompressor starts by default.
#include <zx264.h>

#include <cstdio>

int main() {
    std::printf("%s\n", zx264::DecodeHelperPath());
    return 0;
}
