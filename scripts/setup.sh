#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then
# configures and builds the given CMake preset (default: "default").
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

packages=(build-essential cmake ninja-build pkg-config git
          libspdlog-dev libfmt-dev libcli11-dev libserialport-dev nlohmann-json3-dev
          libgtest-dev libgmock-dev libbenchmark-dev lrzsz
          qt6-base-dev qt6-translations-l10n fonts-wqy-microhei)
[ "$preset" = fuzz ] && packages+=(clang libclang-rt-14-dev)
# the Windows cross build and wine to run its tests; the header-only libraries and
# GoogleTest's sources come from the packages above
[ "$preset" = windows ] && packages+=(g++-mingw-w64-x86-64-posix wine wine64)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
