// zx4127 store: read and edit the configuration store the driver loads.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace zxcli {

// Adds the "store" command and its subcommands; the one chosen sets run.
void AddStoreCommand(CLI::App& app, std::function<int()>& run);

}  // namespace zxcli
