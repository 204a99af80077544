#!/usr/bin/env bash
# Runs WebKitWebDriver on 127.0.0.1:<port> inside a fresh Xvfb display and D-Bus session, with
# a compositor so translucent windows blend. Writes the display's DISPLAY and XAUTHORITY to
# <state file> once it is up. The caller ends the whole process group. With
# LIRN_E2E_KEYRING_PASSWORD set, the session bus also gets a Secret Service: gnome-keyring with
# a login keyring unlocked by that password (kept under XDG_DATA_HOME).
#   usage: gui-session.sh <port> <state file>
set -euo pipefail
port="$1"
state="$2"
export WEBKIT_DISABLE_DMABUF_RENDERER=1
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c '
  set -euo pipefail
  if command -v xcompmgr >/dev/null 2>&1; then xcompmgr >/dev/null 2>&1 & fi
  if [ -n "${LIRN_E2E_KEYRING_PASSWORD:-}" ]; then
    printf %s "$LIRN_E2E_KEYRING_PASSWORD" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    for _ in $(seq 100); do
      dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
      sleep 0.05
    done
  fi
  printf "DISPLAY=%s\nXAUTHORITY=%s\n" "$DISPLAY" "${XAUTHORITY:-}" > "$2.tmp"
  mv "$2.tmp" "$2"
  exec WebKitWebDriver --host=127.0.0.1 --port="$1"
' gui-session "$port" "$state"
