#!/usr/bin/env bash
# snmp-net.sh - a small network of SNMP printers in network namespaces, for
# the discovery tests.  Nothing of it touches the machine's own network:
# every address lives inside the namespaces.
#
#   tools/snmp-net.sh up   [PREFIX] [ENTERPRISE] [COMMUNITY]
#   tools/snmp-net.sh down [PREFIX]
#   tools/snmp-net.sh stale            removes the networks of test programs
#                                      that have ended (prefix ktxd<pid>)
#   tools/snmp-net.sh check            exit 0 when namespaces can be made here
#
# up makes PREFIX-hub (a bridge), PREFIX-client (10.77.0.1, with a default
# route so that the limited broadcast leaves it) and nine agent namespaces
# PREFIX-p1 .. PREFIX-p9 (10.77.0.11 .. .19), each joined to the bridge by
# a veth pair, and starts net-snmp's snmpd once in each agent namespace:
#   p1..p3  answer the discovery: community COMMUNITY, the filter object 1,
#           a node name and a location (the three printers to be listed);
#   p4      answers with a node name and location of 50 bytes together, so
#           that its answer needs the long form of a BER length;
#   p5      does not know the filter object: error-status 2 (noSuchName);
#   p6      has another community: it stays silent.
# and three agents of the standard printer query (community "public",
# sysName, sysLocation and HOST-RESOURCES-MIB hrDeviceType.1), which know
# nothing of the discovery's own objects or community:
#   p7      a printer: hrDeviceType.1 is hrDevicePrinter;
#   p8      no printer: hrDeviceType.1 is hrDeviceNetwork (its location
#           is long enough for a long-form BER length);
#   p9      a printer with another community: it stays silent.
# It prints the client namespace's name.  State (configs, logs, pid files)
# is kept in /tmp/PREFIX-snmp.  A failure on the way removes what was made.
# down stops the agents and removes the namespaces; it is safe to repeat.
# PREFIX defaults to ktxsnmp, ENTERPRISE to 3912 and COMMUNITY to vortex.
# Exit codes: 0 done, 3 namespaces cannot be made here, 1 other failure.
set -Eeuo pipefail

