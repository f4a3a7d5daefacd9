#!/bin/sh
# cups-setup.sh - a private CUPS scheduler (cupsd, Debian package "cups")
# on loopback, with cups-lpd in front of it as an LPR peer, for the
# end-to-end tests and for trying ktxspool by hand.
#
#   tools/cups-setup.sh start   start cupsd and cups-lpd (idempotent: a
#                               running pair of this state is kept); prints
#                               the environment lines below
#   tools/cups-setup.sh stop    stop the cupsd and cups-lpd this script
#                               started (by their PIDs) and remove the state
#   tools/cups-setup.sh status  print the environment lines and exit 0 when
#                               both answer
#   tools/cups-setup.sh env     the same lines (fails when not running)
#
# The environment lines, one KEY=VALUE a line (no spaces in a value, so
# `export $(tools/cups-setup.sh start)` takes them):
#   KTX_CUPS_PORT=N         cupsd's IPP port on 127.0.0.1 (http://127.0.0.1:N,
#                           the queue at /printers/KTXRAW)
#   KTX_CUPS_SERVER=H:N     the server for the CUPS clients (lpstat -h H:N,
#                           or CUPS_SERVER=H:N)
#   KTX_CUPS_LPD_PORT=N     cups-lpd's LPR port on 127.0.0.1
#   KTX_CUPS_SPOOL=DIR      cupsd's RequestRoot: d<job 5 digits>-001 is the
#                           data of each job, kept after the job is done
#   KTX_CUPS_QUEUE=KTXRAW   the raw queue
# The tests read them from the environment, else from $KTX_CUPS_STATE/env,
# and skip, saying why, when cupsd does not answer.
#
# Needs root (cupsd runs its filters as user lp), the package cups and
# socat (the tests read the queue with ipptool, of cups-ipp-utils, and
# the spool as root).  What it sets up, all of it under $KTX_CUPS_STATE (default
# /tmp/ktx-cups), and nothing of the system's own CUPS (/etc/cups,
# /run/cups, /var/spool/cups and the system's cupsd are never touched):
#   - etc/cupsd.conf and etc/cups-files.conf: ServerRoot etc/, RequestRoot
#     spool/, cache/, run/ (StateDir), log/; Listen on 127.0.0.1:PORT only
#     (no domain socket); no browsing, no web interface, no printcap file;
#     every operation allowed from loopback without authentication (it
#     answers nobody else); PreserveJobFiles and PreserveJobHistory, so a
#     finished job keeps its data file and shows in
#     `lpstat -W completed`, up to the last 200 jobs (an older one goes,
#     with its files, when a new one comes);
#   - the queue KTXRAW: raw (no driver, no filter), shared (cups-lpd
#     serves shared queues only), device file:///dev/null, so a job
#     completes at once and nothing is printed anywhere;
#   - cups-lpd, inetd style: socat accepts on 127.0.0.1:LPDPORT and runs
#     one cups-lpd per connection with the socket as its standard input
#     and output, as user lp, with CUPS_SERVER pointing at this cupsd.
# State: etc/, spool/, cache/, run/, log/ (error_log, access_log,
# cups-lpd.log), env (the lines above), cupsd.pid and lpd.pid (the PIDs of
# cupsd and of the socat that runs cups-lpd).

set -eu

STATE=${KTX_CUPS_STATE:-/tmp/ktx-cups}
QUEUE=KTXRAW
CUPSD=/usr/sbin/cupsd
CUPS_LPD=/usr/lib/cups/daemon/cups-lpd

say() { echo "cups-setup: $*" >&2; }
die() { say "$*"; exit 1; }

# answers PORT - true when something accepts a TCP connection on the port.
answers() {
    bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' answers "$1" 2>/dev/null
}

# alive PID NAME - true when the process is alive and runs NAME.
alive() {
    [ -n "$1" ] && [ -r "/proc/$1/cmdline" ] &&
        tr '\0' ' ' <"/proc/$1/cmdline" | grep -q "$2"
}

# value KEY - the value of a line of the env file.
value() { sed -n "s/^$1=//p" "$STATE/env" 2>/dev/null; }

