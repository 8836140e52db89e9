#!/usr/bin/env bash
# Builds the Debian package from the release preset and checks it:
#   - the package holds the two programs, the desktop entry, the metainfo,
#     the icons, the manual pages and the documentation, and nothing of the
#     local certificate service, the tools or the tests;
#   - its binaries name no development CA, path, host or history key;
#   - lintian reports no errors; desktop-file-validate and
#     appstreamcli validate --no-net pass;
#   - it installs with dpkg -i; the installed lmcert --version prints the
#     project's version and the installed LmCertUtil shows its window under
#     Xvfb. The package is removed again at the end (unless it was installed
#     before, or LMCERT_KEEP_INSTALLED=1).
# Exits non-zero on the first failure.
#
#   scripts/package.sh
#
# Environment:
#   LMCERT_HISTORY_KEY   the 16-byte history key (default: a test-only key;
#                        a package for merchants is built with the real one)
#   LMCERT_SERVICE_HOST  the certificate service host (default: a test-only
#                        host that never resolves)
#   LMCERT_BUILD_DIR     build directory (default: build/release, the preset's)
#   LMCERT_KEEP_INSTALLED=1  leave the package installed
# Installing needs root (CI runs as root), or sudo without a password.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

start=$SECONDS
phase_start=$SECONDS
phase_done() {
    echo "=== $1: $((SECONDS - phase_start)) s"
    phase_start=$SECONDS
}
fail() {
    echo "package: FAIL: $*" >&2
    exit 1
}

# Test-only defaults: never the values of a package that merchants get.
test_key="TEST-ONLY-KEY-00"
test_host="cert.lmcert-package-test.invalid"
key=${LMCERT_HISTORY_KEY:-$test_key}
host=${LMCERT_SERVICE_HOST:-$test_host}
build=${LMCERT_BUILD_DIR:-build/release}
case "$build" in /*) ;; *) build="$src/$build" ;; esac
if [ "$key" = "$test_key" ] || [ "$host" = "$test_host" ]; then
    echo "package: built with the test-only history key or service host: not for merchants"
fi

version=$(sed -n 's/^project(LmCertUtil VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
dev_key=$(sed -n 's/^set(LMCERT_HISTORY_KEY "\(.*\)" CACHE STRING.*/\1/p' CMakeLists.txt)
[ -n "$version" ] && [ -n "$dev_key" ] || fail "cannot read the version or the development key from CMakeLists.txt"
app_id="com.lumopay.LmCertUtil"
pkg="lmcertutil"

scripts/deps.sh
phase_done "deps"

# ---- build and package ------------------------------------------------------
configure_args=(--preset release -B "$build"
    -DLMCERT_HISTORY_KEY="$key" -DLMCERT_SERVICE_HOST="$host"
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold)
if command -v ccache >/dev/null 2>&1; then
    configure_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake "${configure_args[@]}"
cmake --build "$build" -j "$(nproc)"
phase_done "configure and build"

