// Cache entry files and the stored cache key text.
#include "fuzz_input.h"
#include "storage/cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = qh::fuzz::bytes(data, size);
    qh::CacheKey key{};
    // A fixed, non-zero key keeps runs reproducible: byte i is i*7+1 cut to 8 bits, giving 1, 8,
    // 15 and so on.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);

    auto opened = qh::open_cache_entry(key, input);
    // An entry shorter than 28 bytes, nonce and tag together, must never open.
    if (opened && size < 28) qh::fuzz::fail("an entry shorter than nonce and tag opened");
    if (qh::open_cache_entry(key, qh::seal_cache_entry(key, input)) != std::string(input))
        qh::fuzz::fail("a sealed entry opened differently");

    // Only checked for not crashing; the decoded key is not used.
    qh::decode_cache_key_text(input);
    return 0;
}
