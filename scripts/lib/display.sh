# shellcheck shell=bash
# A private Xvfb display for the scripts that show the program in a real
# window (e2e-*.sh, bench-*.sh, package.sh). Sourced, not run.
#
#   display_start LOG
#       Starts Xvfb (1280x800x24, no TCP) in the background, its output to
#       LOG. Xvfb picks a free display number itself and says which once it
#       accepts connections, so two scripts starting at the same moment
#       never share one. Sets disp (the number, without the colon) and
#       xvfb_pid (for the caller's clean-up). Returns 1 when Xvfb did not
#       come up within 10 s.
#   display_wait
#       Waits up to 10 s until display :$disp answers (xdotool); returns 1
#       if it never does. Does not need DISPLAY to be set.

display_start() {
    local log=$1 dir
    dir=$(mktemp -d)
    mkfifo "$dir/displayfd"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/displayfd" >"$log" 2>&1 &
    # shellcheck disable=SC2034 # for the caller's clean-up
    xvfb_pid=$!
    disp=""
    # The number arrives once the display is ready; end of file if Xvfb
    # gave up.
    read -r -t 10 disp <"$dir/displayfd" || true
    rm -rf "$dir"
    [ -n "$disp" ]
}

display_wait() {
    for _ in $(seq 1 100); do
        DISPLAY=":$disp" xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    DISPLAY=":$disp" xdotool getdisplaygeometry >/dev/null 2>&1
}
