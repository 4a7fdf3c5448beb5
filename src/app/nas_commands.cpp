// The NAS commands: sign-in, switching accounts and the pass-through to Note Station.
#include "app/command_table.h"
#include "nas/dsm.h"
#include "app/signin.h"
#include "storage/cache_paths.h"

namespace qh {

namespace {

// Copies each argument into LoginArgs for login(); a null trustKey becomes the empty string, which
// login treats as no key named.
Json run_login(App& app, const Json& args) {
    LoginArgs login_args;
    login_args.url = text_arg(args, "url");
    login_args.user = text_arg(args, "user");
    login_args.insecure = flag_arg(args, "insecure");
    login_args.pass = text_arg(args, "pass");
    login_args.otp = text_arg(args, "otp");
    login_args.ticket = int_arg(args, "ticket");
    login_args.trust_key = text_or_null_arg(args, "trustKey").value_or("");
    // Optional: only a sign-in over plain http asks not to keep the password.
    if (auto keep = args.find("savePassword"); keep != args.end() && keep->is_boolean())
        login_args.save_password = keep->get<bool>();
    // The answer is login's own result: null, or a warning text when the keychain refused to keep
    // the login.
    return login(app, login_args);
}

// Switches the session to another account's offline copy without signing in.
Json run_use_account(App& app, const Json& args) {
    // login checks the ticket when it starts and again before installing its connection, so
    // raising it here makes any sign-in with a lower ticket stop as superseded.
    std::uint64_t ticket = int_arg(args, "ticket");
    raise_ticket(app.session, ticket);  // never refuses an older ticket
    // The same folder login picks for this url and user, so both commands select one cache per
    // account.
    std::filesystem::path folder = account_cache_dir(text_arg(args, "url"), text_arg(args, "user"));
    set_selected_cache(app.session, std::move(folder));
    set_connection(app.session, std::nullopt);  // no call may reach the previous account's NAS now
    return nullptr;
}

Json run_api(App& app, const Json& args) {
    const std::string& api = text_arg(args, "api");
    // rfind with position 0 is a prefix test: only API names beginning exactly with
    // "SYNO.NoteStation." pass, in that letter case.
    if (api.rfind("SYNO.NoteStation.", 0) != 0) throw CommandError("only Note Station APIs are allowed");
    std::optional<Connection> connection = current_connection(app.session);
    // No connection is left after use_account, or before any sign-in has installed one.
    if (!connection) throw CommandError("Not signed in");
    // version, method, params and the post flag reach dsm_request as given, apart from params
    // going through json_params.
    DsmCall call{api, int_arg(args, "version"), text_arg(args, "method"), json_params(args.at("params")),
                 flag_arg(args, "post")};
    return dsm_request(*connection, call);
}

}  // namespace

// Of the three commands only use_account is Runs::AtOnce; login and api run as Runs::Task.
void register_nas_commands(CommandTable& table) {
    add_command(table, {"login",
                        {{"url", ArgType::Text},
                         {"user", ArgType::Text},
                         {"insecure", ArgType::Flag},
                         {"pass", ArgType::Text},
                         {"otp", ArgType::Text},
                         {"ticket", ArgType::Integer},
                         {"trustKey", ArgType::TextOrNull}},
                        Runs::Task,
                        run_login});
    add_command(table, {"use_account",
                        {{"url", ArgType::Text}, {"user", ArgType::Text}, {"ticket", ArgType::Integer}},
                        Runs::AtOnce,
                        run_use_account});
    add_command(table, {"api",
                        {{"api", ArgType::Text},
                         {"version", ArgType::Integer},
                         {"method", ArgType::Text},
                         {"params", ArgType::Object},
                         {"post", ArgType::Flag}},
                        Runs::Task,
                        run_api});
}

}  // namespace qh
