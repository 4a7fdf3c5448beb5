#!/usr/bin/env bash
# "This device" store benchmarks, one command from the repository root:
#   bench/run-local.sh
# Builds Release into build-bench-local/ with -DQH_BUILD_BENCH=ON, makes two stores
# in a temporary folder and times, with hyperfine in the same run:
#   - local_load of 10,000 note files (read, parse, answer text) against
#     `cat` of the same files to /dev/null;
#   - the export of a store of about 1 GB (2,000 notes, one photo each) against
#     `zip -0 -r` of the same store folder. The export writes the archive and
#     also copies every attachment beside the pages, so it writes about twice
#     the bytes zip writes.
# Prints each pair and the ratio (ours / reference). Needs cmake, hyperfine, zip, python3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench-local"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQH_BUILD_BENCH=ON -DQH_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target local_bench >/dev/null
tool="$build/local_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/qh-bench-local-XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/make_local_store.py" "$work/small" 10000 0
python3 "$root/bench/make_local_store.py" "$work/big" 2000 $((1024 * 1024 * 1024))
echo "stores: $(du -sh "$work/small" | cut -f1) in 10,000 note files; $(du -sh "$work/big" | cut -f1) in 2,000 notes with photos"

hyperfine --style none --warmup 3 --runs 20 --export-json "$work/load.json" \
  -n "local_load" "'$tool' load '$work/small'" \
  -n "cat" "cat '$work/small'/notes/*.json > /dev/null" >/dev/null

hyperfine --style none --warmup 1 --runs 5 --export-json "$work/export.json" \
  --prepare "rm -rf '$work/out' '$work/zip.zip'; sync" \
  -n "local_export" "'$tool' export '$work/big' '$work/out'" \
  -n "zip -0 -r" "cd '$work/big' && zip -0 -r -q '$work/zip.zip' ." >/dev/null

python3 - "$work/load.json" "$work/export.json" <<'PY'
import json, sys
def medians(path):
    return {r["command"]: r["median"] for r in json.load(open(path))["results"]}
load, export = medians(sys.argv[1]), medians(sys.argv[2])
def show(label, ours, reference, reference_label):
    print(f"{label:28s} {ours * 1e3:9.1f} ms   {reference_label:24s} {reference * 1e3:9.1f} ms   ratio {ours / reference:5.2f}")
print("medians (hyperfine, 20 runs for the load, 5 for the export); ratio = ours / reference")
show("local_load, 10,000 notes", load["local_load"], load["cat"], "cat of the same files")
show("local_export, ~1 GB store", export["local_export"], export["zip -0 -r"], "zip -0 -r of the store")
PY
