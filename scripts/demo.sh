#!/usr/bin/env bash
# Set-up, then the main job: burns a 256 KiB demo image into eight simulated
# chips at 921600 baud, in the folder demo/ (which receives record.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh default
mkdir -p demo
cd demo
[ -f firmware.bin ] || head -c 262144 /dev/urandom > firmware.bin
../build/default/app/zn417 burn --simulate 8 --image firmware.bin --mode all "$@"
