/*
 * Starts the test NAS as a child `node` process, reads the first line it prints as JSON to learn
 * its `url`, and sends control calls to it over HTTPS. `SetUpTestSuite` must run before `control`
 * or `SetUp`, because both build their URLs from `base`. `TearDownTestSuite` stops and reaps the
 * child.
 */
#pragma once
// The test NAS (node tests/nas/server.js on a free loopback port) for the unit
// tests that talk to it: started once per suite, reset before each test.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nas/http_client.h"

// Passed to `posix_spawnp` so that `node` inherits this process's environment, including the
// `PATH` used to find it.
extern char** environ;

namespace qh::test {

inline const std::string kCaFile = std::string(QH_SOURCE_DIR) + "/tests/nas/certs/ca.pem";

class TestNasSuite : public ::testing::Test {
protected:
    // Static, so it is shared by every test of the suite and set once by `SetUpTestSuite`.
    static inline pid_t nas_pid = 0;
    static inline std::string base;  // https://127.0.0.1:{port}

    static void SetUpTestSuite() {
        int out[2];
        // `out[1]` becomes the child's standard output, and the child's copy of the read end is
        // closed.
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string script = std::string(QH_SOURCE_DIR) + "/tests/nas/server.js";
        const char* argv[] = {"node", script.c_str(), "--port", "0", "--seed", "minimal", nullptr};
        int spawned = posix_spawnp(&nas_pid, "node", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end, so `fgets` sees end of file if the child exits without
        // printing anything.
        close(out[1]);
        ASSERT_EQ(spawned, 0) << "node is needed for these tests";
        FILE* lines = fdopen(out[0], "r");
        char line[4096] = {};
        ASSERT_TRUE(fgets(line, sizeof line, lines)) << "the test NAS did not start";
        // The first line must be a JSON object with a string `url`; anything else makes the parse
        // throw.
        base = nlohmann::json::parse(line).at("url").get<std::string>();
        // The NAS keeps writing to the pipe; let a thread drain it.
        std::thread([lines] {
            char sink[4096];
            while (fgets(sink, sizeof sink, lines)) {
            }
            // Reached once the child closes its output, usually at `TearDownTestSuite`; this also
            // closes `out[0]`.
            fclose(lines);
        }).detach();
    }

    static void TearDownTestSuite() {
        if (nas_pid > 0) {
            kill(nas_pid, SIGTERM);
            // Waiting after `SIGTERM` reaps the child, so no zombie outlives the suite.
            waitpid(nas_pid, nullptr, 0);
            nas_pid = 0;
        }
    }

    // Each call builds a new client that trusts `kCaFile`, because the NAS presents a certificate
    // from the test CA.
    static std::shared_ptr<HttpClient> client() {
        HttpClientOptions options;
        options.extra_ca_file = kCaFile;
        return make_http_client(options);
    }

    // POSTs `args` as JSON to `/__control/<name>` and returns the parsed reply body; a non-JSON
    // body throws.
    nlohmann::json control(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        HttpRequest request;
        request.post = true;
        request.url = base + "/__control/" + name;
        request.content_type = "application/json";
        request.body = args.dump();
        return nlohmann::json::parse(http_send(*client(), request).body);
    }

    // Reseeds with `minimal`, the same seed the server starts with, so each test sees the same
    // data.
    void SetUp() override { control("reset", {{"seed", "minimal"}}); }
};

}  // namespace qh::test