# ours - true when the pair recorded in the state is alive and answers.
ours() {
    [ -r "$STATE/env" ] && [ -r "$STATE/cupsd.pid" ] && [ -r "$STATE/lpd.pid" ] || return 1
    alive "$(cat "$STATE/cupsd.pid")" cupsd && alive "$(cat "$STATE/lpd.pid")" socat &&
        answers "$(value KTX_CUPS_PORT)" && answers "$(value KTX_CUPS_LPD_PORT)"
}

# free_port - a port on 127.0.0.1 that nothing answers on.
free_port() {
    if command -v python3 >/dev/null 2>&1; then
        python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
        return
    fi
    p=$((30000 + ($$ + ${1:-0}) % 20000))
    while answers "$p"; do p=$((p + 1)); done
    echo "$p"
}

# wait_answer PORT PID NAME - waits up to 10 s for the port to answer while
# the process lives.
wait_answer() {
    i=0
    while [ $i -lt 100 ]; do
        answers "$1" && return 0
        alive "$2" "$3" || return 1
        i=$((i + 1))
        sleep 0.1
    done
    return 1
}

write_config() {
    port=$1
    mkdir -p "$STATE/etc/ppd" "$STATE/etc/ssl" "$STATE/spool/tmp" "$STATE/cache" \
        "$STATE/run" "$STATE/log"
    # cupsd's user (lp) goes through these to its spool and cache.
    chmod 755 "$STATE"
    cat >"$STATE/etc/cups-files.conf" <<EOF
# cups-files.conf of the ktxmon test server (tools/cups-setup.sh)
ServerRoot $STATE/etc
RequestRoot $STATE/spool
TempDir $STATE/spool/tmp
CacheDir $STATE/cache
StateDir $STATE/run
ServerBin /usr/lib/cups
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
AccessLog $STATE/log/access_log
ErrorLog $STATE/log/error_log
PageLog $STATE/log/page_log
User lp
Group lp
SystemGroup root
CreateSelfSignedCerts no
FileDevice Yes
Printcap $STATE/run/printcap
EOF
    cat >"$STATE/etc/cupsd.conf" <<EOF
# cupsd.conf of the ktxmon test server (tools/cups-setup.sh)
LogLevel info
Listen 127.0.0.1:$port
ServerName 127.0.0.1
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultShared Yes
PreserveJobFiles Yes
PreserveJobHistory Yes
MaxJobs 200
MaxJobsPerPrinter 0
MaxJobsPerUser 0
MaxRequestSize 0
DefaultAuthType None
<Location />
  Order allow,deny
  Allow from 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
    # The queue, written before the start (cupsd owns the file afterwards).
    [ -f "$STATE/etc/printers.conf" ] || cat >"$STATE/etc/printers.conf" <<EOF
<DefaultPrinter $QUEUE>
Info ktxmon test queue (raw, data kept in the spool)
DeviceURI file:///dev/null
State Idle
Accepting Yes
Shared Yes
JobSheets none none
QuotaPeriod 0
PageLimit 0
KLimit 0
OpPolicy default
ErrorPolicy abort-job
</DefaultPrinter>
EOF
}

# clear_state - removes the state directory, only when this script made it
# (it holds this script's config file) or it is empty.
clear_state() {
    [ -d "$STATE" ] || return 0
    if [ -f "$STATE/etc/cups-files.conf" ] &&
        grep -q "tools/cups-setup.sh" "$STATE/etc/cups-files.conf"; then
        rm -rf "$STATE"
    elif ! rmdir "$STATE" 2>/dev/null; then
        die "$STATE is not a state of this script; set KTX_CUPS_STATE to a new directory"
    fi
}

stop_pid() {
    file=$1 name=$2
    [ -r "$file" ] || return 0
    pid=$(cat "$file")
    if alive "$pid" "$name"; then
        kill "$pid" 2>/dev/null || true
        i=0
        while alive "$pid" "$name" && [ $i -lt 50 ]; do i=$((i + 1)); sleep 0.1; done
        alive "$pid" "$name" && kill -9 "$pid" 2>/dev/null || true
        say "stopped $name PID $pid"
    fi
    rm -f "$file"
}

