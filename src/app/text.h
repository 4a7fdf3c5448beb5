#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qh {

// Bytes as lowercase hex, two digits a byte, most significant first.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view bytes);

bool is_valid_utf8(std::string_view text);

}  // namespace qh
