#include "app/open_url.h"

#include <stdexcept>

#include "core/text.h"
#include "platform/opener.h"

namespace qh {

bool is_openable_address(std::string_view url) {
    // Anything else (file:, javascript:, tel:, internal addresses) could start
    // other programs or open local files.
    return starts_with_ascii_lower(url, "http://") || starts_with_ascii_lower(url, "https://") ||
           starts_with_ascii_lower(url, "mailto:");
}

void open_url(const std::string& url) {
    if (!is_openable_address(url)) throw std::runtime_error("Only web and mail links can be opened");
    platform::open_address(url);
}

}  // namespace qh
