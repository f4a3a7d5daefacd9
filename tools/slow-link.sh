#!/bin/sh
# slow-link.sh - the delivery benchmark across a slow link, against a real
# BSD lpd at the far end:
#
#   tools/slow-link.sh BENCH [DELAY_MS [bench options...]]
#
# e.g. tools/slow-link.sh out/rel/bench/bench_delivery 5 --mib 16 --rounds 3
#
# Builds, and removes again at the end:
#   - two network namespaces of its own ("near" and "far"), each with a tap
#     device on a vde_switch of its own; wirefilter joins the two switches
#     and delays every frame by DELAY_MS (default 5) in each direction (the
#     kernel here has no netem);
#   - in the far namespace, lpd (Debian package "lpr") in a mount namespace
#     of its own, so that its lock, pid file, /dev/printer socket, printcap
#     and spool directory are its own and the machine's lpd is not touched:
#     queue TOUZYAUJAM208 on 10.77.0.2 port 515, nothing printed
#     (lp=/dev/null), the near address let in by /etc/hosts.lpd;
#   - in the near namespace (10.77.0.1), BENCH with --lpd 10.77.0.2:515.
# Nothing leaves the two namespaces.  Needs root and the vde2 package.
# Processes it started are ended by their PIDs.
set -eu

bench=${1:?usage: slow-link.sh BENCH [DELAY_MS [bench options...]]}
shift
delay=${1:-5}
[ $# -gt 0 ] && shift
bench=$(readlink -f "$bench")

[ "$(id -u)" = 0 ] || { echo "slow-link: must run as root" >&2; exit 1; }
for tool in vde_switch wirefilter vde_plug2tap ip unshare /usr/sbin/lpd; do
    command -v "$tool" >/dev/null 2>&1 || { echo "slow-link: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d /tmp/ktx-slow.XXXXXX)
near=ktxnear$$
far=ktxfar$$
queue=TOUZYAUJAM208

cleanup() {
    set +e
    # lpd and its children live only in the far namespace: end them by PID.
    for pid in $(ip netns pids "$far" 2>/dev/null); do kill "$pid" 2>/dev/null; done
    for f in "$work"/*.pid; do
        [ -r "$f" ] && kill "$(cat "$f" 2>/dev/null)" 2>/dev/null
    done
    sleep 0.2
    ip netns del "$near" 2>/dev/null
    ip netns del "$far" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

ip netns add "$near"
ip netns add "$far"
vde_switch --sock "$work/sw1" --daemon --pidfile "$work/sw1.pid"
vde_switch --sock "$work/sw2" --daemon --pidfile "$work/sw2.pid"
wirefilter -v "$work/sw1:$work/sw2" -d "$delay" --daemon --pidfile "$work/wf.pid"
ip netns exec "$near" vde_plug2tap --sock "$work/sw1" --daemon --pidfile "$work/tapn.pid" tapn
ip netns exec "$far" vde_plug2tap --sock "$work/sw2" --daemon --pidfile "$work/tapf.pid" tapf
sleep 0.3
ip -n "$near" link set lo up
ip -n "$far" link set lo up
ip -n "$near" addr add 10.77.0.1/24 dev tapn
ip -n "$far" addr add 10.77.0.2/24 dev tapf
ip -n "$near" link set tapn up
ip -n "$far" link set tapf up

# The far lpd's own files.
mkdir -p "$work/far/spool/$queue" "$work/far/dev"
chown lp:lp "$work/far/spool/$queue"
chmod 2775 "$work/far/spool/$queue"
printf '%s|slow link queue:\\\n\t:lp=/dev/null:sd=/var/spool/lpd/%s:mx#0:sh:sf:\n' "$queue" "$queue" >"$work/far/printcap"
printf '127.0.0.1 localhost\n10.77.0.1 ktxnear\n10.77.0.2 ktxfar\n' >"$work/far/hosts"
printf 'ktxnear\n10.77.0.1\n' >"$work/far/hosts.lpd"
ip netns exec "$far" unshare -m --propagation private sh -c "
    mount --bind '$work/far/spool' /var/spool/lpd &&
    mount -t tmpfs tmpfs /run &&
    mount -t tmpfs tmpfs /dev && mknod -m 666 /dev/null c 1 3 &&
    mount --bind '$work/far/printcap' /etc/printcap &&
    mount --bind '$work/far/hosts' /etc/hosts &&
    mount --bind '$work/far/hosts.lpd' /etc/hosts.lpd &&
    exec /usr/sbin/lpd -l -b 10.77.0.2 515"

# Wait for the link and the daemon.
i=0
until ip netns exec "$near" bash -c 'exec 3<>/dev/tcp/10.77.0.2/515' 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 50 ] || { echo "slow-link: lpd in the far namespace does not answer" >&2; exit 1; }
    sleep 0.1
done
echo "slow-link: ${delay} ms each way between 10.77.0.1 and 10.77.0.2 (vde_switch, wirefilter), lpd at the far end"

ip netns exec "$near" "$bench" --lpd 10.77.0.2:515 --lpd-spool "$work/far/spool" "$@"
