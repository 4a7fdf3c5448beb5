#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qh {

// Standard Base64 (RFC 4648 alphabet "A-Z a-z 0-9 + /"), with "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// The bytes of a standard Base64 text, or nothing when it is not one: any character
// outside the alphabet (white space included), a length that is not a multiple of 4,
// or "=" anywhere but in the last one or two places. The empty text decodes to no bytes.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace qh
