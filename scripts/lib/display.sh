# shellcheck shell=bash
# A private Xvfb display for the scripts that show the program in a real
# window (e2e-*.sh, bench-*.sh, package.sh). Sourced, not run.
#
#   display_start FIRST LOG
#       Starts Xvfb (1280x800x24, no TCP) in the background on the highest
#       free display number from FIRST down to 40, its output to LOG. Sets
#       disp (the number, without the colon) and xvfb_pid (for the caller's
#       clean-up). Returns 1, starting nothing, when no number is free.
#   display_wait
#       Waits up to 10 s until display :$disp answers (xdotool); returns 1
#       if it never does. Does not need DISPLAY to be set.

display_start() {
    local first=$1 log=$2 n
    disp=""
    for n in $(seq "$first" -1 40); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
            disp=$n
            break
        fi
    done
    [ -n "$disp" ] || return 1
    Xvfb ":$disp" -screen 0 1280x800x24 -nolisten tcp >"$log" 2>&1 &
    # shellcheck disable=SC2034 # for the caller's clean-up
    xvfb_pid=$!
}

display_wait() {
    for _ in $(seq 1 100); do
        DISPLAY=":$disp" xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    DISPLAY=":$disp" xdotool getdisplaygeometry >/dev/null 2>&1
}
