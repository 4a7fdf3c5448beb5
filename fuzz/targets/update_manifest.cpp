// A release manifest as the update check reads it, and version texts.
#include <stdexcept>

#include "app/update.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = qh::fuzz::bytes(data, size);
    try {
        auto release = qh::newer_release(input, "1.1.4");
        if (release && release->url.empty()) qh::fuzz::fail("a newer release without a download");
    } catch (const std::runtime_error&) {
    }
    if (auto version = qh::parse_version(input)) {
        if (qh::compare_versions(*version, *version) != 0) qh::fuzz::fail("a version differs from itself");
        auto running = qh::parse_version("1.1.4");
        if (qh::compare_versions(*version, *running) != -qh::compare_versions(*running, *version))
            qh::fuzz::fail("version order is not symmetric");
    }
    return 0;
}
