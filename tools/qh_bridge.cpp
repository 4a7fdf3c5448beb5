// qh-bridge: drives the program's command table without a window.
// Reads one call a line on standard input:
//   {"id": <any>, "cmd": <text>, "args": <object, optional>}
// and writes one answer a line, in the order the answers complete:
//   {"id": <same>, "ok": <value>}  or  {"id": <same>, "err": <text>}
// Exits once standard input has closed and every task has answered.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <chrono>

#include "app/call_reader.h"
#include "app/command_table.h"

namespace {

using namespace qh;

constexpr const char* kUsage =
    "usage: qh-bridge [--ca-file PATH] [--connect-to HOST:PORT:HOST2:PORT2]...\n"
    "                 [--quickconnect-host HOST] [--relay-domain DOMAIN]\n"
    "                 [--update-endpoint URL] [--update-pubkey TEXT]\n"
    "                 [--update-target PATH [--update-restart]]\n"
    "                 [--with-test-commands]\n";

// Test-only replacements for the program's built-in values.
// An update installed for a test goes into --update-target, a throwaway copy,
// and starts nothing unless --update-restart asks for it.
bool parse_options(int argc, char** argv, Settings& settings, bool& test_commands) {
    bool restart = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i];
        if (option == "--help" || option == "-h") return false;
        if (option == "--with-test-commands") {
            test_commands = true;
            continue;
        }
        if (option == "--update-restart") {
            restart = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (option == "--ca-file") settings.ca_file = value;
        else if (option == "--connect-to") settings.connect_to.emplace_back(value);
        else if (option == "--quickconnect-host") settings.quickconnect_host = value;
        else if (option == "--relay-domain") settings.relay_domain = value;
        else if (option == "--update-endpoint") settings.update_endpoint = value;
        else if (option == "--update-pubkey") settings.update_pubkey = value;
        else if (option == "--update-target") settings.update_target = value;
        else return false;
    }
    if (!settings.update_target.empty()) settings.update_restart = restart;
    else if (restart) return false;
    return true;
}

// For tests of the runner itself: a task that answers after `ms` milliseconds.
void add_test_commands(CommandTable& table) {
    add_command(table, {"test_wait", {{"ms", ArgType::Integer}}, Runs::Task, [](App&, const Json& args) {
                            auto ms = int_arg(args, "ms");
                            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                            return Json(ms);
                        }});
}

std::mutex output_mutex;

void write_answer(const Json& id, const Answer& answer) {
    Json line = Json::object();
    line["id"] = id;
    if (answer.ok)
        line["ok"] = answer.value;
    else
        line["err"] = answer.error;
    std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lock(output_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    auto* app = new App();  // lives as long as any task might
    bool test_commands = false;
    if (!parse_options(argc, argv, app->settings, test_commands)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    CommandTable table = build_command_table();
    if (test_commands) add_test_commands(table);
    TaskRunner tasks;

    CallLines lines(stdin);
    std::span<char> line;
    while (lines.next(line)) {
        if (std::string_view(line.data(), line.size()).find_first_not_of(" \t\r") == std::string_view::npos)
            continue;
        Json call = read_call(line.data(), line.size());
        // Calls can carry whole files as base64: drop the line before the command runs.
        lines.release();
        if (!call.is_object()) {
            write_answer(nullptr, Answer{false, nullptr, "Each line must be one JSON object."});
            continue;
        }
        Json id = call.contains("id") ? call["id"] : Json(nullptr);
        auto cmd = call.find("cmd");
        if (cmd == call.end() || !cmd->is_string()) {
            write_answer(id, Answer{false, nullptr, "The call has no command name."});
            continue;
        }
        Json args = call.contains("args") ? std::move(call["args"]) : Json::object();
        dispatch(*app, table, tasks, cmd->get<std::string>(), std::move(args),
                 [id](const Answer& answer) { write_answer(id, answer); });
    }
    tasks.wait_idle();
    std::fflush(stdout);
    std::_Exit(0);
}
