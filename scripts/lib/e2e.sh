# shellcheck shell=bash disable=SC2154 # e2e_name, work, helper: the sourcing script's
# Set-up shared by the end-to-end scripts (e2e-window.sh, e2e-keyboard.sh),
# which run LmCertUtil under a private Xvfb display against the local
# certificate service. Sourced, not run, after the script has set e2e_name
# (its name in messages), work (its temporary directory, removed by its
# clean-up), helper (lmcert-e2e-helper) and xvfb_pid="" (its clean-up kills
# the display).
#
#   fail MESSAGE...
#       Prints "<e2e_name>: FAIL: MESSAGE" and the end of the program's log
#       ($work/app.log, if there is one) to stderr and exits 1.
#   e2e_display
#       Starts the private display (display.sh; its log $work/xvfb.log),
#       exports DISPLAY and QT_QPA_PLATFORM=xcb. Fails when Xvfb does not come up
#       or does not answer.
#   e2e_surroundings
#       Exports a fresh HOME ($work/home) and puts first on PATH a folder
#       opener (xdg-open) that appends its arguments to $opened, one per
#       line, in place of the desktop's. Resets the certificate service
#       ("$helper" reset); fails when it cannot be reached.

# shellcheck source=scripts/lib/display.sh
. "$(dirname "${BASH_SOURCE[0]}")/display.sh"

fail() {
    echo "$e2e_name: FAIL: $*" >&2
    [ -f "$work/app.log" ] && tail -n 30 "$work/app.log" >&2
    exit 1
}

e2e_display() {
    display_start "$work/xvfb.log" || fail "Xvfb did not start"
    export DISPLAY=":$disp"
    display_wait || fail "Xvfb did not start"
    export QT_QPA_PLATFORM=xcb
}

e2e_surroundings() {
    export HOME="$work/home"
    mkdir -p "$HOME" "$work/bin"
    opened="$work/opened.txt"
    cat >"$work/bin/xdg-open" <<OPENER
#!/bin/sh
printf '%s\n' "\$@" >>"$opened"
OPENER
    chmod +x "$work/bin/xdg-open"
    export PATH="$work/bin:$PATH"
    "$helper" reset || fail "certificate service not reachable"
}
