// The DSM request layer's pure parts: parameter lists and their encoding,
// reply judging, and the wording of transport failures.
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include "nas/dsm.h"
#include "nas/http_client.h"

namespace qh {
namespace {

using Json = nlohmann::json;

// The order is api, version as decimal text, method, then the call's own parameters as given, then
// _sid last.
TEST(DsmRequestTest, ParameterListPutsTheCallFirstAndTheSessionLast) {
    DsmCall call{"SYNO.NoteStation.Note", 3, "get", {{"object_id", "\"n1\""}, {"a", "1"}}, false};
    Params with_sid = dsm_parameter_list(call, "S1D");
    Params expected{{"api", "SYNO.NoteStation.Note"}, {"version", "3"}, {"method", "get"},
                    {"object_id", "\"n1\""},          {"a", "1"},        {"_sid", "S1D"}};
    EXPECT_EQ(with_sid, expected);

    expected.pop_back();
    EXPECT_EQ(dsm_parameter_list(call, ""), expected) << "an empty sid sends no _sid at all";
}

// Spaces become "+"; "+", "=", "&", quotes, "/" and "~" are percent-escaped in uppercase hex; "é"
// goes out as its two UTF-8 bytes; "*" stays. Pairs are joined with "&" in list order, and an
// empty value still gives "name=".
TEST(DsmRequestTest, FormEncodingKeepsEveryByteOfTheValues) {
    EXPECT_EQ(form_urlencode({{"a", "x y"}, {"b", "1+1=2&c"}, {"q", "\"é\"/~*"}}),
              "a=x+y&b=1%2B1%3D2%26c&q=%22%C3%A9%22%2F%7E*");
    EXPECT_EQ(form_urlencode({{"empty", ""}}), "empty=");
    EXPECT_EQ(form_urlencode({}), "");
}

// json_params gives one pair per top-level key, sorted by byte order so "B" comes before lowercase
// keys. Each value is the compact dump, with nested object keys sorted too.
TEST(DsmRequestTest, ApiParamsAreSortedCompactJsonTexts) {
    Json params = Json::parse(R"({"title":"abc","object_id":"n\"1","n":{"z":1,"a":[true,null,1.5]},"B":false})");
    Params expected{{"B", "false"},
                    {"n", R"({"a":[true,null,1.5],"z":1})"},
                    {"object_id", R"("n\"1")"},
                    {"title", R"("abc")"}};
    EXPECT_EQ(json_params(params), expected);
    EXPECT_EQ(json_params(Json::parse(R"({"t":"café ☕"})"))[0].second, "\"café ☕\"") << "UTF-8 is sent as is";
}

// judge_envelope returns "data" only when "success" is the boolean true; missing data gives null,
// and "error" is ignored on success. Otherwise it throws "DSM error " plus error.code dumped as
// JSON. The code is null when error.code is absent, when error is not an object, or when the reply
// is not an object.
TEST(DsmRequestTest, TheEnvelopeDecides) {
    struct Case {
        const char* reply;
        bool ok;
        const char* expected;  // the data as JSON text, or the error text
    };
    const Case cases[] = {
        {R"({"success":true})", true, "null"},
        {R"({"success":true,"data":1})", true, "1"},
        {R"({"success":true,"data":{"b":[1]},"error":{"code":1}})", true, R"({"b":[1]})"},
        {R"({"success":false})", false, "DSM error null"},
        {R"({"success":false,"error":{"code":105}})", false, "DSM error 105"},
        {R"({"success":false,"error":{"code":"x1"}})", false, "DSM error \"x1\""},
        {R"({"success":false,"error":{"errors":[]}})", false, "DSM error null"},
        {R"({"success":false,"error":105})", false, "DSM error null"},
        {R"({"success":"true","data":1})", false, "DSM error null"},
        {R"({"success":1,"data":1})", false, "DSM error null"},
        {R"({"data":1})", false, "DSM error null"},
        {R"([{"success":true}])", false, "DSM error null"},
        {R"("success")", false, "DSM error null"},
        {"null", false, "DSM error null"},
    };
    // Each case either returns data or throws DsmError. SCOPED_TRACE names the reply in any
    // failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        try {
            Json data = judge_envelope(Json::parse(c.reply));
            EXPECT_TRUE(c.ok);
            EXPECT_EQ(data.dump(), c.expected);
        } catch (const DsmError& e) {
            EXPECT_FALSE(c.ok);
            EXPECT_STREQ(e.what(), c.expected);
        }
    }
}

