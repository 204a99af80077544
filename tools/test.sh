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
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
