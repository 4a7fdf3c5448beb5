#pragma once
// The encrypted offline cache: per account a folder of entries, each a text (or
// bytes) addressed by a name. An entry lives in the file "{md5 of name}.bin",
// laid out as 12-byte nonce ‖ AES-256-GCM ciphertext ‖ 16-byte tag, under the
// 32-byte cache key kept in the credential store as ("Quillhaven", "cache-key").

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qh {

using CacheKey = std::array<std::uint8_t, 32>;

// Entry operations on an explicit cache folder. The cache commands use them on the
// current account's folder; attachment previews call them directly.
//
// cache_read_entry: the entry's plaintext bytes, or nothing when the file is missing
// or unreadable, shorter than 28 bytes, the key cannot be had, or the tag does not
// verify (tampered, truncated, or written under another key). Never throws.
// A file under 12 bytes is dismissed before the key is fetched.
std::optional<std::string> cache_read_entry(const std::filesystem::path& dir, std::string_view name);

// cache_write_entry: encrypts `bytes` under a fresh nonce and replaces the entry file
// whole (atomic write, which creates missing folders). Throws std::runtime_error whose
// text is for the person: the cache key's failure, "unexpected situation" (random
// source), "Could not encrypt the cache entry", or the atomic write's texts.
void cache_write_entry(const std::filesystem::path& dir, std::string_view name, std::string_view bytes);

// "{md5 of the name's UTF-8 bytes}.bin" inside `dir`.
std::filesystem::path cache_entry_path(const std::filesystem::path& dir, std::string_view name);

// The cache key of this run: taken from memory, or read from the credential store
// on first use, or created there when there is none. One process-wide lock is held
// across the whole read-or-create, so concurrent first uses never make two keys.
// Throws std::runtime_error: "The local cache key in your keychain is damaged",
// "unexpected situation", or the credential store's description. A failure leaves
// nothing in memory, so the next use tries again.
CacheKey cache_key();

// Reads the stored cache key into memory ahead of its first use, so that the
// first read of the copy does not wait for the credential store; creates
// nothing, and a failure is left for that first use to report.
void load_cache_key_if_stored();

// Drops the key held in memory, as a restart would; the next use reads the store again.
void forget_cache_key();

// The key in the stored text: consecutive two-character pairs read as hex (a pair
// that does not read is skipped, an odd last character ignored); valid only when
// exactly 32 bytes come out. Text with any non-ASCII byte is never a key.
std::optional<CacheKey> decode_cache_key_text(std::string_view text);

// The entry file layout on its own, for a given key and nonce source.
// seal throws like cache_write_entry (minus the key and the disk); open gives nothing
// for anything that is not an entry sealed under `key`.
std::string seal_cache_entry(const CacheKey& key, std::string_view plaintext);
std::optional<std::string> open_cache_entry(const CacheKey& key, std::string_view file);

}  // namespace qh
