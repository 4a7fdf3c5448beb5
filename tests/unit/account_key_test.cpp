/*
 * Checks that account_key trims Unicode white space from the address and the user name, strips
 * trailing slashes from the address, and lowercases only the address with the full Unicode
 * mapping, so "İ" becomes "i" plus a combining dot. It joins the two as user@address, and the MD5
 * form hashes that same key.
 */
#include <gtest/gtest.h>

#include "secrets/account_key.h"

namespace qh {
namespace {

TEST(AccountKeyTest, NormalisesTheAddressAndKeepsTheUserName) {
    struct Case {
        const char* url;
        const char* user;
        const char* key;
    } cases[] = {
        {"https://NAS.example:5001", "Alice", "Alice@https://nas.example:5001"},
        {"  https://nas.example:5001///  ", " Alice\t", "Alice@https://nas.example:5001"},
        {"\u00a0\u3000MyNas\u2029", "\u2003bob", "bob@mynas"},          // Unicode White_Space, not only ASCII
        {"https://ÄRZTE.example/", "Ärzte", "Ärzte@https://ärzte.example"},
        {"ΟΔΟΣ", "u", "u@οδος"},                                       // final sigma
        {"İstanbul", "u", "u@i\u0307stanbul"},                          // full mapping, not the Turkish locale
        {"/", "u", "u@"},
        {"nas/ ", "u", "u@nas"},
    };
    // The address goes into each failure message, so a failing case can be told apart from the
    // others.
    for (const Case& c : cases) EXPECT_EQ(account_key(c.url, c.user), c.key) << c.url;
}

TEST(AccountKeyTest, Md5FormIsThirtyTwoLowercaseHexDigits) {
    // md5("admin@nas") computed independently.
    EXPECT_EQ(account_key_md5("NAS/", " admin "), "27fd590b456e29ad20a520c962b7c780");
}

}  // namespace
}  // namespace qh
