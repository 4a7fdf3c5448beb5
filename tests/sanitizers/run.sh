#!/bin/sh
# The native unit tests again, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, then every committed fuzz corpus replayed once
# through its target (same build, build-asan/). Needs the keyring session the
# unit tests need: run inside tests/keyring-session.sh (make test does).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/fuzz/run.sh" build qh_unit_tests fuzz_targets
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Left out: eight simultaneous TLS sign-ins against the test NAS, each with a
# 5 s connect limit, time out when sanitized code shares a loaded machine, and
# the aborted test leaves its test NAS holding ctest's output open. The plain
# unit test run covers it.
ctest --test-dir "$root/build-asan" --output-on-failure --timeout 600 \
  -E '^HttpClientTest\.OneClientServesManyThreadsAtOnce$'
"$root/fuzz/run.sh" replay
