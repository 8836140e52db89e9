#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite, first in
# the default preset, then under AddressSanitizer + UBSan (asan preset).
# Usage: scripts/test.sh [preset ...]   (default: default asan)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(default asan)

# No display is needed: every widget test runs on the offscreen platform,
# and the one real-window test starts its own Xvfb.
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

for preset in "${presets[@]}"; do
    echo "=== preset ${preset}: configure and build"
    cmake --preset "${preset}"
    cmake --build --preset "${preset}" -j "${jobs}"
    echo "=== preset ${preset}: test"
    ctest --preset "${preset}" -j "${jobs}"
done
