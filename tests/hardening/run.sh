#!/bin/sh
# Crash safety (SIGKILL during writes) and a full disk, through qh-bridge. The
# cache key lives in the keychain: run inside tests/keyring-session.sh (make test does).
#   tests/hardening/run.sh [PATH/TO/qh-bridge]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bridge=$(realpath "${1:-$here/../../build/qh-bridge}")
if [ ! -x "$bridge" ]; then
  echo "qh-bridge not found at $bridge: build first" >&2
  exit 1
fi
QH_BUILD_DIR=$(dirname "$bridge")
export QH_BUILD_DIR
cd "$here"
node --test --test-timeout=900000 crash-safety.test.mjs

# A real full disk: a small tmpfs in a mount namespace of our own, when this
# user may make one; otherwise the tests fall back to a file-size limit.
room=$(mktemp -d "${TMPDIR:-/tmp}/qh-full-disk-XXXXXX")
trap 'rmdir "$room" 2>/dev/null || true' EXIT
if unshare -m sh -c "mount -t tmpfs -o size=8m tmpfs '$room'" 2>/dev/null; then
  exec_in_room='mount -t tmpfs -o size=8m tmpfs "$1" && QH_FULL_DISK_DIR="$1" exec node --test full-disk.test.mjs'
  unshare -m sh -c "$exec_in_room" sh "$room"
else
  echo "no tmpfs may be mounted here: a file-size limit stands in for the full disk"
  node --test full-disk.test.mjs
fi
