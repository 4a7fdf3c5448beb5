#pragma once
// Hands an address to the desktop's default browser or mail program.
#include <functional>
#include <string>

namespace qh::platform {

using AddressOpener = std::function<void(const std::string& address)>;

// When set, receives every address instead of the desktop (tests record them
// here rather than starting a browser).
inline AddressOpener address_opener_override;

// Starts the default handler for the address's scheme and returns without
// waiting for it. Throws std::runtime_error with the desktop's own failure text.
void open_address(const std::string& address);

}  // namespace qh::platform
