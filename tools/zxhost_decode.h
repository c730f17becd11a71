// zxhost decode: an Annex B stream read as it arrives (a file, a pipe or standard input) and
// decoded by a decode session of zx264.h (which cuts it into samples as a host's demuxer would
// and makes a new decoder for a new coding format), the pictures written in display order as
// I420, y4m or '2vuy' pictures or MD5 lines, each as soon as it is due.
#pragma once

#include <cstdint>
#include <string>

#include "tools/zx264/decode_roads.h"

namespace zxhost {

// Exit statuses of zxhost.
inline constexpr int kExitOk = 0;
inline constexpr int kExitIoError = 1;     // the input could not be read or the output written
inline constexpr int kExitUsage = 2;       // bad command line
inline constexpr int kExitNotDecoded = 3;  // no picture came out, or --fail-fast met a failure

// The process exit status.
int RunDecode(const DecodeOptions& options);

}  // namespace zxhost
