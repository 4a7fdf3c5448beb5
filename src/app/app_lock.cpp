#include "app/app_lock.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "platform/start_marks.h"
#include "nas/session.h"
#include "platform/random.h"
#include "platform/secret_store.h"
#include "secrets/accounts.h"
#include "secrets/keychain_names.h"
#include "storage/cache_paths.h"

namespace qh {

namespace fs = std::filesystem;
using platform::SecretFailure;
using platform::SecretStoreError;

using Json = nlohmann::json;

namespace {

// PBKDF2-HMAC-SHA256; a right PIN costs about a fifth of a second of one core.
constexpr int kIterations = 600000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr int kFreeTries = 4;
constexpr std::int64_t kLongestWait = 960;

// Enforced here, so one check at a time reads and writes the count.
std::mutex pin_mutex;

// -1: not known yet (asked of the store at first use), 0: open, 1: locked.
std::atomic<int> input_state{-1};

// What the entry holds.
struct PinRecord {
    std::optional<std::string> plain;  // an older version's entry: the PIN itself
    std::string salt;
    std::string hash;
    int iterations = 0;
    int fails = 0;
    std::int64_t wait_until = 0;
};

// The stored entry's text, or none when there is no entry; other failures throw.
std::optional<std::string> stored_text() {
    try {
        return platform::secret_read(keychain::kService, keychain::kAppLock);
    } catch (const SecretStoreError& e) {
        if (e.failure == SecretFailure::NotFound) return std::nullopt;
        throw;
    }
}

// None for text that is neither form: such an entry matches no PIN.
std::optional<PinRecord> parse_record(const std::string& text) {
    PinRecord record;
    if (is_valid_pin(text)) {
        record.plain = text;
        return record;
    }
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;
    auto salt = base64_decode(value.value("salt", std::string()));
    auto hash = base64_decode(value.value("hash", std::string()));
    const Json& iterations = value.contains("iterations") ? value["iterations"] : Json();
    if (value.value("kdf", std::string()) != "pbkdf2-sha256" || !salt || salt->empty() || !hash ||
        hash->size() != kHashBytes || !iterations.is_number_integer() || iterations.get<std::int64_t>() < 1 ||
        iterations.get<std::int64_t>() > 100'000'000)
        return std::nullopt;
    record.salt = *salt;
    record.hash = *hash;
    record.iterations = static_cast<int>(iterations.get<std::int64_t>());
    if (value.contains("fails") && value["fails"].is_number_integer())
        record.fails = static_cast<int>(std::clamp<std::int64_t>(value["fails"].get<std::int64_t>(), 0, 1'000'000));
    if (value.contains("wait_until") && value["wait_until"].is_number_integer())
        record.wait_until = value["wait_until"].get<std::int64_t>();
    return record;
}

std::string derive(const std::string& pin, const std::string& salt, int iterations) {
    unsigned char out[kHashBytes];
    if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof out, out) != 1)
        throw std::runtime_error("unexpected situation");
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

bool matches(const PinRecord& record, const std::string& pin) {
    if (record.plain) return *record.plain == pin;
    std::string given = derive(pin, record.salt, record.iterations);
    return CRYPTO_memcmp(given.data(), record.hash.data(), kHashBytes) == 0;
}

PinRecord fresh_record(const std::string& pin) {
    auto salt_bytes = platform::random_bytes(kSaltBytes);
    PinRecord record;
    record.salt.assign(salt_bytes.begin(), salt_bytes.end());
    record.iterations = kIterations;
    record.hash = derive(pin, record.salt, record.iterations);
    return record;
}

void write_record(const PinRecord& record) {
    Json value = {{"kdf", "pbkdf2-sha256"},          {"salt", base64_encode(record.salt)},
                  {"hash", base64_encode(record.hash)}, {"iterations", record.iterations},
                  {"fails", record.fails},             {"wait_until", record.wait_until}};
    platform::secret_write(keychain::kService, keychain::kAppLock, value.dump());
}

void delete_pin() {
    try {
        platform::secret_delete(keychain::kService, keychain::kAppLock);
    } catch (const SecretStoreError& e) {
        if (e.failure != SecretFailure::NotFound) throw;
    }
}

}  // namespace

bool lock_enabled() {
    start_mark("keyring: app lock asked");
    bool on = true;
    try {
        on = stored_text().has_value();
    } catch (...) {
    }
    start_mark("keyring: app lock read");
    return on;
}

std::int64_t lock_wait_seconds(int fails) {
    if (fails <= kFreeTries) return 0;
    return std::int64_t{30} << std::min(fails - kFreeTries - 1, 5);
}

