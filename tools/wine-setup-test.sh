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

export WINEPREFIX="$build/setup-prefix"
export WINEARCH=win32
export WINEDEBUG=-all
# The stub instead of Wine's winspool.drv; no Mono or Gecko installers.
export WINEDLLOVERRIDES="winspool.drv=n;mscoree=;mshtml="
start=$(date +%s)

xvfb_pid=
stop_x() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; wineserver -k 2>/dev/null; }
trap stop_x EXIT
if [ $screens -eq 1 ]; then
  command -v Xvfb >/dev/null && command -v convert >/dev/null ||
    { echo "wine-setup-test: --screens needs Xvfb and ImageMagick (apt-get install xvfb imagemagick)"; exit 1; }
  for n in $(seq 121 150); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || break; done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
else
  unset DISPLAY
fi

rm -rf "$WINEPREFIX"
wineboot -i >"$build/setup-wineboot.log" 2>&1
if [ $screens -eq 1 ]; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
else
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
fi
wineserver -w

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
