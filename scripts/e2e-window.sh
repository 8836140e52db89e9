#!/usr/bin/env bash
# The program in a real window: runs LmCertUtil under its own Xvfb display
# (no window manager) against the local certificate service, drives it from
# outside with xdotool and xclip, and saves a screenshot of every screen.
#
#   scripts/e2e-window.sh <LmCertUtil> <lmcert-e2e-helper> <screenshot-dir>
#
# Run 1, online path: main screen, merchant information typed in, the
# service delivers, result step, "View folder." (a recording folder opener
# stands in for the desktop's), the archive is checked.
# Run 2, manual path: the service answers without a certificate, the request
# string is copied, the merchant platform's certificate is put on the
# clipboard, paste step, result step.
# Needs: Xvfb, xdotool, xclip, unzip; the certificate service running.
set -euo pipefail

app=$1 helper=$2 shots=$3
mkdir -p "$shots"
rm -f "$shots"/*.png

work=$(mktemp -d)
xvfb_pid="" app_pid="" xclip_pid=""
cleanup() {
    for pid in "$app_pid" "$xclip_pid" "$xvfb_pid"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    # Ended, not only told to end: the display is free when the script is done.
    for pid in "$app_pid" "$xclip_pid" "$xvfb_pid"; do
        [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

e2e_name=e2e-window
# shellcheck source=scripts/lib/e2e.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/e2e.sh"

# ---- display and surroundings of the program --------------------------------
e2e_display
e2e_surroundings

# ---- driving ------------------------------------------------------------------
WX=0 WY=0
# The visible window of the program (the current screen) and its position.
find_window() {
    local wid=""
    for _ in $(seq 1 100); do
        wid=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | tail -n 1 || true)
        if [ -n "$wid" ]; then
            # A window that has just been mapped may still be moved into
            # place: wait until two readings 100 ms apart agree.
            local last="" now=""
            for _ in $(seq 1 30); do
                now=$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null || true)
                [ -n "$now" ] && [ "$now" = "$last" ] && break
                last=$now
                sleep 0.1
            done
            eval "$now"
            WX=$X WY=$Y
            WID=$wid
            return 0
        fi
        sleep 0.1
    done
    fail "no visible window"
}
# Clicks at (x, y) relative to the window's outer corner.
click() {
    local x=$((WX + $1)) y=$((WY + $2)) X Y SCREEN WINDOW
    eval "$(xdotool getmouselocation --shell)"
    if [ "$X" = "$x" ] && [ "$Y" = "$y" ]; then
        # Already there: "mousemove --sync" would wait for a move that never
        # comes (xdotool gives up only after 15 s).
        xdotool click 1
    else
        xdotool mousemove --sync "$x" "$y" click 1
    fi
    sleep 0.3
}
type_into() { # x y text
    click "$1" "$2"
    xdotool windowfocus --sync "$WID" 2>/dev/null || true
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 20 "$3"
    sleep 0.2
}
shot() {
    sleep 0.5
    "$helper" shot "$shots/$1.png" || fail "screenshot $1"
    echo "e2e-window: screenshot $shots/$1.png"
}
# Waits until the visible window is another one than $1.
wait_for_next_window() {
    for _ in $(seq 1 150); do
        local wid
        wid=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | tail -n 1 || true)
        if [ -n "$wid" ] && [ "$wid" != "$1" ]; then
            find_window
            return 0
        fi
        sleep 0.1
    done
    fail "the wizard did not move on from window $1"
}

# Positions inside a 690 x 460 window: main panel at 4,4; content panel at
# 0,251 on the main screen and 0,99 on the steps (guide bar shown).
MAIN_REQUEST="$((4 + 251 + 90)) $((4 + 251 + 110 + 20))"
STEP_NUMBER="$((4 + 159 + 200)) $((4 + 99 + 84 + 15))"
STEP_NAME="$((4 + 159 + 200)) $((4 + 99 + 158 + 15))"
STEP_NEXT="$((4 + 188 + 72)) $((4 + 99 + 287 + 20))"
STEP_COPY="$((4 + 586 + 27)) $((4 + 99 + 81 + 14))"

start_app() {
    "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
    find_window
    sleep 0.5
}

date=$(date +%Y%m%d)

# ---- run 1: online path -------------------------------------------------------
start_app
shot 1-main
[ -d "$HOME/cert" ] || fail "the default directory $HOME/cert was not created"
w=$WID; click $MAIN_REQUEST; wait_for_next_window "$w"
type_into $STEP_NUMBER 1234567890
type_into $STEP_NAME "Lumo Window Shop"
shot 2-merchant-info
w=$WID; click $STEP_NEXT; wait_for_next_window "$w"
shot 3-result
archive="$HOME/cert/1234567890_${date}_cert.zip"
[ -f "$archive" ] || fail "no archive $archive"
entries=$(unzip -Z1 "$archive" | sort | tr '\n' ' ')
[ "$entries" = "README.txt apiclient_cert.p12 apiclient_cert.pem apiclient_key.pem " ] ||
    fail "archive entries: $entries"
[ "$(stat -c %a "$archive")" = 600 ] || fail "archive mode $(stat -c %a "$archive")"
# "View folder." is the blue text right of the info line.
pos=""
for _ in $(seq 1 20); do
    find_window
    pos=$("$helper" locate '#05b0ff' $((WX + 4)) $((WY + 4 + 99 + 250)) 682 25) && break
    pos=""
    sleep 0.2
done
[ -n "$pos" ] || fail "no View folder button"
xdotool mousemove --sync $pos click 1
for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after View folder."
wait "$app_pid" || echo "e2e-window: note: program exit code $?"
app_pid=""
for _ in $(seq 1 50); do [ -s "$opened" ] && break; sleep 0.1; done
[ "$(cat "$opened" 2>/dev/null)" = "$HOME/cert" ] || fail "folder opener got: $(cat "$opened" 2>/dev/null)"
echo "e2e-window: online path ok: $archive"

# ---- run 2: manual path -------------------------------------------------------
"$helper" fault 2345678901 nocert || fail "cannot set the service fault"
start_app
w=$WID; click $MAIN_REQUEST; wait_for_next_window "$w"
type_into $STEP_NUMBER 2345678901
type_into $STEP_NAME "Lumo Manual Shop"
w=$WID; click $STEP_NEXT; wait_for_next_window "$w"
shot 4-request-string
click $STEP_COPY
sleep 0.2
"$helper" shot "$shots/5-copied-toast.png" || true
sleep 1.2
csr=$(xclip -selection clipboard -o)
case "$csr" in -----BEGIN\ CERTIFICATE\ REQUEST-----*) ;; *) fail "clipboard after Copy: $csr" ;; esac
printf '%s\n' "$csr" | "$helper" issue >"$work/cert.pem" || fail "the service issued no certificate"
xclip -selection clipboard -i -quiet <"$work/cert.pem" >/dev/null 2>&1 &
xclip_pid=$!
sleep 0.5
w=$WID; click $STEP_NEXT; wait_for_next_window "$w"
shot 6-paste-certificate
w=$WID; click $STEP_NEXT; wait_for_next_window "$w"
shot 7-result
archive="$HOME/cert/2345678901_${date}_cert.zip"
[ -f "$archive" ] || fail "no archive $archive"
echo "e2e-window: manual path ok: $archive"
echo "e2e-window: PASS"
