// Encrypted note bodies, checked against the openssl command line, which makes and
// opens the same "Salted__" format (AES-256-CBC, key from MD5 with one iteration).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "app/command_table.h"
#include "storage/encrypted_note.h"
#include "test_support.h"

namespace qh {
namespace {

constexpr const char* kNotEncrypted = "This note's content is not in the encrypted format";
constexpr const char* kWrongPassword = "Wrong password";
const std::string kMagic = "NoTeStAtIoNMaGic";

// Runs `openssl enc` over `input` with `password` (passed through the environment, so
// any bytes reach it unquoted); its standard output, or nothing when it failed.
std::optional<std::string> openssl_enc(const std::string& options, const std::string& input,
                                       const std::string& password) {
    test::TempDir dir;
    test::write_file(dir.path / "in", input);
    setenv("QH_NOTE_PASSWORD", password.c_str(), 1);
    const std::string command = "openssl enc " + options + " -aes-256-cbc -md md5 -pass env:QH_NOTE_PASSWORD -in '" +
                                (dir.path / "in").string() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    if (pclose(pipe) != 0) return std::nullopt;
    return out;
}

// A body made by openssl from exactly these plaintext bytes (no magic added).
std::string openssl_body(const std::string& plaintext, const std::string& password, bool pad = true) {
    auto out = openssl_enc(pad ? "-e -a -A" : "-e -a -A -nopad", plaintext, password);
    EXPECT_TRUE(out) << "openssl enc failed";
    return out.value_or("");
}

std::string decrypt_error(const std::string& content, const std::string& password) {
    try {
        decrypt_note(content, password);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

const std::vector<std::string> kPasswords = {"", "secret", " spaced out ", "pässwörd ✓", std::string(200, 'p')};
const std::vector<std::string> kHtmls = {
    "", "<p>x</p>", std::string(15, 'a'), std::string(16, 'b'), std::string(17, 'c'),
    "<p>ünïcödé 😀 and a\nline break</p>", std::string(5000, 'z'),
};

TEST(EncryptedNote, BodiesFromOpensslDecrypt) {
    for (const auto& password : kPasswords)
        for (const auto& html : kHtmls) {
            const std::string body = openssl_body(kMagic + html, password);
            EXPECT_EQ(decrypt_note(body, password), html) << password << " / " << html.substr(0, 20);
        }
}

TEST(EncryptedNote, BodiesFromEncryptOpenWithOpenssl) {
    for (const auto& password : kPasswords)
        for (const auto& html : kHtmls) {
            const std::string body = encrypt_note(html, password);
            EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos);
            EXPECT_EQ(openssl_enc("-d -a -A", body, password), kMagic + html) << password;
            EXPECT_EQ(decrypt_note(body, password), html);
        }
}

// An empty password given as a view without storage derives the same key as "".
TEST(EncryptedNote, EmptyPasswordWithoutStorageIsTheEmptyPassword) {
    const std::string body = encrypt_note("<p>x</p>", std::string_view());
    EXPECT_EQ(decrypt_note(body, ""), "<p>x</p>");
    EXPECT_EQ(openssl_enc("-d -a -A", body, ""), kMagic + "<p>x</p>");
    EXPECT_EQ(decrypt_note(encrypt_note("<p>y</p>", ""), std::string_view()), "<p>y</p>");
}

TEST(EncryptedNote, LayoutIsSaltedHeaderSaltAndPaddedBlocks) {
    for (std::size_t size : {0u, 15u, 16u, 17u, 100u}) {
        const std::string html(size, 'h');
        const auto bytes = base64_decode(encrypt_note(html, "pw"));
        ASSERT_TRUE(bytes);
        // The magic and the HTML, padded by 1 to 16 bytes.
        EXPECT_EQ(bytes->size(), 16 + (16 + size) / 16 * 16 + 16) << size;
        EXPECT_EQ(bytes->substr(0, 8), "Salted__");
    }
    const std::string first = encrypt_note("same", "pw");
    const std::string second = encrypt_note("same", "pw");
    EXPECT_NE(first, second);
    EXPECT_NE(base64_decode(first)->substr(8, 8), base64_decode(second)->substr(8, 8));
}

TEST(EncryptedNote, SurroundingWhiteSpaceIsIgnored) {
    const std::string body = encrypt_note("<p>hi</p>", "pw");
    for (const std::string& wrapped : {body + "\n", "  " + body + "\r\n\t", "\xe3\x80\x80" + body + "\xc2\xa0"})
        EXPECT_EQ(decrypt_note(wrapped, "pw"), "<p>hi</p>");
}

TEST(EncryptedNote, BodiesNotInTheFormatAreToldApart) {
    const std::string salt = "12345678";
    const std::string body = encrypt_note("<p>hi</p>", "pw");
    const std::string cases[] = {
        "",
        "not base64 at all",
        body.substr(0, 10) + "\n" + body.substr(10),          // a line break inside
        body.substr(0, body.size() - 1),                         // not Base64 any more
        base64_encode("Salted__" + salt),                        // exactly 16 bytes
        base64_encode("Salted__" + salt + std::string(8, 'c')),  // 24: not a multiple of 16
        base64_encode("Salted__" + salt + std::string(20, 'c')),
        base64_encode("salted__" + salt + std::string(16, 'c')),
        base64_encode(std::string(32, 'c')),
        base64_encode("Salted__"),
    };
    for (const auto& content : cases) EXPECT_EQ(decrypt_error(content, "pw"), kNotEncrypted) << content;
}

TEST(EncryptedNote, WrongPasswordsAndForeignPlaintextsAnswerWrongPassword) {
    // Any wrong password, however its padding happens to come out, is refused.
    const std::string body = encrypt_note("<p>the note</p>", "right");
    for (int i = 0; i < 300; ++i) EXPECT_EQ(decrypt_error(body, "wrong " + std::to_string(i)), kWrongPassword) << i;
    EXPECT_EQ(decrypt_error(body, "right "), kWrongPassword);
    EXPECT_EQ(decrypt_error(body, "Right"), kWrongPassword);

    const std::string block13 = kMagic + std::string(13, 'x');
    const std::pair<std::string, bool> plaintexts[] = {
        {"NOTESTATIONMAGIC<p>hi</p>", true},   // the magic in other letters
        {"notestationmagic<p>hi</p>", true},
        {kMagic.substr(0, 15), true},           // shorter than the magic
        {kMagic + "\xff\xfe", true},            // not UTF-8
        {"\xc3" + kMagic, true},
        {block13 + "\x01\x03\x03", false},      // padding bytes that disagree
        {block13 + std::string(3, '\0'), false},   // padding length 0
        {kMagic + std::string(15, 'x') + "\x11", false},  // padding length 17
        {kMagic + std::string(16, '\x10'), false},        // full padding block: fine, empty HTML
    };
    for (const auto& [plaintext, pad] : plaintexts) {
        const std::string made = openssl_body(plaintext, "pw", pad);
        const bool valid = plaintext == kMagic + std::string(16, '\x10');
        EXPECT_EQ(decrypt_error(made, "pw"), valid ? "" : kWrongPassword) << testing::PrintToString(plaintext);
    }
}

TEST(EncryptedNote, CommandsAnswerTextOrTheErrorText) {
    App app;
    CommandTable table;
    register_storage_commands(table);
    const Json body = table.commands.at("encrypt").run(app, {{"html", "<b>x</b>"}, {"password", "pw"}});
    ASSERT_TRUE(body.is_string());
    EXPECT_EQ(table.commands.at("decrypt").run(app, {{"content", body}, {"password", "pw"}}), "<b>x</b>");
    try {
        table.commands.at("decrypt").run(app, {{"content", body}, {"password", "nope"}});
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), kWrongPassword);
    }
}

}  // namespace
}  // namespace qh
