#!/usr/bin/env bash
# zn417.exe as a production script runs it, on a paced simulated chip behind the COM
# port $ZN417_COM (tests/wine/with_sim.sh): ports (also --json), a full burn of 256 KiB at 921600,
# the read-back into a file with a Chinese name, the eFuse image, the record's bytes; the
# line's side on a station's SQLite file: the MAC pool, a burn with the pool's second MAC,
# the stored result (read with Debian's sqlite3, not our code), a database at a Chinese path.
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

zn417 macs add 02:00:00:00:30:00 --count 4 --db sqlite:line.db >macs.log 2>&1 || fail "macs add: $(cat macs.log)"
zn417 macs status --json --db sqlite:line.db >status.json 2>>macs.log || fail "macs status: $(cat macs.log)"
grep -q '"free":4,' status.json || fail "macs status: $(cat status.json)"
head -c 4096 image.bin >small.bin
zn417 burn --port "$com" --image small.bin --mode all --baud 921600 --assign-mac2 --db sqlite:line.db \
    --json >mac2.json 2>mac2.log || fail "burn --assign-mac2: $(cat mac2.json mac2.log)"
grep -q '"result":"success".*"wifi_mac2":"02:00:00:00:30:00"' mac2.json || fail "burn --assign-mac2: $(cat mac2.json)"
zn417 efuse read --port "$com" --json >mac2-efuse.json 2>>mac2.log || fail "efuse read: $(cat mac2.log)"
# WIFI_MAC2 as the eFuse holds it, last byte first
grep -q '"name":"WIFI_MAC2","offset":66,"length":6,"hex":"003000000002"' mac2-efuse.json ||
    fail "the chip's WIFI_MAC2 is not the pool's first address: $(cat mac2-efuse.json)"
[ "$(sqlite3 line.db "PRAGMA journal_mode")" = wal ] || fail "line.db is not in WAL mode"
rows=$(sqlite3 line.db "SELECT success, wifi_mac2, at_utc > 0 FROM results" | tr '\n' ' ')
[ "$rows" = "1|02:00:00:00:30:00|1 " ] || fail "the database's results: $rows"
# 02:00:00:00:30:00 as the pool's number
[ "$(sqlite3 line.db "SELECT state FROM mac_pool WHERE address = 2199023267840")" = burned ] ||
    fail "pool: $(sqlite3 line.db 'SELECT * FROM mac_pool')"

# the report reads the burn back, its time understood (a result's time names its instant)
zn417 report --db sqlite:line.db --json >report.json 2>report.log || fail "report: $(cat report.log)"
grep -q '"burns":1,"succeeded":1,"unreadable_times":0' report.json || fail "report: $(head -c 300 report.json)"

# a UTF-8 database path from the command line reaches the file system as that name
chinese=$'\xe7\xba\xbf\xe4\xb8\x8a'  # "线上"
mkdir -p "$chinese"
zn417 macs add 02:00:00:00:40:00 --db "sqlite:$chinese/$chinese.db" >chinese.log 2>&1 ||
    fail "macs add at a Chinese path: $(cat chinese.log)"
[ "$(sqlite3 "$chinese/$chinese.db" "SELECT count(*) FROM mac_pool")" = 1 ] ||
    fail "no pool at the Chinese path: $(ls -R)"
echo "ports, burn, read-back, eFuse read, record (CR LF), MAC pool, second MAC and database on $com: ok"
