#pragma once
// Helpers for the tests of saved accounts, keychain entries and the app lock.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "test_support.h"

namespace qh::test {

// Points XDG_DATA_HOME at a fresh folder for the life of the object.
class DataHome {
public:
    TempDir dir;
    std::filesystem::path app_dir = dir.path / "net.corvale.quillhaven";

    DataHome() {
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        ::setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
    }
    ~DataHome() {
        if (saved_)
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

private:
    std::optional<std::string> saved_;
};

// Calls one command of the real table in this process; at-once commands answer before this returns.
inline Answer call(App& app, const std::string& name, Json args = Json::object()) {
    static const CommandTable table = build_command_table();
    static TaskRunner tasks;
    Answer answer;
    dispatch(app, table, tasks, name, std::move(args), [&](Answer a) { answer = std::move(a); });
    tasks.wait_idle();
    return answer;
}

// Tests that use the Secret Service in this process need the keyring session that
// `make test` (tests/keyring-session.sh) provides; names they use carry the process id.
#define QH_REQUIRE_KEYRING()                                                                     \
    do {                                                                                         \
        if (!std::getenv("QH_IN_KEYRING_SESSION"))                                              \
            GTEST_SKIP() << "needs tests/keyring-session.sh (a private Secret Service)";         \
    } while (0)

inline std::string unique_name(const std::string& base) {
    return base + "-" + std::to_string(::getpid());
}

inline std::string run_shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
}

// Runs a shell script in a private keyring session of its own (its own bus, keyring,
// HOME and XDG folders), so it may set the PIN or the cache key without disturbing
// any other test. $BRIDGE is qh-bridge. Answers the script's standard output.
inline std::string run_in_private_keyring(const std::string& script) {
    TempDir dir;
    write_file(dir.path / "script.sh", script);
    return run_shell("env -u QH_IN_KEYRING_SESSION BRIDGE='" QH_BRIDGE_PATH "' '" QH_SOURCE_DIR
                     "/tests/keyring-session.sh' sh '" +
                     (dir.path / "script.sh").string() + "' 2>/dev/null");
}

}  // namespace qh::test
