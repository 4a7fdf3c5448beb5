#pragma once
#include <string>
#include <vector>

namespace qh::platform {

// The desktop's languages, most preferred first, as dictionary names ("en_US",
// "de"): from LANGUAGE, LC_ALL, LC_MESSAGES and LANG. The C locale counts as
// American English, so there is always at least one.
std::vector<std::string> desktop_languages();

}  // namespace qh::platform
