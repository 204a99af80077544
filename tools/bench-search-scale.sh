#!/usr/bin/env bash
# Import and search at archive scale beside the desktop search a Linux user already has
# (Recoll, Debian's recollcmd), both in one sitting on the same generated notes: lirn through
# its own commands (bench/search_scale.cpp) against a throwaway cluster started as the
# application starts its own, Recoll through recollindex and recollq as whole processes.
# Every lirn figure comes with the plain statement of the same work at the same size.
#   usage: tools/bench-search-scale.sh [build dir]     (as root: it installs recollcmd)
#   env:   LIRN_SCALE_ITEMS=1000000 also measures at that size (notes past the first 100,000
#          are written as rows); LIRN_SCALE_ROUNDS (default 9) runs per search median.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
first="${LIRN_SCALE_FIRST:-100000}"  # the imported notes (fewer only for a quick look)
items="${LIRN_SCALE_ITEMS:-$first}"
rounds="${LIRN_SCALE_ROUNDS:-9}"
queries=("river1234" "new york cats" "river" "winter")

if [ "$(id -u)" -ne 0 ]; then echo "run as root (installs recollcmd, runs both sides as lirn)" >&2; exit 1; fi
command -v recollindex >/dev/null || apt-get install -y recollcmd >/dev/null
runuser -u "$(stat -c %U "$build")" -- ninja -C "$build" bench_search_scale >/dev/null
bin="$build/services/postgres-17/17/bin"
as_lirn() { runuser -u lirn -- env HOME=/var/lib/lirn-user "$@"; }

work="$(mktemp -d /var/tmp/lirn-scale-XXXXXX)"
chown lirn "$work"
cp "$here/tools/gen-notes.py" "$work/"
cleanup() {
  [ -f "$work/db/postmaster.pid" ] && as_lirn "$bin/pg_ctl" stop -D "$work/db" -m fast >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
load() { echo "{\"what\":\"load\",\"at\":\"$1\",\"uptime\":\"$(uptime | sed 's/^ *//')\"}"; }
ms_now() { date +%s%N; }

# Recoll's whole process for each query: median of the runs, in ms.
recoll_queries() {
  local size="$1" q t0 t1 runs
  for q in "${queries[@]}"; do
    runs=()
    as_lirn recollq -c "$work/recoll" -A -n 0-10 "$q" >/dev/null 2>&1  # warm
    for _ in $(seq "$rounds"); do
      t0=$(ms_now); as_lirn recollq -c "$work/recoll" -A -n 0-10 "$q" >/dev/null 2>&1; t1=$(ms_now)
      runs+=($(( (t1 - t0) / 1000 )))
    done
    local hits; hits=$(as_lirn recollq -c "$work/recoll" -Q "$q" 2>/dev/null | grep -o '[0-9]* results' | head -1 || true)
    printf '%s\n' "${runs[@]}" | sort -n | awk -v q="$q" -v n="$size" -v h="$hits" \
      '{a[NR]=$1} END {printf "{\"what\":\"recoll search\",\"items\":%d,\"query\":\"%s\",\"found\":\"%s\",\"median_ms\":%.1f,\"min_ms\":%.1f,\"max_ms\":%.1f,\"runs\":%d}\n", n, q, h, a[int((NR+1)/2)]/1000, a[1]/1000, a[NR]/1000, NR}'
  done
}

load start
as_lirn python3 "$work/gen-notes.py" 7 1 "$first" "$work/notes"

# Recoll: index the folder, then ask.
as_lirn mkdir -p "$work/recoll"
printf 'topdirs = %s\nloglevel = 1\n' "$work/notes" | as_lirn tee "$work/recoll/recoll.conf" >/dev/null
load "recollindex $first"
t0=$(ms_now); as_lirn recollindex -c "$work/recoll" >/dev/null 2>&1; t1=$(ms_now)
awk -v n="$first" -v ms=$(( (t1 - t0) / 1000000 )) \
  'BEGIN {printf "{\"what\":\"recoll import\",\"files\":%d,\"seconds\":%.1f,\"files_per_s\":%.0f}\n", n, ms/1000, n/(ms/1000)}'
load "recollq $first"
recoll_queries "$first"

# lirn: a cluster made and started as the application makes and starts its own (the socket
# goes to the work folder instead of the system's, which this user cannot write).
printf '%s' "lirnbench" > "$work/pw"; chown lirn "$work/pw"
port=$(( 20000 + RANDOM % 20000 ))
as_lirn "$bin/pg_ctl" initdb -D "$work/db" -o "-U postgres --auth=scram-sha-256 --pwfile=$work/pw" >/dev/null
as_lirn "$bin/pg_ctl" start -D "$work/db" -l "$work/logfile" -o "-p $port -k $work" -w >/dev/null
PGPASSWORD=lirnbench psql -h 127.0.0.1 -p "$port" -U postgres -d postgres -qXc "CREATE DATABASE lirn"
uri="postgres://postgres:lirnbench@127.0.0.1:$port/lirn"
load "lirn import $first"
as_lirn "$build/bench/bench_search_scale" "$uri" import "$work/notes"
load "lirn search $first"
as_lirn "$build/bench/bench_search_scale" "$uri" search "$rounds" 5 "${queries[@]}"

if [ "$items" -gt "$first" ]; then
  as_lirn python3 "$work/gen-notes.py" 7 $((first + 1)) "$items" "$work/more"
  printf 'topdirs = %s %s\nloglevel = 1\n' "$work/notes" "$work/more" | as_lirn tee "$work/recoll/recoll.conf" >/dev/null
  load "recollindex $items"
  as_lirn recollindex -c "$work/recoll" >/dev/null 2>&1
  load "recollq $items"
  recoll_queries "$items"
  load "lirn rows $items"
  as_lirn "$build/bench/bench_search_scale" "$uri" add "$work/more"
  load "lirn search $items"
  as_lirn "$build/bench/bench_search_scale" "$uri" search "$rounds" 3 "${queries[@]}"
fi
load end
