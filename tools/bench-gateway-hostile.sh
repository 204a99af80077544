#!/usr/bin/env bash
# Gateway memory under large bodies, application writes beside slow bodies, small chunked
# bodies, and throughput beside a flood of requests for missing tables, each beside its
# baseline in the same run (tests/gateway/bench-hostile.mjs says what each load is).
#
#   tools/bench-gateway-hostile.sh <build dir>        (BENCH_SECONDS=10, SLOW_SECONDS=30 by default)
#
# PostgreSQL refuses root, so as root the benchmark runs as the user lirn.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: $0 <build dir>}"
build="$(cd "$build" && pwd)"
for tool in wrk psql node; do
  command -v "$tool" >/dev/null || { echo "bench-gateway-hostile: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done
gateway="${LIRN_GATEWAY_BIN:-$build/gateway/postgrest}"
env_vars=(
  "LIRN_GATEWAY_BIN=$gateway"
  "LIRN_TEST_CLUSTER=$build/tests/lirn_test_cluster"
  "LIRN_POSTGRES_BIN=$build/services/postgres-17/17/bin"
  "BENCH_SECONDS=${BENCH_SECONDS:-10}"
  "SLOW_SECONDS=${SLOW_SECONDS:-30}"
)
cd "$here/tests/gateway"
if [ "$(id -u)" -eq 0 ]; then
  exec runuser -u lirn -- env "${env_vars[@]}" node bench-hostile.mjs
fi
exec env "${env_vars[@]}" node bench-hostile.mjs
