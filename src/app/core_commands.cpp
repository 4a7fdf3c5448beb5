// Commands of the application core: updates and link opening.
#include "app/command_table.h"

namespace qh {

void register_core_commands(CommandTable& table) {
    // Updates are offered on every build; asking costs no network traffic.
    add_command(table, {"update_supported", {}, Runs::AtOnce, [](App&, const Json&) { return Json(true); }});
}

}  // namespace qh
