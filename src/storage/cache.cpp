/*
 * Keeps the offline cache encrypted on disk with AES-256-GCM under one 32-byte key, held in the
 * system keychain as text. cache_key loads that key into a process-wide slot guarded by key_mutex,
 * and creates and stores a random key when the keychain has none. load_cache_key_if_stored fills
 * the slot ahead of time without creating a key, and forget_cache_key empties it. Each entry lives
 * in a file named by the MD5 hex of its name plus ".bin", laid out as a 12-byte nonce, then the
 * ciphertext, then a 16-byte tag. cache_write_entry seals and writes it through atomic_write;
 * cache_read_entry reads and opens it.
 */
#include "storage/cache.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

#include "core/digest.h"
#include "core/text.h"
#include "platform/random.h"
#include "platform/start_marks.h"
#include "platform/secret_store.h"
#include "secrets/keychain_names.h"
#include "platform/atomic_file.h"

namespace qh {

namespace fs = std::filesystem;

namespace {

// A 12-byte nonce is GCM's default IV length, so no IV-length call is needed. With the 16-byte
// tag, each file is 28 bytes longer than its plaintext.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr const char* kDamagedKey = "The local cache key in your keychain is damaged";
constexpr const char* kEncryptFailed = "Could not encrypt the cache entry";

// EVP update calls take an int length; larger inputs go through in pieces.
constexpr std::size_t kCipherChunk = std::size_t{1} << 30;

// The key slot: filled once per run, read under the same lock by every entry operation.
std::mutex key_mutex;
// Empty until a key is loaded or created, and again after forget_cache_key; while it is set,
// cache_key answers from it without the keychain.
std::optional<CacheKey> key_slot;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The context is freed when the pointer leaves scope, including when a step throws; a failed
// allocation yields a null pointer, which the callers check.
CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

// -1 marks a character that is not a hex digit; both letter cases are accepted.
int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pair of characters as a hex byte: two digits, or "+" and one digit.
std::optional<std::uint8_t> read_pair(unsigned char first, unsigned char second) {
    // "3f" gives 0x3F (63) and "+7" gives 7. A pair whose second character is not a hex digit
    // gives nothing, as does one whose first character is neither '+' nor a hex digit.
    const int low = hex_digit(second);
    if (low < 0) return std::nullopt;
    if (first == '+') return static_cast<std::uint8_t>(low);
    const int high = hex_digit(first);
    if (high < 0) return std::nullopt;
    return static_cast<std::uint8_t>(high * 16 + low);
}

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data;
    std::error_code ec;
    // The size, when it can be read, only reserves space; the loop reads whatever the file holds.
    if (auto size = fs::file_size(path, ec); !ec) data.reserve(static_cast<std::size_t>(size));
    // The file is read 64 KiB at a time; the gcount test keeps the last, partial read from being
    // lost even though it sets the failure bit.
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) data.append(buffer, static_cast<std::size_t>(in.gcount()));
    // bad() tells a read error apart from the ordinary end of the file.
    if (in.bad()) return std::nullopt;
    return data;
}

}  // namespace

std::optional<CacheKey> decode_cache_key_text(std::string_view text) {
    // Every valid key text is ASCII; anything else is damaged rather than half-read.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return std::nullopt;
    CacheKey key{};
    std::size_t count = 0;
    // Characters are taken two at a time: a pair that is not a hex byte is passed over, and a
    // final odd character is ignored. 64 hex digits give exactly 32 bytes; 62 give 31, and the
    // text is rejected.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        auto byte = read_pair(static_cast<unsigned char>(text[i]), static_cast<unsigned char>(text[i + 1]));
        if (!byte) continue;
        if (count == key.size()) return std::nullopt;  // more than 32 bytes
        key[count++] = *byte;
    }
    if (count != key.size()) return std::nullopt;
    return key;
}

CacheKey cache_key() {
    std::lock_guard lock(key_mutex);
    // The lock makes a concurrent first use wait for one read or creation rather than create two
    // keys.
    if (key_slot) return *key_slot;
    try {
        start_mark("keyring: cache key asked");
        const std::string text = platform::secret_read(keychain::kService, keychain::kCacheKey);
        start_mark("keyring: cache key read");
        auto key = decode_cache_key_text(text);
        // A damaged key is reported, never replaced: entries written under it may still matter.
        if (!key) throw std::runtime_error(kDamagedKey);
        key_slot = *key;
        return *key;
    } catch (const platform::SecretStoreError& e) {
        // Only a keychain with no such entry goes on to create a key; any other keychain failure
        // is raised as std::runtime_error with its message.
        if (e.failure != platform::SecretFailure::NotFound) throw std::runtime_error(e.what());
    }
    // A new key is stored as hex text before it is used, so entries written under it can be read
    // in a later run. If storing fails, the error propagates and the slot stays empty.
    const std::vector<std::uint8_t> bytes = platform::random_bytes(32);
    CacheKey key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    try {
        platform::secret_write(keychain::kService, keychain::kCacheKey, to_hex(std::span<const std::uint8_t>(key)));
    } catch (const platform::SecretStoreError& e) {
        throw std::runtime_error(e.what());
    }
    key_slot = key;
    return key;
}

