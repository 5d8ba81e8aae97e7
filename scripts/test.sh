#!/usr/bin/env bash
# Set-up and the whole test suite: unit, integration (real serial code against
# the simulated chip on pseudo-terminals) and the command line.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
bash scripts/setup.sh "$preset"
ctest --preset "$preset"
