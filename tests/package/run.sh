#!/bin/sh
# Builds the Debian package from an existing build and checks it: its contents
# and dependencies, its menu entry and metadata through their validators, and
# the program started from a throwaway root it was unpacked into.
#   tests/package/run.sh [BUILD_DIR]     (needs a display: run-all.sh gives one)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
out="$build/package"
rm -rf "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$build/cpack.log" 2>&1 || {
  cat "$build/cpack.log" >&2
  exit 1
}
QH_DEB=$(ls "$out"/*.deb)
export QH_DEB
exec node --test --test-timeout=300000 "$here/package.test.mjs"
