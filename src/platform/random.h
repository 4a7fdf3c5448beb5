#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qh::platform {

// Bytes from the operating system's cryptographic random source.
// Throws std::runtime_error("unexpected situation") when the source fails.
std::vector<std::uint8_t> random_bytes(std::size_t count);

}  // namespace qh::platform
