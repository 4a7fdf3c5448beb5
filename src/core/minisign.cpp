// The minisign formats are small and fixed, so they are read here by hand;
// the cryptography (Ed25519, BLAKE2b-512) is OpenSSL's.
//
// Public key, base64:  "Ed" | key id (8) | Ed25519 public key (32)
// Signature file:
//   untrusted comment: <text>
//   base64("Ed" or "ED" | key id (8) | signature (64))
//   trusted comment: <text>
//   base64(global signature (64) over signature | trusted comment text)
#include "core/minisign.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "core/base64.h"

namespace qh {

namespace {

// The signature file's first line must begin with this prefix; the text after it is never checked.
constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space is part of the prefix, so the trusted comment that is signed and returned
// starts just after it.
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits on LF and drops one CR at each line's end, so CRLF files read the same; a final newline
// adds no empty line, so "a", newline, "b", newline gives two lines, not three.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Drops spaces, tabs, CRs and LFs at both ends, which base64_decode would otherwise reject.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::optional<MinisignKey> key_from_line(std::string_view line) {
    auto bytes = base64_decode(trim(line));
    // 42 bytes are the two-byte "Ed" tag, the 8-byte key id and the 32-byte Ed25519 key; anything
    // else is not a key line.
    if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0) return std::nullopt;
    MinisignKey key;
    std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
    std::copy(bytes->begin() + 10, bytes->end(), key.public_key.begin());
    return key;
}

bool ed25519_verify(const MinisignKey& key, const std::uint8_t* signature, std::string_view message) {
    using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using Ctx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
    // Ed25519 takes no separate digest, so DigestVerifyInit gets null for it and EVP_DigestVerify
    // checks the whole message in one call; the signature is always read as 64 bytes.
    PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.public_key.data(), key.public_key.size()),
              EVP_PKEY_free);
    Ctx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // A failed allocation or key creation counts as a signature that does not hold, not as an
    // exception.
    if (!pkey || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::string blake2b512(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The prehashed form signs exactly the 64-byte BLAKE2b-512 digest, so any other size means the
    // hash cannot be used.
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1 || size != 64)
        throw std::runtime_error("The update's signature could not be checked.");
    return std::string(reinterpret_cast<const char*>(digest), size);
}

[[noreturn]] void not_valid() { throw std::runtime_error("The update's signature is not valid."); }

}  // namespace

// A bare key line is tried first; only when that fails is the text taken as a whole base64-encoded
// file whose first line must be the untrusted comment.
MinisignKey parse_minisign_key(std::string_view text) {
    text = trim(text);
    if (auto key = key_from_line(text)) return *key;
    // The whole public-key file in base64: its second line is the key.
    if (auto file = base64_decode(text)) {
        auto lines = split_lines(*file);
        if (lines.size() >= 2 && lines[0].substr(0, kUntrusted.size()) == kUntrusted)
            if (auto key = key_from_line(lines[1])) return *key;
    }
    throw std::runtime_error("The update signing key is not valid.");
}

std::string verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view data) {
    std::string decoded;
    std::string_view text = trim(signature);
    // Text not starting with the untrusted-comment prefix is taken as the whole file in base64;
    // decoded holds those bytes because text then points into it.
    if (text.substr(0, kUntrusted.size()) != kUntrusted) {
        // Release manifests often carry the signature file base64-encoded.
        auto file = base64_decode(text);
        if (!file) not_valid();
        decoded = std::move(*file);
        text = decoded;
    }
    auto lines = split_lines(text);
    // At least four lines are needed: untrusted comment, signature, trusted comment, global
    // signature; lines after them are ignored.
    if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
        lines[2].substr(0, kTrusted.size()) != kTrusted)
        not_valid();

    auto sig = base64_decode(trim(lines[1]));
    auto global = base64_decode(trim(lines[3]));
    // 74 bytes are the 2-byte algorithm, the 8-byte key id and the 64-byte signature; the global
    // signature is a bare 64 bytes.
    if (!sig || sig->size() != 74 || !global || global->size() != 64) not_valid();

    const std::string algorithm = sig->substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed") not_valid();
    // A key-id mismatch gets its own message, so a release signed with a different key is told
    // apart from a damaged signature.
    if (sig->compare(2, 8, reinterpret_cast<const char*>(key.key_id.data()), 8) != 0)
        throw std::runtime_error("The update was signed with another key.");

    const auto* signature_bytes = reinterpret_cast<const std::uint8_t*>(sig->data() + 10);
    // "ED" signs the BLAKE2b-512 digest of the data and "Ed" the data itself; the digest is
    // computed only in the "ED" case.
    const std::string prehashed = algorithm == "ED" ? blake2b512(data) : std::string();
    if (!ed25519_verify(key, signature_bytes, algorithm == "ED" ? std::string_view(prehashed) : data)) not_valid();

    // The trusted comment is covered by its own signature; checking it
    // rejects a signature file whose comment was altered.
    std::string signed_comment(sig->data() + 10, 64);
    // The global signature covers the 64 signature bytes followed by the comment text, so neither
    // can be paired with another file's.
    signed_comment.append(lines[2].substr(kTrusted.size()));
    if (!ed25519_verify(key, reinterpret_cast<const std::uint8_t*>(global->data()), signed_comment)) not_valid();
    // The comment is handed back only after both signatures have held.
    return std::string(lines[2].substr(kTrusted.size()));
}

}  // namespace qh
