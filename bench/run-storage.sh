#!/usr/bin/env bash
# Protected-storage benchmarks, one command from the repository root:
#   bench/run-storage.sh
# Builds Release into build-bench/ with -DQH_BUILD_BENCH=ON, then inside a private
# keyring session (the cache key comes from the Secret Service) times:
#   - cache_write_entry + cache_read_entry of 1 KB, 100 KB and 10 MB, against the floor
#     of writing the same bytes to a file with fsync and reading them back (and, to
#     show the encryption's share, against the same bytes through the atomic write);
#   - encrypt_note / decrypt_note of a 10 MB HTML text, against `openssl enc` on the
#     same input (hyperfine; the openssl figure includes its process start).
# Prints each pair and its ratio (ours / reference), from the fastest run of each, the
# one least disturbed by other load. The disk-bound figures move with the device;
# compare ratios from one run only. Needs cmake, Google Benchmark,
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
"$root/tests/keyring-session.sh" "$build/storage_bench" --benchmark_repetitions=7 \
  --benchmark_enable_random_interleaving=true --benchmark_out="$work/bench.json" --benchmark_out_format=json \
  >/dev/null 2>"$work/bench.err" || { cat "$work/bench.err" >&2; exit 1; }

hyperfine --style none --warmup 2 --runs 10 --export-json "$work/openssl.json" \
  -n "openssl enc -e" "openssl enc -e -aes-256-cbc -md md5 -pass 'pass:bench password' -a -A -in '$work/plain.bin' -out '$work/out.b64' 2>/dev/null" \
  -n "openssl enc -d" "openssl enc -d -aes-256-cbc -md md5 -pass 'pass:bench password' -a -A -in '$work/body.b64' -out '$work/out.bin' 2>/dev/null" \
  >/dev/null

python3 - "$work/bench.json" "$work/openssl.json" <<'PY'
import json, statistics, sys
unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"], []).append(b["real_time"] * unit[b["time_unit"]])
for r in json.load(open(sys.argv[2]))["results"]:
    runs[r["command"]] = r["times"]

# The fastest run is the one least disturbed by other work on the machine; the median is shown beside it.
def show(label, ours, reference, reference_label):
    a, b = runs[ours], runs[reference]
    print(f"{label:30s} {min(a) * 1e3:9.3f} ms (median {statistics.median(a) * 1e3:9.3f})   "
          f"{reference_label:22s} {min(b) * 1e3:9.3f} ms (median {statistics.median(b) * 1e3:9.3f})   "
          f"ratio {min(a) / min(b):6.2f}")

print("fastest of 7 interleaved repetitions (benchmark) / 10 runs (hyperfine); ratio = ours / reference")
for size, name in ((1024, "1 KB"), (100 * 1024, "100 KB"), (10 * 1024 * 1024, "10 MB")):
    show(f"cache put+get {name}", f"BM_CachePutGet/{size}", f"BM_FsyncWriteRead/{size}", "fsync write + read")
    show(f"cache put+get {name}", f"BM_CachePutGet/{size}", f"BM_AtomicWriteRead/{size}", "atomic write + read")
    show(f"  seal+open only {name}", f"BM_SealOpen/{size}", f"BM_CachePutGet/{size}", "cache put+get")
show("encrypt_note 10 MB", "BM_EncryptNote10MB", "openssl enc -e", "openssl enc -e -a")
show("decrypt_note 10 MB", "BM_DecryptNote10MB", "openssl enc -d", "openssl enc -d -a")
PY
