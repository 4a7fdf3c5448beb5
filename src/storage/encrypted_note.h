#pragma once
// Note Station's encrypted note body: Base64 of "Salted__" ‖ 8-byte salt ‖
// AES-256-CBC ciphertext of "NoTeStAtIoNMaGic" ‖ HTML, PKCS#7-padded. Key and IV
// come from EVP_BytesToKey (MD5, one iteration) over the password and the salt,
// as `openssl enc -aes-256-cbc -md md5` makes them, so Synology's own clients
// and this program open each other's bodies.

#include <string>
#include <string_view>

namespace qh {

// The body for `html` under `password` (used exactly as given), with a fresh salt.
// Throws std::runtime_error("unexpected situation") when the random source fails.
std::string encrypt_note(std::string_view html, std::string_view password);

// The HTML inside `content` (white space around it is ignored). Throws std::runtime_error:
// "This note's content is not in the encrypted format" when it is not such a body,
// "Wrong password" when the padding, the UTF-8 or the magic does not check out.
std::string decrypt_note(std::string_view content, std::string_view password);

}  // namespace qh
