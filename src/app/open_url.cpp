#include "app/open_url.h"

#include <stdexcept>

#include "platform/opener.h"

namespace qh {

namespace {

bool starts_with_lowered(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool is_openable_address(std::string_view url) {
    // Anything else (file:, javascript:, tel:, internal addresses) could start
    // other programs or open local files.
    return starts_with_lowered(url, "http://") || starts_with_lowered(url, "https://") ||
           starts_with_lowered(url, "mailto:");
}

void open_url(const std::string& url) {
    if (!is_openable_address(url)) throw std::runtime_error("Only web and mail links can be opened");
    platform::open_address(url);
}

}  // namespace qh
