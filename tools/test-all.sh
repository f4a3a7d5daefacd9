#!/usr/bin/env bash
# test-all.sh - builds everything and runs every test:
#   1. the host build and its tests (ctest);
#   2. the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   2b. the same tests built with ThreadSanitizer (the threaded ones, such
#      as the job path's lock discipline, fail there on a data race);
#   3. the windows DLL and the set-up program, cross-compiled with
#      mingw-w64 and checked for Windows 9x (exports, imports, no TLS
#      directory, PE version 4.0), and the check itself shown to refuse a
#      DLL and a program built the default way;
#   4. the fuzz targets of the discovery acceptance test, of the standard
#      printer query's BER reading and of the reader of a printer's IPP
#      answer (out/fuzz);
#   5. the Windows stage: the DLL run under 32-bit Wine by a harness that
#      plays the Windows 95 spooler, with Wine reporting its default,
#      Windows 95 and Windows 98, then the pictures of docs/screens.md
#      (tools/wine-test.sh), and the set-up program installing and removing
#      it (tools/wine-setup-test.sh); KTX_NO_WINE=1 skips both on a machine
#      without Wine, saying so.
# The discovery tests against real SNMP agents (BrowseNet.*) run in steps
# 1 and 2: each test program makes its own namespace network with
# tools/snmp-net.sh, and skips them, saying why, where it cannot.
# Every stage configures, builds and tests through its preset of
# CMakePresets.json (host, asan, tsan, windows, fuzz), with warnings as
# errors; the build trees go to out/<preset>.
set -euo pipefail
cd "$(dirname "$0")/.."
# KTX_JOBS=N builds and tests with N jobs (default: one per core), for a
# machine that others share.
jobs=${KTX_JOBS:-$(nproc)}

echo "== host build and tests"
cmake --preset host >/dev/null
cmake --build --preset host -j"$jobs"
ctest --preset host -j"$jobs"

echo "== benchmark smoke run (small sizes; no timing is checked)"
out/host/bench/bench_delivery --quick

echo "== host tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# (the preset sets ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 and
# UBSAN_OPTIONS=print_stacktrace=1)
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs"

echo "== host tests under ThreadSanitizer"
# A reported race makes the test program exit non-zero (the preset's
# TSAN_OPTIONS=halt_on_error=1 keeps the first report short).
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs"
ctest --preset tsan -j"$jobs"

echo "== windows DLL"
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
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
# ... and, for the set-up program, a program built the default way (C
# runtime start-up code, msvcrt imports, console subsystem).
printf '#include <stdio.h>\nint main(void) { printf("setup\\n"); return 0; }\n' >"$bad/bad_main.c"
i686-w64-mingw32-gcc -o "$bad/bad.exe" "$bad/bad_main.c"
if cmake/check-dll.sh --exe "$bad/bad.exe" cmake/win9x-imports.txt >"$bad/gate-exe.log" 2>&1; then
  echo "test-all: the gate passed a program it must refuse"; cat "$bad/gate-exe.log"; exit 1
fi
for why in "outside the Windows 9x set" "not a Windows GUI program"; do
  grep -q "$why" "$bad/gate-exe.log" || { echo "test-all: the program gate did not report: $why"; exit 1; }
done
echo "test-all: the gate refuses a default-built program"
# The help file is made beside the DLL and its install file.
for f in KTX.HLP ktxmon.reg; do
  test -s "out/windows/$f" || { echo "test-all: no $f beside ktxmon.dll"; exit 1; }
done
echo "test-all: KTX.HLP and ktxmon.reg are beside ktxmon.dll"

echo "== fuzz run of the discovery acceptance test (libFuzzer, ASan and UBSan)"
tools/fuzz-discovery.sh 200000
echo "== fuzz run of the IPP answer reader (libFuzzer, ASan and UBSan)"
tools/fuzz-ipp.sh 200000

echo "== fuzz run of the standard printer query's BER reading (libFuzzer, ASan and UBSan)"
tools/fuzz-standard.sh 200000

echo "== windows stage under Wine"
if [ "${KTX_NO_WINE:-0}" = 1 ]; then
  echo "test-all: Windows stage SKIPPED (KTX_NO_WINE=1)"
else
  tools/wine-test.sh out/windows
  # The pictures of docs/screens.md, kept under out/windows/screens (the
  # run fails when one that the page shows was not taken).
  tools/wine-test.sh --screens out/windows
  # The set-up program installed and removed, with the picture of its box
  # (out/windows/screens/setup.png).
  tools/wine-setup-test.sh --screens out/windows
fi

echo "test-all: all builds and tests passed"
