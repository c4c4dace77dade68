#!/usr/bin/env bash
# A private PostgreSQL cluster for the server store's tests.
#
#   TestCluster.sh start DIR    makes a new cluster in DIR (anything there
#                               before is stopped and removed) and starts it
#   TestCluster.sh restart DIR  restarts it (fast shutdown: sessions end)
#   TestCluster.sh pause DIR    stops its server, keeping its data
#   TestCluster.sh resume DIR   starts the server of a paused cluster again
#   TestCluster.sh stop DIR     stops it and removes DIR
#
# The server listens on a Unix socket in DIR only (no TCP). It refuses to run
# as root, so under root it runs as the unprivileged account "postgres" that
# Debian's package makes; otherwise as the calling user. Clients connect over
# the socket with peer authentication: the map lets the account that runs the
# tests act as the cluster's superuser "postgres" and as the test roles, and
# no other account connects at all. No password exists anywhere.
#
# Roles made at start: the store's group roles wendaro_user and wendaro_admin;
# the users store_alice and store_bob (members of wendaro_user), the
# administrator store_admin (member of wendaro_admin), and store_norights
# (no membership). store_ghost is in the map but has no role.
set -euo pipefail

command=${1:?start, restart or stop}
dir=${2:?the cluster folder}
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bin/pg_ctl" ] || { echo "no PostgreSQL server under /usr/lib/postgresql" >&2; exit 1; }

as_server=()
if [ "$(id -u)" -eq 0 ]; then as_server=(runuser -u postgres --); fi
client=$(id -un)

ctl() { "${as_server[@]}" "$bin/pg_ctl" -D "$dir/data" "$@"; }

start_server() {
  ctl -w -l "$dir/server.log" \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off" \
    -o "-c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
    start >/dev/null
}

stop_cluster() {
  if [ -f "$dir/data/postmaster.pid" ]; then ctl -m immediate -w stop >/dev/null 2>&1 || true; fi
}

case $command in
  start)
    stop_cluster
    rm -rf "$dir"
    mkdir -p -m 700 "$dir"
    if ((${#as_server[@]})); then chown postgres: "$dir"; fi
    "${as_server[@]}" "$bin/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C \
      --auth=peer --no-sync >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    echo "local all all peer map=tests" >"$dir/data/pg_hba.conf"
    for role in postgres store_alice store_bob store_admin store_norights store_ghost; do
      echo "tests $client $role"
    done >"$dir/data/pg_ident.conf"
    start_server || { cat "$dir/server.log" >&2; exit 1; }
    "$bin/psql" -h "$dir" -U postgres -d postgres -q -v ON_ERROR_STOP=1 <<'SQL'
CREATE ROLE wendaro_user NOLOGIN;
CREATE ROLE wendaro_admin NOLOGIN;
CREATE ROLE store_alice LOGIN IN ROLE wendaro_user;
CREATE ROLE store_bob LOGIN IN ROLE wendaro_user;
CREATE ROLE store_admin LOGIN IN ROLE wendaro_admin;
CREATE ROLE store_norights LOGIN;
SQL
    ;;
  restart)
    ctl -w -m fast -l "$dir/server.log" restart >/dev/null
    ;;
  pause)
    ctl -w -m fast stop >/dev/null
    ;;
  resume)
    start_server
    ;;
  stop)
    stop_cluster
    rm -rf "$dir"
    ;;
  *)
    echo "unknown command $command" >&2
    exit 2
    ;;
esac
