#pragma once
#include <string>
#include <string_view>

namespace qh {

// MD5 of `bytes` as 32 lowercase hex digits. Names folders and entries; not a security measure.
std::string md5_hex(std::string_view bytes);

}  // namespace qh