// The bodies are HTML, empty text, trailing text, invalid UTF-8, 100000 nested brackets, and
// numbers outside the range of a double. Each must throw TransportError naming the address without
// its query, so the sid never appears.
TEST(DsmRequestTest, BodiesThatAreNotJsonFailWithTheDecodingTextAndNoQuery) {
    const std::string url = "https://nas:5001/webapi/entry.cgi?api=X&_sid=SECRET";
    for (std::string body : {std::string("<html>502</html>"), std::string(""), std::string("{\"success\":true} x"),
                             std::string("\"\xff\xfe\""), std::string(100000, '['), std::string("{\"data\":1e999}"),
                             std::string("[-2e400]")}) {
        try {
            parse_reply_json(body, url);
            ADD_FAILURE() << "accepted: " << body.substr(0, 20);
        } catch (const TransportError& e) {
            std::string text = e.what();
            EXPECT_EQ(text.rfind("error decoding response body for url (https://nas:5001/webapi/entry.cgi): ", 0), 0u)
                << text;
            EXPECT_EQ(text.find("SECRET"), std::string::npos);
        }
    }
    // Whitespace around the JSON is accepted, and shallow nesting parses.
    EXPECT_EQ(parse_reply_json(" [[[1]]] ", url).dump(), "[[[1]]]");
}

// api_address joins api_root with the entry's path only when the entry is an object whose "path"
// is a string. A numeric path, a bare string, no path, or no entry all throw ApiMissing.
TEST(DsmRequestTest, AnApiOutsideTheTableIsRefusedBeforeSending) {
    Connection connection;
    connection.api_root = "https://nas:5001/webapi";
    connection.api_table = Json::parse(
        R"({"SYNO.A":{"path":"entry.cgi"},"SYNO.B":{"path":3},"SYNO.C":"entry.cgi","SYNO.D":{"maxVersion":1}})");
    EXPECT_EQ(api_address(connection, "SYNO.A"), "https://nas:5001/webapi/entry.cgi");
    for (const char* api : {"SYNO.B", "SYNO.C", "SYNO.D", "SYNO.E"}) {
        try {
            // The connection has no HTTP client, so the ApiMissing here shows that the table check
            // comes before any sending.
            dsm_request(connection, DsmCall{api, 1, "get", {}, false});  // no client: must fail before sending
            ADD_FAILURE() << api;
        } catch (const ApiMissing& e) {
            EXPECT_EQ(std::string(e.what()), std::string(api) + " is not available on this NAS");
        }
    }
    // An array table has no entries, so even SYNO.A is missing.
    connection.api_table = Json::array();
    EXPECT_THROW(api_address(connection, "SYNO.A"), ApiMissing);
    // The built-in table is enough to locate SYNO.API.Info before the NAS's own table has been
    // fetched.
    EXPECT_EQ(api_address(Connection{"https://n/webapi", "", "", {}, {}, builtin_api_table(), nullptr}, "SYNO.API.Info"),
              "https://n/webapi/query.cgi");
}

// X-SYNO-TOKEN is always sent, even when empty. Origin and Referer both carry relay_origin, and
// only when it is set.
TEST(DsmRequestTest, HeadersCarryTheTokenAlwaysAndTheRelayOriginWhenThereIsOne) {
    Connection direct;
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(dsm_headers(direct), (Headers{{"X-SYNO-TOKEN", ""}}));
    Connection relayed;
    relayed.synotoken = "T";
    relayed.relay_origin = "https://id.r.quickconnect.to";
    EXPECT_EQ(dsm_headers(relayed), (Headers{{"X-SYNO-TOKEN", "T"},
                                             {"Origin", "https://id.r.quickconnect.to"},
                                             {"Referer", "https://id.r.quickconnect.to"}}));
}

