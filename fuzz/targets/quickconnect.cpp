// A QuickConnect reply body read as both answers the sign-in asks for: the
// server's control host, and the relay route with its ping address.
#include <stdexcept>

#include "fuzz_input.h"
#include "nas/http_client.h"
#include "app/signin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Json = nlohmann::json;
    Json result;
    try {
        result = qh::quickconnect_result(qh::fuzz::bytes(data, size), "https://global.quickconnect.to/Serv.php",
                                         "quillnas");
    } catch (const std::runtime_error&) {
        return 0;
    }
    try {
        std::string host = qh::quickconnect_control_host(result);
        if (host.find_first_of("/@?#") != std::string::npos) qh::fuzz::fail("control host leaves the host part");
    } catch (const std::runtime_error&) {
    }
    try {
        auto route = qh::quickconnect_relay_route(result, "quillnas", "quickconnect.to");
        if (!route.ping_url.starts_with(route.base) || route.ping_url.compare(route.base.size(), 1, "/") != 0 ||
            route.base.find_first_of("/@?#", 8) != std::string::npos)
            qh::fuzz::fail("the ping leaves the relay host");
    } catch (const std::runtime_error&) {
    }
    return 0;
}
