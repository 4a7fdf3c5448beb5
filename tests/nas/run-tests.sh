#!/bin/sh
# Runs the test NAS's own tests with Node's built-in test runner.
set -eu
cd "$(dirname "$0")"
exec node --test checks/
