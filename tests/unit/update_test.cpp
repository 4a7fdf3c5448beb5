/*
 * Tests the updater: version parsing and ordering, the check that the install folder is writable,
 * reading the release manifest, and minisign verification. The signature tests run the external
 * `minisign` tool to make real keys and signatures in a temporary folder for each test. They are
 * skipped when the tool is absent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "core/base64.h"
#include "core/minisign.h"
#include "app/update.h"
#include "test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

// Each row is checked both ways: `compare_versions(a, b)` must give `order` and `(b, a)` must give
// `-order`. Fields compare as numbers, so 1.1.10 > 1.1.9. A leading `v` is accepted and `+build`
// is ignored. A pre-release sorts below its release. Dotted pre-release parts compare numerically
// when they are digits (beta.2 < beta.11), and fewer parts sort lower (alpha < alpha.1). A numeric
// part sorts below text (alpha.1 < alpha.beta). The largest 64-bit unsigned value still parses.
TEST(UpdateVersionTest, OrdersVersionsByTheirMeaningNotTheirText) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.1.4", "1.1.4", 0},
        {"1.1.10", "1.1.9", 1},
        {"1.10.0", "1.9.9", 1},
        {"2.0.0", "1.99.99", 1},
        {"v1.1.5", "1.1.4", 1},
        {"1.1.4+build.7", "1.1.4", 0},
        {"1.1.5-rc.1", "1.1.4", 1},
        {"1.1.4-rc.1", "1.1.4", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-beta.11", "1.0.0-rc.1", -1},
        {"18446744073709551615.0.0", "1.0.0", 1},
    };
    for (const auto& c : cases) {
        auto a = parse_version(c.a), b = parse_version(c.b);
        ASSERT_TRUE(a && b) << c.a << " / " << c.b;
        EXPECT_EQ(compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(compare_versions(*b, *a), -c.order) << c.b << " vs " << c.a;
    }
    // These are rejected: too few or too many fields, leading zeros, an empty pre-release, part or
    // build, a leading space, a negative field, and 2^64, one past the 64-bit range.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3+",
                            "1.2.3-01", " 1.2.3", "1.2.-3", "18446744073709551616.0.0"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(UpdateSupportedTest, OnlyWhereTheProgramsFolderIsWritable) {
    test::TempDir dir;
    const fs::path locked = dir.path / "locked";
    fs::create_directories(locked);
    // 0555 gives read and search to all and write to none, so creating a file inside fails except
    // for root.
    fs::permissions(locked, fs::perms(0555), fs::perm_options::replace);

    Settings settings;
    const struct {
        fs::path target;
        bool supported;
    } cases[] = {
        {dir.path / "quillhaven", true},
        {dir.path / "missing" / "quillhaven", false},
        // No process may create files in /proc/self, not even root's.
        {"/proc/self/quillhaven", false},
        {"quillhaven", false},  // no folder at all
    };
    for (const auto& c : cases) {
        settings.update_target = c.target.string();
        EXPECT_EQ(updates_supported(settings), c.supported) << c.target;
    }
    // Folder permissions do not stop root.
    if (geteuid() != 0) {
        settings.update_target = (locked / "quillhaven").string();
        EXPECT_FALSE(updates_supported(settings));
    }
    // The window asks about the executable it runs from: the test binary's own folder here.
    settings.update_target.clear();
    // The expected value is derived the same way: whether the folder holding `/proc/self/exe` is
    // writable by this process.
    EXPECT_EQ(updates_supported(settings), access(fs::read_symlink("/proc/self/exe").parent_path().c_str(), W_OK) == 0);
}

TEST(UpdateManifestTest, OffersOnlyANewerReleaseForThisPlatform) {
    const char* newer = R"({"version":"1.2.0","notes":"Faster","pub_date":"2026-01-02T03:04:05Z",
        "platforms":{"linux-x86_64":{"url":"https://example.com/q","signature":"sig"}}})";
    // The test expects the running system's platform key to be `linux-x86_64`.
    auto release = newer_release(newer, "1.1.4");
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, "1.2.0");
    EXPECT_EQ(release->notes, "Faster");
    EXPECT_EQ(release->url, "https://example.com/q");
    EXPECT_EQ(release->signature, "sig");

    // Same or older: nothing on offer, and the platforms are not even looked at.
    EXPECT_FALSE(newer_release(R"({"version":"1.1.4"})", "1.1.4"));
    EXPECT_FALSE(newer_release(R"({"version":"1.0.9","platforms":{}})", "1.1.4"));

    const struct {
        const char* manifest;
        const char* error_start;
    } failures[] = {
        {"not json", "The update information could not be read"},
        {"[]", "The update information could not be read"},
        {R"({"notes":"x"})", "The update information could not be read"},
        {R"({"version":5})", "The update information could not be read"},
        {R"({"version":"latest"})", "The update information could not be read"},
        {R"({"version":"1.2.0"})", "Version 1.2.0 offers no download for this system."},
        {R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
         "Version 1.2.0 offers no download for this system."},
        {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"u"}}})",
         "Version 1.2.0 offers no download for this system."},
        {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":7,"signature":"s"}}})",
         "Version 1.2.0 offers no download for this system."},
    };
    // Each manifest must throw `std::runtime_error`; `rfind(prefix, 0) == 0` checks that the
    // message starts with `error_start`. A manifest that returns normally is reported through
    // `ADD_FAILURE`.
    for (const auto& f : failures) {
        try {
            newer_release(f.manifest, "1.1.4");
            ADD_FAILURE() << f.manifest;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(f.error_start, 0), 0u) << f.manifest << ": " << e.what();
        }
    }
}

// Keys and signatures made by the minisign tool itself.
struct SignedFiles : ::testing::Test {
    test::TempDir dir;
    // The explicit length 31 (14 + 1 zero byte + 16) keeps the embedded zero, which a plain
    // C-string constructor would cut off.
    std::string data = std::string("release bytes\n\0with a zero byte", 31);

    static void SetUpTestSuite() {
        // Skipping in `SetUpTestSuite` skips every test of this suite.
        if (std::system("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
    }

    fs::path path(const char* name) const { return dir.path / name; }

    // Because `run` returns void, `ASSERT_EQ` works here. A failed command records a fatal failure
    // but returns only from `run`, so the caller carries on.
    void run(const std::string& command) {
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }
    void make_key(const char* name) {
        // `-W` makes a key without a password, so `minisign` never waits for input.
        run("minisign -G -W -p '" + path(name).string() + ".pub' -s '" + path(name).string() + ".key'");
    }
    // The signature file's text for `data`, signed with key `name`.
    std::string sign(const char* name, bool legacy = false, const char* comment = "release 1.2.0") {
        test::write_file(path("release"), data);
        // `-l` asks for the legacy signature form and `-t` sets the trusted comment. Each call
        // overwrites `release` and `release.minisig`.
        run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s '" + path(name).string() + ".key' -t '" +
            comment + "' -m '" + path("release").string() + "' -x '" + path("release.minisig").string() + "'");
        return test::read_file(path("release.minisig"));
    }
    MinisignKey key(const char* name) {
        std::string pub = test::read_file(path(name).string() + ".pub");
        // This uses the whole `.pub` file, base64-encoded: one of the key forms
        // `parse_minisign_key` accepts.
        return parse_minisign_key(base64_encode(pub));
    }
    void SetUp() override {
        make_key("release");
        make_key("other");
    }
};

// Returns an empty string when the signature verifies, otherwise the `runtime_error` message.
std::string verify_error(const MinisignKey& key, const std::string& signature, const std::string& data) {
    try {
        verify_minisign(key, signature, data);
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST_F(SignedFiles, ReadsTheKeyAsAFileInBase64OrAsItsKeyLine) {
    std::string pub = test::read_file(path("release.pub"));
    // The key line is the `.pub` file's second line, after the untrusted comment.
    std::string line = pub.substr(pub.find('\n') + 1);
    MinisignKey from_line = parse_minisign_key(line);
    MinisignKey from_file = parse_minisign_key(base64_encode(pub));
    EXPECT_EQ(from_line.key_id, from_file.key_id);
    EXPECT_EQ(from_line.public_key, from_file.public_key);
    for (const char* bad : {"", "not base64!", "RWQ=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKeHl6Cg=="})
        EXPECT_THROW(parse_minisign_key(bad), std::runtime_error) << bad;
    // A key-line of the right length but another algorithm.
    std::string altered = *base64_decode(line.substr(0, 56));
    altered[1] = 'X';
    EXPECT_THROW(parse_minisign_key(base64_encode(altered)), std::runtime_error);
}

TEST_F(SignedFiles, AcceptsBothSignatureFormsFromTheRightKey) {
    for (bool legacy : {false, true}) {
        std::string signature = sign("release", legacy);
        EXPECT_EQ(verify_error(key("release"), signature, data), "") << "legacy " << legacy;
        // Release manifests may carry the signature file base64-encoded.
        EXPECT_EQ(verify_error(key("release"), base64_encode(signature), data), "") << "legacy " << legacy;
    }
}

TEST_F(SignedFiles, RefusesOtherKeysChangedFilesAndAlteredSignatures) {
    const std::string signature = sign("release");
    const std::string good_comment = "trusted comment: release 1.2.0";
    std::string flipped_sig = signature;
    // Flips the low bit of the 61st character of the signature line, which follows the untrusted
    // comment.
    flipped_sig[signature.find('\n') + 1 + 60] ^= 1;

    // A key id mismatch gets its own message; the cases below share the key id and fail only the
    // signature check.
    EXPECT_EQ(verify_error(key("other"), signature, data), "The update was signed with another key.");
    EXPECT_EQ(verify_error(key("release"), sign("other"), data), "The update was signed with another key.");
    EXPECT_EQ(verify_error(key("release"), signature, data + "x"), "The update's signature is not valid.");
    std::string flipped_data = data;
    flipped_data[3] ^= 0x20;
    EXPECT_EQ(verify_error(key("release"), signature, flipped_data), "The update's signature is not valid.");
    EXPECT_EQ(verify_error(key("release"), signature, ""), "The update's signature is not valid.");

    // The trusted comment comes back, for the caller to compare with the release.
    EXPECT_EQ(verify_minisign(key("release"), signature, data), "release 1.2.0");

    // The trusted comment is signed too: changing it must not pass.
    std::string other_comment = signature;
    // Only the trusted comment's text changes; verification must fail because the signature covers
    // that comment.
    other_comment.replace(other_comment.find(good_comment), good_comment.size(), "trusted comment: release 9.9.9");
    EXPECT_EQ(verify_error(key("release"), other_comment, data), "The update's signature is not valid.");

    // Another key's signature wearing this key's id.
    std::string other = sign("other");
    std::string mine = signature;
    {
        // The 100 characters are the whole signature line. Bytes 2 to 9 hold the key id, which is
        // copied over the other key's id so that only the signature check can catch it.
        auto my_bytes = *base64_decode(mine.substr(mine.find('\n') + 1, 100));
        auto lines_start = other.find('\n') + 1;
        auto other_bytes = *base64_decode(other.substr(lines_start, 100));
        other_bytes.replace(2, 8, my_bytes.substr(2, 8));
        other.replace(lines_start, 100, base64_encode(other_bytes));
    }
    EXPECT_EQ(verify_error(key("release"), other, data), "The update's signature is not valid.");

    // These cover empty input, text that is no signature file, a truncated file, a flipped
    // signature line and blank lines. Only some error is required, not a particular message.
    for (const std::string& broken : {std::string(""), std::string("garbage"), signature.substr(0, 60),
                                      flipped_sig, std::string("untrusted comment: x\n\n\n\n")})
        EXPECT_NE(verify_error(key("release"), broken, data), "") << broken;
}

}  // namespace
}  // namespace qh
