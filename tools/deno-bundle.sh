#!/usr/bin/env bash
# Lays out the queue worker's two halves for the build tree.
#
#   tools/deno-bundle.sh runtime <deno file> <zip file>
#       Deno for Linux x86-64 from the npm package pinned in tools/npm: the executable the
#       tests run, and the ZIP (with `deno` at its top level) that the service mirror serves.
#   tools/deno-bundle.sh worker <scripts dir>
#       The worker resource: queue-worker.ts, its package files and its node_modules, so the
#       worker runs offline (Deno resolves "pg-boss" from node_modules beside package.json).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
deno_version="2.3.5"
stage=""
trap '[ -z "$stage" ] || rm -rf "$stage"' EXIT

usage() {
  echo "usage: $0 runtime <deno file> <zip file> | worker <scripts dir>" >&2
  exit 2
}

absolute() {
  case "$1" in /*) printf '%s\n' "$1" ;; *) printf '%s\n' "$PWD/$1" ;; esac
}

# Replaces the folder $2 with the folder $1, which appears whole.
replace() {
  local from="$1" to="$2"
  mkdir -p "$(dirname "$to")"
  rm -rf "$to.old"
  if [ -e "$to" ]; then mv "$to" "$to.old"; fi
  mv "$from" "$to"
  rm -rf "$to.old"
}

runtime() {
  local out zip
  out="$(absolute "$1")"
  zip="$(absolute "$2")"
  local npm_dir="$here/npm"
  local pkg="$npm_dir/node_modules/@deno/linux-x64-glibc"
  if [ ! -x "$pkg/deno" ]; then
    echo "deno-bundle: $pkg is missing; installing it from the lock file" >&2
    # One npm ci at a time in tools/npm: other bundle steps read the same tree.
    (cd "$npm_dir" && flock "$npm_dir" \
      npm ci --no-audit --no-fund --loglevel=error --ignore-scripts)
  fi
  if [ ! -x "$pkg/deno" ]; then
    echo "deno-bundle: no deno executable in $pkg (run tools/install-deps.sh)" >&2
    exit 1
  fi
  local version
  version="$("$pkg/deno" --version | head -1)"
  case "$version" in
    "deno $deno_version "*) ;;
    *) echo "deno-bundle: expected deno $deno_version, found: $version" >&2; exit 1 ;;
  esac

  # Staged beside the targets so that each lands with a rename.
  mkdir -p "$(dirname "$zip")" "$(dirname "$out")"
  stage="$(mktemp -d "$(dirname "$zip")/.deno.XXXXXX")"
  install -m 0755 "$pkg/deno" "$stage/deno"
  # A fixed mtime gives the same archive (and digest) for the same package.
  touch -d '2000-01-01 00:00:00 UTC' "$stage/deno"
  (cd "$stage" && TZ=UTC zip -q -X "$stage/deno.zip" deno)
  mv -f "$stage/deno.zip" "$zip"
  install -m 0755 "$pkg/deno" "$out.tmp"
  mv -f "$out.tmp" "$out"
  echo "deno-bundle: $(basename "$zip") and $out ready ($version)"
}

worker() {
  local dest src="$root/scripts"
  dest="$(absolute "$1")"
  for f in queue-worker.ts package.json package-lock.json; do
    if [ ! -f "$src/$f" ]; then
      echo "deno-bundle: $src/$f is missing" >&2
      exit 1
    fi
  done
  # Staged beside the target so that the last step is a rename.
  mkdir -p "$(dirname "$dest")"
  stage="$(mktemp -d "$(dirname "$dest")/.scripts.XXXXXX")"
  cp "$src/queue-worker.ts" "$src/package.json" "$src/package-lock.json" "$stage/"

  # tools/install-deps.sh stamps node_modules with the digest of the lock it was made from;
  # without a matching stamp the tree is made afresh from the lock, here and not in the source.
  local sum stamp="$src/node_modules/.lock-stamp"
  sum="$(sha256sum "$src/package-lock.json" | cut -d' ' -f1)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ]; then
    cp -a "$src/node_modules" "$stage/node_modules"
  else
    echo "deno-bundle: scripts/node_modules does not match its lock; running npm ci" >&2
    (cd "$stage" && npm ci --no-audit --no-fund --loglevel=error --ignore-scripts --omit=dev)
  fi
  if [ ! -f "$stage/node_modules/pg-boss/package.json" ]; then
    echo "deno-bundle: pg-boss is missing from the worker's node_modules" >&2
    exit 1
  fi
  chmod -R u+rwX,go+rX,go-w "$stage"
  replace "$stage" "$dest"
  echo "deno-bundle: worker resource ready in $dest"
}

case "${1:-}" in
  runtime) [ $# -eq 3 ] || usage; runtime "$2" "$3" ;;
  worker) [ $# -eq 2 ] || usage; worker "$2" ;;
  *) usage ;;
esac
