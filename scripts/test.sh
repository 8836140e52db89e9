#!/usr/bin/env bash
# Installs what is missing, checks the formatting of the C/C++ sources, then
# builds and runs the whole test suite, first in the default preset, then
# under AddressSanitizer + UBSan (asan preset); then a short run of every fuzz
# target (scripts/fuzz.sh, LMCERT_FUZZ_SECONDS each, default 20) and the
# release package's build and checks (scripts/package.sh).
# Usage: scripts/test.sh [preset ...]   (default: default asan, fuzz, package)
# With presets named, only their suites run.
#
# Compiler warnings are errors here (LMCERT_WERROR=ON), locally as on CI, so
# that what passes here passes there; LMCERT_WERROR=OFF scripts/test.sh
# builds without -Werror.
#
# For speed, the presets' build directories are configured with the gold
# linker and, for RelWithDebInfo, line tables only (-g1: enough for stack
# traces and sanitizer reports); debug with the dev preset. The presets after
# the first are built in the background while the first one's tests run.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
phase_start=$SECONDS
# Prints how long the phase that just ended took.
phase_done() {
    echo "=== $1: $((SECONDS - phase_start)) s"
    phase_start=$SECONDS
}

scripts/deps.sh
phase_done "deps"

# Every tracked C/C++ source must be formatted as .clang-format says.
check_format() {
    local files=() present=() bad=() out f rc=0
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.hxx')
    else
        mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cc' \
            -o -name '*.cpp' -o -name '*.cxx' -o -name '*.h' -o -name '*.hh' -o -name '*.hpp' \
            -o -name '*.hxx' \) -print | sed 's|^\./||' | sort)
    fi
    for f in "${files[@]}"; do
        [ -f "$f" ] && present+=("$f") # not the ones deleted in the working tree
    done
    [ ${#present[@]} -eq 0 ] && return 0
    out=$(printf '%s\0' "${present[@]}" | xargs -0 clang-format --dry-run --Werror 2>&1) || rc=$?
    if [ "$rc" -ne 0 ]; then
        mapfile -t bad < <(printf '%s\n' "$out" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: .*\[-Wclang-format-violations\]$/\1/p' | sort -u)
        if [ ${#bad[@]} -eq 0 ]; then
            printf '%s\n' "$out" >&2
            echo "format: clang-format failed (exit ${rc})" >&2
            return 1
        fi
        echo "format: ${#bad[@]} of ${#present[@]} C/C++ files are not formatted as .clang-format says:" >&2
        printf '  %s\n' "${bad[@]}" >&2
        echo "format: show the changes with 'clang-format --dry-run FILE', apply them with 'clang-format -i FILE'" >&2
        return 1
    fi
    echo "format: ${#present[@]} C/C++ files formatted as .clang-format says"
}
check_format
phase_done "format check"

presets=("$@")
full=0
if [ ${#presets[@]} -eq 0 ]; then
    presets=(default asan)
    full=1
fi

# No display is needed: every widget test runs on the offscreen platform,
# and the one real-window test starts its own Xvfb.
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
werror=${LMCERT_WERROR:-ON}

configure_and_build() { # preset
    cmake --preset "$1" -DLMCERT_WERROR="${werror}" -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" &&
        cmake --build --preset "$1" -j "${jobs}"
}

# The first preset is built in the foreground. The presets after it are
# built one after the other in the background, at the lowest CPU priority,
# while the first preset's tests run: those spend most of their time waiting
# for the local service and for time-outs, and leave the CPU to the build.
# Each background build writes build/<preset>.build.log and, when done, its
# exit code to build/<preset>.build.rc.
mkdir -p build
later=("${presets[@]:1}")
for p in "${later[@]}"; do
    rm -f "build/${p}.build.rc"
done
bg_pid=""
stop_background_builds() {
    if [ -n "$bg_pid" ]; then
        kill -- "-${bg_pid}" 2>/dev/null || true
        wait "$bg_pid" 2>/dev/null || true
    fi
}
trap stop_background_builds EXIT

for i in "${!presets[@]}"; do
    preset=${presets[$i]}
    if [ "$i" -eq 0 ]; then
        echo "=== preset ${preset}: configure and build"
        configure_and_build "$preset"
        phase_done "preset ${preset}: configure and build"
        if [ ${#later[@]} -gt 0 ]; then
            echo "=== presets ${later[*]}: configure and build in the background (build/<preset>.build.log)"
            set -m # a process group of its own, to be stopped as a whole
            (
                renice -n 19 -p "${BASHPID}" >/dev/null
                for p in "${later[@]}"; do
                    rc=0
                    configure_and_build "$p" >"build/${p}.build.log" 2>&1 || rc=$?
                    echo "$rc" >"build/${p}.build.rc"
                    [ "$rc" -eq 0 ] || exit "$rc"
                done
            ) &
            bg_pid=$!
            set +m
        fi
    else
        echo "=== preset ${preset}: waiting for its background build"
        while [ ! -f "build/${preset}.build.rc" ]; do
            sleep 1
        done
        cat "build/${preset}.build.log"
        phase_done "preset ${preset}: rest of the background configure and build"
        if [ "$(cat "build/${preset}.build.rc")" -ne 0 ]; then
            echo "=== preset ${preset}: configure or build failed (log above)" >&2
            exit 1
        fi
    fi
    echo "=== preset ${preset}: test"
    ctest --preset "${preset}" -j "${jobs}"
    phase_done "preset ${preset}: test"
done

if [ "$full" -eq 1 ]; then
    echo "=== fuzz: every target for ${LMCERT_FUZZ_SECONDS:-20} s"
    scripts/fuzz.sh "${LMCERT_FUZZ_SECONDS:-20}"
    phase_done "fuzz"
    if [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then
        echo "=== package: release build, .deb, lint, install and start"
        scripts/package.sh
        phase_done "package"
    else
        echo "=== package: NOT checked: installing the package needs root or sudo without a" \
            "password (CI runs as root); run scripts/package.sh as root" >&2
    fi
fi
echo "=== all: $((SECONDS - start)) s"
