#!/bin/sh
# The NAS connection tests: qh-bridge against the test NAS on loopback.
# Needs a build (QH_BUILD_DIR, else build/) and, for the keychain, a Secret
# Service on the session bus (tests/keyring-session.sh gives one).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
QH_BUILD_DIR=$(realpath "${QH_BUILD_DIR:-$here/../../build}")
export QH_BUILD_DIR
if [ ! -x "$QH_BUILD_DIR/qh-bridge" ]; then
  echo "qh-bridge not found in $QH_BUILD_DIR: build first" >&2
  exit 1
fi
cd "$here"
exec node --test --test-concurrency=2 ./*.test.mjs
