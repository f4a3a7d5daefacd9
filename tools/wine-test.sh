#!/usr/bin/env bash
# wine-test.sh - the Windows stage: runs the real ktxmon.dll under 32-bit
# Wine with a harness that plays the Windows 95 spooler (tests/windows).
#
#   tools/wine-test.sh [BUILD_DIR]             the checks, headless
#   tools/wine-test.sh --screens [BUILD_DIR]   pictures of the dialogs and
#                                              message boxes into BUILD_DIR/screens;
#                                              fails when one that docs/screens.md
#                                              shows was not taken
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

me=wine-test
. tools/wine-common.sh
wine_environment "$build/wine-prefix"
start=$(date +%s)
# Pictures run on a private X server of their own.
start_private_x 90 120
fresh_prefix "$build/wineboot.log"

# Each run of the harness (and the wineserver it starts, which makes its
# sockets) runs in a network of its own: the client namespace of
# tools/snmp-net.sh, whose SNMP agents answer the browse dialog's
# discovery broadcast, which cannot leave it; inside a mount namespace of
# its own whose /etc/hosts (a bind mount) names the printer
# ktxprinter.test.  Without namespaces (not root) the runs go one after
# the other on the host's loopback, and the checks that need a network of
# their own fail.
hosts="$build/hosts"
printf '127.0.0.1\tlocalhost\n127.0.0.1\tktxprinter.test\n' >"$hosts"
isolate=()
if tools/snmp-net.sh check; then
  isolate=(ip netns exec)
  echo "wine-test: each run has a network of its own (loopback and nine SNMP agents) and its own /etc/hosts"
else
  echo "wine-test: no network namespaces here (needs root and ip netns): the harness runs on the host's loopback"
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

# The IPP job (port KTXIPP): the private cupsd of tools/cups-setup.sh, when it
# runs ($KTX_CUPS_PORT, else the script's state).  A harness in a network
# of its own reaches it through two socat bridges joined by a Unix socket,
# a path that both networks see: one in the harness's network on
# 127.0.0.1:BASE+4, one here that connects to cupsd on 127.0.0.1.  Without
# cupsd (or socat) the IPP job is not tried, which the run says.
cups_port=${KTX_CUPS_PORT:-}
if [ -z "$cups_port" ]; then
  cups_port=$(tools/cups-setup.sh env 2>/dev/null | sed -n 's/^KTX_CUPS_PORT=//p')
