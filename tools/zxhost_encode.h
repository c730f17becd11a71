// zxhost encode: a planar 4:2:0 y4m source (a file or standard input) through the compressor
// component or the encoder library, written as an Annex B stream (a file or standard output),
// with the reconstructed pictures and per-picture statistics on request, progress on a terminal
// and a summary on standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/zx264/library_encoder.h"
#include "tools/zxhost_y4m.h"

namespace zxhost {

// True when the options take the library road.
bool UsesLibraryRoad(const EncodeOptions& options);

// A bit rate as --bitrate takes it: kilobits per second, with a "k" (the same) or "M" (megabits)
// suffix, or bits per second with "bps"; decimals allowed. False for anything else or a rate
// that is not positive or passes 2147483647 bits per second.
bool ParseBitRate(const std::string& text, int64_t* bitsPerSecond);

// The option words the flags give the compressor road through "jvtExtraParamsStr", ahead of
// the key's own value.
std::string CompressorExtraWords(const EncodeOptions& options);

// Parses the arguments after "encode"; 0 with *options filled, 2 with a message on stderr.
// `--help` prints the encode usage and gives -1.
int ParseEncodeArguments(int argc, char** argv, EncodeOptions* options);
void PrintEncodeHelp(FILE* f);

// The process exit status: 0 on success, 1 with a message on stderr when the input cannot be
// read, the output not written or the encode fails, 2 for options the road refuses, 3 when no
// picture was encoded (no output file is left then). Dispatches to the road.
int RunEncode(const EncodeOptions& options);
int RunEncodeLibrary(const EncodeOptions& options);
int RunEncodeComponent(const EncodeOptions& options);

}  // namespace zxhost
