#!/usr/bin/env bash
# Builds the Release library and zxhost, then runs the main job: decodes the sample stream
# shipped in the repository and checks every picture's MD5 against its reference list.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target zxhost
build/release/tools/zxhost decode samples/intra_cavlc_5.264 --md5 | tee build/release/sample.md5
diff build/release/sample.md5 samples/intra_cavlc_5.md5 && echo "sample: every picture matches"
