#pragma once
// Checks minisign signatures (Ed25519), the format releases are signed in.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qh {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

// Reads a public key given either as the base64 line of a minisign public-key
// file, or as the whole file's text in base64. Throws std::runtime_error when
// it is neither.
MinisignKey parse_minisign_key(std::string_view text);

// Verifies `signature` (the text of a .minisig file, or that text in base64)
// over `data` with `key`: the key id must match, the signature over the data
// (prehashed "ED" form with BLAKE2b-512, or the legacy "Ed" form) must hold,
// and so must the global signature over the trusted comment. Answers the
// trusted comment's text. Throws std::runtime_error saying which check failed.
std::string verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view data);

}  // namespace qh
