#!/usr/bin/env bash
# Redraws the icons under resources/icons with tools/icongen.
#   scripts/icons.sh [build-dir]     (default: build/default, configured if missing)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target lmcert-icongen -j "$(nproc)"
QT_QPA_PLATFORM=offscreen "$build/tools/icongen/lmcert-icongen" resources/icons
