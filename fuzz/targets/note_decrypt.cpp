// Encrypted note bodies: arbitrary bodies opened with the seeds' password, and
// any text sealed then opened again unchanged.
#include <stdexcept>

#include "core/text.h"
#include "fuzz_input.h"
#include "storage/encrypted_note.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = qh::fuzz::bytes(data, size);
    try {
        std::string html = qh::decrypt_note(input, "opensesame");
        if (!qh::is_valid_utf8(html)) qh::fuzz::fail("decrypted text is not UTF-8");
    } catch (const std::runtime_error&) {
    }
    auto [html, password] = qh::fuzz::split(input);
    if (qh::is_valid_utf8(html) && html.size() < 4096) {
        std::string body = qh::encrypt_note(html, password);
        if (qh::decrypt_note(body, password) != html) qh::fuzz::fail("a sealed note opened differently");
    }
    return 0;
}
