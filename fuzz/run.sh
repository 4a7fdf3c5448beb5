#!/usr/bin/env bash
# The sanitizer build shared by the fuzz targets and the sanitized unit tests:
# clang with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's
# coverage, in build-asan/.
#   fuzz/run.sh build [TARGET...]       configure and build (default: the fuzz targets)
#   fuzz/run.sh replay                  every committed corpus through its target once
#   fuzz/run.sh fuzz [SECONDS] [NAME...] fuzz each target (default all) for SECONDS (default 60),
#                                       one at a time; new inputs go to build-asan/fuzz-corpus/NAME,
#                                       crashes to build-asan/fuzz-crashes/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QH_ASAN_BUILD_DIR:-$root/build-asan}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

targets() { (cd "$root/fuzz/targets" && ls *.cpp | sed 's/\.cpp$//'); }

configure_and_build() {
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link -fno-omit-frame-pointer"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DQH_BUILD_FUZZ=ON -DQH_BUILD_TESTS=ON >/dev/null
  fi
  cmake --build "$build" -j"${JOBS:-$(nproc)}" --target "${@:-fuzz_targets}"
}

case "${1:-fuzz}" in
  build)
    shift
    configure_and_build "$@"
    ;;
  replay)
    failed=0
    [ -n "$(targets)" ] || { echo "FAILED: no fuzz targets in fuzz/targets"; exit 1; }
    for name in $(targets); do
      # A target without inputs would replay nothing and pass.
      inputs=$(find "$root/fuzz/corpus/$name" -type f 2>/dev/null | wc -l)
      if [ "$inputs" -eq 0 ]; then
        echo "FAILED replaying $name: fuzz/corpus/$name holds no inputs"
        failed=1
        continue
      fi
      if out=$("$build/fuzz/fuzz_$name" -runs=0 "$root/fuzz/corpus/$name" 2>&1); then
        echo "replayed $name: $inputs inputs"
      else
        echo "$out" | tail -40
        echo "FAILED replaying $name"
        failed=1
      fi
    done
    exit $failed
    ;;
  fuzz)
    seconds=${2:-60}
    shift $(( $# > 1 ? 2 : $# ))
    names=("$@")
    [ ${#names[@]} -gt 0 ] || mapfile -t names < <(targets)
    [ -n "${QH_FUZZ_NO_BUILD:-}" ] || configure_and_build fuzz_targets
    mkdir -p "$build/fuzz-crashes"
    for name in "${names[@]}"; do
      mkdir -p "$build/fuzz-corpus/$name"
      log="$build/fuzz-$name.log"
      echo "=== $name: $seconds s"
      status=0
      nice -n 10 "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/fuzz-crashes/$name-" "$build/fuzz-corpus/$name" "$root/fuzz/corpus/$name" \
        >"$log" 2>&1 || status=$?
      execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
      cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
      ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
      echo "$name: executions ${execs:-?}, coverage ${cov:-?} edges, ${ft:-?} features"
      if [ $status -ne 0 ]; then
        { grep -E "ERROR|SUMMARY|fuzz check failed|Test unit written" "$log" || true; } | head -10
        echo "$name found a failing input (log: $log)"
        exit 1
      fi
    done
    ;;
  *)
    echo "usage: fuzz/run.sh build|replay|fuzz [SECONDS] [NAME...]" >&2
    exit 2
    ;;
esac
