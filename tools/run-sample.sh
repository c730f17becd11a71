#!/usr/bin/env bash
# Builds the Release library and runs the main job on the sample shipped in the repository.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
# Until the decoder stands, the main job is the foundation's smoke suite.
ctest --test-dir build/release -j "$(nproc)" --output-on-failure -L unit
