#!/usr/bin/env bash
# The script channel and popup windows beside bare WebKitGTK, in one process and one run:
# a no-op service call's round trip (p50, p99) against a bare script message with reply, and
# a popup from create to first paint against a bare window showing the same page, with the
# popup's web-process memory.
#   usage: tools/bench-channel.sh [build dir]
# Without a display it runs itself under Xvfb, as the tests do.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"

if [ -z "${LIRN_BENCH_INNER:-}" ]; then
  ninja -C "$build" bench_channel_bench >/dev/null
  export LIRN_BENCH_INNER=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$build"
fi

work="$(mktemp -d /tmp/lirn-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" \
  XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" LIRN_CRASH_DSN=""
mkdir -p "$HOME"
timeout 300 "$build/bench/bench_channel_bench" 2> "$work/stderr.log" || {
  echo "bench: the channel benchmark failed:" >&2
  tail -20 "$work/stderr.log" >&2
  exit 1
}
