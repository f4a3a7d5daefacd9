#!/bin/sh
# demo.sh - the main job: print a sample document through LPR port KTX1 to
# the embedded receiver and show the received file next to the original.
#
#   tools/demo.sh [FILE]
#
# On a fresh clone it first configures and builds the host tree (the
# module ktxmon.so, the simulator ktxspool, the tests and the benchmark) in
# $KTX_BUILD_DIR (default build/ under the source tree).  Then, in a new
# temporary directory:
#   1. starts `ktxspool lpd` on a free loopback port (the embedded printer);
#   2. `ktxspool init` makes a fresh machine whose port KTX1 points at it;
#   3. `ktxspool print KTX1 FILE` prints the file (default docs/sample.txt)
#      as the spooler would: OpenPort, StartDocPort, WritePort in blocks,
#      EndDocPort, ClosePort;
#   4. stops the receiver (only the process this script started), shows
#      the data file it stored next to the original and compares the two.
# Exits 0 when the received file is byte for byte the original.

set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KTX_BUILD_DIR:-$SRC/build}
SAMPLE=${1:-$SRC/docs/sample.txt}
[ -r "$SAMPLE" ] || { echo "demo: cannot read $SAMPLE" >&2; exit 1; }

# The host build needs cmake, a C++ compiler, CLI11 (ktxspool) and googletest (the tests are
# part of the tree), and compiles the dialogs with mingw-w64's resource
# compiler, which preprocesses with mingw-w64's gcc (for windows.h).  On a
# fresh Debian machine, where none of them is installed, the script
# installs the missing ones first when it runs as root.
missing=
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v c++ >/dev/null 2>&1 || missing="$missing build-essential"
[ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
[ -f /usr/include/gmock/gmock.h ] || missing="$missing libgmock-dev"
[ -f /usr/include/CLI/CLI.hpp ] || missing="$missing libcli11-dev"   # ktxspool's command line
command -v i686-w64-mingw32-windres >/dev/null 2>&1 || missing="$missing binutils-mingw-w64-i686"
command -v i686-w64-mingw32-gcc >/dev/null 2>&1 || missing="$missing gcc-mingw-w64-i686-win32"
if [ -n "$missing" ]; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "demo: installing what the build needs:$missing"
        export DEBIAN_FRONTEND=noninteractive
        # A fresh machine has no package lists yet.
        apt-get update -qq >/dev/null
        # shellcheck disable=SC2086 # one word per package
        apt-get install -y -qq --no-install-recommends $missing >/dev/null
    else
        echo "demo: the build needs:$missing; run as root, or" >&2
        echo "      apt-get install$missing" >&2
        exit 1
    fi
fi

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    echo "demo: configuring $BUILD"
    cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
echo "demo: building the module, the simulator, the tests and the benchmark"
cmake --build "$BUILD" -j"$(nproc 2>/dev/null || echo 4)" >/dev/null
KTXSPOOL=$BUILD/ktxspool

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ktxdemo.XXXXXX")
MACHINE=$WORK/machine
RECEIVED=$WORK/received
LPD_PID=
cleanup() {
    if [ -n "$LPD_PID" ]; then kill "$LPD_PID" 2>/dev/null || true; wait "$LPD_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT INT TERM

# 1. the embedded printer on a free port
"$KTXSPOOL" lpd --dir "$RECEIVED" --port-file "$WORK/lpd.port" >"$WORK/lpd.log" 2>&1 &
LPD_PID=$!
i=0
while [ ! -s "$WORK/lpd.port" ]; do
    i=$((i + 1))
    [ $i -le 100 ] || { echo "demo: the receiver did not start:" >&2; cat "$WORK/lpd.log" >&2; exit 1; }
    sleep 0.05
done
PORT=$(cat "$WORK/lpd.port")
echo "demo: the embedded printer listens on 127.0.0.1:$PORT (PID $LPD_PID)"

# 2. a fresh machine with port KTX1 pointing at it
"$KTXSPOOL" --machine "$MACHINE" init --printer "127.0.0.1:$PORT" --port KTX1

# 3. print
status=0
"$KTXSPOOL" --machine "$MACHINE" print KTX1 "$SAMPLE" </dev/null || status=$?

# 4. stop the receiver and compare
kill "$LPD_PID" 2>/dev/null || true
wait "$LPD_PID" 2>/dev/null || true
LPD_PID=
echo "demo: what the printer logged:"
sed 's/^/  /' "$WORK/lpd.log"
[ $status -eq 0 ] || { echo "demo: the print failed (exit $status)" >&2; exit 1; }

GOT=
for f in "$RECEIVED"/dfA*; do [ -f "$f" ] && { GOT=$(basename "$f"); break; }; done
[ -n "$GOT" ] || { echo "demo: the printer received no data file" >&2; exit 1; }
echo "demo: original and received file:"
for f in "$SAMPLE" "$RECEIVED/$GOT"; do ls -l "$f"; done | sed 's/^/  /'
# Text is shown side by side, the original on the left (at most 60 lines;
# a form feed shows as ^L).
if grep -Iq . "$SAMPLE" && command -v pr >/dev/null 2>&1; then
    printf '  %-74s | %s\n' "original: $(basename "$SAMPLE")" "received: $GOT"
    sed 's/\x0c/^L/g' "$SAMPLE" >"$WORK/left.txt"
    sed 's/\x0c/^L/g' "$RECEIVED/$GOT" >"$WORK/right.txt"
    pr -m -t -w 154 -S' | ' "$WORK/left.txt" "$WORK/right.txt" | expand | head -n 60 |
        sed 's/^/  /'
fi
if cmp "$SAMPLE" "$RECEIVED/$GOT"; then
    echo "demo: identical: $(wc -c <"$SAMPLE") bytes arrived as $GOT"
    echo "demo: everything is kept in $WORK"
    exit 0
fi
echo "demo: the received file differs from the original" >&2
exit 1
