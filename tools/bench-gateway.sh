#!/usr/bin/env bash
# Gateway requests per second and p50/p99 latency at 1, 8 and 32 clients (wrk), beside pgbench
# running the same transactions against the same PostgreSQL 17 server in the same run.
#
#   tools/bench-gateway.sh <build dir>        (BENCH_SECONDS=5 per cell by default)
#
# PostgreSQL refuses root, so as root the benchmark runs as the user lirn.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: $0 <build dir>}"
build="$(cd "$build" && pwd)"
for tool in wrk pgbench psql node; do
  command -v "$tool" >/dev/null || { echo "bench-gateway: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done
env_vars=(
  "LIRN_GATEWAY_BIN=$build/gateway/postgrest"
  "LIRN_TEST_CLUSTER=$build/tests/lirn_test_cluster"
  "LIRN_POSTGRES_BIN=$build/services/postgres-17/17/bin"
  "BENCH_SECONDS=${BENCH_SECONDS:-5}"
)
cd "$here/tests/gateway"
if [ "$(id -u)" -eq 0 ]; then
  exec runuser -u lirn -- env "${env_vars[@]}" node bench.mjs
fi
exec env "${env_vars[@]}" node bench.mjs
