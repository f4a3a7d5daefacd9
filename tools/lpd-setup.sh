#!/bin/sh
# lpd-setup.sh - the real BSD lpd (Debian package "lpr") as an LPR peer on
# loopback, for the end-to-end tests and for trying ktxspool by hand.
#
#   tools/lpd-setup.sh start    set up the queues and start lpd (idempotent);
#                               prints the TCP port it listens on
#   tools/lpd-setup.sh stop     stop the lpd this script started (by its PID)
#   tools/lpd-setup.sh status   print the port and exit 0 when it answers
#   tools/lpd-setup.sh env      print the environment lines for the tests
#   tools/lpd-setup.sh queues   (re)write the queues, their directories and
#                               the filter only; a running lpd reads
#                               /etc/printcap afresh for every job
#
# Needs root (it writes /etc/printcap, /etc/hosts.lpd and the spool
# directories).  What it sets up:
#   - queues TOUZYAUJAM208 (the default queue of a new port) and KTXSECOND
#     in a marked block of /etc/printcap, BSD style with mx#0 (no size
#     limit) and lp=/dev/null, so nothing is ever printed;
#   - queue KTXFILE, whose input filter (if=) keeps each printed job's
#     bytes in a file of its own under /var/spool/lpd/KTXFILE/out: what
#     lpd prints once a control file asks it to (ports with ControlFile 1);
#   - "localhost" in /etc/hosts.lpd, so loopback senders are let in;
#   - spool directories /var/spool/lpd/<queue>, lp:lp, mode 2775;
#   - lpd -l -b 127.0.0.1 PORT on a free port (Debian's own service runs
#     with -s and listens on no TCP port).
# KTX_LPD_NO_PYTHON=1 makes the script do without python3 even where it is
# installed (to try the way a bare machine goes).
# State lives in $KTX_LPD_STATE (default /tmp/ktx-lpd): "port" holds the
# port, "pid" the daemon's PID.  The tests read the port from
# $KTX_LPD_PORT, else from $KTX_LPD_STATE/port.
#
# lpd allows one daemon per machine (it locks /var/run/lpd.pid).  When a
# daemon that this script did not start holds that lock, start fails with
# a message, unless --stop-service is given: then that daemon (Debian's
# service, started when the package was installed) is ended by the PID in
# the lock, and nothing else (meant for throw-away CI machines; the
# service's init script would end every lpd on the machine by name).

set -eu

STATE=${KTX_LPD_STATE:-/tmp/ktx-lpd}
QUEUES="TOUZYAUJAM208 KTXSECOND"
SPOOL=/var/spool/lpd
LPD=/usr/sbin/lpd
PIDLOCK=/var/run/lpd.pid
BEGIN_MARK="# --- ktxmon test queues: begin (tools/lpd-setup.sh) ---"
END_MARK="# --- ktxmon test queues: end ---"

say() { echo "lpd-setup: $*" >&2; }
die() { say "$*"; exit 1; }

# answers PORT - true when something accepts a TCP connection on the port.
# Python when there is one, else bash's /dev/tcp (this script runs under
# sh, which has no /dev/tcp of its own; a fresh Debian has bash but may
# lack python3).
answers() {
    if [ -z "${KTX_LPD_NO_PYTHON:-}" ] && command -v python3 >/dev/null 2>&1; then
        python3 - "$1" <<'EOF'
import socket, sys
s = socket.socket()
s.settimeout(1)
try:
    s.connect(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)
EOF
    else
        bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' answers "$1" 2>/dev/null
    fi
}

# is_lpd PID - true when the process is alive and runs lpd.
is_lpd() {
    [ -n "$1" ] && [ -r "/proc/$1/cmdline" ] &&
        tr '\0' ' ' <"/proc/$1/cmdline" | grep -q "lpd"
}

# ours - true when the daemon recorded in the state is alive and answers.
ours() {
    [ -r "$STATE/pid" ] && [ -r "$STATE/port" ] || return 1
    pid=$(cat "$STATE/pid"); port=$(cat "$STATE/port")
    is_lpd "$pid" && answers "$port"
}

# The queue whose printed output the tests read, and its input filter.
FILEQ=KTXFILE
FILTER=/usr/local/lib/ktxmon/lpd-capture

write_filter() {
    mkdir -p "$(dirname "$FILTER")" "$SPOOL/$FILEQ/out"
    # lpd runs filters as its daemon user: anyone may add a file here.
    chmod 1777 "$SPOOL/$FILEQ/out"
    cat >"$FILTER" <<'FILTER_END'
#!/bin/sh
# lpd input filter of the ktxmon test queue: the job's bytes, unchanged,
# into a file of their own (renamed when complete, so readers never see
# half a job).
umask 022
f=$(mktemp /var/spool/lpd/KTXFILE/out/job.XXXXXX.part) || exit 2
cat >"$f" || exit 2
chmod 644 "$f" && mv "$f" "${f%.part}" || exit 2
exit 0
FILTER_END
    chmod 755 "$FILTER"
}

