// Resources known without asking the network: the static entries and aliases of the user's
// resource list, and the serial ports of this machine.
#pragma once

#include <string>
#include <vector>

namespace zxvisa {

struct StaticEntry {
    std::string alias;      // empty when the line names only a resource
    std::string canonical;  // the resource's canonical name
};

// The resource list: the file named by ZX4127_VISA_RESOURCES when that is set, otherwise
// $XDG_CONFIG_HOME/zx4127/visa-resources (~/.config/... by default) and then
// /etc/zx4127/visa-resources. Read afresh on every call, so edits apply to the next find or
// open; lines that do not parse are skipped.
std::vector<StaticEntry> LoadStaticEntries();

// The canonical resource an alias stands for (aliases match in any letter case); the name
// unchanged when it is no alias.
std::string ResolveAlias(const std::string& name);
// The alias the list gives a canonical name, or "".
std::string AliasOf(const std::string& canonical);

// ASRL resources for the serial ports that exist: /dev/ttyS<n> with a UART behind it (as
// ASRL<n+1>::INSTR) and every /dev/ttyUSB<n> and /dev/ttyACM<n> (as ASRL/dev/...::INSTR).
std::vector<std::string> SerialPortResources();

}  // namespace zxvisa
