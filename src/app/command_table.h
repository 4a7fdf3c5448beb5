#pragma once
// The command table: every command the interface may call, by name, with its
// argument schema and whether it answers at once or runs as a task.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "core/settings.h"
#include "core/task_runner.h"
#include "nas/session.h"

namespace qh {

// Everything a command may reach: the fixed settings and the one Session.
struct App {
    Settings settings;
    Session session;
};

enum class ArgType {
    Text,        // JSON string
    TextOrNull,  // JSON string, null, or absent
    Integer,     // JSON number without a fraction, at least 0
    Flag,        // JSON boolean
    Object,      // JSON object
    List,        // JSON array
};

enum class Runs { AtOnce, Task };

struct ArgSpec {
    std::string key;
    ArgType type;
};

using CommandFn = std::function<Json(App&, const Json& args)>;

struct Command {
    std::string name;
    std::vector<ArgSpec> args;
    Runs runs = Runs::AtOnce;
    CommandFn run;
};

struct CommandTable {
    std::map<std::string, Command, std::less<>> commands;
};

// One answer to one call: a JSON value, or an error text.
struct Answer {
    bool ok = false;
    Json value;
    std::string error;
};
using Reply = std::function<void(Answer)>;

void add_command(CommandTable& table, Command command);

// The table with every command of the program.
CommandTable build_command_table();

// Each subsystem registers its own commands.
void register_core_commands(CommandTable& table);
void register_nas_commands(CommandTable& table);
void register_attachment_commands(CommandTable& table);
void register_secrets_commands(CommandTable& table);
void register_storage_commands(CommandTable& table);
void register_local_commands(CommandTable& table);
void register_download_zip_commands(CommandTable& table);

// Checks `args` against the command's schema; the error text when they do not fit.
std::optional<std::string> check_args(const Command& command, const Json& args);

// Answers one call through `reply`, exactly once: at-once commands before this
// returns, tasks later from a worker thread. Unknown names and bad arguments are
// rejected without running anything.
void dispatch(App& app, const CommandTable& table, TaskRunner& tasks, std::string_view name,
              Json args, Reply reply);

// Readers for checked arguments.
const std::string& text_arg(const Json& args, const char* key);
std::optional<std::string> text_or_null_arg(const Json& args, const char* key);
std::uint64_t int_arg(const Json& args, const char* key);
bool flag_arg(const Json& args, const char* key);

}  // namespace qh
