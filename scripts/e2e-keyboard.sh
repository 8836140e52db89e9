#!/usr/bin/env bash
# The program from the keyboard alone: runs LmCertUtil under its own Xvfb
# display (no window manager) against the local certificate service with a
# fresh HOME. xdotool gives the window the keyboard focus once
# (windowfocus); after that everything is typed or pressed: no mouse.
#
#   scripts/e2e-keyboard.sh <LmCertUtil> <lmcert-e2e-helper> [<screenshot-dir>]
#
# Run 1, online path: the directory is typed into the focused field, Enter
# (Request Certificate), the merchant number, Tab, the name, Enter (Next);
# the service delivers and the archive is checked (unzip, openssl); Enter on
# the result step presses "View folder." and the program ends.
# Run 2, Escape: Escape asks the exit question, Enter answers "No" and the
# program runs on; Escape again, Shift+Tab to "Yes", Space: the program ends.
# Needs: Xvfb, xdotool, unzip, openssl; the certificate service running.
set -euo pipefail

app=$1 helper=$2 shots=${3:-}
[ -n "$shots" ] && mkdir -p "$shots" && rm -f "$shots"/*.png

work=$(mktemp -d)
xvfb_pid="" app_pid=""
cleanup() {
    for pid in "$app_pid" "$xvfb_pid"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    # Ended, not only told to end: the display is free when the script is done.
    for pid in "$app_pid" "$xvfb_pid"; do
        [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

e2e_name=e2e-keyboard
# shellcheck source=scripts/lib/e2e.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib/e2e.sh"

# ---- display and surroundings of the program --------------------------------
e2e_display
e2e_surroundings

# ---- driving ------------------------------------------------------------------
# The visible window of the program that was mapped last.
visible_window() {
    xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | tail -n 1 || true
}
WID=""
wait_for_window() {
    for _ in $(seq 1 100); do
        WID=$(visible_window)
        [ -n "$WID" ] && return 0
        sleep 0.1
    done
    fail "no visible window"
}
# Waits until the visible window is another one than $1.
wait_for_next_window() {
    for _ in $(seq 1 150); do
        WID=$(visible_window)
        [ -n "$WID" ] && [ "$WID" != "$1" ] && return 0
        sleep 0.1
    done
    fail "the wizard did not move on from window $1"
}
# Waits until the program has given the keyboard to window $1.
wait_for_focus() {
    for _ in $(seq 1 100); do
        [ "$(xdotool getwindowfocus 2>/dev/null || true)" = "$1" ] && return 0
        sleep 0.1
    done
    fail "window $1 did not get the keyboard (focus: $(xdotool getwindowfocus 2>/dev/null || true))"
}
key() {
    xdotool key --clearmodifiers "$@"
    sleep 0.3
}
type_text() {
    xdotool type --delay 20 "$1"
    sleep 0.2
}
shot() {
    [ -n "$shots" ] || return 0
    sleep 0.3
    "$helper" shot "$shots/$1.png" || fail "screenshot $1"
    echo "e2e-keyboard: screenshot $shots/$1.png"
}
running() { kill -0 "$app_pid" 2>/dev/null; }
wait_for_exit() {
    for _ in $(seq 1 100); do running || break; sleep 0.1; done
    running && fail "$1"
    wait "$app_pid" || echo "e2e-keyboard: note: program exit code $?"
    app_pid=""
}
start_app() {
    "$app" >"$work/app.log" 2>&1 &
    app_pid=$!
    wait_for_window
    sleep 0.5
    # The one step that is not a key: without a window manager nobody gives
    # the new window the keyboard.
    xdotool windowfocus --sync "$WID" || fail "cannot focus the window"
    sleep 0.3
}

date=$(date +%Y%m%d)
dir="$HOME/typed certificates"
mkdir -p "$dir"
spno=1234567809

# ---- run 1: online path -------------------------------------------------------
start_app
[ -d "$HOME/cert" ] || fail "the default directory $HOME/cert was not created"
# The directory field has the focus: replace its text.
key ctrl+a BackSpace
type_text "$dir"
shot 1-main-typed
w=$WID
key Return
wait_for_next_window "$w"
wait_for_focus "$WID"
# The merchant number has the focus; Tab goes on to the name.
type_text "$spno"
key Tab
type_text "Lumo Keyboard Shop"
shot 2-merchant-typed
key Return
archive="$dir/${spno}_${date}_cert.zip"
for _ in $(seq 1 150); do [ -f "$archive" ] && break; sleep 0.1; done
[ -f "$archive" ] || fail "no archive $archive"
w=$WID
wait_for_next_window "$w"
wait_for_focus "$WID"
shot 3-result

listing=$(unzip -l "$archive") || fail "unzip -l $archive"
echo "$listing"
entries=$(unzip -Z1 "$archive" | sort | tr '\n' ' ')
[ "$entries" = "README.txt apiclient_cert.p12 apiclient_cert.pem apiclient_key.pem " ] ||
    fail "archive entries: $entries"
unzip -q "$archive" -d "$work/unpacked" || fail "cannot unpack $archive"
openssl pkcs12 -legacy -in "$work/unpacked/apiclient_cert.p12" -passin "pass:$spno" -nodes \
    >"$work/p12.txt" 2>"$work/openssl.err" || fail "the p12 does not open: $(cat "$work/openssl.err")"
grep -q 'BEGIN CERTIFICATE' "$work/p12.txt" || fail "no certificate in the p12"
grep -q 'BEGIN PRIVATE KEY' "$work/p12.txt" || fail "no key in the p12"
cert_key=$(openssl x509 -noout -pubkey -in "$work/unpacked/apiclient_cert.pem")
key_key=$(openssl pkey -pubout -in "$work/unpacked/apiclient_key.pem")
[ "$cert_key" = "$key_key" ] || fail "the key does not belong to the certificate"

# "View folder." has the focus on the result step.
key Return
wait_for_exit "Enter on the result step did not end the program"
for _ in $(seq 1 50); do [ -s "$opened" ] && break; sleep 0.1; done
[ "$(cat "$opened" 2>/dev/null)" = "$dir" ] || fail "folder opener got: $(cat "$opened" 2>/dev/null)"
echo "e2e-keyboard: online path ok: $archive"

# ---- run 2: Escape -------------------------------------------------------------
start_app
main=$WID
key Escape
wait_for_next_window "$main"
wait_for_focus "$WID"
shot 4-exit-question
key Return # the question's default answer: "No"
wait_for_focus "$main"
running || fail "Enter in the exit question ended the program"
[ "$(visible_window)" = "$main" ] || fail "the main screen is not back after \"No\""
key Escape
wait_for_next_window "$main"
wait_for_focus "$WID"
key shift+Tab space # "Yes"
wait_for_exit "\"Yes\" in the exit question did not end the program"
echo "e2e-keyboard: Escape ok"
echo "e2e-keyboard: PASS"
