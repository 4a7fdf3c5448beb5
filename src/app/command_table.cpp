/*
 * Builds the table of named commands and routes each call through it. dispatch looks the name up,
 * check_args compares the arguments with the command's ArgSpec list, and run_command turns the
 * result or any exception into an Answer. At-once commands answer on the caller's thread, while
 * task commands go to the TaskRunner with their arguments moved into the job. The argument readers
 * at the end assume check_args has already passed.
 */
#include "app/command_table.h"

#include <exception>
#include <memory>
#include <utility>

namespace qh {

namespace {

// Gives the "must be ..." part of check_args's error text. "valid" covers a value outside the
// listed enumerators.
const char* type_phrase(ArgType type) {
    switch (type) {
        case ArgType::Text: return "text";
        case ArgType::TextOrNull: return "text or null";
        case ArgType::Integer: return "a whole number of at least 0";
        case ArgType::Flag: return "true or false";
        case ArgType::Object: return "an object";
        case ArgType::List: return "a list";
    }
    return "valid";
}

bool fits(ArgType type, const Json& value) {
    switch (type) {
        case ArgType::Text: return value.is_string();
        case ArgType::TextOrNull: return value.is_string() || value.is_null();
        // Floats never fit Integer, because is_number_integer is false for them: 3 fits, while -3
        // and 3.0 do not.
        case ArgType::Integer:
            return value.is_number_unsigned() ||
                   (value.is_number_integer() && value.get<std::int64_t>() >= 0);
        case ArgType::Flag: return value.is_boolean();
        case ArgType::Object: return value.is_object();
        case ArgType::List: return value.is_array();
    }
    return false;
}

// Turns every exception into a failed Answer, so a throwing command still gets exactly one reply.
// An exception derived from std::exception passes its what() text on to the caller.
Answer run_command(const Command& command, App& app, const Json& args) {
    try {
        return Answer{true, command.run(app, args), {}};
    } catch (const std::exception& e) {
        return Answer{false, nullptr, e.what()};
    } catch (...) {
        return Answer{false, nullptr, "Something unexpected went wrong."};
    }
}

}  // namespace

// The name is copied first because passing both command.name and std::move(command) to one call
// would leave their order of evaluation open. insert_or_assign lets a later registration of the
// same name replace the earlier one.
void add_command(CommandTable& table, Command command) {
    std::string name = command.name;
    table.commands.insert_or_assign(std::move(name), std::move(command));
}

// The order matters only for a repeated name, where the last subsystem to add it wins.
CommandTable build_command_table() {
    CommandTable table;
    register_core_commands(table);
    register_nas_commands(table);
    register_attachment_commands(table);
    register_secrets_commands(table);
    register_storage_commands(table);
    register_local_commands(table);
    register_download_zip_commands(table);
    return table;
}

std::optional<std::string> check_args(const Command& command, const Json& args) {
    static const Json kNoArgs = Json::object();
    // Null args count as no arguments at all, so a command whose specs are all TextOrNull accepts
    // them. Keys that are not in the schema are never looked at, and the first failing spec in
    // order gives the error.
    const Json& given = args.is_object() ? args : kNoArgs;
    if (!args.is_object() && !args.is_null())
        return "The command " + command.name + " takes its arguments as an object.";
    for (const ArgSpec& spec : command.args) {
        auto it = given.find(spec.key);
        if (it == given.end()) {
            if (spec.type == ArgType::TextOrNull) continue;
            return "The command " + command.name + " is missing its argument " + spec.key + ".";
        }
        if (!fits(spec.type, *it))
            return "The argument " + spec.key + " of the command " + command.name + " must be " +
                   type_phrase(spec.type) + ".";
    }
    return std::nullopt;
}

void dispatch(App& app, const CommandTable& table, TaskRunner& tasks, std::string_view name,
              Json args, Reply reply) {
    auto it = table.commands.find(name);
    if (it == table.commands.end()) {
        reply(Answer{false, nullptr, "Unknown command: " + std::string(name)});
        return;
    }
    const Command& command = it->second;
    if (auto problem = check_args(command, args)) {
        reply(Answer{false, nullptr, *problem});
        return;
    }
    // Null becomes an empty object so that command bodies can call find and at on args without a
    // type error.
    if (args.is_null()) args = Json::object();
    if (command.runs == Runs::AtOnce) {
        reply(run_command(command, app, args));
        return;
    }
    // app and command are captured by reference, so the App and the table must outlive every
    // spawned task. args and reply are moved into the job.
    tasks.spawn([&app, &command, args = std::move(args), reply = std::move(reply)] {
        reply(run_command(command, app, args));
    });
}

// at throws on a missing key and get_ref throws on a non-string; check_args rules out both for a
// Text spec. The returned reference points into args.
const std::string& text_arg(const Json& args, const char* key) {
    return args.at(key).get_ref<const std::string&>();
}

// An absent key and null both give nullopt, matching how check_args treats TextOrNull.
std::optional<std::string> text_or_null_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
}

std::uint64_t int_arg(const Json& args, const char* key) { return args.at(key).get<std::uint64_t>(); }

bool flag_arg(const Json& args, const char* key) { return args.at(key).get<bool>(); }

}  // namespace qh
