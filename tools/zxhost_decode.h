// zxhost decode: an Annex B stream read as it arrives (a file, a pipe or standard input), cut
// into samples as a host's demuxer would, decoded through the decoder library and written in
// display order as I420, y4m or '2vuy' pictures or MD5 lines, each picture as soon as it is
// due. A new coding format (an SPS of another picture size) gets a new decoder, as a host makes
// one for a new image description.
#pragma once

#include <cstdint>
#include <string>

#include "tools/zxhost_roads.h"

namespace zxhost {

// Exit statuses of zxhost.
inline constexpr int kExitOk = 0;
inline constexpr int kExitIoError = 1;     // the input could not be read or the output written
inline constexpr int kExitUsage = 2;       // bad command line
inline constexpr int kExitNotDecoded = 3;  // no picture came out, or --fail-fast met a failure

// The process exit status.
int RunDecode(const DecodeOptions& options);

}  // namespace zxhost
