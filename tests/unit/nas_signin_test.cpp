// The sign-in's pure rules: QuickConnect IDs, base candidates, the Auth
// version and the refusal texts; and the ticket rules of the session.
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nas/session.h"
#include "app/signin.h"

namespace qh {
namespace {

using Json = nlohmann::json;

TEST(SignInTest, RecognisesQuickConnectIds) {
    struct Case {
        const char* address;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"mynas", "mynas"},
        {"  My-NAS-2/// ", "My-NAS-2"},
        {"my nas", std::nullopt},
        {"quickconnect.to/mynas", "mynas"},
        {"https://quickconnect.to/mynas/", "mynas"},
        {"http://quickconnect.to/mynas", "mynas"},
        {"mynas.de1.quickconnect.to", "mynas"},
        {"https://mynas.quickconnect.to", "mynas"},
        // The relay domain counts only as the whole end of the host name.
        {"mynas.quickconnect.tools.example", std::nullopt},
        {"mynas.quickconnect.to.example", std::nullopt},
        {"https://nas.example.com/mynas.quickconnect.to", std::nullopt},
        {"mynasquickconnect.to", std::nullopt},
        {"QuickConnect.to/mynas", std::nullopt},  // the domain is compared with its case
        {"quickconnect.to/my/nas", std::nullopt},
        {"quickconnect.to/", std::nullopt},
        {"my_nas", std::nullopt},
        {"mynäs", std::nullopt},
        {"nas.local", std::nullopt},
        {"192.168.1.20", std::nullopt},
        {"mynas:5001", std::nullopt},
        {"https://mynas", "mynas"},
        {"ftp://mynas", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(quickconnect_id(c.address, "quickconnect.to"), c.id);
    }
    EXPECT_EQ(quickconnect_id("mynas.relay.test.example", "test.example"), "mynas") << "the relay domain is a setting";
}

TEST(SignInTest, ListsBaseCandidatesInOrder) {
    using List = std::vector<std::string>;
    struct Case {
        const char* address;
        List candidates;
    };
    const Case cases[] = {
        {"nas.local", {"https://nas.local:5001", "https://nas.local"}},
        {" nas.local/// ", {"https://nas.local:5001", "https://nas.local"}},
        {"http://nas.local", {"http://nas.local:5000", "http://nas.local"}},
        {"HTTP://NAS.local", {"HTTP://NAS.local:5001", "HTTP://NAS.local"}},
        {"https://nas.local:8443/notes/x", {"https://nas.local:8443"}},
        {"nas.local:8443/notes", {"https://nas.local:8443"}},
        {"192.168.1.20", {"https://192.168.1.20:5001", "https://192.168.1.20"}},
        {"[::1]:5001", {"https://[::1]:5001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(base_candidates(c.address), c.candidates);
    }
}

TEST(SignInTest, PlainHttpOnlyGoesToTheOwnNetwork) {
    struct Case {
        const char* host;
        bool own;
    };
    const Case cases[] = {
        {"127.0.0.1", true},      {"10.1.2.3", true},        {"172.16.0.9", true},    {"172.31.255.1", true},
        {"192.168.1.20", true},   {"169.254.10.1", true},    {"localhost", true},     {"LocalHost", true},
        {"diskstation.local", true}, {"[::1]", true},        {"[fd12:3456::1]", true}, {"[fe80::1]", true},
        {"172.32.0.1", false},    {"8.8.8.8", false},        {"192.169.1.1", false},  {"nas.example.com", false},
        {"local", false},         {"10.1.2", false},         {"10.1.2.3.4", false},   {"256.1.1.1", false},
        {"[2001:db8::1]", false}, {"[::ffff:8.8.8.8]", false}, {"10.0.0.1.nip.io", false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(is_private_host(c.host), c.own);
    }
    EXPECT_NO_THROW(check_plain_http("http://192.168.1.20:5000/"));
    EXPECT_NO_THROW(check_plain_http("https://nas.example.com"));
    EXPECT_NO_THROW(check_plain_http("nas.example.com"));
    for (const char* address : {" HTTP://nas.example.com:5000/x ", " HTTP://bob:s3cret@nas.example.com:5000/x "}) {
        SCOPED_TRACE(address);
        try {
            check_plain_http(address);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(std::string(address).find('@') == std::string::npos
                                                     ? "Use https:// for nas.example.com."
                                                     : "without a user name or password"),
                      std::string::npos)
                << e.what();
            EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
        }
    }
}

TEST(SignInTest, AuthVersionIsTheTablesMaximumCappedAtSeven) {
    struct Case {
        const char* table;
        std::uint64_t version;
    };
    const Case cases[] = {
        {R"({"SYNO.API.Auth":{"maxVersion":3}})", 3},
        {R"({"SYNO.API.Auth":{"maxVersion":7}})", 7},
        {R"({"SYNO.API.Auth":{"maxVersion":9}})", 7},
        {R"({"SYNO.API.Auth":{"maxVersion":0}})", 0},
        {R"({"SYNO.API.Auth":{"maxVersion":-1}})", 6},
        {R"({"SYNO.API.Auth":{"maxVersion":3.5}})", 6},
        {R"({"SYNO.API.Auth":{"maxVersion":"7"}})", 6},
        {R"({"SYNO.API.Auth":{}})", 6},
        {R"({"SYNO.API.Auth":[7]})", 6},
        {R"({})", 6},
        {R"([1])", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(auth_version(Json::parse(c.table)), c.version);
    }
}

TEST(SignInTest, RefusalCodesHaveTheirOwnTexts) {
    EXPECT_EQ(refusal_text(400), "Wrong username or password");
    EXPECT_EQ(refusal_text(401), "This account is disabled on the NAS");
    EXPECT_EQ(refusal_text(402), "This account is not allowed to sign in from here");
    EXPECT_EQ(refusal_text(403), "OTP_REQUIRED");
    EXPECT_EQ(refusal_text(404), "OTP_WRONG");
    EXPECT_EQ(refusal_text(406), "This NAS requires two-step verification. Set it up in DSM first, then sign in here");
    EXPECT_EQ(refusal_text(407), "The NAS has blocked this address after too many failed sign-ins");
    for (int code : {408, 409, 410})
        EXPECT_EQ(refusal_text(code), "The password has expired. Change it in DSM, then sign in here");
    for (const Json& other : {Json(405), Json(105), Json(411), Json("400"), Json(nullptr), Json(400.5)})
        EXPECT_EQ(refusal_text(other), std::nullopt) << other.dump();
}

TEST(SessionTest, OnlyTheNewestTicketInstallsItsConnection) {
    Session session;
    raise_ticket(session, 5);
    Connection five;
    five.sid = "five";
    EXPECT_TRUE(install_connection_if_latest(session, 5, five));
    raise_ticket(session, 6);
    Connection stale;
    stale.sid = "stale";
    EXPECT_FALSE(install_connection_if_latest(session, 5, stale));
    EXPECT_EQ(current_connection(session)->sid, "five") << "a refused install changes nothing";
    EXPECT_EQ(raise_ticket(session, 3), 6u) << "tickets never go down";
}

TEST(SessionTest, ConcurrentRaisesKeepTheLargest) {
    Session session;
    std::vector<std::thread> threads;
    for (std::uint64_t t = 0; t < 8; ++t)
        threads.emplace_back([&session, t] {
            for (std::uint64_t i = 0; i < 2000; ++i) raise_ticket(session, i * 8 + t);
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(session.latest_ticket.load(), 1999u * 8 + 7);
}

TEST(SessionTest, SelectedCacheDirNeedsAnAccount) {
    Session session;
    try {
        selected_cache_dir(session);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No account selected");
    }
    set_selected_cache(session, "/tmp/x");
    EXPECT_EQ(selected_cache_dir(session), std::filesystem::path("/tmp/x"));
}

}  // namespace
}  // namespace qh
