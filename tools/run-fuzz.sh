#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (-fsanitize=fuzzer,address,undefined) in build/fuzz
# and runs each for a bounded time: first over its regression inputs (tests/fuzz/regress/<name>),
# then fuzzing from a seed corpus (tests/fuzz/seeds/<name> when there is one; for the decode
# target tests/fuzz/make_decode_seeds.py makes it). Exits non-zero when a target crashes, leaks
# or times out. The targets run at the same time, one processor each.
#   usage: tools/run-fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
bash tools/setup.sh clang fuzzer
build=build/fuzz
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_CXX_FLAGS="-O1 -g" -DZX_FUZZ=ON -DZX_BUILD_TESTS=OFF -DSANITIZE= >/dev/null
cmake --build "$build" -j "$jobs" --target zx_fuzz_targets

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Seeds for the syntax fuzzer: the head of every shared stream behind each framing selector
# (byte 0: framing code, bit 3 preloads a valid SPS and PPS).
seed_syntax() {
  local dir="$1"
  for f in ../shared/streams/*.264; do
    [ -f "$f" ] || continue
    local name
    name=$(basename "$f" .264)
    { printf '\000'; head -c 4096 "$f"; } >"$dir/$name.annexb"
    { printf '\010'; head -c 4096 "$f"; } >"$dir/$name.preload"
  done
}

# One target: its regression inputs, then fuzzing from its corpus. Prints to standard output;
# returns non-zero on a crash, leak or timeout.
run_target() {
  local name="$1" binary="$2" status=0
  local corpus="$build/corpus/$name"
  mkdir -p "$corpus" "$build/artifacts/$name"
  [ "$name" = syntax_fuzzer ] && seed_syntax "$corpus"
  # Committed seeds (the decode target's reach every road and sequence changes).
  if [ -d "tests/fuzz/seeds/$name" ]; then cp tests/fuzz/seeds/"$name"/* "$corpus"/; fi
  local regress="tests/fuzz/regress/$name"
  if [ -d "$regress" ] && [ -n "$(ls -A "$regress")" ]; then
    echo "== $name: regression inputs"
    "$binary" -close_fd_mask=1 "$regress"/* || status=1
  fi
  # The shared reproducers in the decode target's layout.
  if [ "$name" = decode_fuzzer ] && ls ../shared/repro/*.bin >/dev/null 2>&1; then
    echo "== $name: shared reproducers"
    "$binary" -close_fd_mask=1 ../shared/repro/*.bin || status=1
  fi
  local dict=()
  [ -f "tests/fuzz/$name.dict" ] && dict=(-dict="tests/fuzz/$name.dict")
  echo "== $name: fuzzing for $seconds s"
  if ! "$binary" "${dict[@]}" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len=65536 \
       -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$build/artifacts/$name/" \
       "$corpus"; then
    echo "== $name: FAILED (inputs kept in $build/artifacts/$name)"
    status=1
  fi
  return "$status"
}

# Every target at once (each fuzzes on one processor), each into a log of its own; the logs
# are printed in order once all have ended.
logs="$build/logs"
rm -rf "$logs"
mkdir -p "$logs"
names=()
pids=()
while read -r name binary; do
  [ -n "$name" ] || continue
  run_target "$name" "$binary" >"$logs/$name.log" 2>&1 &
  names+=("$name")
  pids+=("$!")
done <"$build/tests/fuzz/fuzzers.txt"
status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { status=1; echo "== ${names[$i]}: FAILED" >>"$logs/${names[$i]}.log"; }
done
for name in "${names[@]}"; do cat "$logs/$name.log"; done
exit "$status"
