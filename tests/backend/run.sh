#!/bin/sh
# The in-memory back end, the demo and the "This device" handler, run in Node:
# the back end against the test NAS, and the handler against qh-bridge's real
# local store commands (needs a build: QH_BUILD_DIR, else build/).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
QH_BUILD_DIR=$(realpath "${QH_BUILD_DIR:-$here/../../build}")
export QH_BUILD_DIR
if [ ! -x "$QH_BUILD_DIR/qh-bridge" ]; then
  echo "qh-bridge not found in $QH_BUILD_DIR: build first" >&2
  exit 1
fi
cd "$here"
exec node --no-warnings --test --test-concurrency=1 --test-timeout=120000 ./*.test.mjs
