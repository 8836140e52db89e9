#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer + UBSan) and runs
# every fuzz target for DURATION seconds (default 60) on a temporary copy of
# its seed corpus in fuzz/corpus/<name>/, with leak detection on.
#
#   scripts/fuzz.sh [DURATION]
#
# Prints one line per target with its runs and executions per second. Exits
# non-zero when a target crashed, leaked, timed out, ran out of memory or
# printed a sanitizer report. Logs and crash inputs go to
# build/fuzz/artifacts/ (<name>.log, <name>/crash-*, leak-*, timeout-*, oom-*);
# a crash input replays with build/fuzz/fuzz/fuzz_<name> FILE.
#
# Environment: LMCERT_FUZZ_JOBS (default: the number of cores) targets run at
# the same time; LMCERT_FUZZ_TARGETS a space-separated subset of the names.
set -euo pipefail

DURATION="${1:-60}"
if ! [[ "$DURATION" =~ ^[0-9]+$ ]] || [ "$DURATION" -lt 1 ]; then
    echo "usage: $0 [DURATION_SECONDS]" >&2
    exit 2
fi

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
BUILD="$ROOT/build/fuzz"
ARTIFACTS="$BUILD/artifacts"
JOBS="${LMCERT_FUZZ_JOBS:-$(nproc)}"

"$ROOT/scripts/deps.sh"

start=$(date +%s)
configure_args=()
if command -v ccache >/dev/null 2>&1; then
    configure_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake --preset fuzz "${configure_args[@]}" >/dev/null
cmake --build --preset fuzz -j"$(nproc)"
echo "fuzz: build took $(($(date +%s) - start)) s"

# The targets fuzz/CMakeLists.txt adds (lmcert_add_fuzzer), or the subset
# asked for.
names=()
if [ -n "${LMCERT_FUZZ_TARGETS:-}" ]; then
    read -r -a names <<<"$LMCERT_FUZZ_TARGETS"
else
    while read -r name; do
        [ -n "$name" ] && names+=("$name")
    done <"$BUILD/fuzz/fuzzers.txt"
fi
if [ "${#names[@]}" -eq 0 ]; then
    echo "fuzz: no fuzz targets" >&2
    exit 2
fi
for name in "${names[@]}"; do
    if [ ! -x "$BUILD/fuzz/fuzz_$name" ] || [ ! -d "$ROOT/fuzz/corpus/$name" ]; then
        echo "fuzz: no target fuzz_$name with a corpus fuzz/corpus/$name" >&2
        exit 2
    fi
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/lmcert-fuzz.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$ARTIFACTS"

# Leaks are looked for after every input; a report of either sanitizer ends
# the run with a crash input.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:symbolize=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

run_target() {
    local name="$1"
    local corpus="$WORK/$name"
    local art="$ARTIFACTS/$name"
    rm -rf "$art" "$ARTIFACTS/$name.log"
    mkdir -p "$art" "$corpus"
    cp -R "$ROOT/fuzz/corpus/$name/." "$corpus/"
    local rc=0
    "$BUILD/fuzz/fuzz_$name" "$corpus" \
        -max_total_time="$DURATION" -print_final_stats=1 -detect_leaks=1 \
        -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$art/" \
        >"$ARTIFACTS/$name.log" 2>&1 || rc=$?
    echo "$rc" >"$ARTIFACTS/$name.rc"
}

# Up to JOBS targets at a time.
pids=()
for name in "${names[@]}"; do
    run_target "$name" &
    pids+=($!)
    if [ "${#pids[@]}" -ge "$JOBS" ]; then
        wait "${pids[0]}"
        pids=("${pids[@]:1}")
    fi
done
for pid in "${pids[@]}"; do
    wait "$pid"
done

failed=0
for name in "${names[@]}"; do
    log="$ARTIFACTS/$name.log"
    rc="$(cat "$ARTIFACTS/$name.rc")"
    rm -f "$ARTIFACTS/$name.rc"
    runs="$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n1)"
    secs="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n1)"
    rate="$(sed -n 's/^stat::average_exec_per_sec: *\([0-9]*\).*/\1/p' "$log" | tail -n1)"
    runs="${runs:-?}"
    if [ -n "$secs" ] && [ "$secs" -gt 0 ] && [ "$runs" != "?" ]; then
        rate=$((runs / secs))
    fi
    findings="$(find "$ARTIFACTS/$name" -maxdepth 1 -type f \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)"
    reports="$(grep -c -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: UndefinedBehaviorSanitizer' "$log" || true)"
    status=ok
    if [ "$rc" -ne 0 ] || [ -n "$findings" ] || [ "$reports" -ne 0 ]; then
        status=FAILED
        failed=1
    fi
    printf 'fuzz_%-14s %-6s %10s runs %8s exec/s  (%s s)\n' \
        "$name" "$status" "$runs" "${rate:-?}" "${secs:-?}"
    if [ "$status" != ok ]; then
        echo "  exit status $rc, $reports sanitizer/libFuzzer report(s); log: $log" >&2
        for f in $findings; do
            echo "  input: $f" >&2
        done
        grep -m5 -E 'ERROR:|runtime error:|SUMMARY:|fuzz property broken' "$log" | sed 's/^/  /' >&2 || true
    fi
done

echo "fuzz: total $(($(date +%s) - start)) s"
exit "$failed"
