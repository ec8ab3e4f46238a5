// panel: the command line of the soft front panel; the panel itself is panel_*.cpp.

#include <memory>

#include "cli/command_line.hpp"
#include "common/command_support.hpp"
#ifdef ZX4127_WITH_PANEL
#include "panel_command.hpp"
#endif

namespace zxcli {

#ifdef ZX4127_WITH_PANEL

void AddPanelCommand(CommandLine& line) {
    auto panel = std::make_shared<PanelOptions>();
    CLI::App* panelCmd =
        line.app().add_subcommand("panel", "soft front panel: serve a page to watch and control the meter");
    panelCmd->add_option("--port", panel->port, "TCP port (0: a free one)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    panelCmd->add_option("--listen", panel->listen, "address to listen on (loopback unless given)")
        ->capture_default_str();
    panelCmd->add_option("--chart-js", panel->chartLibrary, "Chart.js file the page loads")->capture_default_str();
    panelCmd->add_option("--max-rate", panel->maxRate, "readings per second a run takes at most")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    panelCmd->callback([&line, panel] { line.run() = [&line, panel] { return RunPanel(line.session(), *panel); }; });
}

#else

// Debian's cpp-httplib exists for the machine's own width only: say so instead of "unknown".
void AddPanelCommand(CommandLine& line) {
    CLI::App* panelCmd = line.app().add_subcommand("panel", "soft front panel (not in this build)");
    panelCmd->allow_extras();
    panelCmd->callback([&line] {
        line.run() = [] {
            return ReportUsage("panel: not in this build (it needs cpp-httplib for this width; use the 64-bit zx4127)");
        };
    });
}

#endif

}  // namespace zxcli
