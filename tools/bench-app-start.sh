#!/usr/bin/env bash
# Start of the application as its user meets it, beside the bare steps of its services in the
# same run: from launching lirn to the onboarding page painted (the page logs "Onboarding page
# painted" two frames after its configuration shows), cold (an empty data directory) and warm
# (everything installed, the services stopped) and after a quit that left the services running
# (the usual start), beside the bare cold steps (unpacking the three archives, initdb, pg_ctl
# start, the gateway listening), the bare warm start (pg_ctl start and the gateway) and the bare
# start over running services (stopping them, pg_ctl start, the gateway) from
# bench_start_bench --bare. For context it also times a bare WebKitGTK
# window's first paint (bench_bare_webview): the targets leave the window's own start no room
# beyond their 1 s, so on a loaded machine that figure shows how much of a miss is the display.
#   usage: tools/bench-app-start.sh [build dir] [warm runs] [cold runs]
# With LIRN_BENCH_TIMELINE=1 it also prints the log of the first cold and the last warm start,
# each line with its time since the launch.
# As root it runs itself in a network namespace of its own (the front end always calls the
# gateway on port 55000) as the unprivileged user lirn, under Xvfb, as the tests do.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
warm_runs="${2:-5}"
cold_runs="${3:-2}"

if [ -z "${LIRN_BENCH_INNER:-}" ]; then
  ninja -C "$build" lirn bench_start_bench bench_bare_webview lirn_service_mirror >/dev/null
  export LIRN_BENCH_INNER=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
  inner=(xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$build" "$warm_runs" "$cold_runs")
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n bash -c 'ip link set lo up && exec runuser -u lirn -- env HOME=/var/lib/lirn-user \
      PATH="$PATH" LIRN_BENCH_TIMELINE="${LIRN_BENCH_TIMELINE:-}" LIRN_BENCH_INNER=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 "$@"' bench "${inner[@]}"
  fi
  exec "${inner[@]}"
fi

if (exec 3<>/dev/tcp/127.0.0.1/55000) 2>/dev/null; then
  echo "bench: port 55000 is in use; the application's gateway needs it" >&2
  exit 1
fi

work="$(mktemp -d /tmp/lirn-app-start.XXXXXX)"
export HOME="$work/home" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config" \
  XDG_CACHE_HOME="$work/cache" LIRN_CRASH_DSN=""
export LIRN_POSTGRES_PORT="$(( (RANDOM % 20000) + 30000 ))"
mkdir -p "$HOME"
lirn="$build/src/lirn"

now_ns() { date +%s%N; }

# Ends, with SIGKILL, every process whose executable or working directory lies under $1.
kill_under() {
  local dir pids
  dir="$(realpath "$1")"
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    # Other users' links are unreadable: find then fails, which is no error here.
    pids="$( (find /proc -mindepth 2 -maxdepth 2 \( -name exe -o -name cwd \) -lname "$dir/*" 2>/dev/null || true) |
      cut -d/ -f3 | sort -u)"
    [ -z "$pids" ] && return 0
    kill -9 $pids 2>/dev/null || true
    sleep 0.2
  done
}
# The cluster is shut down as the system would at a reboot (a fast shutdown: no crash recovery
# at the next start), then whatever else runs from the data directory is ended.
stop_services() {
  local db
  for db in "$1"/*/db; do
    [ -f "$db/postmaster.pid" ] && "$(dirname "$db")/postgres-17/17/bin/pg_ctl" stop -s -D "$db" -m fast -w -t 60 || true
  done
  kill_under "$1"
}
trap 'for d in "$work"/data-*; do [ -d "$d" ] && kill_under "$d"; done; rm -rf "$work"' EXIT

# Launches lirn on the data home $1 and prints the milliseconds until the onboarding page is
# painted (300 s at most); then quits it and stops the services, which outlive it by design,
# unless $3 is "keep": then they go on running, as after a user's quit, for the next start.
# The run's log goes to $2, its first line the launch time in nanoseconds.
measure() {
  local data="$1" stamp="$work/stamp" log="${2:-$work/lirn.log}" keep="${3:-}"
  rm -f "$stamp"
  local t0
  t0="$(now_ns)"
  echo "launched $t0" > "$log"
  XDG_DATA_HOME="$data" "$lirn" > >(while IFS= read -r line; do
    printf '%s\n' "$line" >> "$log"
    case "$line" in *"Onboarding page painted"*) [ -e "$stamp" ] || now_ns > "$stamp" ;; esac
  done) 2>&1 &
  local pid=$! waited=0
  while [ ! -s "$stamp" ] && [ "$waited" -lt 3000 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ "$keep" = keep ] || stop_services "$data"
  if [ ! -s "$stamp" ]; then
    echo "bench: no onboarding page within 300 s (see $log)" >&2
    tail -20 "$log" >&2
    exit 1
  fi
  echo "$((($(cat "$stamp") - t0) / 1000000))"
}

# Milliseconds from launching the bare window to its first paint.
bare_window() {
  local stamp="$work/bare-stamp" t0 pid
  rm -f "$stamp"
  t0="$(now_ns)"
  "$build/bench/bench_bare_webview" > >(while IFS= read -r line; do
    case "$line" in *"first paint"*) [ -e "$stamp" ] || now_ns > "$stamp" ;; esac
  done) 2>/dev/null &
  pid=$!
  for _ in $(seq 300); do [ -s "$stamp" ] && break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -s "$stamp" ] && echo "$((($(cat "$stamp") - t0) / 1000000))"
}

