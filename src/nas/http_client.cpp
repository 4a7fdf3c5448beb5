#include "nas/http_client.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

#include "core/base64.h"
#include "core/settings.h"

namespace qh {

namespace {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string mib_text(std::size_t bytes) {
    if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// OpenSSL's verdict on a refused certificate, worded so that the person (and the
// interface, which looks for "self-signed" and "unknown issuer") can tell why.
std::string certificate_problem(long verdict) {
    switch (verdict) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return "self-signed certificate";
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return "unknown issuer";
        case X509_V_ERR_CERT_HAS_EXPIRED: return "certificate has expired";
        case X509_V_ERR_CERT_NOT_YET_VALID: return "certificate is not valid yet";
        case X509_V_ERR_HOSTNAME_MISMATCH: return "certificate is not valid for this host name";
        default: return "certificate not trusted";
    }
}

// The pin of a certificate's public key.
std::string key_pin_of(X509* certificate) {
    unsigned char* der = nullptr;
    int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    if (length <= 0) return {};
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return public_key_pin(bytes);
}

// "host:port" of an address, the port filled in from the scheme: which server
// a certificate seen on a transfer belongs to. Empty when curl cannot read it.
std::string server_of(const std::string& url, std::string* host_only = nullptr) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
    char* host = nullptr;
    char* port = nullptr;
    std::string server;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        server = std::string(host) + ":" + port;
        if (host_only) *host_only = host;
    }
    curl_free(host);
    curl_free(port);
    return server;
}

// Whether a certificate names `host` (a name, or an address in brackets or not).
bool names_host(X509* certificate, std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (X509_check_ip_asc(certificate, host.c_str(), 0) == 1) return true;
    return X509_check_host(certificate, host.data(), host.size(), 0, nullptr) == 1;
}

// Where the TLS set-up of a connection finds the transfer that opened it.
int transfer_slot() {
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

}  // namespace

