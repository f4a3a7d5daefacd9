#!/usr/bin/env bash
# fuzz-discovery.sh - builds the libFuzzer target of the discovery
# acceptance test with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (out/fuzz) and runs it for a fixed number of inputs, starting from the
# real net-snmp answers in tests/fuzz/seeds.  Exit status 0 when it found
# nothing.   tools/fuzz-discovery.sh [RUNS]   (default 200000)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200000}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j8
corpus=out/fuzz/corpus
rm -rf "$corpus"
mkdir -p "$corpus"
cp tests/fuzz/seeds/* "$corpus"/
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  out/fuzz/tests/fuzz/fuzz_discovery -runs="$runs" -max_len=1500 -seed=1 \
    -artifact_prefix=out/fuzz/ "$corpus"
echo "fuzz-discovery: $runs inputs, no finding"
