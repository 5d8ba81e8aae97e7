#!/usr/bin/env bash
# Runs a command while a simulated chip (the Linux `zn417 sim`) sits behind a wine COM
# port: the chip's stable link under the wine folder is what COMn points to.
#   with_sim.sh HOST_ZN417 WINE_DIR COMn [sim options...] -- COMMAND...
set -euo pipefail
host="$1" winedir="$2" com="$3"
shift 3
sim_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    sim_args+=("$1")
    shift
done
shift

work="$winedir/sim-$com"
rm -rf "$work"
mkdir -p "$work"
"$host" sim --chips 1 --link "$work/link" "${sim_args[@]}" >"$work/sim.out" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -e "$work/link/zn417-sim0" ] && break
    sleep 0.1
done
if [ ! -e "$work/link/zn417-sim0" ]; then
    echo "the simulated chip did not start:" >&2
    cat "$work/sim.out" >&2
    exit 1
fi
mkdir -p "$winedir/com"
ln -sfn "$work/link/zn417-sim0" "$winedir/com/$com"
export ZN417_COM="$com"
"$@"
