#!/usr/bin/env bash
# Set-up, then the main job in the folder demo/ (which receives the settings and
# record.txt), with a 256 KiB demo image: with a display, the operator window on
# eight simulated chips (the image is already chosen); without one, the command
# line burns the image into eight simulated chips at 921600 baud.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh default
mkdir -p demo
cd demo
[ -f firmware.bin ] || head -c 262144 /dev/urandom > firmware.bin
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    [ -f download_cfg.ini ] || printf '[Setting]\nsetfwpath = %s\n' "$PWD/firmware.bin" > download_cfg.ini
    exec ../build/default/app/zn417-download-tool --simulate 8 "$@"
fi
../build/default/app/zn417 burn --simulate 8 --image firmware.bin --mode all "$@"
