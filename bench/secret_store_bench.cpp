// The credential store's cost per call, against libsecret's own password calls
// (which keep one shared service connection) as the reference.
// Run inside tests/keyring-session.sh.
#include <benchmark/benchmark.h>
#include <libsecret/secret.h>

#include "platform/secret_store.h"

namespace {

// All six benchmarks file their entries under this one service name. The store's benchmarks use
// the accounts "read" and "write", and the reference ones use "ref-read" and "ref-write", so the
// two sides never touch each other's items.
const char* kService = "Quillhaven-bench";

// Lookups are keyed by two string attributes, service and account. SECRET_SCHEMA_DONT_MATCH_NAME
// matches items on those attributes alone, not on the schema name. The entry with a null name ends
// the attribute list.
const SecretSchema kReferenceSchema = {
    "net.corvale.quillhaven.Bench",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

// The value is written once before the loop and deleted after it, so only the reads are timed.
// DoNotOptimize keeps each result from being thrown away.
void StoreRead(benchmark::State& state) {
    qh::platform::secret_write(kService, "read", "0123456789abcdef");
    for (auto _ : state) benchmark::DoNotOptimize(qh::platform::secret_read(kService, "read"));
    qh::platform::secret_delete(kService, "read");
}

// The same read through libsecret's password calls. Each returned text is freed inside the loop,
// so the free counts toward the time.
void ReferenceLookup(benchmark::State& state) {
    secret_password_store_sync(&kReferenceSchema, SECRET_COLLECTION_DEFAULT, "ref", "0123456789abcdef", nullptr,
                               nullptr, "service", kService, "account", "ref-read", nullptr);
    for (auto _ : state) {
        gchar* text = secret_password_lookup_sync(&kReferenceSchema, nullptr, nullptr, "service", kService, "account",
                                                  "ref-read", nullptr);
        benchmark::DoNotOptimize(text);
        secret_password_free(text);
    }
    secret_password_clear_sync(&kReferenceSchema, nullptr, nullptr, "service", kService, "account", "ref-read", nullptr);
}

// Nothing is ever written under "missing", so each read misses. secret_read reports a miss by
// throwing SecretStoreError, which is caught every time so the loop goes on.
void StoreReadMissing(benchmark::State& state) {
    for (auto _ : state) {
        try {
            qh::platform::secret_read(kService, "missing");
        } catch (const qh::platform::SecretStoreError&) {
        }
    }
}

// On a miss, libsecret's lookup returns null rather than failing, so there is nothing to free.
void ReferenceLookupMissing(benchmark::State& state) {
    for (auto _ : state) {
        gchar* text = secret_password_lookup_sync(&kReferenceSchema, nullptr, nullptr, "service", kService, "account",
                                                  "missing", nullptr);
        benchmark::DoNotOptimize(text);
    }
}

// Each pass overwrites the same account, so one item exists throughout; it is deleted once the
// loop ends.
void StoreWrite(benchmark::State& state) {
    for (auto _ : state) qh::platform::secret_write(kService, "write", "0123456789abcdef");
    qh::platform::secret_delete(kService, "write");
}

// Storing with attributes that already match updates that item in place, so repeated stores also
// leave a single item, cleared at the end.
void ReferenceStore(benchmark::State& state) {
    for (auto _ : state)
        secret_password_store_sync(&kReferenceSchema, SECRET_COLLECTION_DEFAULT, "ref", "0123456789abcdef", nullptr,
                                   nullptr, "service", kService, "account", "ref-write", nullptr);
    secret_password_clear_sync(&kReferenceSchema, nullptr, nullptr, "service", kService, "account", "ref-write", nullptr);
}

}  // namespace

// The benchmarks are registered in pairs (read, missing read, write), so each store figure sits
// beside its libsecret reference.
BENCHMARK(StoreRead)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreReadMissing)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceLookupMissing)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(ReferenceStore)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
