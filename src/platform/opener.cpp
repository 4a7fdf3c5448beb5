#include "platform/opener.h"

#include <stdexcept>

#include <gio/gio.h>

namespace qh::platform {

void open_address(const std::string& address) {
    if (address_opener_override) {
        address_opener_override(address);
        return;
    }
    // GIO looks up the handler for the scheme and starts it as a separate
    // program, with the address as one argument: no shell is involved.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        std::string text = error && error->message ? error->message : "The link could not be opened.";
        if (error) g_error_free(error);
        throw std::runtime_error(text);
    }
}

}  // namespace qh::platform