TEST(TransportErrorTest, TextsCarryTheWordsTheInterfaceLooksFor) {
    const std::string url = "https://nas.example:5001/webapi/entry.cgi?api=SYNO.X&_sid=S3CR3T#frag";
    struct Case {
        CURLcode code;
        const char* message;
        long verdict;
        const char* expected;
    };
    // Text = "error sending request for url (" + address without query or fragment + "): " + a
    // kind picked from the curl code, or from the X509 verdict for certificate failures, then ": "
    // and curl's message. An empty message adds nothing, and a message is cut where the query's
    // text begins.
    const Case cases[] = {
        {CURLE_COULDNT_CONNECT, "Failed to connect to nas.example port 5001 after 0 ms: Connection refused", 0,
         "error sending request for url (https://nas.example:5001/webapi/entry.cgi): connection failed: Failed to "
         "connect to nas.example port 5001 after 0 ms: Connection refused"},
        {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: nas.example", 0,
         "error sending request for url (https://nas.example:5001/webapi/entry.cgi): dns error: Could not resolve "
         "host: nas.example"},
        {CURLE_OPERATION_TIMEDOUT, "Operation timed out after 30000 milliseconds with 5 out of 90 bytes received", 0,
         "error sending request for url (https://nas.example:5001/webapi/entry.cgi): operation timed out: Operation "
         "timed out after 30000 milliseconds with 5 out of 90 bytes received"},
        {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate",
         X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
         "error sending request for url (https://nas.example:5001/webapi/entry.cgi): invalid peer certificate: "
         "self-signed certificate: SSL certificate problem: self-signed certificate"},
        {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: unable to get local issuer certificate",
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
         "error sending request for url (https://nas.example:5001/webapi/entry.cgi): invalid peer certificate: "
         "unknown issuer: SSL certificate problem: unable to get local issuer certificate"},
        {CURLE_GOT_NOTHING, "", 0,
         "error sending request for url (https://nas.example:5001/webapi/entry.cgi): connection closed before the "
         "reply began"},
        // Should curl ever quote the query, it is cut out of its words too.
        {CURLE_RECV_ERROR, "failed reading api=SYNO.X&_sid=S3CR3T#frag\n", 0,
         "error sending request for url (https://nas.example:5001/webapi/entry.cgi): connection error: failed "
         "reading "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TransferFailure failure;
        failure.curl_code = c.code;
        failure.curl_message = c.message;
        failure.certificate_verdict = c.verdict;
        EXPECT_EQ(transport_error_text(url, failure), c.expected);
    }

    // An oversized body is reported as a decoding failure, with the limit in MiB:
    // kMaxJsonReplyBytes reads as 32 MiB.
    TransferFailure too_large;
    too_large.curl_code = CURLE_WRITE_ERROR;
    too_large.body_too_large = true;
    too_large.max_body = kMaxJsonReplyBytes;
    EXPECT_EQ(transport_error_text(url, too_large),
              "error decoding response body for url (https://nas.example:5001/webapi/entry.cgi): the reply is "
              "larger than 32 MiB");
}

TEST(TransportErrorTest, AddressesLoseTheirQueryAndFragment) {
    // The address is cut at the first "?" or "#", whichever comes first. A bare host and port stay
    // as they are.
    EXPECT_EQ(address_shown("https://h/webapi/entry.cgi?_sid=1"), "https://h/webapi/entry.cgi");
    EXPECT_EQ(address_shown("https://h/x#a?b"), "https://h/x");
    EXPECT_EQ(address_shown("https://h:5001"), "https://h:5001");
    // A user name and password typed into the address are never shown.
    EXPECT_EQ(address_shown("https://bob:s3cret@h:5001/webapi/query.cgi?x=1"), "https://h:5001/webapi/query.cgi");
    // Everything up to the last "@" before the host is removed. An "@" in the path is kept.
    EXPECT_EQ(address_shown("http://a@b:c@h/x"), "http://h/x");
    EXPECT_EQ(address_shown("https://h/path@x"), "https://h/path@x");

    TransferFailure refused;
    refused.curl_code = CURLE_COULDNT_CONNECT;
    refused.curl_message = "Failed to connect to bob:s3cret@h port 5001: Connection refused";
    // The credentials are taken out of curl's message as well, not only out of the address.
    std::string text = transport_error_text("https://bob:s3cret@h:5001/webapi/query.cgi", refused);
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("bob"), std::string::npos) << text;
}

TEST(TransportErrorTest, ARefusedCertificateShowsItsKeyFingerprint) {
    // The pin of a key is the base64 SHA-256 of its SubjectPublicKeyInfo; the
    // fingerprint is the same digest in hex pairs.
    const std::string pin = public_key_pin("spki");
    // The pin is "sha256//" followed by base64. pin_fingerprint gives 32 uppercase hex pairs
    // joined by ":", and any other prefix gives an empty fingerprint.
    EXPECT_EQ(pin, "sha256//b+7MjBbFVR2f6z61934tp3O/aL2e+cUpJ86yyG5WiSs=");
    EXPECT_EQ(pin_fingerprint(pin),
              "6F:EE:CC:8C:16:C5:55:1D:9F:EB:3E:B5:F7:7E:2D:A7:73:BF:68:BD:9E:F9:C5:29:27:CE:B2:C8:6E:56:89:2B");
    EXPECT_EQ(pin_fingerprint("md5//abc"), "");

    TransferFailure failure;
    failure.curl_code = CURLE_PEER_FAILED_VERIFICATION;
    failure.certificate_verdict = X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT;
    failure.peer_key = pin;
    // With a peer key, the fingerprint follows the kind in brackets. The empty curl message adds
    // nothing after it.
    EXPECT_EQ(transport_error_text("https://h:5001/webapi/query.cgi", failure),
              "error sending request for url (https://h:5001/webapi/query.cgi): invalid peer certificate: "
              "self-signed certificate (key fingerprint SHA-256 " + pin_fingerprint(pin) + ")");
}

}  // namespace
}  // namespace qh
