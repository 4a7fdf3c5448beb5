// A release manifest as the update check reads it, and version texts.
#include <stdexcept>

#include "app/update.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = qh::fuzz::bytes(data, size);
    // The fixed running version that manifests and parsed version texts are compared with.
    const auto running = qh::parse_version("1.1.4");
    try {
        // Any release offered must carry a download URL and a version that parses and compares
        // above 1.1.4. A manifest that cannot be read throws runtime_error, which is ignored.
        auto release = qh::newer_release(input, "1.1.4");
        if (release) {
            if (release->url.empty()) qh::fuzz::fail("a newer release without a download");
            auto offered = qh::parse_version(release->version);
            if (!offered) qh::fuzz::fail("a newer release whose version is not one");
            if (qh::compare_versions(*offered, *running) <= 0) qh::fuzz::fail("a release offered that is not newer");
        }
    } catch (const std::runtime_error&) {
    }
    // Each input that parses as a version is compared both with 1.1.4 and with itself minus its
    // pre-release.
    if (auto version = qh::parse_version(input)) {
        // The order is antisymmetric and agrees with the parts it reads.
        const int order = qh::compare_versions(*version, *running);
        if (order != -qh::compare_versions(*running, *version)) qh::fuzz::fail("version order is not antisymmetric");
        qh::SemanticVersion released = *version;
        // Dropping the pre-release gives the release it leads to: 2.0.0-rc.1 becomes 2.0.0, which
        // must compare higher.
        released.prerelease.clear();
        if (!version->prerelease.empty() && qh::compare_versions(*version, released) >= 0)
            qh::fuzz::fail("a pre-release does not come before its release");
        qh::SemanticVersion next = released;
        // The next patch must always compare higher. The check is skipped when the sum comes out
        // as 0.
        next.patch += 1;
        if (next.patch != 0 && qh::compare_versions(*version, next) >= 0)
            qh::fuzz::fail("a version is not older than the next patch");
        // Versions whose numbers differ from 1.1.4 must never compare equal to it. A version with
        // the same numbers may differ only in its other parts.
        if ((version->major != running->major || version->minor != running->minor || version->patch != running->patch) &&
            (order == 0))
            qh::fuzz::fail("versions with other numbers compare as equal");
    }
    return 0;
}
