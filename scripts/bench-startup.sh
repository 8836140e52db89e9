#!/usr/bin/env bash
# Start-up of the wizard beside a bare Qt Widgets window of the same size
# (690 x 460), under a private Xvfb display: time from starting the process
# to its first frame on screen, and peak resident memory. The runs alternate
# (bare, program, bare, ...); every run has a fresh HOME.
#
#   scripts/bench-startup.sh [-n RUNS] [-b BUILD_DIR] [--app PROGRAM] [--bare PROGRAM]
#
# BUILD_DIR (default build/default) supplies programs/LmCertUtil/LmCertUtil
# and bench/lmcert_bare_window; --app / --bare name other binaries. Both
# write "first-expose <ns>" to stderr when LMCERT_FIRST_EXPOSE_STAMP is set
# (nothing is installed otherwise); the CPU time the process has used by
# then is reported too (steadier than wall time on a loaded machine). Peak memory (VmHWM) is read SETTLE_S
# seconds (default 1.5) after the first frame, once the work deferred past
# it is done. Prints every run, then the medians and their ratios.
# Needs: Xvfb, xdotool, awk.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=8 build="$root/build/default" app="" bare=""
settle=${SETTLE_S:-1.5}
while [ $# -gt 0 ]; do
    case "$1" in
    -n) runs=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    --app) app=$2; shift 2 ;;
    --bare) bare=$2; shift 2 ;;
    *) echo "usage: $0 [-n RUNS] [-b BUILD_DIR] [--app PROGRAM] [--bare PROGRAM]" >&2; exit 2 ;;
    esac
done
app=${app:-$build/programs/LmCertUtil/LmCertUtil}
bare=${bare:-$build/bench/lmcert_bare_window}
for p in "$app" "$bare"; do
    [ -x "$p" ] || { echo "bench-startup: $p is missing (build it first)" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid="" run_pid=""
cleanup() {
    for pid in "$run_pid" "$xvfb_pid"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=scripts/lib/display.sh
. "$root/scripts/lib/display.sh"
display_start "$work/xvfb.log" || { echo "bench-startup: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$disp" QT_QPA_PLATFORM=xcb
display_wait || true

# One run: prints "<us to first frame> <us of CPU by then> <peak KiB>".
one_run() {
    local prog=$1 home="$work/home" err="$work/err" t0 stamp cpu line hwm
    rm -rf "$home" && mkdir -p "$home"
    : >"$err"
    t0=$(date +%s%N)
    HOME="$home" LMCERT_FIRST_EXPOSE_STAMP=1 "$prog" 2>"$err" >/dev/null </dev/null &
    run_pid=$!
    stamp=""
    for _ in $(seq 1 2000); do
        line=$(grep -m1 '^first-expose ' "$err" 2>/dev/null || true)
        if [ -n "$line" ]; then
            read -r _ stamp cpu <<<"$line"
            break
        fi
        read -r -t 0.005 <> <(:) || true
    done
    if [ -z "$stamp" ]; then
        echo "bench-startup: no first frame from $prog" >&2
        kill "$run_pid" 2>/dev/null || true
        exit 1
    fi
    sleep "$settle"
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$run_pid/status")
    kill "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
    run_pid=""
    echo "$(((stamp - t0) / 1000)) $((10#${cpu:-0} / 1000)) $hwm"
}

median() { sort -n | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

# One warm-up run each (file cache), not counted.
one_run "$bare" >/dev/null
one_run "$app" >/dev/null
: >"$work/bare.txt"
: >"$work/app.txt"
printf '%-4s %10s %10s %10s %10s %10s %10s\n' run bare_ms bare_cpu bare_KiB app_ms app_cpu app_KiB
for i in $(seq 1 "$runs"); do
    read -r bt bc bm < <(one_run "$bare")
    read -r at ac am < <(one_run "$app")
    echo "$bt $bc $bm" >>"$work/bare.txt"
    echo "$at $ac $am" >>"$work/app.txt"
    awk -v i="$i" -v bt="$bt" -v bc="$bc" -v bm="$bm" -v at="$at" -v ac="$ac" -v am="$am" \
        'BEGIN {printf "%-4s %10.1f %10.1f %10s %10.1f %10.1f %10s\n", i, bt / 1000, bc / 1000, bm, at / 1000, ac / 1000, am}'
done
col() { cut -d' ' -f"$2" "$work/$1.txt" | median; }
awk -v bt="$(col bare 1)" -v at="$(col app 1)" -v bc="$(col bare 2)" -v ac="$(col app 2)" \
    -v bm="$(col bare 3)" -v am="$(col app 3)" 'BEGIN {
    printf "median start-up (wall): bare %.1f ms, program %.1f ms, ratio %.3f\n", bt / 1000, at / 1000, at / bt
    printf "median CPU time by the first frame: bare %.1f ms, program %.1f ms, ratio %.3f\n", bc / 1000, ac / 1000, ac / bc
    printf "median peak memory: bare %d KiB, program %d KiB, ratio %.3f\n", bm, am, am / bm
}'
