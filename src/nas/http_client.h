#pragma once
// The HTTP client of one sign-in, on libcurl.
//
// Every transfer of a client runs on that client's own worker thread, in one
// curl multi handle: the handles of the client share one connection pool, one
// DNS cache, one TLS session cache and one cookie store, and no curl state is
// ever touched by two threads (curl's shared connection cache is not safe
// across threads). Callers on any thread send a request and wait for its reply.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qh {

struct Settings;

// What a client is built with.
struct HttpClientOptions {
    bool accept_any_certificate = false;   // only ever for a direct address the person chose to trust
    // "sha256//{base64}" of the one public key accepted, empty for none. With
    // accept_any_certificate it is what still ties the client to the NAS the
    // person trusted; pin_public_key sets it later.
    std::string pinned_public_key;
    std::string extra_ca_file;             // an extra certificate authority to trust, empty for none
    std::vector<std::string> connect_to;   // curl "HOST:PORT:HOST2:PORT2" redirections
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::seconds idle_connection_age{20};  // pooled connections idle longer are not reused
};

HttpClientOptions client_options(const Settings& settings, bool accept_any_certificate);

// A part's bytes read as they are sent instead of held in memory (a file on
// disk): `size` bytes, which `read` copies from `offset` on into `into` (at
// most `count`), answering how many; it throws std::runtime_error with the
// text the person sees when they cannot be read. Calls come from the
// client's worker thread, and may go back to offset 0 when a request is sent again.
struct PartStream {
    std::uint64_t size = 0;
    std::function<std::size_t(std::uint64_t offset, char* into, std::size_t count)> read;
};

// One part of a multipart form. A part with a file name is sent as a file.
// No part carries a content type. With a `stream`, the bytes come from it and
// `value` is not used.
struct FormPart {
    std::string name;
    std::string value;
    std::optional<std::string> file_name;
    std::optional<PartStream> stream;
};

// Largest JSON reply the program takes into memory. Note lists and notes of
// real NAS accounts stay far below it; a reply beyond it is refused rather
// than held.
inline constexpr std::size_t kMaxJsonReplyBytes = 32u * 1024 * 1024;

struct HttpRequest {
    bool post = false;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // A POST carries either `body` with `content_type`, or the multipart `form`.
    std::string body;
    std::string content_type;
    std::vector<FormPart> form;
    bool multipart = false;
    std::chrono::milliseconds timeout{30000};  // from sending to the end of the reply
    std::size_t max_body = kMaxJsonReplyBytes;
    bool ignore_body = false;  // the reply counts once its head arrived; the body is not read
    // When set, the reply's body goes here piece by piece as it arrives (from the
    // client's worker thread) instead of into the response; max_body still holds.
    // What it throws ends the transfer, and http_send throws TransportError with its text.
    std::function<void(std::string_view piece)> body_sink;
};

struct HttpResponse {
    long status = 0;
    std::string content_type;  // empty when the reply had none
    std::string body;
};

// A request that could not be sent or whose reply could not be read. what() is
// the text the person sees; it never holds the address's query.
struct TransportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The reply's body went beyond the request's max_body; the transfer stopped there.
struct ReplyTooLarge : TransportError {
    using TransportError::TransportError;
};

// The server presented another public key than the pinned one; nothing was sent.
struct PinnedKeyMismatch : TransportError {
    std::string presented;  // the key it presented, "sha256//{base64}", empty when unknown
    PinnedKeyMismatch(const std::string& text, std::string presented_key)
        : TransportError(text), presented(std::move(presented_key)) {}
};

struct HttpClient;

std::shared_ptr<HttpClient> make_http_client(const HttpClientOptions& options);

// From now on, new connections of the client accept only this public key.
// Connections already open stay, so call it before anything secret is sent
// over a connection opened without a pin.
void pin_public_key(HttpClient& client, const std::string& pin);

// The certificate of the server at an address's host and port, as it last
// answered one of the client's requests over a new TLS connection: its key as
// "sha256//{base64}", and whether the system's authorities (and the extra one)
// vouch for it and it names that host. None before such an answer.
struct PeerSeen {
    std::string key;
    bool vouched = false;
};
std::optional<PeerSeen> peer_seen(HttpClient& client, const std::string& url);

// "sha256//{base64}" of a certificate's SubjectPublicKeyInfo, as curl pins keys.
std::string public_key_pin(const std::string& spki_der);

// The pin as a person compares it: its SHA-256 in upper-case hex pairs joined by ":".
std::string pin_fingerprint(const std::string& pin);

// The pin a fingerprint of pin_fingerprint's form stands for; empty for text
// that is not such a fingerprint.
std::string pin_of_fingerprint(std::string_view fingerprint);

// Sends one request and waits for its whole reply; throws TransportError.
HttpResponse http_send(HttpClient& client, HttpRequest request);

// A field or file name as it stands between double quotes in a multipart
// part's header: quotes and line breaks percent-encoded, as browsers do, and
// so are backslashes (an escape to many readers) and NUL (it would end the line).
std::string form_quoted(std::string_view text);

// The address without user name and password, query and fragment: the only
// form any message shows.
std::string address_shown(const std::string& url);

// Facts about one failed transfer, from curl, for building its message.
struct TransferFailure {
    int curl_code = 0;             // CURLcode
    std::string curl_message;      // curl's error buffer (may be empty)
    long certificate_verdict = 0;  // OpenSSL's X509 verification result, 0 when none
    std::string peer_key;          // the presented certificate's key pin, empty when unknown
    bool body_too_large = false;
    std::size_t max_body = 0;
};

// "error sending request for url (…)" and its causes, outermost first.
std::string transport_error_text(const std::string& url, const TransferFailure& failure);

}  // namespace qh