fi
cups_spool=${KTX_CUPS_SPOOL:-$(tools/cups-setup.sh env 2>/dev/null | sed -n 's/^KTX_CUPS_SPOOL=//p')}
ipp_sock="$build/ipp.sock" ipp_pid=
if [ -n "$cups_port" ] && command -v socat >/dev/null && (exec 3<>"/dev/tcp/127.0.0.1/$cups_port") 2>/dev/null; then
  ipp_port=$cups_port
  if [ ${#isolate[@]} -gt 0 ]; then
    ipp_port=$((base + 4))
    rm -f "$ipp_sock"
    socat "UNIX-LISTEN:$ipp_sock,fork" "TCP:127.0.0.1:$cups_port" </dev/null >/dev/null 2>&1 &
    ipp_pid=$!
    for _ in $(seq 100); do [ -S "$ipp_sock" ] && break; sleep 0.02; done
  fi
  echo "wine-test: the IPP job goes to cupsd on 127.0.0.1:$cups_port, queue KTXRAW"
else
  cups_port=
  echo "wine-test: no CUPS test server (tools/cups-setup.sh start): the IPP job is not tried"
fi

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
  if [ -n "$cups_port" ]; then
    port KTXIPP lpi "$ipp_port"
    printf '[HKEY_LOCAL_MACHINE\\Software\\Vandrel\\Mirandel LPR\\KTXIPP]\n'
    printf '"Protocol"=dword:00000003\n"PrinterPath"="/printers/KTXRAW"\n\n'
  fi
} >"$reg"
# Windows names of our files: drive Z: is the root of the Linux tree.
winname() { local p=${1//\//\\}; echo "Z:$p"; }
wine regedit /S "$(winname "$reg")" >/dev/null 2>&1
# The server ends before the harness starts: the harness's own server then
# runs inside the namespace, where it makes the harness's sockets.
wineserver -w

# The prepared prefix, copied for each run.  Wine's mount manager makes
# COM1 from the Ports value at each start; each run points it at a link
# of its own that its pseudo-terminal helper sets.
prepared="$build/wine-prefix.prepared"
rm -rf "$prepared"
wineserver -w
mv "$WINEPREFIX" "$prepared"

# run_harness NAME VERSION INDEX - one run of the harness in a copy of the
# prepared prefix ($build/wine-prefix-NAME), Wine reporting VERSION
# (win95, win98; none: Wine's default); its output in
# $build/wine-test-NAME.log, its exit status in .rc beside it.  Wine's
# devices: LPT1 a file, LPT2 Linux's /dev/full (every write refused), COM1
# a pseudo-terminal whose other side a small helper copies to a file.
run_harness() (
  name=$1 version=$2 index=$3
  log="$build/wine-test-$name.log"
  export WINEPREFIX="$build/wine-prefix-$name"
  net= pty_pid= bridge_pid=
  finish() {
    wineserver -k 2>/dev/null
    [ -n "$pty_pid" ] && kill "$pty_pid" 2>/dev/null && wait "$pty_pid" 2>/dev/null
    [ -n "$bridge_pid" ] && kill "$bridge_pid" 2>/dev/null && wait "$bridge_pid" 2>/dev/null
    [ -n "$net" ] && tools/snmp-net.sh down "$net" >/dev/null 2>&1
  }
  trap finish EXIT
  rm -rf "$WINEPREFIX"; cp -a "$prepared" "$WINEPREFIX"
  pty_link="$build/com1-pty-$name"
  rm -f "$pty_link"
  wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$pty_link" /f >/dev/null 2>&1
  [ -n "$version" ] && wine reg add 'HKCU\Software\Wine' /v Version /d "$version" /f >/dev/null 2>&1
  wineserver -w
  mkdir -p "$WINEPREFIX/drive_c/ktxdev" "$WINEPREFIX/drive_c/ktxout"
  # A name such as lpt1.out would itself be the device LPT1.
  : >"$WINEPREFIX/drive_c/ktxdev/parallel.out"
  ln -sfn "$WINEPREFIX/drive_c/ktxdev/parallel.out" "$WINEPREFIX/dosdevices/lpt1"
  ln -sfn /dev/full "$WINEPREFIX/dosdevices/lpt2"
  python3 -c '
import os, pty, sys, tty
master, slave = pty.openpty()
tty.setraw(slave)
os.symlink(os.ttyname(slave), sys.argv[1] + ".new"); os.replace(sys.argv[1] + ".new", sys.argv[1])
out = open(sys.argv[2], "wb", buffering=0)
while True:
    try: data = os.read(master, 4096)
    except OSError: break
    if not data: break
    out.write(data)
' "$pty_link" "$WINEPREFIX/drive_c/ktxdev/serial.out" </dev/null >/dev/null 2>&1 &
  pty_pid=$!
  for _ in $(seq 100); do [ -e "$pty_link" ] && break; sleep 0.02; done
  args=("$(winname "$build/ktxmon.dll")" 'C:\ktxspool' "$base")
  run=()
  if [ ${#isolate[@]} -gt 0 ]; then
    net=ktxw$$$index
    if client=$(tools/snmp-net.sh up "$net" 2>"$build/snmp-net-$name.log"); then
      run=(ip netns exec "$client" unshare -m sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$hosts")
      args+=(--snmp)
    else
      net=
      echo "wine-test: $name: no SNMP network ($(tail -n 1 "$build/snmp-net-$name.log"))"
    fi
  fi
  if [ -n "$cups_port" ] && [ "$name" != screens ]; then
    rm -f "$build/ipp-job-$name.bin"
    args+=(--ipp "$(winname "$build/ipp-job-$name.bin")")
    if [ -n "$net" ]; then
      ip netns exec "$client" socat "TCP-LISTEN:$ipp_port,bind=127.0.0.1,reuseaddr,fork" "UNIX-CONNECT:$ipp_sock" \
        </dev/null >/dev/null 2>&1 &
      bridge_pid=$!
      for _ in $(seq 100); do ip netns exec "$client" bash -c "exec 3<>/dev/tcp/127.0.0.1/$ipp_port" 2>/dev/null && break; sleep 0.02; done
    fi
  fi
  if [ "$name" = screens ]; then
    # The help file where the version key's Dir names it, for WinHelpA.
    cp "$build/KTX.HLP" "$WINEPREFIX/drive_c/windows/system/KTX.HLP"
    rm -rf "$build/shots"; mkdir -p "$build/shots"
    args+=(--screens "$(winname "$build/shots")")
  fi
  "${run[@]}" timeout 150 wine "$build/harness.exe" "${args[@]}" >"$log" 2>"$build/wine-test-$name.stderr"
  echo $? >"$log.rc"
  wineserver -w
)

if [ $screens -eq 1 ]; then
  runs=(screens)
else
  # KTX_WINE_VERSIONS="" runs Wine's default report only (while iterating).
  runs=(default)
  for v in ${KTX_WINE_VERSIONS-win95 win98}; do runs+=("$v"); done
fi
pids=()
i=0
for r in "${runs[@]}"; do
  i=$((i + 1))
  v=$r; [ "$r" = default ] || [ "$r" = screens ] && v=
  if [ ${#isolate[@]} -gt 0 ]; then
    run_harness "$r" "$v" $i & pids+=($!)
  else
    run_harness "$r" "$v" $i
  fi
done
for p in "${pids[@]}"; do wait "$p"; done
log="$build/wine-test-${runs[0]}.log"
rc=$(cat "$log.rc")
cp "$log" "$build/wine-test.log"
cat "$log"

# The runs that report Windows 95 and 98 against the default one: the
# same checks with the same results, or the lines that differ.
differ=0
for v in "${runs[@]:1}"; do
  vlog="$build/wine-test-$v.log"
  if diff <(grep -E '^(ok|FAIL) - ' "$log" | tr -d '\r') <(grep -E '^(ok|FAIL) - ' "$vlog" | tr -d '\r') >"$build/wine-test-$v.diff"; then
    echo "wine-test: with Wine reporting $v: the same $(grep -cE '^(ok|FAIL) - ' "$vlog") checks with the same results ($(tail -n 1 "$vlog" | tr -d '\r'))"
  else
    differ=1
    echo "wine-test: with Wine reporting $v the checks differ ($(tail -n 1 "$vlog" | tr -d '\r')):"
    cat "$build/wine-test-$v.diff"
  fi
  [ "$(cat "$vlog.rc")" = 0 ] || differ=1
done

# Each run's IPP job: completed in cupsd's raw queue, its kept data file
# the bytes the harness sent (each run's begin with its own file's name).
ipp_ok=1
if [ -n "$cups_port" ]; then
  [ -n "$ipp_pid" ] && kill "$ipp_pid" 2>/dev/null && wait "$ipp_pid" 2>/dev/null
  for r in "${runs[@]}"; do
    [ "$r" = screens ] && continue
    sent="$build/ipp-job-$r.bin" found=
    for _ in $(seq 100); do
      [ -s "$sent" ] || break
      for id in $(lpstat -h "127.0.0.1:$cups_port" -W completed -o KTXRAW 2>/dev/null | sed -n 's/^KTXRAW-\([0-9]*\) .*/\1/p'); do
        kept=$(printf '%s/d%05d-001' "$cups_spool" "$id")
        [ -f "$kept" ] && cmp -s "$kept" "$sent" && found=$id && break
      done
      [ -n "$found" ] && break
      sleep 0.2
    done
    if [ -n "$found" ]; then
      echo "wine-test: $r: the IPP job completed in cupsd as job $found, its data file the $(stat -c %s "$sent") bytes sent"
      rm -f "$(printf '%s/d%05d-001' "$cups_spool" "$found")"
    else
      echo "wine-test: FAIL - $r: no completed job of cupsd holds the IPP job's bytes"; ipp_ok=0
    fi
  done
fi

result=$(tail -n 1 "$log" | tr -d '\r')
if ! [[ "$result" =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  echo "wine-test: the harness gave no result line (exit $rc); its stderr:"; tail -n 20 "$build/wine-test-${runs[0]}.stderr"
  exit 1
fi

# Pictures: converted into $build/screens (emptied first, so that none
# the harness no longer takes stays).  Each picture docs/screens.md shows
# must have been taken; docs/screens/ itself is updated by hand (cp).
pictures_ok=1
if [ $screens -eq 1 ]; then
  rm -rf "$build/screens"; mkdir -p "$build/screens"
  for bmp in "$build"/shots/*.bmp; do
    [ -e "$bmp" ] || continue
    convert "$bmp" -strip -define png:compression-level=9 "$build/screens/$(basename "${bmp%.bmp}").png"
  done
  shown=$(grep -o 'screens/[A-Za-z0-9-]*\.png' docs/screens.md | sed 's|screens/||' | sort -u)
  # setup.png is the set-up test's (tools/wine-setup-test.sh --screens).
  promised=$(grep -vx setup.png <<<"$shown")
  for png in $promised; do
    [ -s "$build/screens/$png" ] || { echo "wine-test: FAIL - docs/screens.md shows $png, which was not taken"; pictures_ok=0; }
  done
  for f in "$build"/screens/*.png; do
    [ -e "$f" ] || continue
    grep -qx "$(basename "$f")" <<<"$promised" || echo "wine-test: note - $(basename "$f") was taken but docs/screens.md does not show it"
  done
  for f in docs/screens/*.png; do
    [ -e "$f" ] || continue
    grep -qx "$(basename "$f")" <<<"$shown" || echo "wine-test: note - docs/screens/$(basename "$f") is shown nowhere: remove it by hand"
  done
  echo "wine-test: pictures in $build/screens: $(cd "$build/screens" && ls *.png 2>/dev/null | tr '\n' ' ')"
  echo "wine-test: copy them to docs/screens/ by hand when they changed: cp $build/screens/*.png docs/screens/"
fi
echo "wine-test: Windows stage took $(( $(date +%s) - start )) s"
[ "${BASH_REMATCH[2]}" = 0 ] && [ "$rc" -eq 0 ] && [ $differ -eq 0 ] && [ $pictures_ok -eq 1 ] && [ $ipp_ok -eq 1 ] || { echo "wine-test: FAILED"; exit 1; }
echo "wine-test: passed"
