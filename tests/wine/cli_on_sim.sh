#!/usr/bin/env bash
# zn417.exe as a production script runs it, on a paced simulated chip behind the COM
# port $ZN417_COM (tests/wine/with_sim.sh): ports (also --json), a full burn of 256 KiB at 921600,
# the read-back into a file with a Chinese name, the eFuse image, the record's bytes.
#   cli_on_sim.sh WINE_ENV WINE_DIR ZN417_EXE
set -euo pipefail
wine_env="$1" wine_dir="$2" exe="$3"
com="$ZN417_COM"
work="$wine_dir/cli-$com"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
zn417() { "$wine_env" "$wine_dir" run "$exe" "$@"; }
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

zn417 ports >ports.txt
grep -qx "$com" <(tr -d '\r' <ports.txt) || fail "ports does not list $com: $(cat ports.txt)"
zn417 ports --json >ports.json
grep -q "\"name\":\"$com\"" ports.json && grep -q '"location":' ports.json ||
    fail "ports --json does not list $com: $(cat ports.json)"

head -c 262144 <(seq 1 100000) >image.bin
zn417 burn --port "$com" --image image.bin --mode all --baud 921600 --json >burn.json 2>burn.log ||
    fail "burn: $(cat burn.json burn.log)"
grep -q '"result":"success"' burn.json || fail "burn: $(cat burn.json)"
# a figure, not a check: the time of the transfer against the wire time of its frames
transfer=$(sed -n 's/.*"transfer_seconds":\([0-9.]*\).*/\1/p' burn.json)
awk -v t="$transfer" 'BEGIN { w = 262144 * 1029 / 1024 * 10 / 921600;
    printf "burn of 256 KiB at 921600 (paced chip, under wine): transfer %.3f s, wire %.3f s, ratio %.3f\n", t, w, t / w }'

back=$'\xe5\x9b\x9e\xe8\xaf\xbb.bin'  # "回读.bin"
zn417 read --port "$com" --out "$back" --size 262144 --baud 921600 >read.log 2>&1 ||
    fail "read: $(cat read.log)"
cmp image.bin "$back" || fail "the read-back differs from the image"

zn417 efuse read --port "$com" --json >efuse.json 2>efuse.log || fail "efuse read: $(cat efuse.log)"
grep -q "\"port\":\"$com\"" efuse.json && grep -q '"SECURE_KEY"' efuse.json ||
    fail "efuse read: $(cat efuse.json)"

# record.txt ends its lines with CR LF on Windows, as an operator's editor does
grep -q $'Success:1 Fail:0\r$' record.txt || fail "record: $(od -c record.txt | head)"
echo "ports, burn, read-back, eFuse read and record (CR LF) on $com: ok"
