#!/usr/bin/env bash
# Screenshots of the window framework on a real X display (Xvfb): the main
# window chrome, the step chrome at guide steps 1 to 4, the message boxes
# (one button, two buttons, help, loading) and the toast, at scale 1 and 2.
#   scripts/screenshots.sh [output-dir] [build-dir]
# Defaults: build/screenshots and build/default (configured if missing).
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/screenshots}
build=${2:-build/default}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target lmcert-screenshot -j "$(nproc)"
tool="$build/tools/screenshot/lmcert-screenshot"

run_on_xvfb() {
    # Real xcb platform; HOME private so nothing of the user's is touched.
    local home
    home=$(mktemp -d)
    env -u QT_QPA_PLATFORM HOME="$home" QT_QPA_PLATFORM=xcb "$@" \
        xvfb-run -a -s "-screen 0 1600x1000x24" "$tool" "$dir"
    rm -rf "$home"
}

for scale in 1 2; do
    dir="$out/${scale}x"
    mkdir -p "$dir"
    echo "=== scale $scale -> $dir"
    run_on_xvfb QT_SCALE_FACTOR="$scale"
done
echo "screenshots in $out"