start() {
    if ours; then
        cat "$STATE/env"
        return 0
    fi
    [ "$(id -u)" = 0 ] || die "must run as root"
    [ -x "$CUPSD" ] && [ -x "$CUPS_LPD" ] || die "cupsd or cups-lpd is missing: apt-get install cups"
    command -v socat >/dev/null 2>&1 || die "socat is missing: apt-get install socat"
    # what an earlier start of this state left
    stop_pid "$STATE/lpd.pid" socat
    stop_pid "$STATE/cupsd.pid" cupsd
    clear_state
    mkdir -p "$STATE"

    port=$(free_port 0)
    write_config "$port"
    setsid "$CUPSD" -f -c "$STATE/etc/cupsd.conf" -s "$STATE/etc/cups-files.conf" \
        </dev/null >>"$STATE/log/cupsd.out" 2>&1 &
    cupsd_pid=$!
    echo "$cupsd_pid" >"$STATE/cupsd.pid"
    if ! wait_answer "$port" "$cupsd_pid" cupsd; then
        stop_pid "$STATE/cupsd.pid" cupsd
        cat "$STATE/log/cupsd.out" "$STATE/log/error_log" >&2 2>/dev/null || true
        die "cupsd did not answer on 127.0.0.1:$port"
    fi

    lpd_port=$(free_port 1)
    [ "$lpd_port" != "$port" ] || lpd_port=$(free_port 2)
    setsid setpriv --reuid=lp --regid=lp --init-groups \
        env CUPS_SERVER="127.0.0.1:$port" \
        socat "TCP-LISTEN:$lpd_port,bind=127.0.0.1,reuseaddr,fork" "EXEC:$CUPS_LPD,nofork" \
        </dev/null >>"$STATE/log/cups-lpd.log" 2>&1 &
    lpd_pid=$!
    echo "$lpd_pid" >"$STATE/lpd.pid"
    if ! wait_answer "$lpd_port" "$lpd_pid" socat; then
        stop_pid "$STATE/lpd.pid" socat
        stop_pid "$STATE/cupsd.pid" cupsd
        die "cups-lpd (socat) did not answer on 127.0.0.1:$lpd_port"
    fi

    # the queue must be there and take jobs; on a busy machine cupsd may
    # answer before it has loaded the queue, so ask for up to 10 s
    tries=0
    until lpstat -h "127.0.0.1:$port" -a "$QUEUE" >/dev/null 2>&1 || [ "$tries" -ge 50 ]; do
        tries=$((tries + 1))
        sleep 0.2
    done
    if ! lpstat -h "127.0.0.1:$port" -a "$QUEUE" >/dev/null 2>&1; then
        cat "$STATE/log/error_log" >&2 2>/dev/null || true
        stop_pid "$STATE/lpd.pid" socat
        stop_pid "$STATE/cupsd.pid" cupsd
        die "cupsd has no queue $QUEUE that accepts jobs"
    fi

    {
        echo "KTX_CUPS_PORT=$port"
        echo "KTX_CUPS_SERVER=127.0.0.1:$port"
        echo "KTX_CUPS_LPD_PORT=$lpd_port"
        echo "KTX_CUPS_SPOOL=$STATE/spool"
        echo "KTX_CUPS_QUEUE=$QUEUE"
    } >"$STATE/env"
    say "cupsd PID $cupsd_pid on 127.0.0.1:$port, cups-lpd (socat PID $lpd_pid) on 127.0.0.1:$lpd_port, queue $QUEUE, spool $STATE/spool"
    cat "$STATE/env"
}

stop() {
    stop_pid "$STATE/lpd.pid" socat
    stop_pid "$STATE/cupsd.pid" cupsd
    clear_state
}

case "${1:-}" in
start) start ;;
stop) stop ;;
status)
    if ours; then cat "$STATE/env"; else say "not running"; exit 1; fi ;;
env)
    ours || die "not running"
    cat "$STATE/env" ;;
*)
    echo "usage: $0 start | stop | status | env" >&2
    exit 2 ;;
esac
