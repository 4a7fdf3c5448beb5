// Protected storage timings: cache entries against a plain fsync'd write and read of the
// same bytes, and encrypted note bodies (compared with `openssl enc` by run-storage.sh).
// Needs a Secret Service for the cache key: run through bench/run-storage.sh.
// QH_BENCH_HTML names the 10 MB HTML file, QH_BENCH_BODY the body openssl made from it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/files.h"
#include "platform/random.h"
#include "platform/atomic_file.h"
#include "storage/cache.h"
#include "storage/cache_paths.h"
#include "storage/encrypted_note.h"

namespace {

namespace fs = std::filesystem;

// One read of the whole file into a buffer of its size.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::string data(static_cast<std::size_t>(fs::file_size(path)), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

std::string text_of_size(std::size_t size) {
    const std::string line = "<p>An offline copy of a note, with some text in it: \xc3\xbc\xc3\xa9 and more.</p>\n";
    std::string out;
    out.reserve(size + line.size());
    while (out.size() < size) out += line;
    out.resize(size);
    return out;
}

fs::path bench_folder() {
    static const fs::path folder = qh::account_cache_dir("bench.example", "bench");
    return folder;
}

void BM_CachePutGet(benchmark::State& state) {
    const std::string text = text_of_size(static_cast<std::size_t>(state.range(0)));
    const fs::path dir = bench_folder();
    qh::cache_key();  // the one keychain read of a run stays out of the timing
    for (auto _ : state) {
        qh::cache_write_entry(dir, "note:bench", text);
        auto back = qh::cache_read_entry(dir, "note:bench");
        if (!back || back->size() != text.size()) state.SkipWithError("entry did not read back");
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The encryption alone, in memory: what the cache adds on top of the disk.
void BM_SealOpen(benchmark::State& state) {
    const std::string text = text_of_size(static_cast<std::size_t>(state.range(0)));
    const qh::CacheKey key = qh::cache_key();
    for (auto _ : state) {
        auto back = qh::open_cache_entry(key, qh::seal_cache_entry(key, text));
        if (!back || back->size() != text.size()) state.SkipWithError("entry did not open");
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The floor: the same bytes written to a new file, flushed to the disk, read back,
// and the file dropped again (as the cache's replace by rename drops the old one).
void BM_FsyncWriteRead(benchmark::State& state) {
    const std::string text = text_of_size(static_cast<std::size_t>(state.range(0)));
    const fs::path dir = bench_folder();
    fs::create_directories(dir);
    const fs::path path = dir / "floor.bin";
    for (auto _ : state) {
        qh::platform::File file = qh::platform::create_new(path);
        file.write_all(text.data(), text.size());
        file.sync();
        file.close();
        std::string back = read_all(path);
        if (back.size() != text.size()) state.SkipWithError("file did not read back");
        benchmark::DoNotOptimize(back);
        fs::remove(path);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The same bytes through the program's atomic write and read back unencrypted: the
// share of the cache's time that is the atomic replace rather than the encryption.
void BM_AtomicWriteRead(benchmark::State& state) {
    const std::string text = text_of_size(static_cast<std::size_t>(state.range(0)));
    const fs::path path = bench_folder() / "atomic.bin";
    for (auto _ : state) {
        qh::atomic_write(path, text);
        std::string back = read_all(path);
        if (back.size() != text.size()) state.SkipWithError("file did not read back");
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

const char* env_path(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

void BM_EncryptNote10MB(benchmark::State& state) {
    const std::string html = read_all(env_path("QH_BENCH_HTML"));
    for (auto _ : state) benchmark::DoNotOptimize(qh::encrypt_note(html, "bench password"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

void BM_DecryptNote10MB(benchmark::State& state) {
    const std::string body = read_all(env_path("QH_BENCH_BODY"));
    const std::size_t expected = read_all(env_path("QH_BENCH_HTML")).size();
    for (auto _ : state) {
        std::string html = qh::decrypt_note(body, "bench password");
        if (html.size() != expected) state.SkipWithError("body did not decrypt");
        benchmark::DoNotOptimize(html);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expected));
}

BENCHMARK(BM_CachePutGet)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FsyncWriteRead)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AtomicWriteRead)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SealOpen)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncryptNote10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptNote10MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
