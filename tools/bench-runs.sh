#!/usr/bin/env bash
# Plugin runs beside bare Deno runs, and command latency while twenty plugins run.
#   usage: tools/bench-runs.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
ninja -C "$build" bench_run_bench lirn_test_cluster lirn_deno lirn_service_mirror >/dev/null
if [ "$(id -u)" -eq 0 ]; then
  exec runuser -u lirn -- env HOME=/var/lib/lirn-user "$build/bench/bench_run_bench"
fi
exec "$build/bench/bench_run_bench"
