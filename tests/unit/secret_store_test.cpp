// The credential store against the real Secret Service of the test session.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/secret_store.h"
#include "secrets_test_env.h"

namespace qh {
namespace {

using platform::SecretFailure;
using platform::SecretStoreError;

constexpr const char* kTestService = "Quillhaven-test";

// The failure a store call raised, or none.
template <class F>
std::optional<SecretStoreError> failure_of(F&& call) {
    try {
        call();
    } catch (const SecretStoreError& e) {
        return e;
    }
    return std::nullopt;
}

TEST(SecretStoreTest, ReadsWritesReplacesAndDeletesEntries) {
    QH_REQUIRE_KEYRING();
    const std::string name = test::unique_name("round-trip");

    auto missing = failure_of([&] { platform::secret_read(kTestService, name); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->failure, SecretFailure::NotFound);
    EXPECT_STREQ(missing->what(), "No matching entry found in secure storage");

    // Stored exactly, byte for byte, and replaced in place.
    for (const std::string text : {"first", "", "{\"device_id\":\"\",\"pass\":\"p ä ✓\"}", "line\nbreak\ttab  "}) {
        platform::secret_write(kTestService, name, text);
        EXPECT_EQ(platform::secret_read(kTestService, name), text);
    }

    platform::secret_delete(kTestService, name);
    EXPECT_EQ(failure_of([&] { platform::secret_read(kTestService, name); })->failure, SecretFailure::NotFound);
    EXPECT_EQ(failure_of([&] { platform::secret_delete(kTestService, name); })->failure, SecretFailure::NotFound);
}

TEST(SecretStoreTest, EntriesCarryALabelPeopleRecognise) {
    QH_REQUIRE_KEYRING();
    const std::string name = test::unique_name("alice@https://nas.example");
    platform::secret_write(kTestService, name, "secret");
    std::string listing = test::run_shell("secret-tool search --all service " + std::string(kTestService) +
                                          " account '" + name + "' 2>/dev/null");
    platform::secret_delete(kTestService, name);
    EXPECT_NE(listing.find("label = Quillhaven-test: " + name + "\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("label ="), listing.rfind("label =")) << "exactly one item: " << listing;
}

TEST(SecretStoreTest, ServiceAndAccountBothNameTheEntry) {
    QH_REQUIRE_KEYRING();
    const std::string name = test::unique_name("pair");
    const std::string other_service = std::string(kTestService) + "-other";
    platform::secret_write(kTestService, name, "one");
    platform::secret_write(other_service, name, "two");
    platform::secret_write(kTestService, name + "x", "three");
    EXPECT_EQ(platform::secret_read(kTestService, name), "one");
    EXPECT_EQ(platform::secret_read(other_service, name), "two");
    platform::secret_delete(kTestService, name);
    EXPECT_EQ(platform::secret_read(other_service, name), "two");
    EXPECT_EQ(platform::secret_read(kTestService, name + "x"), "three");
    platform::secret_delete(other_service, name);
    platform::secret_delete(kTestService, name + "x");
}

TEST(SecretStoreTest, TextThatIsNotUtf8IsReportedNotReturned) {
    QH_REQUIRE_KEYRING();
    const std::string name = test::unique_name("latin1");
    test::run_shell("printf 'caf\\351' | secret-tool store --label=t service " + std::string(kTestService) +
                    " account " + name);
    auto failure = failure_of([&] { platform::secret_read(kTestService, name); });
    platform::secret_delete(kTestService, name);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failure, SecretFailure::NotUtf8);
    EXPECT_STREQ(failure->what(), "Data is not UTF-8 encoded");
}

TEST(SecretStoreTest, RefusesNamesTheStoreCannotHoldAndQuotesThem) {
    const std::string cases[] = {
        std::string("bad\xff") + "name",          // not UTF-8
        std::string("nul\0inside", 10),           // D-Bus strings cannot hold NUL
        std::string(40000, 'a'),                  // longer than any credential store takes
    };
    for (const std::string& name : cases) {
        for (auto call : {+[](const std::string& n) { platform::secret_read(kTestService, n); },
                          +[](const std::string& n) { platform::secret_write(kTestService, n, "x"); },
                          +[](const std::string& n) { platform::secret_delete(kTestService, n); }}) {
            auto failure = failure_of([&] { call(name); });
            ASSERT_TRUE(failure) << name.size();
            EXPECT_EQ(failure->failure, SecretFailure::BadName);
            EXPECT_NE(std::string(failure->what()).find("\"" + name.substr(0, 3)), std::string::npos) << failure->what();
        }
    }
}

TEST(SecretStoreTest, TwoEntriesUnderOneNameAreReportedAndDeletedTogether) {
    QH_REQUIRE_KEYRING();
    const std::string name = test::unique_name("twice");
    // A second item with the same service and account, as another tool could leave it.
    platform::secret_write(kTestService, name, "mine");
    test::run_shell("printf other | secret-tool store --label=t service " + std::string(kTestService) + " account " +
                    name + " extra 1");

    auto read = failure_of([&] { platform::secret_read(kTestService, name); });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->failure, SecretFailure::Ambiguous);
    EXPECT_NE(std::string(read->what()).find("\"Quillhaven-test: " + name + "\""), std::string::npos) << read->what();
    EXPECT_EQ(failure_of([&] { platform::secret_write(kTestService, name, "x"); })->failure, SecretFailure::Ambiguous);

    platform::secret_delete(kTestService, name);
    EXPECT_EQ(failure_of([&] { platform::secret_read(kTestService, name); })->failure, SecretFailure::NotFound);
}

TEST(SecretStoreTest, CallsFromManyThreadsEachSeeTheirOwnEntry) {
    QH_REQUIRE_KEYRING();
    constexpr int kThreads = 8, kRounds = 5;
    std::vector<std::string> problems(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &problems] {
            const std::string name = test::unique_name("thread-" + std::to_string(t));
            try {
                for (int round = 0; round < kRounds; ++round) {
                    const std::string text = std::to_string(t) + ":" + std::to_string(round);
                    platform::secret_write(kTestService, name, text);
                    if (platform::secret_read(kTestService, name) != text) problems[t] = "read back another text";
                }
                platform::secret_delete(kTestService, name);
            } catch (const std::exception& e) {
                problems[t] = e.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
}

}  // namespace
}  // namespace qh
