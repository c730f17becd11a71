#!/usr/bin/env bash
# Installs the build and test dependencies that a fresh Debian machine lacks.
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v ninja >/dev/null || need+=(ninja-build)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
for extra in "$@"; do
  case "$extra" in
    ffmpeg) command -v ffmpeg >/dev/null || need+=(ffmpeg) ;;
    clang) command -v clang++ >/dev/null || need+=(clang) ;;
    fuzzer) [ -n "$(find /usr/lib/llvm-14 -name 'libclang_rt.fuzzer-x86_64.a' 2>/dev/null)" ] ||
              need+=(libclang-rt-14-dev) ;;
    benchmark) [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev) ;;
    format) command -v clang-format-14 >/dev/null || need+=(clang-format-14) ;;
  esac
done

if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
