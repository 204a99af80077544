#!/usr/bin/env bash
# Builds what is missing and starts lirn. Does all set-up on a fresh machine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/tools/common.sh"

if [ "${1:-}" != "--as-user" ]; then
  bash "$here/tools/install-deps.sh"
  if [ "$(id -u)" -eq 0 ]; then
    copy="$(lirn_user_copy "$here")"
    echo "run: starting lirn as the unprivileged user '$LIRN_USER' (PostgreSQL refuses root)"
    xauth_env=()
    if [ -n "${DISPLAY:-}" ] && [ -n "${XAUTHORITY:-}" ] && [ -r "$XAUTHORITY" ]; then
      cp "$XAUTHORITY" "$LIRN_USER_HOME/.Xauthority"
      chown "$LIRN_USER:$LIRN_USER" "$LIRN_USER_HOME/.Xauthority"
      xauth_env=(XAUTHORITY="$LIRN_USER_HOME/.Xauthority")
    fi
    exec runuser -u "$LIRN_USER" -- env HOME="$LIRN_USER_HOME" PATH="$PATH" \
      DISPLAY="${DISPLAY:-}" "${xauth_env[@]}" bash "$copy/tools/run.sh" --as-user "${@}"
  fi
else
  shift
fi

build="$here/build"
lirn_configure_and_build "$here" "$build"
app="$build/src/lirn"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; starting lirn under Xvfb (screen 1280x800)"
  export WEBKIT_DISABLE_DMABUF_RENDERER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$app" "$@"
fi
exec "$app" "$@"
