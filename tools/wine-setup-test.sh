#!/usr/bin/env bash
# wine-setup-test.sh - the set-up program under 32-bit Wine: installs,
# reinstalls and removes the monitor with ktxsetup.exe, answering its boxes,
# with the stub winspool.drv recording AddMonitorA, DeleteMonitorA and
# EnumPrintersA (tests/windows/setup_test.cpp).
#
#   tools/wine-setup-test.sh [BUILD_DIR]             the checks, headless
#   tools/wine-setup-test.sh --screens [BUILD_DIR]   also the picture of the
#                                                    set-up box, BUILD_DIR/screens/setup.png
#                                                    (copied to docs/screens/ by hand)
#
# BUILD_DIR is the windows build (default out/windows).  A fresh
# WINEARCH=win32 prefix is made under BUILD_DIR for every run.  The run
# passes only when the test's output ends with "N passed, 0 failed".
set -uo pipefail
cd "$(dirname "$0")/.."

screens=0
if [ "${1:-}" = "--screens" ]; then screens=1; shift; fi
build=$(realpath "${1:-out/windows}")
for f in ktxsetup.exe ktxmon.dll KTX.HLP winspool.drv setup_test.exe; do
  [ -f "$build/$f" ] || { echo "wine-setup-test: $build/$f missing (build the windows target first)"; exit 1; }
done
command -v wine >/dev/null || { echo "wine-setup-test: wine is not installed (apt-get install wine wine32:i386)"; exit 1; }

me=wine-setup-test
. tools/wine-common.sh
wine_environment "$build/setup-prefix"
start=$(date +%s)
start_private_x 121 150
fresh_prefix "$build/setup-wineboot.log"

winname() { local p=${1//\//\\}; echo "Z:$p"; }
log="$build/setup-test.log"
args=("$(winname "$build")")
if [ $screens -eq 1 ]; then
  rm -rf "$build/setup-shots"; mkdir -p "$build/setup-shots"
  args+=(--screens "$(winname "$build/setup-shots")")
fi
timeout 150 wine "$build/setup_test.exe" "${args[@]}" >"$log" 2>"$build/setup-test.stderr"
rc=$?
wineserver -w
cat "$log"

result=$(tail -n 1 "$log" | tr -d '\r')
if ! [[ "$result" =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  echo "wine-setup-test: the test gave no result line (exit $rc); its stderr:"; tail -n 20 "$build/setup-test.stderr"
  exit 1
fi
if [ $screens -eq 1 ]; then
  [ -s "$build/setup-shots/setup.bmp" ] || { echo "wine-setup-test: no picture of the set-up box"; exit 1; }
  mkdir -p "$build/screens"
  convert "$build/setup-shots/setup.bmp" -strip -define png:compression-level=9 "$build/screens/setup.png"
  echo "wine-setup-test: picture in $build/screens/setup.png (copy it to docs/screens/ by hand when it changed)"
fi
echo "wine-setup-test: took $(( $(date +%s) - start )) s"
[ "${BASH_REMATCH[2]}" = 0 ] && [ $rc -eq 0 ] || { echo "wine-setup-test: FAILED"; exit 1; }
echo "wine-setup-test: passed"