std::string public_key_pin(const std::string& spki_der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(spki_der.data(), spki_der.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
    return "sha256//" + base64_encode(std::string_view(reinterpret_cast<char*>(digest), size));
}

std::string pin_of_fingerprint(std::string_view fingerprint) {
    std::string digest;
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (std::size_t at = 0; at < fingerprint.size(); at += 3) {
        if (at + 2 > fingerprint.size() || (at + 2 < fingerprint.size() && fingerprint[at + 2] != ':')) return {};
        int high = hex(fingerprint[at]);
        int low = hex(fingerprint[at + 1]);
        if (high < 0 || low < 0) return {};
        digest += static_cast<char>(high * 16 + low);
    }
    if (digest.size() != 32) return {};
    return "sha256//" + base64_encode(digest);
}

std::string pin_fingerprint(const std::string& pin) {
    constexpr std::string_view kPrefix = "sha256//";
    if (pin.compare(0, kPrefix.size(), kPrefix) != 0) return {};
    auto digest = base64_decode(std::string_view(pin).substr(kPrefix.size()));
    if (!digest) return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char byte : *digest) {
        if (!out.empty()) out += ':';
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

std::string form_quoted(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '"') out += "%22";
        else if (c == '\\') out += "%5C";
        else if (c == '\0') out += "%00";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

std::string address_shown(const std::string& url) {
    std::string shown = url.substr(0, url.find_first_of("?#"));
    auto scheme_end = shown.find("://");
    std::size_t host_at = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    auto at = shown.substr(0, shown.find('/', host_at)).rfind('@');
    if (at != std::string::npos && at >= host_at) shown.erase(host_at, at + 1 - host_at);
    return shown;
}

std::string transport_error_text(const std::string& url, const TransferFailure& failure) {
    std::string shown = address_shown(url);
    if (failure.body_too_large)
        return "error decoding response body for url (" + shown + "): the reply is larger than " +
               mib_text(failure.max_body);

    std::string kind;
    switch (static_cast<CURLcode>(failure.curl_code)) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: kind = "dns error"; break;
        case CURLE_COULDNT_CONNECT: kind = "connection failed"; break;
        case CURLE_OPERATION_TIMEDOUT: kind = "operation timed out"; break;
        case CURLE_PEER_FAILED_VERIFICATION:
            kind = "invalid peer certificate: " + certificate_problem(failure.certificate_verdict);
            // So that the person can compare it with the NAS's before trusting it.
            if (!failure.peer_key.empty()) kind += " (key fingerprint SHA-256 " + pin_fingerprint(failure.peer_key) + ")";
            break;
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH: kind = "the certificate's public key is not the one trusted"; break;
        case CURLE_SSL_CACERT_BADFILE: kind = "the trusted certificate file could not be read"; break;
        case CURLE_SSL_CONNECT_ERROR: kind = "TLS handshake failed on the connection"; break;
        case CURLE_GOT_NOTHING: kind = "connection closed before the reply began"; break;
        case CURLE_PARTIAL_FILE: kind = "connection closed before the whole reply arrived"; break;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: kind = "connection error"; break;
        case CURLE_UNSUPPORTED_PROTOCOL: kind = "unsupported address scheme"; break;
        case CURLE_URL_MALFORMAT: kind = "invalid address"; break;
        case CURLE_WEIRD_SERVER_REPLY: kind = "invalid HTTP reply"; break;
        default: kind = curl_easy_strerror(static_cast<CURLcode>(failure.curl_code)); break;
    }
    std::string text = "error sending request for url (" + shown + "): " + kind;

    // curl's own words are the innermost cause. They name hosts and ports, not
    // queries; should one ever carry the query, it is cut out all the same.
    std::string detail = failure.curl_message;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    auto query_at = url.find_first_of("?#");
    if (query_at != std::string::npos && query_at + 1 < url.size()) {
        std::string query = url.substr(query_at + 1);
        for (auto at = detail.find(query); at != std::string::npos; at = detail.find(query))
            detail.erase(at, query.size());
    }
    // Nor a user name and password typed into the address.
    std::string before_query = url.substr(0, query_at);
    if (std::string without = address_shown(before_query); without != before_query) {
        auto host_at = before_query.find("://");
        host_at = host_at == std::string::npos ? 0 : host_at + 3;
        std::string user_info = before_query.substr(host_at, before_query.size() - without.size());
        if (!user_info.empty())
            for (auto at = detail.find(user_info); at != std::string::npos; at = detail.find(user_info))
                detail.erase(at, user_info.size());
    }
    if (!detail.empty() && detail != kind) text += ": " + detail;
    return text;
}

HttpClientOptions client_options(const Settings& settings, bool accept_any_certificate) {
    HttpClientOptions options;
    options.accept_any_certificate = accept_any_certificate;
    options.extra_ca_file = settings.ca_file;
    options.connect_to = settings.connect_to;
    return options;
}

// Where curl reads one multipart part from: the part's own value in the
// request, so large files are not copied once more into curl, or its stream.
struct PartReader {
    const std::string* data = nullptr;
    const PartStream* stream = nullptr;
    std::uint64_t offset = 0;
    std::string* failure = nullptr;  // the transfer's: why a stream could not be read

    std::uint64_t size() const { return stream ? stream->size : data->size(); }
};

// One request on its way through the worker.
struct Transfer {
    HttpRequest request;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_mime* mime = nullptr;
    std::deque<PartReader> part_readers;  // stable addresses, read by curl until the mime is freed
    char error_buffer[CURL_ERROR_SIZE] = {};
    HttpResponse response;
    bool too_large = false;
    std::uint64_t received = 0;  // bytes of the body so far
    bool head_arrived = false;  // ignore_body: stopped at the first byte of the body
    std::string local_failure;  // a part's stream or the body's sink failed: the whole text shown
    const std::string* extra_ca_file = nullptr;
    bool load_authorities = false;  // the system's authorities, which curl did not load
    std::string peer_key;  // key pin of the certificate of a connection this transfer opened
    bool peer_vouched = true;  // every verdict on its chain was good (meaningful once peer_key is set)
    bool peer_names_host = false;  // the certificate names the host asked for
    std::string host;       // the host of the request's address
    std::string server;     // "host:port" of the request's address
    std::promise<HttpResponse> result;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (mime) curl_mime_free(mime);
        if (headers) curl_slist_free_all(headers);
    }
};

