#!/usr/bin/env bash
# Starts or stops the bundled local certificate service in the background.
#   scripts/certservice.sh start <binary> <state-dir> <port>
#   scripts/certservice.sh stop  <binary> <state-dir> <port>
# The service listens on 127.0.0.1 only; its CA is <state-dir>/ca.pem.
set -euo pipefail
cmd=$1 bin=$2 state=$3 port=$4
pidfile="$state/service.pid"
mkdir -p "$state"

# Running: the process exists and has not ended. (An ended service stays a
# zombie until whoever adopted it reaps it, which may take seconds.)
running() {
    [ -f "$pidfile" ] || return 1
    local pid stat
    pid=$(cat "$pidfile")
    kill -0 "$pid" 2>/dev/null || return 1
    # /proc/PID/stat is "PID (NAME) STATE ...".
    if [ -r "/proc/$pid/stat" ]; then
        stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
        stat=${stat##*) }
        [ "${stat:0:1}" != Z ]
    fi
}

case "$cmd" in
start)
    if running; then
        echo "certservice: already running (pid $(cat "$pidfile")) on 127.0.0.1:$port"
        exit 0
    fi
    setsid nohup "$bin" --state "$state" --port "$port" >"$state/service.log" 2>&1 </dev/null &
    echo $! >"$pidfile"
    for _ in $(seq 1 100); do
        if [ -f "$state/ca.pem" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "certservice: running (pid $(cat "$pidfile")) on 127.0.0.1:$port, CA $state/ca.pem"
            exit 0
        fi
        if ! running; then break; fi
        sleep 0.1
    done
    echo "certservice: failed to start; log follows" >&2
    cat "$state/service.log" >&2 || true
    exit 1
    ;;
stop)
    if running; then
        kill "$(cat "$pidfile")" || true
        for _ in $(seq 1 50); do running || break; sleep 0.1; done
    fi
    rm -f "$pidfile"
    echo "certservice: stopped"
    ;;
*)
    echo "usage: $0 start|stop <binary> <state-dir> <port>" >&2
    exit 2
    ;;
esac
