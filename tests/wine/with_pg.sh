#!/usr/bin/env bash
# Runs a command while a throwaway PostgreSQL 15 server listens on a free TCP port of
# 127.0.0.1 (a Windows program has no Unix socket), with the server's URL in
# ZN417_TEST_PG_URL. The server runs as nobody when we are root (it refuses root).
#   with_pg.sh COMMAND...
set -euo pipefail
bin=/usr/lib/postgresql/15/bin
if [ ! -x "$bin/initdb" ]; then
    echo "PostgreSQL 15 is not installed ($bin/initdb is missing: apt-get install postgresql-15)" >&2
    exit 1
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/zn417-pg-XXXXXX")
as_user=()
if [ "$(id -u)" = 0 ]; then
    chown nobody: "$dir"
    as_user=(runuser -u nobody --)
fi
stop() {
    "${as_user[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
}
trap stop EXIT
"${as_user[@]}" "$bin/initdb" -D "$dir/data" -U zn417 -A trust -E UTF8 --locale=C --no-sync \
    >"$dir/initdb.out" 2>&1 || { cat "$dir/initdb.out" >&2; exit 1; }
# A port free now; another program may take it before the server does: try the next.
for _ in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    if "${as_user[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
        -o "-k $dir -c listen_addresses=127.0.0.1 -c port=$port -c max_connections=200 -F" \
        start >/dev/null 2>&1; then
        export ZN417_TEST_PG_URL="postgresql://zn417@127.0.0.1:$port/postgres"
        "$@"
        exit
    fi
done
echo "the PostgreSQL server did not start:" >&2
cat "$dir/server.log" >&2
exit 1
