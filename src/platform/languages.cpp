#include "platform/languages.h"

#include <algorithm>

#include <glib.h>

namespace qh::platform {

std::vector<std::string> desktop_languages() {
    std::vector<std::string> out;
    for (const gchar* const* name = g_get_language_names(); *name; ++name) {
        std::string language = *name;
        // "C" and "POSIX" name no language; "en_US.UTF-8" and "sr@latin" repeat a
        // plain name that follows in the list.
        if (language == "C" || language == "POSIX" || language.find_first_of(".@") != std::string::npos) continue;
        if (std::find(out.begin(), out.end(), language) == out.end()) out.push_back(language);
    }
    if (out.empty()) out.push_back("en_US");
    return out;
}

}  // namespace qh::platform
