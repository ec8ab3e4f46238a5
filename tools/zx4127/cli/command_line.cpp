#include "cli/command_line.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/command_support.hpp"

namespace zxcli {

namespace {

// The global options: accepted before or after the command (`zx4127 --timeout 1000 idn`,
// `zx4127 idn --timeout 1000`), since every subcommand falls through to them.
void AddGlobalOptions(CLI::App& app, SessionOptions& session) {
    app.add_option("-r,--resource", session.resource,
                   "logical name or driver session of the configuration store, or a VISA resource "
                   "(TCPIP::host::port::SOCKET, ASRLn::INSTR)")
        ->capture_default_str();
    app.add_option("-o,--options", session.options,
                   "driver option string, e.g. \"Cache=0, DriverSetup=Model:ZX4127E\"");
    app.add_flag("--simulate", session.simulate, "simulate the instrument (adds \"Simulate=1\" to the options)");
    app.add_option("--timeout", session.timeoutMs,
                   "ms: the driver's I/O time-out (DriverSetup IoTimeout), the time-out of each reading, and "
                   "for the other commands the limit of the whole command, the open included (0: the driver's "
                   "60000, no limit)")
        ->capture_default_str();
    // Further global options go here.
}

// The options of the tool that take a value, so that the command is found after them.
bool TakesValue(const std::string& arg) {
    return arg == "-r" || arg == "--resource" || arg == "-o" || arg == "--options" || arg == "--timeout" ||
           arg == "--trace";
}

// The first argument that is no option of the tool itself: the command the user typed.
std::string TypedCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (TakesValue(arg)) {
            ++i;
            continue;
        }
        if (!arg.empty() && arg[0] == '-') continue;
        return arg;
    }
    return {};
}

// --trace FILE: the VISA library reads ZXVISA_TRACE once, as it loads, which is before main; so
// the tool sets the variable and starts itself again.
void TraceFromTheStart(char** argv) {
    for (char** arg = argv + 1; *arg; ++arg) {
        const char* file = nullptr;
        if (std::strcmp(*arg, "--trace") == 0 && arg[1]) file = arg[1];
        if (std::strncmp(*arg, "--trace=", 8) == 0) file = *arg + 8;
        if (!file) continue;
        const char* now = std::getenv("ZXVISA_TRACE");
        if (now && std::strcmp(now, file) == 0) return;
        ::setenv("ZXVISA_TRACE", file, 1);
        ::execv("/proc/self/exe", argv);
        std::perror("zx4127: --trace");  // the run goes on without the trace
        return;
    }
}

}  // namespace

CommandLine::CommandLine()
    : app_(
          "ZX4127 bench multimeter through its IVI-C driver. Exit status: 0 done, 1 the driver or "
          "instrument failed, 2 usage error, 130 a reading run stopped by Ctrl-C.") {
    app_.name("zx4127");
    app_.require_subcommand(1);
    app_.fallthrough();  // inherited by every subcommand made below
    app_.set_version_flag("--version", std::string("zx4127 ") + ZX4127_TOOL_VERSION);
    AddGlobalOptions(app_, session_);
    app_.add_option("--trace", traceFile_, "log every VISA call to FILE (or stderr), as ZXVISA_TRACE does")
        ->option_text("FILE");
}

int CommandLine::Run(int argc, char** argv) {
    const std::string typed = TypedCommand(argc, argv);
    std::string names;
    bool known = false;
    for (const CLI::App* command : app_.get_subcommands([](CLI::App*) { return true; })) {
        names += (names.empty() ? "" : ", ") + command->get_name();
        known = known || command->get_name() == typed;
    }
    if (!typed.empty() && !known) {
        return ReportUsage("unknown command \"" + typed + "\" (the commands: " + names + ")");
    }

    try {
        app_.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app_.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    if (!run_) return kExitUsage;
    if (session_.timeoutMs < 0)
        return ReportUsage("--timeout takes milliseconds from 0, not " + std::to_string(session_.timeoutMs));
    for (const CLI::App* command : limited_)
        if (command->parsed()) LimitCommandTime(session_.timeoutMs, command->get_name());
    return run_();
}

int RunTool(int argc, char** argv, const std::function<void(CommandLine&)>& addCommands) {
    TraceFromTheStart(argv);
    try {
        CommandLine line;
        addCommands(line);
        const int status = line.Run(argc, argv);
        // Output that did not reach stdout (a full disk, a closed stdout) is a failure.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) return ReportOutputError();
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zx4127: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "zx4127: unexpected failure\n");
    }
    return kExitFailure;
}

}  // namespace zxcli
