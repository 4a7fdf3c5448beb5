#pragma once
// The one way out of the window for links: web and mail addresses only.
#include <string>
#include <string_view>

namespace qh {

// True for addresses beginning with "http://", "https://" or "mailto:" in any
// letter case; nothing is trimmed.
bool is_openable_address(std::string_view url);

// Hands `url`, unchanged, to the desktop's default handler. Throws
// "Only web and mail links can be opened" for any other address, or the
// desktop's own failure text.
void open_url(const std::string& url);

}  // namespace qh
