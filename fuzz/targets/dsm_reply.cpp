// A NAS's reply body through the reader and the envelope rule, and the values
// the sign-in takes from a reply.
#include "fuzz_input.h"
#include "nas/dsm.h"
#include "app/signin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Json = nlohmann::json;
    Json reply;
    try {
        reply = qh::parse_reply_json(qh::fuzz::bytes(data, size), "https://nas.example:5001/webapi/entry.cgi");
    } catch (const qh::TransportError&) {
        return 0;
    }
    try {
        Json result = qh::judge_envelope(reply);
        qh::auth_version(result);
        if (result.is_object()) qh::json_params(result);
    } catch (const qh::DsmError& e) {
        qh::refusal_text(e.code);
    }
    qh::compact_json(reply);
    return 0;
}
