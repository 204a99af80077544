# Shared by the run and test drivers: where to build, and how to leave root behind.
# PostgreSQL refuses to run as root, so as root we build and run as the `lirn` user in a copy
# of the tree that it owns (the checkout itself may sit where that user cannot read).

LIRN_USER=lirn
LIRN_USER_HOME=/var/lib/lirn-user

# Copies the tree at $1 into a folder the unprivileged user owns and prints that folder.
lirn_user_copy() {
  local src="$1"
  local work="/var/tmp/lirn-work/$(printf '%s' "$src" | sha256sum | cut -c1-12)"
  mkdir -p "$work/src"
  # The front end's build output lives in the copy's tree and belongs to the copy's build.
  rsync -a --delete --exclude /.git --exclude /build --exclude '/build-*' --exclude /ui/out \
    --exclude /ui/.generated "$src/" "$work/src/"
  chown -R "$LIRN_USER:$LIRN_USER" "$work"
  printf '%s\n' "$work/src"
}

lirn_configure_and_build() {
  local src="$1" build="$2"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  ninja -C "$build"
}

# The unit and database tests under AddressSanitizer and UndefinedBehaviorSanitizer, in a tree of
# their own that takes the front end and the PostgreSQL bundle from the built normal tree at $3.
lirn_configure_and_build_sanitized() {
  local src="$1" build="$2" main="$3"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$src" -B "$build" -G Ninja -DLIRN_SANITIZE=ON -DLIRN_MAIN_BUILD_DIR="$main" >/dev/null
  fi
  ninja -C "$build"
}
