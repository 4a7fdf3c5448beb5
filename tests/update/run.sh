#!/bin/sh
# End-to-end update tests: a local HTTPS update server, keys and signatures
# made by minisign, and qh-bridge installing into throwaway files.
#   tests/update/run.sh [PATH-TO-qh-bridge]   (default: build/qh-bridge)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
QH_BRIDGE=${1:-${QH_BRIDGE:-$here/../../build/qh-bridge}}
export QH_BRIDGE
exec node --test "$here/update.test.js"
