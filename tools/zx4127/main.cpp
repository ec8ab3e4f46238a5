// zx4127: the multimeter from the command line, through the driver's public C API. Each command
// registers itself (cli/, store_command.cpp); this is the list, in the order the help shows.

#include "cli/command_line.hpp"
#include "store_command.hpp"

namespace {

void AddCommands(zxcli::CommandLine& line) {
    zxcli::AddIdnCommand(line);
    zxcli::AddReadCommand(line);
    zxcli::AddAttrCommand(line);
    zxcli::AddSelfTestCommand(line);
    zxcli::AddErrorsCommand(line);
    zxcli::AddResetCommand(line);
    zxcli::AddWriteCommand(line);
    zxcli::AddQueryCommand(line);
    zxcli::AddListCommand(line);
    zxcli::AddStoreCommand(line.app(), line.run());
    zxcli::AddPanelCommand(line);
}

}  // namespace

int main(int argc, char** argv) { return zxcli::RunTool(argc, argv, AddCommands); }
