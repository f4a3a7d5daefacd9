#!/usr/bin/env bash
# fuzz-standard.sh - builds the libFuzzer target of the standard printer
# query's acceptance test (its bounded BER reader) with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer (out/fuzz) and runs it
# for a fixed number of inputs, starting from the real net-snmp answers in
# tests/fuzz/seeds-standard.  Exit status 0 when it found nothing.
#   tools/fuzz-standard.sh [RUNS]   (default 200000)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200000}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j4
corpus=out/fuzz/corpus-standard
rm -rf "$corpus"
mkdir -p "$corpus"
cp tests/fuzz/seeds-standard/* "$corpus"/
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  out/fuzz/tests/fuzz/fuzz_standard -runs="$runs" -max_len=1500 -seed=1 \
    -artifact_prefix=out/fuzz/standard- "$corpus"
echo "fuzz-standard: $runs inputs, no finding"
