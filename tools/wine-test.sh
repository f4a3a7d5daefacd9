#!/usr/bin/env bash
# wine-test.sh - the Windows stage: runs the real ktxmon.dll under 32-bit
# Wine with a harness that plays the Windows 95 spooler (tests/windows).
#
#   tools/wine-test.sh [BUILD_DIR]             the checks, headless
#   tools/wine-test.sh --screens [BUILD_DIR]   pictures of the dialogs and
#                                              message boxes into docs/screens/
#
# BUILD_DIR is the windows build (default out/windows) holding ktxmon.dll,
# harness.exe and the stub winspool.drv.  A fresh WINEARCH=win32 prefix is
# made under BUILD_DIR for every run.  The checks run with Wine's null
# graphics driver (no X server needed); pictures need Xvfb and ImageMagick.
# The harness writes to a file, not a pipe (Wine's helper processes would
# keep a pipe open), and the run passes only when that file ends with
# "N passed, 0 failed": wine itself may exit 0 when nothing ran.
set -uo pipefail
cd "$(dirname "$0")/.."

screens=0
if [ "${1:-}" = "--screens" ]; then screens=1; shift; fi
build=$(realpath "${1:-out/windows}")
for f in ktxmon.dll harness.exe winspool.drv; do
  [ -f "$build/$f" ] || { echo "wine-test: $build/$f missing (build the windows target first)"; exit 1; }
done
command -v wine >/dev/null || { echo "wine-test: wine is not installed (apt-get install wine wine32:i386)"; exit 1; }

export WINEPREFIX="$build/wine-prefix"
export WINEARCH=win32
export WINEDEBUG=-all
# Our stub instead of Wine's winspool.drv; no Mono or Gecko installers.
export WINEDLLOVERRIDES="winspool.drv=n;mscoree=;mshtml="
start=$(date +%s)

# Pictures run on a private X server of their own.
xvfb_pid=
stop_x() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; wineserver -k 2>/dev/null; }
trap stop_x EXIT
if [ $screens -eq 1 ]; then
  command -v Xvfb >/dev/null && command -v convert >/dev/null ||
    { echo "wine-test: --screens needs Xvfb and ImageMagick (apt-get install xvfb imagemagick)"; exit 1; }
  for n in $(seq 90 120); do [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || break; done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  sleep 1
else
  unset DISPLAY
fi

# A fresh 32-bit prefix; the graphics driver is chosen before the
# wineserver that runs the harness starts (it reads the key at start).
rm -rf "$WINEPREFIX"
wineboot -i >"$build/wineboot.log" 2>&1
if [ $screens -eq 1 ]; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null 2>&1
  # No window manager on the private server: Wine draws the frames itself.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
else
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
fi
wineserver -w

# The harness (and the wineserver it starts, which makes its sockets) runs
# in a network namespace of its own with only loopback up, so nothing the
# DLL sends (the browse dialog's discovery broadcast among it) can leave.
isolate=()
if unshare --net sh -c 'ip link set lo up' 2>/dev/null; then
  isolate=(unshare --net sh -c 'ip link set lo up && exec "$@"' sh)
  echo "wine-test: the harness runs in a network namespace of its own (loopback only)"
else
  echo "wine-test: no network namespace (unshare --net needs root): the harness runs on the host's loopback"
fi

# Loopback ports for the receivers: BASE..BASE+3 (BASE+2 stays closed).
# A namespace of our own has all of them free, so the run (and the port
# shown in the pictures) is the same every time; on the host's loopback
# free ones are looked for.
base=51500
while [ ${#isolate[@]} -eq 0 ]; do
  base=$((20000 + RANDOM % 40000)); busy=0
  for p in $base $((base + 1)) $((base + 2)) $((base + 3)); do
    (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null && busy=1
  done
  [ $busy -eq 0 ] && break
done

# The registry the harness expects: the install file with the spool
# directory C:\ktxspool, and the LPR ports of tests/windows/harness.cpp.
reg="$build/harness.reg"
{
  sed -e 's/^"TempDir"=.*/"TempDir"="C:\\\\ktxspool"/' admin/ktxmon.reg
  port() { # name queue tcp-port
    printf '[HKEY_LOCAL_MACHINE\\Software\\Vandrel\\Mirandel LPR\\%s]\n' "$1"
    printf '"PrinterIP"="127.0.0.1"\n"QueueName"="%s"\n"PortNo"="%s"\n\n' "$2" "$3"
  }
  port KTX1 lp1 $base
  port KTX2 lp2 $((base + 1))
  port KTX3 lp3 $((base + 2))
  port 'KTX5:' lp5 $((base + 3))
  port KTX6 lp6 $((base + 3))
  port KTX8 lp8 $((base + 3))
  printf '[HKEY_LOCAL_MACHINE\\Software\\Vandrel\\Mirandel LPR\\KTXE]\n\n'
} >"$reg"
# Windows names of our files: drive Z: is the root of the Linux tree.
winname() { local p=${1//\//\\}; echo "Z:$p"; }
wine regedit /S "$(winname "$reg")" >/dev/null 2>&1
# The server ends before the harness starts: the harness's own server then
# runs inside the namespace, where it makes the harness's sockets.
wineserver -w

log="$build/wine-test.log"
args=("$(winname "$build/ktxmon.dll")" 'C:\ktxspool' "$base")
if [ $screens -eq 1 ]; then
  rm -rf "$build/shots"; mkdir -p "$build/shots"
  args+=(--screens "$(winname "$build/shots")")
  [ ${#isolate[@]} -gt 0 ] && args+=(--isolated)
fi
"${isolate[@]}" timeout 150 wine "$build/harness.exe" "${args[@]}" >"$log" 2>"$build/wine-test.stderr"
rc=$?
wineserver -w
cat "$log"

result=$(tail -n 1 "$log" | tr -d '\r')
if ! [[ "$result" =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  echo "wine-test: the harness gave no result line (exit $rc); its stderr:"; tail -n 20 "$build/wine-test.stderr"
  exit 1
fi

if [ $screens -eq 1 ]; then
  mkdir -p docs/screens
  for bmp in "$build"/shots/*.bmp; do
    [ -e "$bmp" ] || continue
    convert "$bmp" -strip -define png:compression-level=9 "docs/screens/$(basename "${bmp%.bmp}").png"
  done
  echo "wine-test: pictures in docs/screens/: $(cd docs/screens && ls *.png | tr '\n' ' ')"
fi
echo "wine-test: Windows stage took $(( $(date +%s) - start )) s"
[ "${BASH_REMATCH[2]}" = 0 ] && [ $rc -eq 0 ] || { echo "wine-test: FAILED"; exit 1; }
echo "wine-test: passed"
