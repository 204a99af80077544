#!/usr/bin/env bash
# Builds lirn and runs every test suite. Does all set-up on a fresh machine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/tools/common.sh"

if [ "${1:-}" != "--as-user" ]; then
  bash "$here/tools/install-deps.sh"
  if [ "$(id -u)" -eq 0 ]; then
    copy="$(lirn_user_copy "$here")"
    echo "test: running as the unprivileged user '$LIRN_USER' in $copy (PostgreSQL refuses root)"
    exec runuser -u "$LIRN_USER" -- env HOME="$LIRN_USER_HOME" PATH="$PATH" CI="${CI:-}" \
      bash "$copy/tools/test.sh" --as-user
  fi
fi

build="$here/build"
lirn_configure_and_build "$here" "$build"
jobs="$(nproc)"

# The sanitized tree builds at the lowest priority while the suites below run (the GUI suites
# mostly wait), then runs its own two; its output follows theirs.
sanitized="$here/build-sanitize"
sanitized_log="$(mktemp)"
(
  nice -n 19 bash -c '. "$1/tools/common.sh" && lirn_configure_and_build_sanitized "$1" "$2" "$3"' \
    _ "$here" "$sanitized" "$build"
  ctest --test-dir "$sanitized" --output-on-failure --no-tests=error -j "$jobs"
) >"$sanitized_log" 2>&1 &
sanitized_pid=$!

status=0
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" || status=$?
sanitized_status=0
wait "$sanitized_pid" || sanitized_status=$?
echo "test: the unit and database tests under ASan and UBSan ($sanitized)"
cat "$sanitized_log"
rm -f "$sanitized_log"
if [ "$sanitized_status" -ne 0 ]; then
  echo "test: the sanitized build or its tests failed" >&2
  status=$sanitized_status
fi
exit "$status"