# The log of a run with each line's time since the launch, in milliseconds, and the step since
# the line before; the shell's own lines are in local time to the millisecond.
timeline() {
  python3 - "$1" <<'PY'
import re, sys, datetime
lines = open(sys.argv[1], errors="replace").read().splitlines()
t0 = int(lines[0].split()[1]) / 1e6
prev = 0
# lirn's lines carry local time; the gateway's, UTC.
ours = re.compile(r"\[(\d{4}-\d\d-\d\d)\]\[(\d\d:\d\d:\d\d\.\d{3})\]\[\w+\] (.*)")
gateway = re.compile(r"(\d\d/\w{3}/\d{4}:\d\d:\d\d:\d\d\.\d{3}) UTC (.*)")
for line in lines[1:]:
    if m := ours.match(line):
        t = datetime.datetime.strptime(m[1] + " " + m[2], "%Y-%m-%d %H:%M:%S.%f").timestamp()
        text = m[3]
    elif m := gateway.match(line):
        t = datetime.datetime.strptime(m[1], "%d/%b/%Y:%H:%M:%S.%f").replace(
            tzinfo=datetime.timezone.utc).timestamp()
        text = "[gateway] " + m[2]
    else:
        continue
    t = t * 1000 - t0
    print(f"{t:8.0f} {t - prev:+7.0f}  {text[:150]}")
    prev = t
PY
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# The first GTK and WebKit program on a fresh cache folder builds the user's font and shader
# caches (XDG_CACHE_HOME), which every later program here finds ready, the bare window
# included: one unmeasured bare window fills them, so the first cold start pays for its empty
# data directory only.
bare_window > /dev/null || true
: > "$work/cold" ; : > "$work/warm"
for i in $(seq "$cold_runs"); do
  measure "$work/data-cold-$i" "$work/log-cold-$i" >> "$work/cold"
done
# The warm runs start on the last cold run's installation; one unmeasured start fills caches.
measure "$work/data-cold-$cold_runs" > /dev/null
for i in $(seq "$warm_runs"); do
  measure "$work/data-cold-$cold_runs" "$work/log-warm-$i" >> "$work/warm"
done
# The usual start: after a quit that left the services running. The first start leaves them
# running unmeasured; each measured start stops them and leaves its own.
: > "$work/leftover"
measure "$work/data-cold-$cold_runs" "$work/log-leftover-0" keep > /dev/null
for i in $(seq "$warm_runs"); do
  measure "$work/data-cold-$cold_runs" "$work/log-leftover-$i" keep >> "$work/leftover"
done
stop_services "$work/data-cold-$cold_runs"
"$build/bench/bench_start_bench" --bare "$warm_runs" | grep '^bare ' > "$work/bare"
: > "$work/window"
for _ in $(seq "$warm_runs"); do bare_window >> "$work/window"; done

cold_ms="$(median < "$work/cold")"
warm_ms="$(median < "$work/warm")"
bare_cold_ms="$(awk '{print int($2 * 1000)}' "$work/bare" | median)"
bare_warm_ms="$(awk '{print int($3 * 1000)}' "$work/bare" | median)"
leftover_ms="$(median < "$work/leftover")"
bare_leftover_ms="$(awk '{print int($4 * 1000)}' "$work/bare" | median)"

if [ -n "${LIRN_BENCH_TIMELINE:-}" ]; then
  echo "timeline of the first cold start (ms since launch, step):"
  timeline "$work/log-cold-1"
  echo "timeline of the last warm start:"
  timeline "$work/log-warm-$warm_runs"
  echo "timeline of the last start after a quit (services left running):"
  timeline "$work/log-leftover-$warm_runs"
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "for context, a bare WebKitGTK window's first paint: $(median < "$work/window") ms (runs: $(tr '\n' ' ' < "$work/window"))"
echo "warm start to the onboarding page: $warm_ms ms (runs: $(tr '\n' ' ' < "$work/warm"))"
echo "  bare warm start (pg_ctl start, gateway listening): $bare_warm_ms ms (runs: $(awk '{printf "%d ", $3 * 1000}' "$work/bare"))"
awk -v a="$warm_ms" -v b="$bare_warm_ms" 'BEGIN {t = 5000 + b + 1000;
  printf "  target: at most 5 s + bare + 1 s = %d ms: %s (%+d ms)\n", t, a <= t ? "met" : "missed", a - t}'
echo "start after a quit, services left running, to the onboarding page: $leftover_ms ms (runs: $(tr '\n' ' ' < "$work/leftover"))"
echo "  bare steps (stopping the leftover processes, pg_ctl start, gateway listening): $bare_leftover_ms ms (runs: $(awk '{printf "%d ", $4 * 1000}' "$work/bare"))"
awk -v a="$leftover_ms" -v b="$bare_leftover_ms" 'BEGIN {t = 5000 + 1.2 * b + 1000;
  printf "  target: at most 5 s + 1.2 x bare + 1 s = %d ms: %s (%+d ms)\n", t, a <= t ? "met" : "missed", a - t}'
echo "cold first start to the onboarding page: $cold_ms ms (runs: $(tr '\n' ' ' < "$work/cold"))"
echo "  bare cold steps (3 archives unpacked, initdb, pg_ctl start, gateway): $bare_cold_ms ms (runs: $(awk '{printf "%d ", $2 * 1000}' "$work/bare"))"
awk -v a="$cold_ms" -v b="$bare_cold_ms" 'BEGIN {t = 5000 + 1.3 * b + 3000;
  printf "  target: at most 5 s + 1.3 x bare + 3 s = %d ms: %s (%+d ms)\n", t, a <= t ? "met" : "missed", a - t}'
