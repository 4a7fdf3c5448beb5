#include "storage/encrypted_note.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/base64.h"
#include "core/text.h"
#include "platform/random.h"

namespace qh {

namespace {

constexpr std::string_view kSaltedPrefix = "Salted__";
constexpr std::string_view kMagic = "NoTeStAtIoNMaGic";
constexpr std::size_t kSaltSize = 8;
constexpr std::size_t kBlock = 16;
constexpr const char* kNotEncrypted = "This note's content is not in the encrypted format";
constexpr const char* kWrongPassword = "Wrong password";
constexpr const char* kUnexpected = "unexpected situation";

// EVP update calls take an int length; larger inputs go through in pieces of whole blocks.
constexpr std::size_t kCipherChunk = std::size_t{1} << 30;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

struct KeyAndIv {
    unsigned char key[32];
    unsigned char iv[16];
};

// OpenSSL's password-based derivation: MD5, one iteration. False when it cannot run.
bool derive(std::string_view password, const unsigned char* salt, KeyAndIv& out) {
    if (password.size() > INT_MAX) return false;
    // A null data pointer makes EVP_BytesToKey answer the key size without deriving
    // anything, leaving the key uninitialised: an empty view may carry one.
    const auto* data = password.empty() ? reinterpret_cast<const unsigned char*>("")
                                        : reinterpret_cast<const unsigned char*>(password.data());
    return EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), salt, data, static_cast<int>(password.size()), 1, out.key,
                          out.iv) == 32;
}

// AES-256-CBC over the pieces in order into `out`, which has room for them plus one
// block; the number of bytes written. OpenSSL pads when encrypting; when decrypting the
// padding is left in place for the caller to check, and `out` may be the input itself.
std::optional<std::size_t> run_cbc(bool encrypting, const KeyAndIv& k, std::initializer_list<std::string_view> pieces,
                                   unsigned char* out) {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k.key, k.iv, encrypting ? 1 : 0) != 1)
        return std::nullopt;
    if (!encrypting) EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::size_t written = 0;
    for (std::string_view piece : pieces) {
        for (std::size_t done = 0; done < piece.size();) {
            const std::size_t n = std::min(kCipherChunk, piece.size() - done);
            int produced = 0;
            if (EVP_CipherUpdate(ctx.get(), out + written, &produced,
                                 reinterpret_cast<const unsigned char*>(piece.data() + done), static_cast<int>(n)) != 1)
                return std::nullopt;
            written += static_cast<std::size_t>(produced);
            done += n;
        }
    }
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out + written, &tail) != 1) return std::nullopt;
    return written + static_cast<std::size_t>(tail);
}

// Unicode White_Space off both ends. Only the ends are looked at: a body runs to
// megabytes and its inside is plain Base64. ICU indexes with int32_t, so each end is
// scanned within its own window of at most 2 GiB.
std::string_view trim_ends(std::string_view text) {
    const std::size_t window = std::min<std::size_t>(text.size(), INT32_MAX);
    const auto* head = reinterpret_cast<const uint8_t*>(text.data());
    int32_t start = 0;
    while (start < static_cast<int32_t>(window)) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(head, next, static_cast<int32_t>(window), c);
        if (!u_isUWhiteSpace(c)) break;
        start = next;
    }
    text.remove_prefix(static_cast<std::size_t>(start));

    const std::size_t tail_size = std::min<std::size_t>(text.size(), INT32_MAX);
    const auto* tail = reinterpret_cast<const uint8_t*>(text.data() + text.size() - tail_size);
    int32_t end = static_cast<int32_t>(tail_size);
    while (end > 0) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(tail, 0, previous, c);
        if (!u_isUWhiteSpace(c)) break;
        end = previous;
    }
    text.remove_suffix(tail_size - static_cast<std::size_t>(end));
    return text;
}

}  // namespace

std::string encrypt_note(std::string_view html, std::string_view password) {
    const std::vector<std::uint8_t> salt = platform::random_bytes(kSaltSize);
    KeyAndIv k;
    if (!derive(password, salt.data(), k)) throw std::runtime_error(kUnexpected);

    // "Salted__", the salt, then the magic and the HTML encrypted straight into place.
    const std::size_t header = kSaltedPrefix.size() + kSaltSize;
    std::string body(header + kMagic.size() + html.size() + kBlock, '\0');
    std::copy(kSaltedPrefix.begin(), kSaltedPrefix.end(), body.begin());
    std::copy(salt.begin(), salt.end(), body.begin() + kSaltedPrefix.size());
    auto written = run_cbc(true, k, {kMagic, html}, reinterpret_cast<unsigned char*>(body.data() + header));
    if (!written) throw std::runtime_error(kUnexpected);
    body.resize(header + *written);
    return base64_encode(body);
}

std::string decrypt_note(std::string_view content, std::string_view password) {
    auto bytes = base64_decode(trim_ends(content));
    if (!bytes) throw std::runtime_error(kNotEncrypted);
    const std::size_t header = kSaltedPrefix.size() + kSaltSize;
    if (bytes->size() < header + kBlock || bytes->size() % kBlock != 0 || !bytes->starts_with(kSaltedPrefix))
        throw std::runtime_error(kNotEncrypted);

    KeyAndIv k;
    if (!derive(password, reinterpret_cast<const unsigned char*>(bytes->data() + kSaltedPrefix.size()), k))
        throw std::runtime_error(kWrongPassword);
    // Decrypted in place: a body can be many megabytes.
    std::string& plaintext = *bytes;
    auto written = run_cbc(false, k, {std::string_view(plaintext).substr(header)},
                           reinterpret_cast<unsigned char*>(plaintext.data() + header));
    if (!written || *written != plaintext.size() - header) throw std::runtime_error(kWrongPassword);
    plaintext.erase(0, header);

    // PKCS#7: the last byte p is 1 to 16 and the p bytes at the end all hold p.
    const std::size_t p = static_cast<unsigned char>(plaintext.back());
    if (p < 1 || p > kBlock ||
        !std::all_of(plaintext.end() - static_cast<std::ptrdiff_t>(p), plaintext.end(),
                     [p](char c) { return static_cast<unsigned char>(c) == p; }))
        throw std::runtime_error(kWrongPassword);
    plaintext.resize(plaintext.size() - p);

    if (plaintext.size() < kMagic.size() || !plaintext.starts_with(kMagic) || !is_valid_utf8(plaintext))
        throw std::runtime_error(kWrongPassword);
    plaintext.erase(0, kMagic.size());
    return std::move(plaintext);
}

}  // namespace qh
