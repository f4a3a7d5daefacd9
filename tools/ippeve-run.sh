#!/usr/bin/env bash
# ippeve-run.sh - runs a command next to ippeveprinter, CUPS's IPP
# Everywhere printer (Debian package cups-ipp-utils), in a network and
# mount namespace of its own, and stops the printer afterwards.
#
#   tools/ippeve-run.sh DIR PORT FORMATS -- COMMAND [ARGS...]
#
# ippeveprinter needs DNS-SD: it registers its printer with an
# avahi-daemon over D-Bus and does not start without one.  So inside the
# namespaces this script starts a D-Bus system bus of its own (a socket in
# DIR) and an avahi-daemon on it, whose multicast stays on the namespace's
# loopback; a private /etc/hosts names localhost for IPv4 and IPv6 (the
# printer listens on both) and a private /run/avahi-daemon keeps the
# daemon's PID file from any other.  The printer listens on PORT, takes
# the document formats FORMATS (its -f list; application/octet-stream is
# typed by the document's first bytes) and keeps every job's document in
# DIR/spool (-k).  COMMAND then runs in the same namespaces, so that it
# reaches the printer on 127.0.0.1:PORT; its exit status is the script's.
# Exit 77 (and why, on stderr) when this machine cannot run it: no
# ippeveprinter, avahi-daemon or dbus-daemon, or no namespaces (not root).
# Everything it starts is stopped by its PID; DIR keeps the logs.
set -uo pipefail
if [ "${1:-}" != --inside ]; then
  dir=$1 port=$2 formats=$3
  shift 3
  [ "${1:-}" = -- ] && shift
  for p in /usr/sbin/ippeveprinter /usr/sbin/avahi-daemon /usr/bin/dbus-daemon; do
    [ -x "$p" ] || { echo "ippeve-run: $p is not installed" >&2; exit 77; }
  done
  mkdir -p "$dir/spool" /run/avahi-daemon
  unshare -n -m true 2>/dev/null || { echo "ippeve-run: no network and mount namespaces here (needs root)" >&2; exit 77; }
  exec unshare -n -m "$0" --inside "$dir" "$port" "$formats" "$@"
fi
shift
dir=$1 port=$2 formats=$3
shift 3
mount --make-rprivate / 2>/dev/null
printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n' >"$dir/hosts"
mount --bind "$dir/hosts" /etc/hosts || exit 77
mount -t tmpfs tmpfs /run/avahi-daemon || exit 77
ip link set lo up
cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus.sock</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
cat >"$dir/avahi.conf" <<EOF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[publish]
publish-addresses=no
publish-hinfo=no
publish-workstation=no
EOF
pids=()
stop() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
}
trap stop EXIT
dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile >"$dir/dbus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$dir/bus.sock" ] && break; sleep 0.02; done
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus.sock"
avahi-daemon -f "$dir/avahi.conf" --no-chroot --no-drop-root --no-rlimits >"$dir/avahi.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q "Server startup complete" "$dir/avahi.log" && break; sleep 0.02; done
ippeveprinter -v -p "$port" -n localhost -d "$dir/spool" -k -f "$formats" KTXEVE >"$dir/ippeveprinter.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.02; done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || {
  echo "ippeve-run: ippeveprinter did not answer on 127.0.0.1:$port:" >&2
  tail -n 5 "$dir/ippeveprinter.log" >&2
  exit 1
}
"$@"
