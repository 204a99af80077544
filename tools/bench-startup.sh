#!/usr/bin/env bash
# Start-up figures of lirn beside a bare WebKitGTK window showing a static page, in the same
# run and on the same display: time from process start to the main window's first paint
# (median of N runs each; for lirn, the paint of the front end's first route once the window
# has its token), the native process's and the web process's resident memory once idle, the
# executable's size and the asset set's size.
#   usage: tools/bench-startup.sh [build dir] [runs]
# Without a display it runs itself under Xvfb, as the tests do.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
runs="${2:-5}"

if [ -z "${LIRN_BENCH_INNER:-}" ]; then
  ninja -C "$build" lirn bench_bare_webview bench_asset_stats >/dev/null
  export LIRN_BENCH_INNER=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$build" "$runs"
fi

work="$(mktemp -d /tmp/lirn-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" \
  XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" LIRN_CRASH_DSN=""
mkdir -p "$HOME"

lirn="$build/src/lirn"
bare="$build/bench/bench_bare_webview"

now_ns() { date +%s%N; }

# Starts a program, waits (30 s at most) for the line that marks its first paint, then lets it
# idle for 3 s. Prints "<ms to first paint> <idle RSS in KiB> <of it anonymous, KiB>".
measure() {
  local marker="$1"
  shift
  local stamp="$work/stamp" log="$work/out.log"
  rm -f "$stamp"
  local t0
  t0="$(now_ns)"
  "$@" > >(while IFS= read -r line; do
    printf '%s\n' "$line" >> "$log"
    case "$line" in *"$marker"*) [ -e "$stamp" ] || now_ns > "$stamp" ;; esac
  done) 2>/dev/null &
  local pid=$!
  local waited=0
  while [ ! -s "$stamp" ] && [ "$waited" -lt 300 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if [ ! -s "$stamp" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "bench: $1 showed no first paint within 30 s (see $log)" >&2
    return 1
  fi
  local t1
  t1="$(cat "$stamp")"
  sleep 3
  local rss anon
  rss="$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")"
  anon="$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status")"
  web="$(web_process_rss "$pid")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$(((t1 - t0) / 1000000)) $rss $anon $web"
}

# Resident memory (KiB) of the WebKit web processes below $1 (the sandbox sits between).
web_process_rss() {
  ps -e -o pid=,ppid=,rss=,comm= | awk -v root="$1" '
    { parent[$1] = $2; rss[$1] = $3; comm[$1] = $4 }
    END {
      for (p in comm) {
        if (comm[p] !~ /^WebKitWebProces/) continue
        for (q = parent[p]; q != "" && q > 1 && q != root; q = parent[q]) {}
        if (q == root) total += rss[p]
      }
      print total + 0
    }'
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }

# One unmeasured start each fills the disk cache and WebKit's own caches.
measure "rendered its route" "$lirn" >/dev/null
measure "first paint" "$bare" >/dev/null

: > "$work/lirn" ; : > "$work/bare"
for _ in $(seq "$runs"); do
  measure "rendered its route" "$lirn" >> "$work/lirn"
  measure "first paint" "$bare" >> "$work/bare"
done

lirn_ms="$(cut -d' ' -f1 "$work/lirn" | median)"
bare_ms="$(cut -d' ' -f1 "$work/bare" | median)"
lirn_rss="$(cut -d' ' -f2 "$work/lirn" | median)"
bare_rss="$(cut -d' ' -f2 "$work/bare" | median)"
lirn_anon="$(cut -d' ' -f3 "$work/lirn" | median)"
bare_anon="$(cut -d' ' -f3 "$work/bare" | median)"
lirn_web="$(cut -d' ' -f4 "$work/lirn" | median)"
bare_web="$(cut -d' ' -f4 "$work/bare" | median)"
strip -o "$work/lirn.stripped" "$lirn"

echo "runs: $runs each, alternating, after one warm-up start each"
echo "first paint, lirn route:  $lirn_ms ms (runs: $(cut -d' ' -f1 "$work/lirn" | tr '\n' ' '))"
echo "first paint, bare window: $bare_ms ms (runs: $(cut -d' ' -f1 "$work/bare" | tr '\n' ' '))"
awk -v a="$lirn_ms" -v b="$bare_ms" 'BEGIN {printf "ratio lirn / bare:        %.2f (target: at most 1.3)\n", a / b}'
echo "idle RSS, lirn:           $((lirn_rss / 1024)) MiB, $((lirn_anon / 1024)) MiB of it anonymous (target: at most 60 MiB, web processes apart)"
echo "idle RSS, bare window:    $((bare_rss / 1024)) MiB, $((bare_anon / 1024)) MiB of it anonymous"
echo "web process, lirn:        $((lirn_web / 1024)) MiB"
echo "web process, bare window: $((bare_web / 1024)) MiB"
awk -v a="$lirn_web" -v b="$bare_web" 'BEGIN {if (b > 0) printf "ratio lirn / bare:        %.2f (target: at most 1.3)\n", a / b}'
echo "front end per route (after brotli):"
node "$here/tools/bench-ui-routes.mjs" "$here/ui/out" | sed 's/^/  /' || true
echo "executable:               $(stat -c %s "$lirn") bytes ($(stat -c %s "$work/lirn.stripped") stripped)"
echo "asset set:                $("$build/bench/bench_asset_stats")"
