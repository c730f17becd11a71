// A stream fed to zxhost's standard input in seeded uneven pieces, as a network or a slow pipe
// delivers it, one piece per read(): the pipe holds one piece at a time, each no larger than an
// atomic pipe write, so that a piece schedule is the same from run to run whatever the timing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/zx264/decode_roads.h"

namespace zx::test {

// Piece sizes of 1 to 4,096 bytes summing to `total`, drawn from `seed`: mostly a few bytes,
// now and then a packet or a page.
std::vector<size_t> PieceSchedule(size_t total, uint64_t seed);

// zxhost decode on `options` with the input "-": standard input is, for the run, a pipe that a
// thread fills with `bytes` in `pieces` (each written once the one before has been read). The
// run's exit status; standard input is restored after it.
int RunDecodeFedInPieces(zxhost::DecodeOptions options, const std::vector<uint8_t>& bytes,
                         const std::vector<size_t>& pieces);

}  // namespace zx::test
