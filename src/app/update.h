#pragma once
// Looking for a newer release, and installing it over the running program.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/settings.h"

namespace qh {

// The platform key of this build in the release manifest.
inline constexpr const char* kUpdatePlatform = "linux-x86_64";

struct SemanticVersion {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers after "-"
};

// "1.2.3", "v1.2.3", "1.2.3-beta.2", "1.2.3+build": nothing when the text is not one.
std::optional<SemanticVersion> parse_version(std::string_view text);
// Negative, zero or positive as `a` is older than, as new as, or newer than `b`
// (build metadata is ignored, a pre-release comes before its release).
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// What the release manifest says about the newest release for this platform.
struct Release {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;        // the new executable
    std::string signature;  // its minisign signature file, as text or base64
};

// Reads a manifest: the newest release when it is newer than `running`,
// nothing when it is not. Throws std::runtime_error when the manifest cannot
// be read or offers a newer version without a download for this platform.
std::optional<Release> newer_release(std::string_view manifest, std::string_view running);

// The update_supported command: whether install_update can replace the
// program's file, that is whether the user may write into its folder. A
// packaged install (/usr/bin) is updated by the package manager instead.
bool updates_supported(const Settings& settings);
// The update_check command: the newer version's text, or null. It answers
// also where installing is not supported, so the person still learns of it.
nlohmann::json check_for_update(const Settings& settings);
// The update_install command: null when no newer version is offered;
// otherwise downloads, verifies and installs it, then restarts (unless the
// settings say not to). Throws with a sentence for the person on failure,
// leaving the installed file as it was.
nlohmann::json install_update(const Settings& settings);

}  // namespace qh
