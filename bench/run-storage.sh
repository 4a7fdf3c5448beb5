#!/usr/bin/env bash
# Protected-storage benchmarks, one command from the repository root:
#   bench/run-storage.sh
# Builds Release into build-bench/ with -DQH_BUILD_BENCH=ON, then inside a private
# keyring session (the cache key comes from the Secret Service) times:
#   - cache_write_entry + cache_read_entry of 1 KB, 100 KB and 10 MB, against the floor
#     of writing the same bytes to a file with fsync and reading them back;
#   - encrypt_note / decrypt_note of a 10 MB HTML text, against `openssl enc` on the
#     same input (hyperfine; the openssl figure includes its process start).
# Prints each pair and its ratio (ours / reference). Needs cmake, Google Benchmark,
# hyperfine, openssl, python3, gnome-keyring and dbus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQH_BUILD_BENCH=ON -DQH_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target storage_bench >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/qh-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 - "$work/note.html" <<'PY'
import sys
line = "<p>An encrypted note with some text in it: \u00fc\u00e9 and more.</p>\n".encode()
data = (line * (10 * 1024 * 1024 // len(line) + 1))[: 10 * 1024 * 1024]
open(sys.argv[1], "wb").write(data)
PY
# The body the decrypt side opens: Note Station's plaintext, made by openssl itself.
{ printf 'NoTeStAtIoNMaGic'; cat "$work/note.html"; } > "$work/plain.bin"
openssl enc -e -aes-256-cbc -md md5 -pass 'pass:bench password' -a -A -in "$work/plain.bin" -out "$work/body.b64" 2>/dev/null

export QH_BENCH_HTML="$work/note.html" QH_BENCH_BODY="$work/body.b64"
"$root/tests/keyring-session.sh" "$build/storage_bench" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$work/bench.json" --benchmark_out_format=json \
  >/dev/null 2>"$work/bench.err" || { cat "$work/bench.err" >&2; exit 1; }

hyperfine --style none --warmup 2 --runs 10 --export-json "$work/openssl.json" \
  -n "openssl enc -e" "openssl enc -e -aes-256-cbc -md md5 -pass 'pass:bench password' -a -A -in '$work/plain.bin' -out '$work/out.b64' 2>/dev/null" \
  -n "openssl enc -d" "openssl enc -d -aes-256-cbc -md md5 -pass 'pass:bench password' -a -A -in '$work/body.b64' -out '$work/out.bin' 2>/dev/null" \
  >/dev/null

python3 - "$work/bench.json" "$work/openssl.json" <<'PY'
import json, sys
bench = json.load(open(sys.argv[1]))
median = {b["run_name"]: b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
          for b in bench["benchmarks"] if b.get("aggregate_name") == "median"}
openssl = {r["command"]: r["median"] for r in json.load(open(sys.argv[2]))["results"]}

def show(label, ours, reference, reference_label):
    print(f"{label:34s} {ours * 1e3:10.3f} ms   {reference_label:26s} {reference * 1e3:10.3f} ms   ratio {ours / reference:6.2f}")

print("median of 5 repetitions (benchmark) / 10 runs (hyperfine); ratio = ours / reference")
for size, name in ((1024, "1 KB"), (100 * 1024, "100 KB"), (10 * 1024 * 1024, "10 MB")):
    show(f"cache put+get {name}", median[f"BM_CachePutGet/{size}"], median[f"BM_FsyncWriteRead/{size}"], "fsync write + read")
show("encrypt_note 10 MB", median["BM_EncryptNote10MB"], openssl["openssl enc -e"], "openssl enc -e -a")
show("decrypt_note 10 MB", median["BM_DecryptNote10MB"], openssl["openssl enc -d"], "openssl enc -d -a")
PY
