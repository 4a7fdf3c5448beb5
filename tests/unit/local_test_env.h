#pragma once
// A throwaway home for tests of the "This device" store and of Downloads:
// HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point into a temporary folder for the
// life of the object and are put back afterwards.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace qh::test {

class ScopedEnv {
public:
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct LocalHome {
    TempDir dir;
    ScopedEnv env;
    std::filesystem::path home = dir.path / "home";
    std::filesystem::path data = dir.path / "data";
    std::filesystem::path config = dir.path / "config";

    LocalHome() {
        std::filesystem::create_directories(home);
        env.set("HOME", home.string());
        env.set("XDG_DATA_HOME", data.string());
        env.set("XDG_CONFIG_HOME", config.string());
    }
    std::filesystem::path store() const { return data / "net.corvale.quillhaven" / "local"; }
    std::filesystem::path downloads() const { return home / "Downloads"; }
    // The environment prefix for running qh-bridge in this home.
    std::string bridge_env() const {
        return "HOME='" + home.string() + "' XDG_DATA_HOME='" + data.string() + "' XDG_CONFIG_HOME='" +
               config.string() + "'";
    }
};

}  // namespace qh::test
