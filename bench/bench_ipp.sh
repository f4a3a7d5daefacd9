#!/usr/bin/env bash
# bench_ipp.sh - one port sending to the same machine three ways: by IPP
# to cupsd (Protocol 3, PrinterPath /printers/KTXRAW), by LPR with
# ControlFile 1 to cups-lpd in front of the same cupsd, and raw to a
# loopback raw printer (socat writing each connection to a file, closing
# at its end).  For each way: the throughput of a 64 MiB job and the time
# of a 4 KiB job, the median of RUNS deliveries each (default 5), as
# `ktxspool print` reports the delivery (EndDocPort's transfer: connect to
# the printer's last word; the spooling is not in it).
#
#   bench/bench_ipp.sh [BUILD_DIR]     (default out/host; a Release build
#                                       measures the system, not the checks)
#
# Needs the CUPS test server (tools/cups-setup.sh start) and socat.  The
# jobs it leaves in cupsd's spool are removed again.  See bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-out/host}
tool="$build/ktxspool"
runs=${RUNS:-5}
[ -x "$tool" ] || { echo "bench_ipp: $tool is not built"; exit 1; }
env_lines=$(tools/cups-setup.sh env) || { echo "bench_ipp: no CUPS test server (tools/cups-setup.sh start)"; exit 1; }
cups_port=$(sed -n 's/^KTX_CUPS_PORT=//p' <<<"$env_lines")
lpd_port=$(sed -n 's/^KTX_CUPS_LPD_PORT=//p' <<<"$env_lines")
spool=$(sed -n 's/^KTX_CUPS_SPOOL=//p' <<<"$env_lines")
queue=$(sed -n 's/^KTX_CUPS_QUEUE=//p' <<<"$env_lines")

work=$(mktemp -d /tmp/bench_ipp.XXXXXX)
raw_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
socat -u "TCP-LISTEN:$raw_port,bind=127.0.0.1,reuseaddr,fork" "CREATE:$work/raw.out" </dev/null >/dev/null 2>&1 &
raw_pid=$!
first_job=$(lpstat -h "127.0.0.1:$cups_port" -W all -o "$queue" 2>/dev/null |
  sed -n "s/^$queue-\([0-9]*\) .*/\1/p" | sort -n | tail -n 1)
cleanup() {
  kill "$raw_pid" 2>/dev/null || true
  wait "$raw_pid" 2>/dev/null || true
  # the data files of this run's jobs in cupsd's spool
  for f in "$spool"/d*-001; do
    [ -e "$f" ] || continue
    id=$((10#$(basename "$f" | sed 's/^d\([0-9]*\)-001$/\1/')))
    [ "$id" -gt "${first_job:-0}" ] && rm -f "$f"
  done
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$raw_port") 2>/dev/null && break; sleep 0.02; done

head -c $((64 << 20)) /dev/urandom >"$work/64m.bin"
head -c 4096 /dev/urandom >"$work/4k.bin"

# configure WAY - the machine's port KTX1 sent that way.
configure() {
  rm -rf "$work/m"
  case $1 in
    ipp) "$tool" --machine "$work/m" init --printer "127.0.0.1:$cups_port" --protocol ipp \
           --path "/printers/$queue" >/dev/null ;;
    lpr) "$tool" --machine "$work/m" init --printer "127.0.0.1:$lpd_port" --queue "$queue" \
           --control-file 1 >/dev/null ;;
    raw) "$tool" --machine "$work/m" init --printer "127.0.0.1:$raw_port" --protocol raw >/dev/null ;;
  esac
}

# seconds FILE - one print's delivery time, as ktxspool reports it.
seconds() {
  local out
  out=$("$tool" --machine "$work/m" print KTX1 "$1")
  grep -q 'message box' <<<"$out" && { echo "bench_ipp: a box: $out" >&2; exit 1; }
  sed -n 's/.*delivered in \([0-9.]*\) s.*/\1/p' <<<"$out"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

printf '%-28s %14s %16s\n' "way ($runs runs, median)" "64 MiB, MiB/s" "4 KiB job, ms"
for way in ipp lpr raw; do
  configure "$way"
  big=$(for _ in $(seq "$runs"); do seconds "$work/64m.bin"; done | median)
  small=$(for _ in $(seq "$runs"); do seconds "$work/4k.bin"; done | median)
  case $way in
    ipp) label="IPP to cupsd" ;;
    lpr) label="LPR, ControlFile 1, cups-lpd" ;;
    raw) label="raw to socat" ;;
  esac
  awk -v l="$label" -v b="$big" -v s="$small" 'BEGIN { printf "%-28s %14.1f %16.2f\n", l, 64 / b, s * 1000 }'
done
