/*
 * Registers the commands for the account list, saved logins and the app lock. Every one of them
 * runs as Runs::AtOnce and only forwards its arguments to the accounts or app_lock functions,
 * answering null unless that function returns a value.
 */
#include "app/command_table.h"
#include "secrets/accounts.h"
#include "app/app_lock.h"

namespace qh {

void register_secrets_commands(CommandTable& table) {
    add_command(table, {"accounts_load", {}, Runs::AtOnce, [](App&, const Json&) { return accounts_load(); }});

    // The list reaches accounts_save whole, with no checks here.
    add_command(table, {"accounts_save", {{"list", ArgType::List}}, Runs::AtOnce, [](App&, const Json& args) {
                            accounts_save(args.at("list"));
                            return Json(nullptr);
                        }});

    // The url and user pair is passed to forget_saved_login unchanged.
    add_command(table, {"forget", {{"url", ArgType::Text}, {"user", ArgType::Text}}, Runs::AtOnce,
                        [](App&, const Json& args) {
                            forget_saved_login(text_arg(args, "url"), text_arg(args, "user"));
                            return Json(nullptr);
                        }});

    add_command(table, {"lock_enabled", {}, Runs::AtOnce, [](App&, const Json&) { return Json(lock_enabled()); }});

    // The PIN is passed unchanged, and the answer is lock_check's result as JSON.
    add_command(table, {"lock_check", {{"pin", ArgType::Text}}, Runs::AtOnce,
                        [](App&, const Json& args) { return Json(lock_check(text_arg(args, "pin"))); }});

    // Either argument may be null and reaches lock_set as an empty optional, so what a null
    // current or pin means is decided there.
    add_command(table, {"lock_set", {{"current", ArgType::TextOrNull}, {"pin", ArgType::TextOrNull}}, Runs::AtOnce,
                        [](App&, const Json& args) {
                            lock_set(text_or_null_arg(args, "current"), text_or_null_arg(args, "pin"));
                            return Json(nullptr);
                        }});

    // The only command here that uses the App: lock_reset is given the session.
    add_command(table, {"lock_reset", {}, Runs::AtOnce, [](App& app, const Json&) {
                            lock_reset(app.session);
                            return Json(nullptr);
                        }});

    // The interface shows its lock: the window passes on no click or key until the right PIN.
    add_command(table, {"lock_engage", {}, Runs::AtOnce, [](App&, const Json&) {
                            lock_engage();
                            return Json(nullptr);
                        }});
}

}  // namespace qh
