#!/usr/bin/env bash
# zn417.exe on the line's PostgreSQL server (tests/wine/with_pg.sh: $ZN417_TEST_PG_URL, on
# 127.0.0.1) through ODBC, with a simulated chip behind $ZN417_COM (tests/wine/with_sim.sh):
# the MAC pool, a burn with the pool's second MAC, the chip's eFuse, and the result as the
# server holds it (read with Debian's psql, not our code).
#   line_on_sim.sh WINE_ENV WINE_DIR ZN417_EXE
set -euo pipefail
wine_env="$1" wine_dir="$2" exe="$3"
com="$ZN417_COM"
db="$ZN417_TEST_PG_URL"
work="$wine_dir/line-$com"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
zn417() { "$wine_env" "$wine_dir" run "$exe" "$@"; }
psql() { /usr/lib/postgresql/15/bin/psql "$db" -XtAq -c "$1"; }
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

zn417 macs add 02:00:00:00:50:00 --count 4 --db "$db" >macs.log 2>&1 || fail "macs add: $(cat macs.log)"
zn417 macs status --json --db "$db" >status.json 2>>macs.log || fail "macs status: $(cat macs.log)"
grep -q '"free":4,' status.json || fail "macs status: $(cat status.json)"
head -c 4096 <(seq 1 10000) >small.bin
zn417 burn --port "$com" --image small.bin --mode all --baud 921600 --assign-mac2 --db "$db" \
    --json >mac2.json 2>mac2.log || fail "burn --assign-mac2: $(cat mac2.json mac2.log)"
grep -q '"result":"success".*"wifi_mac2":"02:00:00:00:50:00"' mac2.json ||
    fail "burn --assign-mac2: $(cat mac2.json)"
zn417 efuse read --port "$com" --json >efuse.json 2>>mac2.log || fail "efuse read: $(cat mac2.log)"
# WIFI_MAC2 as the eFuse holds it, last byte first
grep -q '"name":"WIFI_MAC2","offset":66,"length":6,"hex":"005000000002"' efuse.json ||
    fail "the chip's WIFI_MAC2 is not the pool's first address: $(cat efuse.json)"
# the burn waited for its result to reach the server; the outbox holds nothing more
rows=$(psql "SELECT success, wifi_mac2, at_utc > 0 FROM results" | tr '\n' ' ')
[ "$rows" = "1|02:00:00:00:50:00|t " ] || fail "the server's results: $rows"
# 02:00:00:00:50:00 as the pool's number
[ "$(psql "SELECT state FROM mac_pool WHERE address = 2199023276032")" = burned ] ||
    fail "pool: $(psql 'SELECT * FROM mac_pool')"
zn417 report --db "$db" --json >report.json 2>report.log || fail "report: $(cat report.log)"
grep -q '"burns":1,"succeeded":1' report.json || fail "report: $(head -c 300 report.json)"
echo "MAC pool, second MAC and result on the line's server through ODBC, chip on $com: ok"
