#!/usr/bin/env bash
# test-all.sh - builds everything and runs every test:
#   1. the host build and its tests (ctest);
#   2. the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the windows DLL, cross-compiled with mingw-w64 and checked for
#      Windows 9x (exports, imports, no TLS directory, PE version 4.0), and
#      the check itself shown to refuse a DLL built the default way.
# Build trees go to out/ (out/host, out/asan, out/windows).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== host build and tests"
cmake -S . -B out/host -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build out/host -j"$jobs"
ctest --test-dir out/host --output-on-failure -j"$jobs"

echo "== benchmark smoke run (small sizes; no timing is checked)"
out/host/bench/bench_delivery --quick

echo "== host tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B out/asan -DCMAKE_BUILD_TYPE=Debug -DKTX_SANITIZE=ON >/dev/null
cmake --build out/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir out/asan --output-on-failure -j"$jobs"

echo "== windows DLL"
cmake -S . -B out/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build out/windows -j"$jobs"
# The gate must also refuse: a DLL built the default way (C runtime,
# msvcrt imports, TLS directory, stdcall-decorated export) has to fail it.
bad=out/windows/gate-selftest
mkdir -p "$bad"
printf '#include <stdio.h>\n__declspec(dllexport) int __stdcall InitializeMonitorEx(char *r, void *m) { printf("%%s", r); return 1; }\n' >"$bad/bad.c"
i686-w64-mingw32-gcc -shared -o "$bad/bad.dll" "$bad/bad.c"
if cmake/check-dll.sh "$bad/bad.dll" cmake/win9x-imports.txt >"$bad/gate.log" 2>&1; then
  echo "test-all: the DLL gate passed a DLL it must refuse"; cat "$bad/gate.log"; exit 1
fi
for why in "missing undecorated export" "outside the Windows 9x set" "TLS directory"; do
  grep -q "$why" "$bad/gate.log" || { echo "test-all: the DLL gate did not report: $why"; exit 1; }
done
echo "test-all: the DLL gate refuses a default-built DLL"

echo "test-all: all builds and tests passed"
