// Minisign keys and signatures. The first byte chooses: 0 reads the rest as a
// public key; otherwise the rest is a signature, a NUL, and the signed bytes,
// checked against a fixed key (a throwaway pair made for the seeds).
#include <stdexcept>

#include "core/minisign.h"
#include "fuzz_input.h"

namespace {
constexpr const char* kSeedKey = "RWSby35Hy2e4EpEXgfGMmjy4U0zhyUN8prqqamxSunvbLMP0fFdl73tg";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view input = qh::fuzz::bytes(data + 1, size - 1);
    try {
        if (data[0] == 0) {
            qh::parse_minisign_key(input);
        } else {
            static const qh::MinisignKey key = qh::parse_minisign_key(kSeedKey);
            auto [signature, signed_bytes] = qh::fuzz::split(input);
            qh::verify_minisign(key, signature, signed_bytes);
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
