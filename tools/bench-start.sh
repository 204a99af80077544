#!/usr/bin/env bash
# Cold and warm start of the local services beside their bare steps. Usage: tools/bench-start.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
ninja -C "$build" bench_start_bench lirn_service_mirror >/dev/null
if [ "$(id -u)" -eq 0 ]; then
  exec runuser -u lirn -- env HOME=/var/lib/lirn-user "$build/bench/bench_start_bench"
fi
exec "$build/bench/bench_start_bench"
