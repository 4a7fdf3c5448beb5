#pragma once
#include <string>
#include <vector>

#include "core/config.h"

namespace qh {

// Values the program takes from its build-time configuration. The headless
// runner may replace them for tests (a test certificate authority, the test
// NAS standing in for QuickConnect, a local update server); the window never does.
struct Settings {
    std::string ca_file;                  // extra certificate authority to trust, empty for none
    std::vector<std::string> connect_to;  // curl "HOST:PORT:HOST2:PORT2" redirections
    std::string quickconnect_host = config::kQuickConnectHost;
    std::string relay_domain = config::kQuickConnectRelayDomain;
    std::string update_endpoint = config::kUpdateEndpoint;
    std::string update_pubkey = config::kUpdatePublicKey;
    std::string update_target;   // file an update replaces; empty for the running executable
    bool update_restart = true;  // start the installed file in place of this process
};

}  // namespace qh
