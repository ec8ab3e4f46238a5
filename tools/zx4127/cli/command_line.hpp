// The tool's command line: the program, the options every command shares, and the command the
// user chose. Each command registers itself on it (AddIdnCommand, ...), as the store editor's
// AddStoreCommand does; main.cpp is the list of registrations.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "common/commands.hpp"

namespace zxcli {

class CommandLine {
public:
    // The program and its global options (-r, -o, --simulate, --timeout, --trace, --version).
    CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    CLI::App& app() { return app_; }
    // The global options: filled in by the parse, so a command reads them only once it runs.
    const SessionOptions& session() const { return session_; }
    // What runs once the parse is done; a command's callback sets it.
    std::function<int()>& run() { return run_; }
    // The command's whole run, the open included, is bounded by --timeout (for commands whose
    // driver calls have no time-out of their own).
    void LimitTime(CLI::App* command) { limited_.push_back(command); }

    // Parses the arguments and runs the chosen command; returns the exit status. An unknown
    // command or a usage error is one line on stderr and kExitUsage.
    int Run(int argc, char** argv);

private:
    CLI::App app_;
    SessionOptions session_;
    std::string traceFile_;
    std::function<int()> run_;
    std::vector<CLI::App*> limited_;
};

// The whole program: --trace restarts it with ZXVISA_TRACE set; then a command line with the
// commands that addCommands registers, parsed and run. Output that did not reach stdout and any
// exception are failures (kExitFailure, one line on stderr). Returns the exit status.
int RunTool(int argc, char** argv, const std::function<void(CommandLine&)>& addCommands);

// The commands, each in its own file of cli/ (session_commands.cpp for those of one driver call).
void AddIdnCommand(CommandLine& line);
void AddReadCommand(CommandLine& line);
void AddAttrCommand(CommandLine& line);
void AddSelfTestCommand(CommandLine& line);
void AddErrorsCommand(CommandLine& line);
void AddResetCommand(CommandLine& line);
void AddWriteCommand(CommandLine& line);
void AddQueryCommand(CommandLine& line);
void AddListCommand(CommandLine& line);
// "panel": its options where the panel is built, else a command that says it is not.
void AddPanelCommand(CommandLine& line);

}  // namespace zxcli
