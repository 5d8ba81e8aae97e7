#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then
# configures and builds the given CMake preset (default: "default").
#   setup.sh [PRESET]                  packages, configure, build
#   setup.sh --packages PRESET...      the packages of every PRESET, nothing built
set -euo pipefail
cd "$(dirname "$0")/.."

# packages_of PRESET: the Debian packages that PRESET's build and tests need
packages_of() {
    echo build-essential cmake ninja-build pkg-config git \
         libspdlog-dev libfmt-dev libcli11-dev libserialport-dev nlohmann-json3-dev \
         libgtest-dev libgmock-dev lrzsz \
         qt6-base-dev qt6-translations-l10n fonts-wqy-microhei
    # the production database; its tests start a throwaway PostgreSQL server. Debian has
    # no mingw build of either library: the Windows build compiles SQLite from
    # third_party/sqlite and reaches PostgreSQL through the system's ODBC (a build of the
    # ODBC client on Linux, -DZN417_POSTGRESQL_CLIENT=odbc, also needs unixodbc-dev and
    # odbc-postgresql)
    [ "$1" != windows ] && echo libsqlite3-dev libpq-dev postgresql-15
    # the line report opened in a real browser (its test is skipped without it)
    [ "$1" = default ] && echo chromium
    [ "$1" = fuzz ] && echo clang libclang-rt-14-dev
    # USB-serial adapters presented by umockdev to the Linux tests (tests/usb_rig)
    case "$1" in default | asan | tsan) echo umockdev libumockdev-dev gir1.2-umockdev-1.0 ;; esac
    # the Windows cross build (C for SQLite's amalgamation) and wine to run its tests; the
    # header-only libraries and GoogleTest's sources come from the packages above
    # (sqlite3: the wine test reads the Windows program's database with Debian's own client)
    [ "$1" = windows ] && echo g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 sqlite3
    # the Windows build's PostgreSQL client under wine: wine's odbc32 hands the calls to the
    # host's unixODBC and Debian's psqlODBC ("PostgreSQL Unicode"), against a throwaway server
    [ "$1" = windows ] && echo unixodbc odbc-postgresql postgresql-15
    true
}

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

if [ "${1:-}" = --packages ]; then
    shift
    wanted=()
    for preset in "$@"; do
        read -r -a listed <<<"$(packages_of "$preset" | tr '\n' ' ')"
        wanted+=("${listed[@]}")
    done
    install_missing "${wanted[@]}"
    exit 0
fi

preset="${1:-default}"
read -r -a wanted <<<"$(packages_of "$preset" | tr '\n' ' ')"
install_missing "${wanted[@]}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
