#!/usr/bin/env bash
# fuzz-ipp.sh - builds the libFuzzer target of the reader of a printer's
# answer to an IPP Print-Job request with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (out/fuzz) and runs it for a fixed number of
# inputs, starting from the real cupsd answers in tests/fuzz/ipp_seeds.
# Exit status 0 when it found nothing.   tools/fuzz-ipp.sh [RUNS]   (default 200000)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200000}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j4 --target fuzz_ipp
corpus=out/fuzz/ipp-corpus
rm -rf "$corpus"
mkdir -p "$corpus"
cp tests/fuzz/ipp_seeds/*.bin "$corpus"/
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  out/fuzz/tests/fuzz/fuzz_ipp -runs="$runs" -max_len=20480 -seed=1 \
    -artifact_prefix=out/fuzz/ipp- "$corpus"
echo "fuzz-ipp: $runs inputs, no finding"
