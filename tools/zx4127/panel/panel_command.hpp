// panel: the soft front panel, a page in the browser served by this tool.
#pragma once

#include <string>

#include "common/commands.hpp"

namespace zxcli {

struct PanelOptions {
    int port = 0;  // 0: a free port
    std::string listen = "127.0.0.1";
    // Debian's libjs-chart.js; the page works without charts when the file is missing.
    std::string chartLibrary = "/usr/share/javascript/chart.js/chart.min.js";
    int maxRate = 1000;  // readings per second a run takes at most
};

// Serves the panel until SIGINT or SIGTERM, then closes the session.
int RunPanel(const SessionOptions& session, const PanelOptions& panel);

}  // namespace zxcli
