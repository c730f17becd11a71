#!/usr/bin/env bash
# Checks the sources' formatting, builds the library and every test suite under
# AddressSanitizer and UndefinedBehaviorSanitizer and runs them all, runs the threaded suites
# under ThreadSanitizer, builds the whole tree (tests and benchmarks included) in Release with
# g++ and with clang++ and runs the suites there, then runs the fuzz targets. JOBS sets the
# build and test parallelism (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh ffmpeg clang benchmark format
jobs=${JOBS:-$(nproc)}

# The sources follow .clang-format before anything is built.
bash tools/check-format.sh

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g" \
      -DSANITIZE=address,undefined -DZX_CAMPAIGN_COMPARE=ON >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g" \
      -DSANITIZE=thread -DZX_CAMPAIGN_COMPARE=ON >/dev/null
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan -j "$jobs" --output-on-failure -L threads

# Release with each compiler the project names: the optimisers warn where the sanitizer builds
# do not, and every warning is an error.
for build in gcc:g++ clang:clang++; do
  dir=build/release-${build%%:*}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="${build#*:}" \
        -DZX_BUILD_BENCH=ON -DZX_CAMPAIGN_COMPARE=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
done

# The libFuzzer targets, each for a bounded time (FUZZ_SECONDS, default 60).
bash tools/run-fuzz.sh "${FUZZ_SECONDS:-60}"
