#!/usr/bin/env bash
# Builds the development preset, starts the local certificate service on
# 127.0.0.1 and runs LmCertUtil against it.
#
#   scripts/run.sh            run on the current display ($DISPLAY)
#   scripts/run.sh --xvfb     run under xvfb-run (no display needed)
#   scripts/run.sh --stop     stop the local certificate service
#
# The development build trusts the service's own CA (LMCERT_EXTRA_CA_FILE)
# and talks to localhost:<LMCERT_LOCAL_SERVICE_PORT>.
set -euo pipefail
cd "$(dirname "$0")/.."

use_xvfb=0
stop_only=0
for arg in "$@"; do
    case "$arg" in
    --xvfb) use_xvfb=1 ;;
    --stop) stop_only=1 ;;
    -h | --help)
        sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "run: unknown option: $arg (see --help)" >&2
        exit 2
        ;;
    esac
done

build=build/dev

# Value of a cache variable of the dev build.
cache_value() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

if [ "$stop_only" -eq 0 ]; then
    scripts/deps.sh
    cmake --preset dev
    cmake --build --preset dev -j "$(nproc)"
fi

port=$(cache_value LMCERT_LOCAL_SERVICE_PORT)
state=$(cache_value LMCERT_LOCAL_SERVICE_STATE)
service=$(find "$build/tools" -type f -name lmcert-certservice -perm -u+x | head -n 1)
if [ -z "$service" ] || [ -z "$port" ] || [ -z "$state" ]; then
    echo "run: the dev build has no certificate service; run without --stop first" >&2
    exit 1
fi

if [ "$stop_only" -eq 1 ]; then
    scripts/certservice.sh stop "$service" "$state" "$port"
    exit 0
fi

scripts/certservice.sh start "$service" "$state" "$port"

cat <<INFO

Local certificate service: https://localhost:$port (CA: $state/ca.pem)
Merchant platform page for the manual path (paste the request string there,
copy the certificate it issues):
    https://localhost:$port/merchant/cert
Stop the service with: scripts/run.sh --stop

INFO

program="$build/app/LmCertUtil"
if [ "$use_xvfb" -eq 1 ]; then
    echo "run: starting $program under xvfb-run"
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$program"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<HINT
run: no display (\$DISPLAY is empty). Either
  - run it under a virtual display:  scripts/run.sh --xvfb
    (or by hand: xvfb-run -a -s "-screen 0 1280x800x24" $program), or
  - log in to a desktop session and run scripts/run.sh there.
The certificate service keeps running; stop it with scripts/run.sh --stop.
HINT
    exit 1
fi
exec "$program"