rm -rf "$build/package"
(cd "$build" && cpack -G DEB -B "$build/package")
debs=("$build"/package/${pkg}_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one ${pkg}_*.deb in $build/package"
deb=${debs[0]}
echo "package: $deb"
dpkg-deb --info "$deb"
phase_done "cpack"

work=$(mktemp -d)
xvfb_pid="" app_pid="" installed_by_us="" as_root=""
cleanup() {
    for pid in "$app_pid" "$xvfb_pid"; do
        if [ -n "$pid" ]; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    if [ -n "$installed_by_us" ] && [ "${LMCERT_KEEP_INSTALLED:-0}" != 1 ]; then
        echo "package: removing the installed package"
        $as_root dpkg -r "$pkg" >/dev/null || echo "package: dpkg -r $pkg failed" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# ---- contents -----------------------------------------------------------------
dpkg-deb --contents "$deb" | tee "$work/contents.txt"
listing=$(awk '{print $6}' "$work/contents.txt" | sed 's|^\./|/|')
expected=(
    /usr/bin/LmCertUtil /usr/bin/lmcert
    "/usr/share/applications/$app_id.desktop"
    "/usr/share/metainfo/$app_id.metainfo.xml"
    /usr/share/man/man1/LmCertUtil.1.gz /usr/share/man/man1/lmcert.1.gz
    "/usr/share/doc/$pkg/copyright" "/usr/share/doc/$pkg/changelog.Debian.gz"
    "/usr/share/doc/$pkg/README.md.gz"
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for f in "${expected[@]}"; do
    grep -qxF "$f" <<<"$listing" || fail "the package lacks $f"
done
if grep -iE 'certservice|icongen|screenshot|/tests?/|tst_|bench' <<<"$listing"; then
    fail "the package holds development tools or tests (above)"
fi
files=$(grep -vc '/$' <<<"$listing")
echo "package: contents as expected ($files files)"

# ---- no development settings in the binaries ---------------------------------
dpkg-deb -x "$deb" "$work/root"
for b in LmCertUtil lmcert; do
    bin="$work/root/usr/bin/$b"
    if readelf -S "$bin" | grep -qF '.symtab'; then
        fail "$b is not stripped"
    fi
    strings -a "$bin" >"$work/$b.strings"
    for pattern in "$dev_key" "ca.pem" "certservice" "localhost" "127.0.0.1" "$src" "$build"; do
        if grep -F -- "$pattern" "$work/$b.strings"; then
            fail "$b names '$pattern' (development setting or path)"
        fi
    done
done
echo "package: the binaries name no development key, CA, host or path"

# ---- lint ---------------------------------------------------------------------
lintian_rc=0
lintian --fail-on error --display-info "$deb" | tee "$work/lintian.txt" || lintian_rc=$?
[ "$lintian_rc" -eq 0 ] || fail "lintian reports errors (exit $lintian_rc)"
echo "package: lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors," \
    "$(grep -c '^W:' "$work/lintian.txt" || true) warnings," \
    "$(grep -c '^I:' "$work/lintian.txt" || true) infos"
desktop-file-validate "$work/root/usr/share/applications/$app_id.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "appstreamcli validate"
phase_done "contents and lint"

# ---- install and run ------------------------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
    sudo -n true 2>/dev/null || fail "installing the package needs root (or sudo without a password)"
    as_root="sudo -n"
fi
if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    echo "package: $pkg was installed before; it stays installed (the new build replaces it)"
else
    installed_by_us=1
fi
$as_root dpkg -i "$deb" || fail "dpkg -i"

got=$(/usr/bin/lmcert --version) || fail "lmcert --version exits non-zero"
[ "$got" = "lmcert $version" ] || fail "lmcert --version prints '$got', not 'lmcert $version'"
echo "package: installed lmcert --version: $got"

# The installed wizard on its own Xvfb display, with its own HOME.
# shellcheck source=scripts/lib/display.sh
. "$src/scripts/lib/display.sh"
display_start "$work/xvfb.log" || fail "Xvfb did not start"
display_wait || fail "Xvfb did not start"
mkdir -p "$work/home"
HOME="$work/home" DISPLAY=":$disp" QT_QPA_PLATFORM=xcb /usr/bin/LmCertUtil >"$work/app.log" 2>&1 &
app_pid=$!
wid=$(DISPLAY=":$disp" timeout 30 xdotool search --sync --onlyvisible --pid "$app_pid" 2>/dev/null |
    head -n 1) || true
if [ -z "$wid" ]; then
    tail -n 20 "$work/app.log" >&2
    fail "the installed LmCertUtil showed no window within 30 s"
fi
title=$(DISPLAY=":$disp" xdotool getwindowname "$wid" 2>/dev/null || true)
echo "package: the installed LmCertUtil shows its window ($wid: '$title')"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
phase_done "install and run"

echo "package: OK: $deb"
echo "=== all: $((SECONDS - start)) s"
