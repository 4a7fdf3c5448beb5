// Base64 text from anywhere (files, update signatures, attachments).
#include "core/base64.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = qh::fuzz::bytes(data, size);
    // Accepted text must be whole Base64: 8 characters decode to at most 6 bytes, and encoding
    // those bytes again must give back exactly 8 characters.
    if (auto decoded = qh::base64_decode(input)) {
        if (input.size() % 4 != 0 || decoded->size() > input.size() / 4 * 3)
            qh::fuzz::fail("decoded a text that is not whole Base64");
        if (qh::base64_encode(*decoded).size() != input.size()) qh::fuzz::fail("decoded length is off");
    }
    // Encoding and then decoding must return any byte string unchanged, the empty one included.
    if (qh::base64_decode(qh::base64_encode(input)) != std::string(input)) qh::fuzz::fail("round trip changed bytes");
    return 0;
}
