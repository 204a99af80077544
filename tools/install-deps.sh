#!/usr/bin/env bash
# Installs everything lirn needs on a fresh Debian 12 machine. Safe to run again:
# it only asks apt and npm for what is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

APT_PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates
  libboost1.81-all-dev libpq-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libarchive-dev libssl-dev libsodium-dev libbrotli-dev
  liblzma-dev libzstd-dev libbz2-dev zip unzip xz-utils
  libgtk-4-dev libwebkitgtk-6.0-dev libsecret-1-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils xcompmgr imagemagick webkit2gtk-driver dbus dbus-x11 xdotool
  gnome-keyring libsecret-tools minisign
  clang libfuzzer-14-dev clang-format clang-tidy
  postgresql-client postgresql-contrib wrk hyperfine rsync
)
# The machine image brings its own Node.js; Debian's would conflict with it.
command -v node >/dev/null 2>&1 || APT_PACKAGES+=(nodejs npm)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages (${missing[*]}); run as root" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # A fresh machine has no package lists yet.
  if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
  fi
fi

# npm trees from committed lock files; skipped when node_modules matches the lock.
for dir in "$here/ui" "$here/scripts" "$here/tests/gateway" "$here/tools/npm"; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.lock-stamp"
  sum="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ]; then continue; fi
  echo "install-deps: npm ci in ${dir#$here/}"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$sum" > "$stamp"
done

# PostgreSQL refuses to run as root: services and tests that need it run as this user.
if [ "$(id -u)" -eq 0 ] && ! id lirn >/dev/null 2>&1; then
  useradd --system --create-home --home-dir /var/lib/lirn-user --shell /usr/sbin/nologin lirn
fi
