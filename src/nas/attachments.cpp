/*
 * Registers the attachment commands, which leave the table unchanged.
 */
#include "app/command_table.h"

namespace qh {

void register_attachment_commands(CommandTable& table) { (void)table; }

}  // namespace qh