cmd=${1:-}
prefix=${2:-ktxsnmp}
enterprise=${3:-3912}
community=${4:-vortex}
state=/tmp/$prefix-snmp
# Interface names (PREFIX, a letter, a digit) must fit Linux's 15 bytes.
if [ ${#prefix} -gt 13 ] || ! [[ $prefix =~ ^[a-z0-9]+$ ]]; then
  echo "snmp-net: PREFIX must be 1 to 13 lower-case letters and digits" >&2
  exit 2
fi
printers=(p1 p2 p3 p4 p5 p6 p7 p8 p9)

# The agents: node name (sysName for p7..p9), location (p4's two make
# 50 bytes; p8's makes its answer need a long BER length), and for
# p7..p9 the type of their first device.
declare -A NAME=([p1]=lp-beta [p2]=lp-alpha [p3]=lp-gamma
                 [p4]=lp-long-name-of-thirty-bytes-x [p5]=lp-nofilter [p6]=lp-silent
                 [p7]=lp-delta [p8]=fileserver [p9]=lp-private)
declare -A LOCATION=([p1]="second floor" [p2]="print room" [p3]="lab 3"
                     [p4]="twenty byte location" [p5]="" [p6]=""
                     [p7]="copy room" [p8]="basement, rack 4, behind the tape library"
                     [p9]="office")
HR_DEVICE_TYPE_1=.1.3.6.1.2.1.25.3.2.1.2.1   # HOST-RESOURCES-MIB hrDeviceType.1
declare -A DEVICE_TYPE=([p7]=.1.3.6.1.2.1.25.3.1.5   # hrDevicePrinter
                        [p8]=.1.3.6.1.2.1.25.3.1.4   # hrDeviceNetwork
                        [p9]=.1.3.6.1.2.1.25.3.1.5)

can_make() {
  [ "$(id -u)" = 0 ] || return 1
  command -v ip >/dev/null || return 1
  local probe="$prefix-probe"
  ip netns add "$probe" 2>/dev/null || return 1
  ip netns del "$probe"
}

down() {
  local pidfile
  for pidfile in "$state"/*.pid; do
    [ -e "$pidfile" ] || continue
    local pid
    pid=$(cat "$pidfile" 2>/dev/null || true)
    # Only an snmpd that this script started, by its pid.
    if [ -n "$pid" ] && grep -q snmpd "/proc/$pid/cmdline" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      # Gone, or a zombie (empty command line) that its parent reaps.
      for _ in $(seq 50); do
        [ -s "/proc/$pid/cmdline" ] || break
        sleep 0.1
      done
    fi
  done
  local ns
  for ns in hub client "${printers[@]}"; do
    ip netns del "$prefix-$ns" 2>/dev/null || true
  done
  rm -rf "$state"
}

# stale - the networks that test programs (prefix ktxd<pid>) left when
# they ended without removing them; a running program's stay.
stale() {
  local ns pid
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^ktxd[0-9]+-client$' || true); do
    pid=${ns#ktxd}
    pid=${pid%-client}
    if ! kill -0 "$pid" 2>/dev/null; then
      "$0" down "ktxd$pid"
    fi
  done
}

# join NS INDEX ADDR - a veth pair from NS to the hub's bridge.
join() {
  local ns=$1 i=$2 addr=$3
  local inner="${prefix}i$i" outer="${prefix}o$i"
  ip link add "$inner" type veth peer name "$outer"
  ip link set "$inner" netns "$prefix-$ns"
  ip link set "$outer" netns "$prefix-hub"
  ip -n "$prefix-hub" link set "$outer" master br0 up
  ip -n "$prefix-$ns" link set lo up
  ip -n "$prefix-$ns" addr add "$addr/24" brd 10.77.0.255 dev "$inner"
  ip -n "$prefix-$ns" link set "$inner" up
  echo "$inner"
}

start_agent() {
  local p=$1 dir="$state/$p"
  mkdir -p "$dir"
  local comm=$community
  case $p in
    p6) comm=other1 ;;
    p7 | p8) comm=public ;;
    p9) comm=other2 ;;
  esac
  {
    echo "agentaddress udp:0.0.0.0:161"
    echo "rocommunity $comm"
    echo "sysLocation ${LOCATION[$p]}"
    if [ -n "${DEVICE_TYPE[$p]:-}" ]; then
      echo "sysName ${NAME[$p]}"
      echo "override $HR_DEVICE_TYPE_1 object_id ${DEVICE_TYPE[$p]}"
    else
      [ "$p" = p5 ] || echo "override .1.3.6.1.4.1.$enterprise.2.3.4.5.2.2.0 integer 1"
      echo "override .1.3.6.1.4.1.$enterprise.2.3.4.1.1.0 octet_str \"${NAME[$p]}\""
    fi
  } >"$dir/snmpd.conf"
  ip netns exec "$prefix-$p" env SNMP_PERSISTENT_DIR="$dir" \
    snmpd -f -C -c "$dir/snmpd.conf" -m "" -Lf "$dir/snmpd.log" -p "$state/$p.pid" </dev/null >/dev/null 2>&1 &
  # Wait for the agent to listen on its namespace's port 161.
  for _ in $(seq 100); do
    if ip netns exec "$prefix-$p" ss -uln 2>/dev/null | grep -q ':161 '; then return 0; fi
    sleep 0.05
  done
  echo "snmp-net: snmpd in $prefix-$p did not start; its log:" >&2
  cat "$dir/snmpd.log" >&2 || true
  return 1
}

up() {
  command -v snmpd >/dev/null || { echo "snmp-net: snmpd is not installed (Debian package snmpd)" >&2; exit 1; }
  can_make || { echo "snmp-net: network namespaces cannot be made here (needs root and ip netns)" >&2; exit 3; }
  stale
  down
  mkdir -p "$state"
  trap 'echo "snmp-net: setting up failed; removing what was made" >&2; down' ERR
  ip netns add "$prefix-hub"
  ip -n "$prefix-hub" link add br0 type bridge
  ip -n "$prefix-hub" link set br0 up
  ip -n "$prefix-hub" link set lo up
  ip netns add "$prefix-client"
  local dev
  dev=$(join client 0 10.77.0.1)
  # The limited broadcast leaves a namespace only along a route.
  ip -n "$prefix-client" route add default dev "$dev"
  local i=1 p
  for p in "${printers[@]}"; do
    ip netns add "$prefix-$p"
    join "$p" "$i" "10.77.0.$((10 + i))" >/dev/null
    i=$((i + 1))
  done
  for p in "${printers[@]}"; do start_agent "$p"; done
  trap - ERR
  echo "$prefix-client"
}

case "$cmd" in
  up) up ;;
  down) down ;;
  stale) stale ;;
  check) can_make ;;
  *) echo "usage: $0 up|down|stale|check [PREFIX] [ENTERPRISE] [COMMUNITY]" >&2; exit 2 ;;
esac
