#!/usr/bin/env bash
# The Search page and the collection items popup in the real application at 100,000 items, and
# one appended piece of a streamed answer at 2,000 tokens beside 100 tokens.
# Usage: tools/bench-pages.sh [build dir]   (as root: runs in a network namespace of its own,
# since the application uses fixed ports, as the unprivileged user)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
ninja -C "$build" bench_pages >/dev/null
run="$build/bench/bench_pages --gtest_color=no"
if [ "$(id -u)" -eq 0 ]; then
  unshare -n bash -c "ip link set lo up; runuser -u lirn -- env HOME=/var/lib/lirn-user PATH=\$PATH $run"
else
  $run
fi
# React runs its production build, the one the asset set ships, only under NODE_ENV=production.
cd "$here/ui" && NODE_ENV=production npx vitest bench --run src/markdown/streaming.bench.tsx
