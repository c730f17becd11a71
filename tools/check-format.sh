#!/usr/bin/env bash
# Checks that every C++ source follows .clang-format (clang-format 14: another version formats
# some constructs differently). With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

format=clang-format-14
command -v "$format" >/dev/null || format=clang-format
if ! "$format" --version | grep -q 'version 14\.'; then
  echo "check-format: clang-format 14 is needed (tools/setup.sh format installs it)" >&2
  exit 1
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cc' '*.h')
else
  mapfile -t files < <(find base bitstream decoder encoder host inter recon tools tests bench \
                            examples -name '*.cc' -o -name '*.h' 2>/dev/null)
fi

if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  exit 0
fi

# One process for all files; each difference is reported as "file:line:col: error: ...".
status=0
out=$("$format" --dry-run -Werror "${files[@]}" 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  mapfile -t bad < <(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' <<<"$out" | sort -u)
  if [ ${#bad[@]} -eq 0 ]; then
    echo "$out" >&2
    exit 1
  fi
  echo "check-format: ${#bad[@]} file(s) differ from .clang-format (bash tools/check-format.sh --fix):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files follow .clang-format"