struct HttpClient {
    HttpClientOptions options;
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    curl_slist* connect_to = nullptr;

    std::mutex mutex;
    std::deque<std::shared_ptr<Transfer>> waiting;  // guarded by mutex
    bool stopping = false;                          // guarded by mutex
    std::string pinned_key;                         // guarded by mutex
    std::map<std::string, PeerSeen> seen;           // by "host:port"; guarded by mutex
    std::thread worker;

    explicit HttpClient(HttpClientOptions given) : options(std::move(given)), pinned_key(options.pinned_public_key) {
        init_curl_once();
        multi = curl_multi_init();
        share = curl_share_init();
        if (!multi || !share) throw TransportError("The network library could not be started.");
        // Only the worker thread ever uses the share, so it needs no locks.
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        for (const std::string& rule : options.connect_to) connect_to = curl_slist_append(connect_to, rule.c_str());
        worker = std::thread([this] { run(); });
    }

    ~HttpClient() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        worker.join();
        curl_multi_cleanup(multi);
        curl_share_cleanup(share);
        curl_slist_free_all(connect_to);
    }

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    std::future<HttpResponse> submit(HttpRequest request) {
        auto transfer = std::make_shared<Transfer>();
        transfer->request = std::move(request);
        auto future = transfer->result.get_future();
        {
            std::lock_guard lock(mutex);
            waiting.push_back(std::move(transfer));
        }
        curl_multi_wakeup(multi);
        return future;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        size_t bytes = size * count;
        if (transfer->request.ignore_body) {
            transfer->head_arrived = true;
            return bytes == 0 ? 0 : CURL_WRITEFUNC_ERROR;
        }
        if (transfer->received + bytes > transfer->request.max_body) {
            transfer->too_large = true;
            return CURL_WRITEFUNC_ERROR;
        }
        transfer->received += bytes;
        if (!transfer->request.body_sink) {
            transfer->response.body.append(data, bytes);
            return bytes;
        }
        try {
            transfer->request.body_sink(std::string_view(data, bytes));
        } catch (const std::exception& e) {
            transfer->local_failure = e.what();
            return CURL_WRITEFUNC_ERROR;
        }
        return bytes;
    }

    static size_t read_part(char* buffer, size_t size, size_t count, void* user) {
        auto* reader = static_cast<PartReader*>(user);
        const std::uint64_t left = reader->size() - reader->offset;
        size_t bytes = static_cast<size_t>(std::min<std::uint64_t>(size * count, left));
        if (bytes == 0) return 0;
        if (!reader->stream) {
            std::memcpy(buffer, reader->data->data() + reader->offset, bytes);
            reader->offset += bytes;
            return bytes;
        }
        try {
            bytes = reader->stream->read(reader->offset, buffer, bytes);
        } catch (const std::exception& e) {
            *reader->failure = e.what();
            return CURL_READFUNC_ABORT;
        }
        // The size went out in the request's head: a file that shrank since cannot be sent.
        if (bytes == 0) {
            *reader->failure = "the file became shorter while it was sent";
            return CURL_READFUNC_ABORT;
        }
        reader->offset += bytes;
        return bytes;
    }

    // curl rewinds a part when it sends the request again on a fresh connection.
    static int seek_part(void* user, curl_off_t offset, int origin) {
        auto* reader = static_cast<PartReader*>(user);
        if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > reader->size())
            return CURL_SEEKFUNC_CANTSEEK;
        reader->offset = static_cast<std::uint64_t>(offset);
        return CURL_SEEKFUNC_OK;
    }

    // Notes the key of the server's certificate as the handshake checks it; the
    // verdict itself stays OpenSSL's and curl's.
    static int note_peer_key(int verdict, X509_STORE_CTX* store) {
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* t = ssl ? static_cast<Transfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), transfer_slot())) : nullptr;
        X509* leaf = X509_STORE_CTX_get0_cert(store);
        if (!t) return verdict;
        if (!verdict) t->peer_vouched = false;
        if (leaf && t->peer_key.empty()) {
            t->peer_key = key_pin_of(leaf);
            t->peer_names_host = names_host(leaf, t->host);
        }
        return verdict;
    }

    // TLS set-up of each new connection: the extra authority, and the key note.
    static CURLcode setup_tls(CURL*, void* ssl_ctx, void* user) {
        auto* t = static_cast<Transfer*>(user);
        auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        // Trusting the NAS's own certificate, curl loads no authorities; they are
        // still asked whether they vouch for it, which makes a pin needless.
        if (t->load_authorities && (!store || X509_STORE_set_default_paths(store) != 1)) return CURLE_SSL_CACERT_BADFILE;
        if (t->extra_ca_file) {
            if (!store || X509_STORE_load_file(store, t->extra_ca_file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
        }
        SSL_CTX_set_ex_data(ctx, transfer_slot(), t);
        SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &HttpClient::note_peer_key);
        return CURLE_OK;
    }

    // Builds the curl handle of a transfer; false when curl refused an option.
    bool prepare(Transfer& t) {
        const HttpRequest& r = t.request;
        t.easy = curl_easy_init();
        if (!t.easy) return false;
        CURL* e = t.easy;
        bool ok = true;
        auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };
        set(CURLOPT_PRIVATE, static_cast<void*>(&t));
        set(CURLOPT_ERRORBUFFER, t.error_buffer);
        set(CURLOPT_URL, r.url.c_str());
        // A typed address decides the URL: only the web's schemes are spoken.
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_SHARE, share);
        set(CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
        set(CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_connection_age.count()));
        if (connect_to) set(CURLOPT_CONNECT_TO, connect_to);
        std::string pin;
        {
            std::lock_guard lock(mutex);
            pin = pinned_key;
        }
        t.server = server_of(r.url, &t.host);
        if (!options.extra_ca_file.empty()) t.extra_ca_file = &options.extra_ca_file;
        if (options.accept_any_certificate) {
            // The NAS's own certificate: no authority need vouch for it, the pin does.
            set(CURLOPT_SSL_VERIFYPEER, 0L);
            set(CURLOPT_SSL_VERIFYHOST, 0L);
            t.load_authorities = true;
        } else {
            set(CURLOPT_SSL_VERIFYPEER, 1L);
            set(CURLOPT_SSL_VERIFYHOST, 2L);
        }
        if (!pin.empty()) set(CURLOPT_PINNEDPUBLICKEY, pin.c_str());
        set(CURLOPT_SSL_CTX_FUNCTION, &HttpClient::setup_tls);
        set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&t));
        set(CURLOPT_WRITEFUNCTION, &HttpClient::on_body);
        set(CURLOPT_WRITEDATA, static_cast<void*>(&t));

        for (const auto& [name, value] : r.headers) {
            // "Name;" is curl's way to send a header with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            t.headers = curl_slist_append(t.headers, line.c_str());
        }
        t.headers = curl_slist_append(t.headers, "Expect:");  // no 100-continue round trip
        if (r.post && r.multipart) {
            t.mime = curl_mime_init(e);
            for (const FormPart& p : r.form) {
                curl_mimepart* part = curl_mime_addpart(t.mime);
                PartReader& reader = t.part_readers.emplace_back(
                    PartReader{&p.value, p.stream ? &*p.stream : nullptr, 0, &t.local_failure});
                curl_mime_data_cb(part, static_cast<curl_off_t>(reader.size()), &HttpClient::read_part,
                                  &HttpClient::seek_part, nullptr, &reader);
                if (!p.file_name) {
                    curl_mime_name(part, p.name.c_str());
                    continue;
                }
                // curl would guess a content type from the file name's ending; a
                // disposition of our own keeps the part without one.
                std::string disposition = "Content-Disposition: form-data; name=\"" + form_quoted(p.name) +
                                          "\"; filename=\"" + form_quoted(*p.file_name) + "\"";
                curl_mime_headers(part, curl_slist_append(nullptr, disposition.c_str()), 1);
            }
            set(CURLOPT_MIMEPOST, t.mime);
        } else if (r.post) {
            t.headers = curl_slist_append(t.headers, ("Content-Type: " + r.content_type).c_str());
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
            set(CURLOPT_POSTFIELDS, r.body.data());
        } else {
            set(CURLOPT_HTTPGET, 1L);
        }
        set(CURLOPT_HTTPHEADER, t.headers);
        return ok;
    }

    void finish(Transfer& t, CURLcode code) {
        if (code == CURLE_WRITE_ERROR && t.head_arrived) code = CURLE_OK;
        if (code != CURLE_OK && !t.local_failure.empty()) {
            t.result.set_exception(std::make_exception_ptr(TransportError(t.local_failure)));
            return;
        }
        if (code != CURLE_OK) {
            TransferFailure failure;
            failure.curl_code = code;
            failure.curl_message = t.error_buffer;
            failure.body_too_large = t.too_large;
            failure.max_body = t.request.max_body;
            failure.peer_key = t.peer_key;
            if (code == CURLE_PEER_FAILED_VERIFICATION) {
                long verdict = 0;
                curl_easy_getinfo(t.easy, CURLINFO_SSL_VERIFYRESULT, &verdict);
                failure.certificate_verdict = verdict;
            }
            std::string text = transport_error_text(t.request.url, failure);
            if (code == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
                t.result.set_exception(std::make_exception_ptr(PinnedKeyMismatch(text, t.peer_key)));
            else if (t.too_large)
                t.result.set_exception(std::make_exception_ptr(ReplyTooLarge(text)));
            else
                t.result.set_exception(std::make_exception_ptr(TransportError(text)));
            return;
        }
        if (!t.peer_key.empty() && !t.server.empty()) {
            std::lock_guard lock(mutex);
            seen[t.server] = PeerSeen{t.peer_key, t.peer_vouched && t.peer_names_host};
        }
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.response.status);
        char* type = nullptr;
        if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) t.response.content_type = type;
        t.result.set_value(std::move(t.response));
    }

    void run() {
        std::vector<std::shared_ptr<Transfer>> active;
        for (;;) {
            std::deque<std::shared_ptr<Transfer>> arrived;
            bool stop;
            {
                std::lock_guard lock(mutex);
                arrived.swap(waiting);
                stop = stopping;
            }
            for (auto& t : arrived) {
                if (!prepare(*t) || curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
                    t->result.set_exception(std::make_exception_ptr(TransportError(
                        "error sending request for url (" + address_shown(t->request.url) +
                        "): the request could not be prepared")));
                    continue;
                }
                active.push_back(std::move(t));
            }
            if (stop && active.empty()) return;

            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                CURL* easy = message->easy_handle;
                CURLcode code = message->data.result;
                Transfer* t = nullptr;
                curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
                curl_multi_remove_handle(multi, easy);
                for (auto it = active.begin(); it != active.end(); ++it) {
                    if (it->get() != t) continue;
                    std::shared_ptr<Transfer> done = std::move(*it);
                    active.erase(it);
                    finish(*done, code);
                    break;
                }
            }
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }
};

std::shared_ptr<HttpClient> make_http_client(const HttpClientOptions& options) {
    return std::make_shared<HttpClient>(options);
}

void pin_public_key(HttpClient& client, const std::string& pin) {
    std::lock_guard lock(client.mutex);
    client.pinned_key = pin;
}

std::optional<PeerSeen> peer_seen(HttpClient& client, const std::string& url) {
    std::string server = server_of(url);
    std::lock_guard lock(client.mutex);
    auto it = client.seen.find(server);
    if (server.empty() || it == client.seen.end()) return std::nullopt;
    return it->second;
}

HttpResponse http_send(HttpClient& client, HttpRequest request) {
    return client.submit(std::move(request)).get();
}

}  // namespace qh