void load_cache_key_if_stored() {
    std::lock_guard lock(key_mutex);
    if (key_slot) return;
    // Every error is swallowed, and no key is created when none is stored or the text is damaged;
    // the slot then stays empty and the next cache_key call decides.
    try {
        start_mark("keyring: cache key asked ahead");
        auto key = decode_cache_key_text(platform::secret_read(keychain::kService, keychain::kCacheKey));
        start_mark("keyring: cache key read ahead");
        if (key) key_slot = *key;
    } catch (const std::exception&) {
    }
}

void forget_cache_key() {
    std::lock_guard lock(key_mutex);
    // The next cache_key call reads the keychain again.
    key_slot.reset();
}

std::string seal_cache_entry(const CacheKey& key, std::string_view plaintext) {
    const std::vector<std::uint8_t> nonce = platform::random_bytes(kNonceSize);
    // The buffer is sized for the whole file up front: 100 bytes of plaintext give 12 + 100 + 16 =
    // 128 bytes, with the random nonce in the first 12.
    std::string file(kNonceSize + plaintext.size() + kTagSize, '\0');
    std::copy(nonce.begin(), nonce.end(), file.begin());
    auto* out = reinterpret_cast<unsigned char*>(file.data());

    CipherContext ctx = new_context();
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
        throw std::runtime_error(kEncryptFailed);
    std::size_t done = 0;
    while (done < plaintext.size()) {
        // GCM is a stream mode, so each update must return exactly as many bytes as it was given;
        // anything else counts as a failure.
        const std::size_t n = std::min(kCipherChunk, plaintext.size() - done);
        int produced = 0;
        if (EVP_EncryptUpdate(ctx.get(), out + kNonceSize + done, &produced,
                              reinterpret_cast<const unsigned char*>(plaintext.data() + done), static_cast<int>(n)) != 1 ||
            static_cast<std::size_t>(produced) != n)
            throw std::runtime_error(kEncryptFailed);
        done += n;
    }
    int tail = 0;
    // GCM's final step adds no bytes, and the tag is then written straight after the ciphertext,
    // filling the last 16 bytes.
    if (EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + done, &tail) != 1 || tail != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out + kNonceSize + done) != 1)
        throw std::runtime_error(kEncryptFailed);
    return file;
}

std::optional<std::string> open_cache_entry(const CacheKey& key, std::string_view file) {
    // Anything shorter than a nonce plus a tag cannot be an entry; a file of exactly 28 bytes
    // opens to an empty string.
    if (file.size() < kNonceSize + kTagSize) return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(file.data());
    const std::size_t size = file.size() - kNonceSize - kTagSize;
    std::string plaintext(size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());

    CipherContext ctx = new_context();
    // The file's first 12 bytes are the nonce, passed as the IV.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), in) != 1) return std::nullopt;
    std::size_t done = 0;
    while (done < size) {
        const std::size_t n = std::min(kCipherChunk, size - done);
        int produced = 0;
        if (EVP_DecryptUpdate(ctx.get(), out + done, &produced, in + kNonceSize + done, static_cast<int>(n)) != 1 ||
            static_cast<std::size_t>(produced) != n)
            return std::nullopt;
        done += n;
    }
    // The tag is set from a copy: OpenSSL's control call takes a non-const pointer.
    unsigned char tag[kTagSize];
    std::copy(in + kNonceSize + size, in + file.size(), tag);
    // GCM's final step writes no output; `unused` only gives it a place to write.
    unsigned char unused[16];
    int tail = 0;
    // The tag must be set before the final step, which checks it. A wrong key or any changed byte
    // fails here, and the partly filled plaintext is dropped.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), unused, &tail) != 1)
        return std::nullopt;
    return plaintext;
}

// MD5 hex gives every entry name a fixed-length file name, and the name itself does not appear in
// the folder.
fs::path cache_entry_path(const fs::path& dir, std::string_view name) { return dir / (md5_hex(name) + ".bin"); }

std::optional<std::string> cache_read_entry(const fs::path& dir, std::string_view name) {
    try {
        const auto file = read_whole_file(cache_entry_path(dir, name));
        // Files too short to hold even a nonce count as missing before the key is asked for;
        // open_cache_entry rejects the other short ones.
        if (!file || file->size() < kNonceSize) return std::nullopt;
        start_mark("cache " + std::string(name) + ": read " + std::to_string(file->size()) + " bytes");
        // This may create and store a new key when the keychain holds none.
        const CacheKey key = cache_key();
        auto opened = open_cache_entry(key, *file);
        start_mark("cache " + std::string(name) + ": decrypted");
        return opened;
    } catch (const std::exception&) {
        // No key, no digest, no memory: the entry counts as missing.
        return std::nullopt;
    }
}

// Sealing happens before atomic_write, so a key or cipher failure leaves the existing file
// untouched; the first write of a run may create the key.
void cache_write_entry(const fs::path& dir, std::string_view name, std::string_view bytes) {
    const fs::path path = cache_entry_path(dir, name);
    const CacheKey key = cache_key();
    atomic_write(path, seal_cache_entry(key, bytes));
}

}  // namespace qh
