#!/usr/bin/env bash
# The online path beside the shell pipeline a power user would run instead:
#   pipeline  openssl req -newkey rsa:2048 -nodes, the local service's dev CA
#             signs (openssl x509 -req), openssl pkcs12 -export -legacy, zip
#   wizard    LmCertUtil under a private Xvfb display, driven with xdotool: from
#             the click on "Next" of the merchant step to the archive on disk
#             (inotifywait); a fresh HOME each run, so a new key is made
#   lmcert    lmcert request as a whole process, a fresh HOME each run
# The three alternate (pipeline, wizard, lmcert, pipeline, ...). Prints every
# run, then the medians and the ratios to the pipeline.
#
#   scripts/bench-online.sh [-n RUNS] [-b BUILD_DIR] [--app PROGRAM] [--lmcert PROGRAM]
#                           [--think SECONDS]
#
# BUILD_DIR (default build/default) supplies the programs, the local service
# (tools/lmcert-certservice, started on the build's port with its state in
# BUILD_DIR/certservice if it is not running) and the service's CA. --think
# (default 1.5 s): how long the merchant step is open before "Next" is
# clicked, the time a person takes to fill in the two fields at the least.
# Needs: Xvfb, xdotool, inotifywait (inotify-tools), openssl, zip. Do not run
# ctest in the same build meanwhile: its service fixture stops the service.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=8 build="$root/build/default" app="" lmcert="" think=1.5
while [ $# -gt 0 ]; do
    case "$1" in
    -n) runs=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    --app) app=$2; shift 2 ;;
    --lmcert) lmcert=$2; shift 2 ;;
    --think) think=$2; shift 2 ;;
    *) echo "usage: $0 [-n RUNS] [-b BUILD_DIR] [--app PROGRAM] [--lmcert PROGRAM] [--think S]" >&2; exit 2 ;;
    esac
done
build=$(cd "$build" && pwd)
app=${app:-$build/programs/LmCertUtil/LmCertUtil}
lmcert=${lmcert:-$build/programs/lmcert/lmcert}
service="$build/tools/lmcert-certservice"
state="$build/certservice"
port=$(sed -n 's/^LMCERT_LOCAL_SERVICE_PORT:[A-Z]*=//p' "$build/CMakeCache.txt")
for p in "$app" "$lmcert" "$service"; do
    [ -x "$p" ] || { echo "bench-online: $p is missing (build it first)" >&2; exit 1; }
