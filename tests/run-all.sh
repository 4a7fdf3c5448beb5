#!/usr/bin/env bash
# Runs every test suite against an existing build, with what they need running:
# a virtual X display for the window and a private D-Bus session with an
# unlocked GNOME Keyring for the credential store. The suites come in groups
# that share nothing (QH_SUITES_SIDE_BY_SIDE=1 runs the groups at once); each
# suite's output is shown whole when it ends. Ends with each suite's time and
# one summary line. A skipped test fails its suite unless listed as expected
# on this platform.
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

logs=$(mktemp -d "${TMPDIR:-/tmp}/qh-suites-XXXXXX")
trap 'rm -rf "$logs"' EXIT

# Tests that may skip themselves on this platform, as "suite name|test name
# pattern" lines. Any other skip fails its suite: a test that did not run proved
# nothing. None on Debian.
expected_skips=()

# The names of the tests a suite's output says were skipped: node's TAP and
# spec reporters, and ctest.
skipped_tests() {
  grep -aE '^[[:space:]]*ok [0-9]+ - .* # SKIP|^[[:space:]]*﹣ |\*\*\*Skipped|\(Skipped\)$' "$1" |
    sed -E 's/^[[:space:]]*//' | sort -u
}

unexpected_skips() {
  local name=$1 log=$2 line entry allowed
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    allowed=
    for entry in "${expected_skips[@]}"; do
      [ "${entry%%|*}" = "$name" ] && grep -qE -- "${entry#*|}" <<<"$line" && allowed=1
    done
    [ -n "$allowed" ] || echo "$line"
  done < <(skipped_tests "$log")
}

# Runs one suite with its output in a log of its own, printed whole when it
# ends, and records its result and time under $logs.
suite() {
  local name=$1
  shift
  local id
  id=$(printf '%s' "$name" | tr -c 'A-Za-z0-9' '_')
  local log="$logs/$id.log" begin=$SECONDS status=0
  "$@" >"$log" 2>&1 || status=$?
  local skips
  skips=$(unexpected_skips "$name" "$log")
  if [ -n "$skips" ]; then
    printf '\nskipped tests, not listed as expected on this platform:\n%s\n' "$skips" >>"$log"
    [ $status -ne 0 ] || status=1
  fi
  { echo; echo "=== $name ($((SECONDS - begin)) s)"; cat "$log"; } >"$log.shown"
  cat "$log.shown"
  printf '%s\t%s\t%s\n' "$status" "$((SECONDS - begin))" "$name" >>"$logs/results"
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

# Suites that share nothing run side by side, each group in a keyring session
# of its own (two window tests set an app PIN; the native tests write saved
# sign-ins); within a group one after another. Only the window group uses the
# display.
in_own_keyring() { env -u QH_IN_KEYRING_SESSION tests/keyring-session.sh "$@"; }
export -f suite node_suite script_suite skipped_tests unexpected_skips
export logs
expected_skips_text=$(printf '%s\n' "${expected_skips[@]}")
export expected_skips_text

group() {
  # Functions reach the keyring session through the environment; the skip list too.
  in_own_keyring bash -c 'mapfile -t expected_skips < <(printf "%s" "$expected_skips_text" | grep .); '"$1"'; touch "$logs/$0.done"' "$1"
}

group_sanitizers() {
  suite "sanitizers (unit tests, fuzz corpora)" tests/sanitizers/run.sh
}

group_native() {
  suite "native unit tests (ctest)" ctest --test-dir "$QH_BUILD_DIR" --output-on-failure --no-tests=error
  script_suite "NAS connection" tests/connection/run.sh
  script_suite "updates" tests/update/run.sh "$QH_BUILD_DIR/qh-bridge"
  script_suite "attachments" tests/attachments/run.sh "$QH_BUILD_DIR/qh-bridge"
  script_suite "crash safety and a full disk" tests/hardening/run.sh "$QH_BUILD_DIR/qh-bridge"
}

group_interface() {
  suite "interface types (tsc)" node_modules/.bin/tsc -p tsconfig.json
  suite "interface module layers" node_modules/.bin/depcruise ui --config .dependency-cruiser.cjs
  suite "vendored libraries against the lock file" node_suite tests/vendor
  script_suite "native layers" tests/layers/run.sh
  suite "test NAS" node_suite tests/nas
  suite "zip reader" node_suite tests/zip
  suite "Google Keep import" node_suite tests/keep
  suite "Markdown export and import" node_suite tests/markdown
  suite "interface (Chromium)" node_suite tests/ui
  script_suite "back end, demo and This device" tests/backend/run.sh
}

group_window() {
  script_suite "Debian package" tests/package/run.sh "$QH_BUILD_DIR"
  # One window test file at a time: two of them set an app PIN in the keyring.
  QH_BINARY="$QH_BUILD_DIR/quillhaven" suite "window (WebKitWebDriver)" node_suite tests/e2e --test-timeout=300000
}
export -f group_sanitizers group_native group_interface group_window in_own_keyring

begin=$SECONDS
pids=()
# QH_SUITES_SIDE_BY_SIDE=1 runs every group at once; by default the others one after another.
for g in group_sanitizers group_native group_interface group_window; do
  # The sanitizer build is slow and shares nothing with the others: it always runs beside them.
  if [ "${QH_SUITES_SIDE_BY_SIDE:-}" = 1 ] || [ "$g" = group_sanitizers ]; then
    group "$g" &
    pids+=($!)
  else
    group "$g"
  fi
done
for pid in "${pids[@]}"; do wait "$pid"; done


echo
echo "=== times (seconds; $((SECONDS - begin)) s in all)"
passed=0
failed=0
failed_names=()
while IFS=$'\t' read -r status seconds name; do
  printf '%6s  %s%s\n' "$seconds" "$name" "$([ "$status" -eq 0 ] || echo '  FAILED')"
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failed_names+=("$name")
  fi
done < <(sort -t$'\t' -k2,2nr "$logs/results" 2>/dev/null)
# A group that died on the way (its keyring session, say) left suites unrun.
for g in group_sanitizers group_native group_interface group_window; do
  if [ ! -e "$logs/$g.done" ]; then
    echo "$g stopped before its last suite"
    failed=$((failed + 1))
    failed_names+=("$g")
  fi
done

echo
if [ $failed -gt 0 ]; then
  echo "Failed suites: ${failed_names[*]}"
fi
echo "suites: $passed passed, $failed failed"
[ $failed -eq 0 ]
