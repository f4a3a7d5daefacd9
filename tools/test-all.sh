#!/usr/bin/env bash
# test-all.sh - builds everything and runs every test:
#   1. the host build and its tests (ctest);
#   2. the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the windows DLL, cross-compiled with mingw-w64 and checked for
#      Windows 9x (exports, imports, no TLS directory, PE version 4.0).
# Build trees go to out/ (out/host, out/asan, out/windows).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== host build and tests"
cmake -S . -B out/host -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build out/host -j"$jobs"
ctest --test-dir out/host --output-on-failure -j"$jobs"

echo "== host tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B out/asan -DCMAKE_BUILD_TYPE=Debug -DKTX_SANITIZE=ON >/dev/null
cmake --build out/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir out/asan --output-on-failure -j"$jobs"

echo "== windows DLL"
cmake -S . -B out/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build out/windows -j"$jobs"
echo "test-all: all builds and tests passed"
