/*
 * Checks a JSON release manifest fetched over HTTPS, compares its semantic version with the
 * running one, and installs a newer build in place of the executable. fetch handles every network
 * read, with size caps and HTTPS-only redirects. newer_release turns the manifest into a Release
 * for this platform. install_update then downloads the build, checks its minisign signature and
 * signed comment, and replace_executable swaps the file by writing a temporary and renaming it
 * over the old one. Version parsing and ordering follow semantic-versioning rules: build metadata
 * is checked and then ignored.
 */
#include "app/update.h"

#include <charconv>
#include <memory>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <curl/curl.h>

#include "core/config.h"
#include "core/minisign.h"
#include "core/text.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/random.h"

namespace qh {

namespace fs = std::filesystem;

namespace {

// The manifest is a few hundred bytes; a release is one executable.
constexpr std::size_t kMaxManifestBytes = 1 << 20;
// Caps on the bytes collected: 1 MiB for the manifest and 256 MiB for a download. Both are also
// given to curl as its maximum file size.
constexpr std::size_t kMaxDownloadBytes = std::size_t(256) << 20;

bool is_number(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_identifier(std::string_view text) {
    return !text.empty() &&
           text.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
               std::string_view::npos;
}

// Digits only, with no leading zero unless the text is "0", so "007" is refused. A value beyond
// unsigned long long makes from_chars report an error and gives nothing.
std::optional<unsigned long long> parse_number(std::string_view text) {
    if (!is_number(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Always yields at least one part, and empty parts are kept: "1..2" gives "1", "", "2", and the
// identifier checks then refuse the empty one.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Numeric identifiers compare by value; they carry no leading zeros, so length decides first and 9
// comes before 10. Numeric identifiers rank below alphanumeric ones, and alphanumeric ones compare
// by byte order, so "Beta" comes before "alpha".
int compare_identifiers(std::string_view a, std::string_view b) {
    const bool a_number = is_number(a), b_number = is_number(b);
    if (a_number && b_number) {
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
        return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
    }
    if (a_number != b_number) return a_number ? -1 : 1;
    int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// --- HTTPS -----------------------------------------------------------------

struct Body {
    std::string bytes;
    std::size_t limit = 0;
    bool too_large = false;
};

// When appending would pass the limit, it flags too_large and returns 0; curl treats a short count
// as a write error and stops the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const size_t n = size * count;
    if (body->bytes.size() + n > body->limit) {
        body->too_large = true;
        return 0;  // ends the transfer
    }
    body->bytes.append(data, n);
    return n;
}

enum class Fetch { Manifest, Download };

// GETs `url` over HTTPS only (redirects included), with certificate checks
// always on, and answers the body of a successful reply.
std::string fetch(const Settings& settings, const std::string& url, Fetch kind) {
    // Runs curl_global_init once per process, whichever thread fetches first.
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::string scheme = url.substr(0, 8);
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (scheme != "https://")
        throw std::runtime_error(kind == Fetch::Manifest ? "The update address must begin with https://."
                                                         : "The update's download address must begin with https://.");

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw std::runtime_error("Could not reach the update server: out of memory");
    Body body;
    body.limit = kind == Fetch::Manifest ? kMaxManifestBytes : kMaxDownloadBytes;
    char error_text[CURL_ERROR_SIZE] = {0};
    const std::string agent = std::string(config::kProductName) + "/" + config::kVersion;

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Both the first request and every redirect are limited to https, so a redirect to http fails
    // the transfer instead of downgrading it.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
    if (kind == Fetch::Manifest) {
        curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    } else {
        // A slow line may take a while; a stalled one is given up.
        curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L * 60);
        // Less than 512 bytes a second for 60 seconds ends the download; the overall ceiling is 30
        // minutes.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 512L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    }
    // Lets curl refuse early when the server announces a larger size; collect still enforces the
    // cap when no size is announced.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body.limit));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

    CURLcode result = curl_easy_perform(c);
    // Checked before the curl result: stopping in collect also makes curl_easy_perform fail, and
    // that failure should read as oversize, not as a connection error.
    if (body.too_large || result == CURLE_FILESIZE_EXCEEDED)
        throw std::runtime_error(kind == Fetch::Manifest ? "The update information is too large."
                                                         : "The download is larger than a release can be.");
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK) {
        // The error buffer usually holds a more specific message than the generic text for the
        // code.
        std::string reason = error_text[0] ? error_text : curl_easy_strerror(result);
        throw std::runtime_error("Could not reach the update server: " + reason);
    }
    // Reached only on CURLE_OK. With redirects followed, this is the last reply's status, so a 404
    // becomes "...answered with status 404.".
    if (status < 200 || status > 299)
        throw std::runtime_error((kind == Fetch::Manifest ? "The update server answered with status "
                                                          : "The download answered with status ") +
                                 std::to_string(status) + ".");
    return std::move(body.bytes);
}

std::optional<Release> fetch_release(const Settings& settings) {
    return newer_release(fetch(settings, settings.update_endpoint, Fetch::Manifest), config::kVersion);
}

[[noreturn]] void needs_package_manager(const fs::path& folder) {
    throw std::runtime_error("Quillhaven cannot replace its own file in " + folder.string() +
                             ". Please update it through your package manager.");
}

bool is_permission_error(const std::error_code& code) {
    return code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
           code == std::errc::read_only_file_system;
}

// Puts `bytes` in place of `target` as an executable: written to a temporary
// file beside it, flushed, then renamed over it, so the old file stays whole
// until the new one is complete.
void replace_executable(const fs::path& target, std::string_view bytes) {
    const fs::path folder = target.parent_path();
    // A hidden name in the same folder keeps the rename on one file system. For example, target
    // "qh" becomes ".qh.<16 hex digits>.tmp", since 8 random bytes give 16 hex digits.
    const fs::path temp =
        folder / ("." + target.filename().string() + "." + to_hex(platform::random_bytes(8)) + ".tmp");
    try {
        platform::File file = platform::create_new(temp);
        file.write_all(bytes.data(), bytes.size());
        // Synced before the rename, so the program's name never points at a partly written file.
        file.sync();
        file.close();
        // 0755 means the owner can read, write and run the file, and others can read and run it.
        // It is set on the temporary before the temporary takes the target's name.
        fs::permissions(temp, fs::perms(0755), fs::perm_options::replace);
        fs::rename(temp, target);
    } catch (const std::system_error& e) {
        // The temporary is removed on any failure. A permission refusal at any step becomes the
        // package-manager message instead of a raw system error.
        std::error_code ignored;
        fs::remove(temp, ignored);
        if (is_permission_error(e.code())) needs_package_manager(folder);
        throw std::runtime_error("Could not install the update: " + e.code().message());
    }
    // Syncs the folder so that the rename itself is recorded.
    platform::sync_folder(folder);
}

// The file an update replaces: the running executable unless a test says otherwise.
fs::path update_target(const Settings& settings) {
    return settings.update_target.empty() ? platform::running_executable() : fs::path(settings.update_target);
}

}  // namespace

// Accepts an optional v or V prefix. Build metadata after "+" must be dot-separated non-empty
// identifiers and is then dropped. For example, "v1.2.3-rc.1+build.5" gives 1, 2, 3 with
// prerelease "rc", "1", while "1.2" and "01.2.3" give nothing.
std::optional<SemanticVersion> parse_version(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        for (std::string_view part : split(text.substr(plus + 1), '.'))
            if (!is_identifier(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    SemanticVersion version;
    std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (std::string_view part : split(text.substr(dash + 1), '.')) {
            // Numeric prerelease parts must also pass parse_number, so "rc.01" is refused.
            if (!is_identifier(part) || (is_number(part) && !parse_number(part))) return std::nullopt;
            version.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A version without a prerelease ranks above one with a prerelease: 1.0.0 is newer than
    // 1.0.0-rc.1.
    if (a.prerelease.empty() || b.prerelease.empty()) {
        if (a.prerelease.empty() == b.prerelease.empty()) return 0;
        return a.prerelease.empty() ? 1 : -1;
    }
    for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i)
        if (int order = compare_identifiers(a.prerelease[i], b.prerelease[i])) return order;
    // When all shared identifiers match, the longer list is newer: 1.0.0-alpha comes before
    // 1.0.0-alpha.1.
    if (a.prerelease.size() == b.prerelease.size()) return 0;
    return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

std::optional<Release> newer_release(std::string_view manifest, std::string_view running) {
    auto unreadable = [](const std::string& why) {
        return std::runtime_error("The update information could not be read: " + why);
    };
    // Parses with exceptions turned off; malformed JSON gives a discarded value, which fails
    // is_object.
    const nlohmann::json doc = nlohmann::json::parse(manifest, nullptr, false);
    if (!doc.is_object()) throw unreadable("it is not a JSON object.");
    auto version_field = doc.find("version");
    if (version_field == doc.end() || !version_field->is_string()) throw unreadable("it names no version.");
    const std::string version_text = version_field->get<std::string>();
    auto offered = parse_version(version_text);
    if (!offered) throw unreadable("the version \"" + version_text + "\" is not valid.");
    auto current = parse_version(running);
    if (!current) throw std::runtime_error("The running version is not valid.");
    // An equal or older offered version means no update; only a strictly newer one goes on to the
    // platform lookup.
    if (compare_versions(*offered, *current) <= 0) return std::nullopt;

    Release release;
    release.version = version_text;
    if (auto notes = doc.find("notes"); notes != doc.end() && notes->is_string()) release.notes = *notes;
    if (auto date = doc.find("pub_date"); date != doc.end() && date->is_string()) release.pub_date = *date;
    const nlohmann::json* entry = nullptr;
    // A newer version whose entry for kUpdatePlatform lacks a string url or signature throws,
    // rather than reporting that there is no update.
    if (auto platforms = doc.find("platforms"); platforms != doc.end() && platforms->is_object())
        if (auto it = platforms->find(kUpdatePlatform); it != platforms->end() && it->is_object()) entry = &*it;
    if (!entry || !entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
        !(*entry)["signature"].is_string())
        throw std::runtime_error("Version " + version_text + " offers no download for this system.");
    release.url = (*entry)["url"];
    release.signature = (*entry)["signature"];
    return release;
}

// Answers false, rather than throwing, when the target cannot be found or its folder cannot be
// written.
bool updates_supported(const Settings& settings) {
    fs::path folder;
    try {
        folder = update_target(settings).parent_path();
    } catch (const std::exception&) {
        return false;
    }
    return !folder.empty() && platform::folder_is_writable(folder);
}

nlohmann::json check_for_update(const Settings& settings) {
    auto release = fetch_release(settings);
    if (!release) return nullptr;
    return release->version;
}

nlohmann::json install_update(const Settings& settings) {
    auto release = fetch_release(settings);
    if (!release) return nullptr;
    // The key is parsed before anything is downloaded, so a bad configured key fails early.
    const MinisignKey key = parse_minisign_key(settings.update_pubkey);

    const fs::path target = update_target(settings);
    // The system marks the link of a file replaced since the start this way;
    // writing there would create a stray file instead of updating the program.
    if (target.string().ends_with(" (deleted)"))
        throw std::runtime_error("Quillhaven's file changed since it started. Please restart Quillhaven and try again.");
    const fs::path folder = target.parent_path();
    if (folder.empty() || !platform::folder_is_writable(folder)) needs_package_manager(folder);

    // Downloaded only after the folder is known to be writable.
    const std::string bytes = fetch(settings, release->url, Fetch::Download);
    // The signed comment names the release: an older signed build offered under
    // a newer version (a rollback), or another system's build, is refused.
    const std::string comment = verify_minisign(key, release->signature, bytes);
    // For example, version "1.4.0" for platform P must carry exactly the comment "quillhaven 1.4.0
    // P".
    const std::string expected = std::string("quillhaven ") + release->version + " " + kUpdatePlatform;
    if (comment != expected)
        throw std::runtime_error("The update is signed as " + comment + ", not as version " +
                                 release->version + " for " + kUpdatePlatform + ".");
    replace_executable(target, bytes);

    // When the restart fails, the message says the new version is already installed, so the person
    // only needs to start it again.
    if (settings.update_restart) {
        try {
            platform::restart_as(target);
        } catch (const std::exception& e) {
            throw std::runtime_error("Version " + release->version +
                                     " is installed, but Quillhaven could not restart. Please start it again.");
        }
    }
    return nullptr;
}

}  // namespace qh