write_printcap() {
    tmp=$(mktemp)
    if [ -f /etc/printcap ]; then
        # drop an earlier block of ours, keep everything else
        awk -v b="$BEGIN_MARK" -v e="$END_MARK" \
            '$0==b{skip=1} !skip{print} $0==e{skip=0}' /etc/printcap >"$tmp"
    fi
    {
        echo "$BEGIN_MARK"
        for q in $QUEUES; do
            printf '%s|ktxmon test queue %s:\\\n' "$q" "$q"
            printf '\t:lp=/dev/null:sd=%s/%s:mx#0:sh:sf:\n' "$SPOOL" "$q"
        done
        printf '%s|ktxmon test queue whose output is kept in files:\\\n' "$FILEQ"
        printf '\t:lp=/dev/null:sd=%s/%s:if=%s:mx#0:sh:sf:\n' "$SPOOL" "$FILEQ" "$FILTER"
        echo "$END_MARK"
    } >>"$tmp"
    cat "$tmp" >/etc/printcap
    rm -f "$tmp"
}

setup_files() {
    [ -x "$LPD" ] || die "$LPD is missing: apt-get install lpr"
    [ "$(id -u)" = 0 ] || die "must run as root"
    write_printcap
    touch /etc/hosts.lpd
    grep -qx localhost /etc/hosts.lpd || echo localhost >>/etc/hosts.lpd
    for q in $QUEUES $FILEQ; do
        mkdir -p "$SPOOL/$q"
        chown lp:lp "$SPOOL/$q"
        chmod 2775 "$SPOOL/$q"
    done
    write_filter
    mkdir -p "$STATE"
}

# free_port - a port on 127.0.0.1 that nothing answers on.
free_port() {
    if [ -z "${KTX_LPD_NO_PYTHON:-}" ] && command -v python3 >/dev/null 2>&1; then
        python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
        return
    fi
    p=$((20000 + $$ % 20000))
    while answers "$p"; do p=$((p + 1)); done
    echo "$p"
}

start() {
    stop_service=0
    [ "${1:-}" = "--stop-service" ] && stop_service=1
    if ours; then
        # queues added since that daemon started: it reads them per job
        [ "$(id -u)" = 0 ] && setup_files
        cat "$STATE/port"
        return 0
    fi
    setup_files
    if [ -r "$PIDLOCK" ]; then
        other=$(head -n 1 "$PIDLOCK" 2>/dev/null || true)
        if is_lpd "$other"; then
            if [ "$stop_service" = 1 ]; then
                say "stopping the lpd that holds $PIDLOCK (PID $other)"
                kill "$other" 2>/dev/null || true
                i=0
                while is_lpd "$other" && [ $i -lt 50 ]; do i=$((i + 1)); sleep 0.1; done
                is_lpd "$other" && die "the lpd with PID $other did not stop"
            else
                die "another lpd (PID $other) holds $PIDLOCK; stop it or rerun with --stop-service"
            fi
        fi
    fi
    tries=0
    while [ $tries -lt 5 ]; do
        tries=$((tries + 1))
        port=$(free_port)
        rm -f "$PIDLOCK"
        # lpd puts itself in the background; its PID is then in its lock file.
        "$LPD" -l -b 127.0.0.1 "$port" || die "lpd did not start"
        i=0
        while [ $i -lt 50 ]; do
            if answers "$port"; then
                pid=$(head -n 1 "$PIDLOCK" 2>/dev/null || true)
                if is_lpd "$pid"; then
                    echo "$pid" >"$STATE/pid"
                    echo "$port" >"$STATE/port"
                    say "lpd PID $pid listens on 127.0.0.1:$port (queues: $QUEUES, spool $SPOOL)"
                    echo "$port"
                    return 0
                fi
            fi
            i=$((i + 1))
            sleep 0.1
        done
        pid=$(head -n 1 "$PIDLOCK" 2>/dev/null || true)
        # a daemon that started but never answered: it is ours, end it
        if is_lpd "$pid"; then kill "$pid" 2>/dev/null || true; fi
    done
    die "lpd did not answer on a free port after $tries tries"
}

stop() {
    [ -r "$STATE/pid" ] || { say "no lpd recorded in $STATE"; return 0; }
    pid=$(cat "$STATE/pid")
    if is_lpd "$pid"; then
        kill "$pid"
        i=0
        while is_lpd "$pid" && [ $i -lt 50 ]; do i=$((i + 1)); sleep 0.1; done
        say "stopped lpd PID $pid"
    fi
    rm -f "$STATE/pid" "$STATE/port"
}

case "${1:-}" in
start) shift; start "$@" ;;
stop) stop ;;
status)
    if ours; then cat "$STATE/port"; else say "not running"; exit 1; fi ;;
queues) setup_files ;;
env)
    ours || die "not running"
    echo "KTX_LPD_PORT=$(cat "$STATE/port")"
    echo "KTX_LPD_SPOOL=$SPOOL" ;;
*)
    echo "usage: $0 start [--stop-service] | stop | status | env | queues" >&2
    exit 2 ;;
esac