done
for t in Xvfb xdotool inotifywait openssl zip; do
    command -v "$t" >/dev/null || { echo "bench-online: $t is missing" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid="" app_pid="" watch_pid=""
cleanup() {
    for pid in "$app_pid" "$watch_pid" "$xvfb_pid"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/certservice.sh" start "$service" "$state" "$port" >/dev/null

# shellcheck source=scripts/lib/display.sh
. "$root/scripts/lib/display.sh"
display_start "$work/xvfb.log" || { echo "bench-online: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$disp" QT_QPA_PLATFORM=xcb
display_wait || true

mch=12345678
now() { date +%s%N; }
pause() { read -r -t "$1" <> <(:) || true; }

# ---- the shell pipeline -------------------------------------------------------
printf 'Use apiclient_cert.p12 (password: the merchant ID) or the PEM files.\n' >"$work/README.txt"
pipeline_run() {
    local d="$work/pipe" t0 t1
    rm -rf "$d" && mkdir -p "$d"
    t0=$(now)
    openssl req -newkey rsa:2048 -nodes -keyout "$d/apiclient_key.pem" -out "$d/req.csr" \
        -subj "/C=CN/ST=GuangDong/L=ShenZhen/O=Lumo Merchant System/OU=Shop/CN=$mch" 2>/dev/null
    openssl x509 -req -in "$d/req.csr" -CA "$state/ca.pem" -CAkey "$state/ca.key" \
        -set_serial "0x$(openssl rand -hex 16)" -days 365 -sha256 \
        -out "$d/apiclient_cert.pem" 2>/dev/null
    openssl pkcs12 -export -legacy -in "$d/apiclient_cert.pem" -inkey "$d/apiclient_key.pem" \
        -passout "pass:$mch" -out "$d/apiclient_cert.p12"
    cp "$work/README.txt" "$d/README.txt"
    zip -q -j "$d/${mch}_cert.zip" "$d/apiclient_cert.p12" "$d/apiclient_cert.pem" \
        "$d/apiclient_key.pem" "$d/README.txt"
    t1=$(now)
    [ -s "$d/${mch}_cert.zip" ] || { echo "bench-online: pipeline made no archive" >&2; exit 1; }
    echo $(((t1 - t0) / 1000))
}

# ---- the wizard ----------------------------------------------------------------
WX=0 WY=0 WID=""
# The program's visible window other than $1; sets WID, WX, WY.
wait_window() {
    local wid="" geo
    for _ in $(seq 1 300); do
        wid=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | tail -n 1 || true)
        if [ -n "$wid" ] && [ "$wid" != "${1:-}" ]; then
            geo=$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null || true)
            if [ -n "$geo" ]; then
                eval "$geo"
                WX=$X WY=$Y WID=$wid
                return 0
            fi
        fi
        pause 0.05
    done
    echo "bench-online: no window from the wizard" >&2
    kill "$app_pid" 2>/dev/null || true
    exit 1
}
click() { xdotool mousemove --sync $((WX + $1)) $((WY + $2)) click 1; }
# Positions inside the 690 x 460 window (see scripts/e2e-window.sh).
MAIN_REQUEST="$((4 + 251 + 90)) $((4 + 251 + 110 + 20))"
STEP_NUMBER="$((4 + 159 + 200)) $((4 + 99 + 84 + 15))"
STEP_NAME="$((4 + 159 + 200)) $((4 + 99 + 158 + 15))"
STEP_NEXT="$((4 + 188 + 72)) $((4 + 99 + 287 + 20))"

wizard_run() {
    local home="$work/home-wizard" t0 t1 main
    rm -rf "$home" && mkdir -p "$home/cert"
    HOME="$home" "$app" >"$work/app.log" 2>&1 </dev/null &
    app_pid=$!
    wait_window
    pause 0.3
    main=$WID
    # shellcheck disable=SC2086
    click $MAIN_REQUEST
    wait_window "$main"
    pause 0.3
    # shellcheck disable=SC2086
    click $STEP_NUMBER
    xdotool type --delay 10 "$mch"
    # shellcheck disable=SC2086
    click $STEP_NAME
    xdotool type --delay 10 "Shop"
    pause "$think"
    rm -f "$work/t1"
    # Its output goes to a file: this function runs in a command substitution,
    # whose pipe must not be held open by the watcher.
    (inotifywait -q -q -e moved_to -e close_write --include '_cert\.zip$' "$home/cert" &&
        now >"$work/t1") >/dev/null 2>&1 &
    watch_pid=$!
    pause 0.2 # the watch is in place
    t0=$(now)
    # shellcheck disable=SC2086
    click $STEP_NEXT
    for _ in $(seq 1 600); do
        [ -s "$work/t1" ] && break
        pause 0.05
    done
    if [ ! -s "$work/t1" ]; then
        echo "bench-online: the wizard wrote no archive" >&2
        tail "$work/app.log" >&2
        kill "$watch_pid" "$app_pid" 2>/dev/null || true
        exit 1
    fi
    t1=$(cat "$work/t1")
    wait "$watch_pid" 2>/dev/null || true
    watch_pid=""
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    echo $(((t1 - t0) / 1000))
}

# ---- lmcert request ------------------------------------------------------------
lmcert_run() {
    local home="$work/home-lmcert" t0 t1
    rm -rf "$home" && mkdir -p "$home"
    t0=$(now)
    HOME="$home" "$lmcert" request --mch-id "$mch" --mch-name Shop -q >/dev/null
    t1=$(now)
    echo $(((t1 - t0) / 1000))
}

median() { sort -n | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

# One warm-up round, not counted.
pipeline_run >/dev/null
wizard_run >/dev/null
lmcert_run >/dev/null
: >"$work/pipe.txt" && : >"$work/wizard.txt" && : >"$work/lmcert.txt"
printf '%-4s %12s %12s %12s\n' run pipeline_ms wizard_ms lmcert_ms
for i in $(seq 1 "$runs"); do
    p=$(pipeline_run)
    w=$(wizard_run)
    l=$(lmcert_run)
    echo "$p" >>"$work/pipe.txt"
    echo "$w" >>"$work/wizard.txt"
    echo "$l" >>"$work/lmcert.txt"
    awk -v i="$i" -v p="$p" -v w="$w" -v l="$l" \
        'BEGIN {printf "%-4s %12.1f %12.1f %12.1f\n", i, p / 1000, w / 1000, l / 1000}'
done
awk -v p="$(median <"$work/pipe.txt")" -v w="$(median <"$work/wizard.txt")" \
    -v l="$(median <"$work/lmcert.txt")" 'BEGIN {
    printf "median: pipeline %.1f ms, wizard Next->archive %.1f ms, lmcert request %.1f ms\n", p / 1000, w / 1000, l / 1000
    printf "ratio to the pipeline: wizard %.3f, lmcert %.3f\n", w / p, l / p
}'
