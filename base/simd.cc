#include "base/simd.h"

namespace zx {

int32_t UseSimdKernels = kSimdUndecided;

}  // namespace zx