namespace {

std::int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Holds a running wait: no PIN is checked, right or wrong, until it is over.
void refuse_during_wait(const PinRecord& record, std::int64_t now) {
    // A clock set back cannot stretch a wait beyond the longest one.
    std::int64_t left = std::min(record.wait_until - now, kLongestWait);
    if (left > 0) throw std::runtime_error("Too many tries. Wait " + std::to_string(left) + " seconds.");
}

// Counts one wrong PIN in the entry. A count that cannot be written is an
// error: unwritten, it would let every try through without a wait.
void count_wrong_pin(PinRecord record, std::int64_t now) {
    record.fails += 1;
    std::int64_t wait = lock_wait_seconds(record.fails);
    record.wait_until = wait ? now + wait : 0;
    try {
        if (record.plain) {
            // An older entry cannot hold a count: it becomes a hashed one now.
            PinRecord counted = fresh_record(*record.plain);
            counted.fails = record.fails;
            counted.wait_until = record.wait_until;
            write_record(counted);
        } else {
            write_record(record);
        }
    } catch (const std::exception& e) {
        throw std::runtime_error("The wrong PIN could not be counted in the keychain: " + std::string(e.what()));
    }
}

}  // namespace

bool lock_check(const std::string& pin, std::int64_t now) {
    std::lock_guard lock(pin_mutex);
    std::optional<PinRecord> record;
    try {
        std::optional<std::string> text = stored_text();
        if (!text) return false;
        record = parse_record(*text);
    } catch (...) {
        return false;
    }
    if (!record) return false;
    refuse_during_wait(*record, now);

    bool right = false;
    try {
        right = matches(*record, pin);
    } catch (...) {
        return false;
    }
    if (!right) {
        count_wrong_pin(*record, now);
        return false;
    }
    // An older entry, or one with a count, is written afresh; the PIN was right
    // whether or not that write works.
    try {
        if (record->plain || record->fails || record->wait_until || record->iterations < kIterations)
            write_record(fresh_record(pin));
    } catch (...) {
    }
    input_state = 0;
    return true;
}

bool lock_check(const std::string& pin) { return lock_check(pin, now_seconds()); }

bool input_locked() {
    int state = input_state.load();
    if (state < 0) {
        int known = lock_enabled() ? 1 : 0;
        input_state.compare_exchange_strong(state, known);
        return input_state.load() == 1;
    }
    return state == 1;
}

void lock_engage() { input_state = lock_enabled() ? 1 : 0; }

bool is_valid_pin(const std::string& pin) {
    if (pin.size() < 4 || pin.size() > 12) return false;
    for (char c : pin)
        if (c < '0' || c > '9') return false;
    return true;
}

void lock_set(const std::optional<std::string>& current, const std::optional<std::string>& pin) {
    std::lock_guard lock(pin_mutex);
    std::optional<std::string> stored;
    try {
        stored = stored_text();
    } catch (const SecretStoreError& e) {
        if (e.failure == SecretFailure::BadName) throw;
        throw std::runtime_error("The keychain could not be read: " + std::string(e.what()));
    }
    if (stored) {
        // The current PIN is asked for as the lock screen asks: the same count, the same wait.
        std::optional<PinRecord> record = parse_record(*stored);
        if (!record) throw std::runtime_error("The current PIN is wrong.");
        const std::int64_t now = now_seconds();
        refuse_during_wait(*record, now);
        if (!current || !matches(*record, *current)) {
            count_wrong_pin(*record, now);
            throw std::runtime_error("The current PIN is wrong.");
        }
    }
    if (!pin) {
        delete_pin();
        input_state = 0;
        return;
    }
    if (!is_valid_pin(*pin)) throw std::runtime_error("Use 4 to 12 digits.");
    write_record(fresh_record(*pin));
}

void lock_reset(Session& session) {
    // 1. No further NAS call runs with the old sign-in; the selected cache stays selected.
    set_connection(session, std::nullopt);

    // 2. Every listed account's saved sign-in.
    for (const AccountName& account : account_names(accounts_load())) forget_saved_login(account.url, account.user);

    // 3. The list itself; a file that will not go is left for the next save to replace.
    {
        std::error_code ec;
        fs::remove(accounts_path(), ec);
    }

    // 4. Every offline copy. The "This device" notes live beside the cache, not in it.
    {
        fs::path root = cache_root();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // 5. The PIN last, so a reset that stopped early still asks for it.
    {
        std::lock_guard lock(pin_mutex);
        delete_pin();
    }
    input_state = 0;
}

}  // namespace qh
