// Commands of the application core: updates and link opening.
#include "app/command_table.h"
#include "app/open_url.h"
#include "app/update.h"

namespace qh {

void register_core_commands(CommandTable& table) {
    // Installing needs a program folder the user may write into; asking costs no network traffic.
    add_command(table, {"update_supported", {}, Runs::AtOnce,
                        [](App& app, const Json&) { return Json(updates_supported(app.settings)); }});
    add_command(table, {"update_check", {}, Runs::Task,
                        [](App& app, const Json&) { return check_for_update(app.settings); }});
    add_command(table, {"update_install", {}, Runs::Task,
                        [](App& app, const Json&) { return install_update(app.settings); }});
    // Hands the address over and answers without waiting for the browser.
    add_command(table, {"open_url", {{"url", ArgType::Text}}, Runs::AtOnce, [](App&, const Json& args) {
                            open_url(text_arg(args, "url"));
                            return Json(nullptr);
                        }});
}

}  // namespace qh
