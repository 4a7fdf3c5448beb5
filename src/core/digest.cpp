/*
 * Computes an MD5 digest with OpenSSL's one-shot EVP_Digest and turns the raw bytes, of the length
 * EVP_Digest reports, into lowercase hex with to_hex.
 */
#include "core/digest.h"

#include <stdexcept>

#include <openssl/evp.h>

#include "core/text.h"

namespace qh {

std::string md5_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("unexpected situation");
    return to_hex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace qh
