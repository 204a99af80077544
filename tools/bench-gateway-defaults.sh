#!/usr/bin/env bash
# PostgreSQL backend memory for one 2 MiB insert whose rows leave keys to their defaults
# (Prefer: missing=default), beside a plain insert of the same body in the same run.
#
#   tools/bench-gateway-defaults.sh <build dir>   (BENCH_BODY_MIB=2, BENCH_RUNS=3 by default)
#
# PostgreSQL refuses root, so as root the benchmark runs as the user lirn.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: $0 <build dir>}"
build="$(cd "$build" && pwd)"
for tool in psql node; do
  command -v "$tool" >/dev/null || { echo "bench-gateway-defaults: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done
env_vars=(
  "LIRN_GATEWAY_BIN=${LIRN_GATEWAY_BIN:-$build/gateway/postgrest}"
  "LIRN_TEST_CLUSTER=$build/tests/lirn_test_cluster"
  "LIRN_POSTGRES_BIN=$build/services/postgres-17/17/bin"
  "BENCH_BODY_MIB=${BENCH_BODY_MIB:-2}"
  "BENCH_RUNS=${BENCH_RUNS:-3}"
)
cd "$here/tests/gateway"
if [ "$(id -u)" -eq 0 ]; then
  exec runuser -u lirn -- env "${env_vars[@]}" node bench-defaults.mjs
fi
exec env "${env_vars[@]}" node bench-defaults.mjs
