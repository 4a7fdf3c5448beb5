/*
 * Registers the NAS commands, which leave the table unchanged.
 */
#include "app/command_table.h"

namespace qh {

void register_nas_commands(CommandTable& table) { (void)table; }

}  // namespace qh
