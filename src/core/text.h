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

// `text` with the ASCII letters A to Z turned into a to z; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// True when `text` begins with `lowercase_prefix`, ignoring ASCII letter case.
bool starts_with_ascii_lower(std::string_view text, std::string_view lowercase_prefix);

}  // namespace qh
