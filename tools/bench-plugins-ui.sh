#!/usr/bin/env bash
# The Plugins tab with 100 plugins and 50,000 runs (mount to cards painted, beside the bare reads
# of the same rows) and the log dialog with a 5 MB coloured log (open to text painted, beside the
# same text uncoloured; then frame times while scrolling), in WebKit under Xvfb.
#
#   tools/bench-plugins-ui.sh <build dir>
#
# PostgreSQL refuses root, so as root the benchmark runs as the user lirn.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: $0 <build dir>}"
build="$(cd "$build" && pwd)"
for tool in xvfb-run psql node; do
  command -v "$tool" >/dev/null || { echo "bench-plugins-ui: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done
env_vars=(
  "LIRN_GATEWAY_BIN=$build/gateway/postgrest"
  "LIRN_TEST_CLUSTER=$build/tests/lirn_test_cluster"
  "LIRN_POSTGRES_BIN=$build/services/postgres-17/17/bin"
  "PATH=$PATH"
)
cd "$here/ui"
if [ "$(id -u)" -eq 0 ]; then
  exec runuser -u lirn -- env HOME=/var/lib/lirn-user "${env_vars[@]}" node bench/plugins/bench.mjs
fi
exec env "${env_vars[@]}" node bench/plugins/bench.mjs
