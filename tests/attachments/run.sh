#!/bin/sh
# The attachment tests: attach and attachment through qh-bridge against the
# test NAS on loopback. Previews use the encrypted offline cache, whose key is
# in the keychain: run inside tests/keyring-session.sh (make test does).
#   tests/attachments/run.sh [PATH/TO/qh-bridge]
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
exec node --test --test-concurrency=2 ./*.test.mjs
