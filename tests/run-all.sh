#!/usr/bin/env bash
# Runs every test suite against an existing build, with what they need running:
# a virtual X display for the window and a private D-Bus session with an
# unlocked GNOME Keyring for the credential store. Ends with one summary line.
#   tests/run-all.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."
export QH_BUILD_DIR="$(realpath "${1:-build}")"

if [ -z "${QH_IN_KEYRING_SESSION:-}" ]; then
  # A display of our own, whatever the caller has.
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
  done
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null' EXIT
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  export DISPLAY="$display"
  tests/keyring-session.sh "$0" "$@"
  exit $?
fi

passed=0
failed=0
failed_names=()
suite() {
  local name=$1
  shift
  echo
  echo "=== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failed_names+=("$name")
  fi
}

# A folder without test files is a suite that silently stopped running: a failure.
node_suite() {
  local dir=$1
  shift
  mapfile -t files < <(find "$dir" -name '*.test.js' -o -name '*.test.mjs' | sort)
  if [ ${#files[@]} -eq 0 ]; then
    echo "no test files under $dir"
    return 1
  fi
  node --test --test-concurrency=1 --test-timeout=600000 "$@" "${files[@]}"
}

# A suite whose script is missing or not executable fails instead of being skipped.
script_suite() {
  local name=$1 script=$2
  shift 2
  if [ ! -x "$script" ]; then
    suite "$name" sh -c 'echo "$1 is missing or not executable"; exit 1' sh "$script"
    return
  fi
  suite "$name" "$script" "$@"
}

# The sanitizer build is slow and needs nothing the others use: it builds and
# runs beside them, in a keyring session of its own.
sanitizer_log=$(mktemp)
(env -u QH_IN_KEYRING_SESSION tests/keyring-session.sh tests/sanitizers/run.sh >"$sanitizer_log" 2>&1
 echo $? >"$sanitizer_log.status") &
sanitizer_pid=$!

suite "native unit tests (ctest)" ctest --test-dir "$QH_BUILD_DIR" --output-on-failure
suite "test NAS" node_suite tests/nas
script_suite "NAS connection" tests/connection/run.sh
script_suite "updates" tests/update/run.sh "$QH_BUILD_DIR/qh-bridge"
script_suite "attachments" tests/attachments/run.sh "$QH_BUILD_DIR/qh-bridge"
script_suite "back end, demo and This device" tests/backend/run.sh
suite "interface types (tsc)" node_modules/.bin/tsc -p tsconfig.json
suite "interface module layers" node_modules/.bin/depcruise ui --config .dependency-cruiser.cjs
suite "vendored libraries against the lock file" node_suite tests/vendor
script_suite "native layers" tests/layers/run.sh
suite "interface (Chromium)" node_suite tests/ui
suite "zip reader" node_suite tests/zip
suite "Google Keep import" node_suite tests/keep
suite "Markdown export and import" node_suite tests/markdown
script_suite "Debian package" tests/package/run.sh "$QH_BUILD_DIR"
# One window test file at a time: two of them set an app PIN in the shared keyring.
export QH_BINARY="$QH_BUILD_DIR/quillhaven"
suite "window (WebKitWebDriver)" node_suite tests/e2e --test-timeout=300000
script_suite "crash safety and a full disk" tests/hardening/run.sh "$QH_BUILD_DIR/qh-bridge"
wait $sanitizer_pid
suite "sanitizers (unit tests, fuzz corpora)" sh -c 'cat "$1"; rm -f "$1"; exit "$(cat "$1.status"; rm -f "$1.status")"' sh "$sanitizer_log"

echo
if [ $failed -gt 0 ]; then
  echo "Failed suites: ${failed_names[*]}"
fi
echo "suites: $passed passed, $failed failed"
[ $failed -eq 0 ]
