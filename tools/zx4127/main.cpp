// zx4127: the multimeter from the command line, through the driver's public C API.

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "common/command_support.hpp"
#include "common/commands.hpp"
#include "store_command.hpp"
#ifdef ZX4127_WITH_PANEL
#include "panel_command.hpp"
#endif
#include "common/value_names.hpp"

namespace {

using namespace zxcli;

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

int Main(int argc, char** argv) {
    CLI::App app{
        "ZX4127 bench multimeter through its IVI-C driver. Exit status: 0 done, 1 the driver or "
        "instrument failed, 2 usage error, 130 a reading run stopped by Ctrl-C."};
    app.name("zx4127");
    app.require_subcommand(1);
    app.fallthrough();  // inherited by every subcommand made below
    app.set_version_flag("--version", std::string("zx4127 ") + ZX4127_TOOL_VERSION);

    SessionOptions session;
    AddGlobalOptions(app, session);
    std::string traceFile;
    app.add_option("--trace", traceFile, "log every VISA call to FILE (or stderr), as ZXVISA_TRACE does")
        ->option_text("FILE");
    std::function<int()> run;

    CLI::App* idn = app.add_subcommand("idn", "identity of the instrument and the driver");
    idn->callback([&] { run = [&] { return RunIdn(session); }; });
    std::vector<CLI::App*> limited{idn};

    ReadOptions read;
    CLI::App* readCmd = app.add_subcommand("read", "configure a measurement and take readings");
    readCmd
        ->add_option("function", read.function,
                     "measurement: " + ListNames(MeasurementFunctions()) + ", or a numeric code")
        ->capture_default_str();
    readCmd->add_option("--range", read.range, "range, or \"auto\"")->capture_default_str();
    readCmd->add_option("--resolution", read.resolution, "absolute resolution (0: the instrument's default)")
        ->capture_default_str();
    readCmd->add_option("-n,--count", read.count, "number of readings (at least 1)")->capture_default_str();
    readCmd->add_option("--interval", read.interval, "seconds from one reading to the next (0 to 86400)")
        ->capture_default_str();
    readCmd->add_flag("--csv", read.csv, "CSV lines: UTC time stamp, elapsed seconds, reading (unit in the header)");
    readCmd->add_flag("--raw", read.raw, "bare numbers, no units or marks, for scripts");
    readCmd->callback([&] { run = [&] { return RunRead(session, read); }; });

    std::string attribute;
    std::string value;
    CLI::App* attr = app.add_subcommand("attr", "read or write a driver attribute by name or id");
    attr->require_subcommand(1);
    CLI::App* attrList = attr->add_subcommand("list", "the attributes: name, id, type, access");
    attrList->callback([&] { run = [] { return RunAttrList(); }; });
    CLI::App* attrGet = attr->add_subcommand("get", "print an attribute's value");
    attrGet->add_option("name", attribute, "attribute name without ZX4127_ATTR_ (any case), or its id")->required();
    limited.push_back(attrGet);
    attrGet->callback([&] { run = [&] { return RunAttrGet(session, attribute); }; });
    CLI::App* attrSet = attr->add_subcommand("set", "write an attribute's value");
    attrSet->add_option("name", attribute, "attribute name without ZX4127_ATTR_ (any case), or its id")->required();
    attrSet->add_option("value", value, "the value: number, true/false, or a value name (dcv, software, ...)")
        ->required();
    limited.push_back(attrSet);
    attrSet->callback([&] { run = [&] { return RunAttrSet(session, attribute, value); }; });

    CLI::App* selftest = app.add_subcommand("selftest", "run the instrument's self-test");
    limited.push_back(selftest);
    selftest->callback([&] { run = [&] { return RunSelfTest(session); }; });

    CLI::App* errors = app.add_subcommand("errors", "read the instrument's error queue until it is empty");
    limited.push_back(errors);
    errors->callback([&] { run = [&] { return RunErrors(session); }; });

    CLI::App* reset = app.add_subcommand("reset", "reset the instrument");
    limited.push_back(reset);
    reset->callback([&] { run = [&] { return RunReset(session); }; });

    std::string text;
    bool raw = false;
    CLI::App* write = app.add_subcommand("write", "send a command to the instrument");
    write->add_option("text", text, "the command")->required();
    write->add_flag("--raw", raw, "send the text as it is, without a line feed");
    limited.push_back(write);
    write->callback([&] { run = [&] { return RunWrite(session, text, raw); }; });

    CLI::App* query = app.add_subcommand(
        "query", "answer a query through the driver function that sends it (" + SupportedQueries() + ")");
    query->add_option("text", text, "the query")->required();
    limited.push_back(query);
    query->callback([&] { run = [&] { return RunQuery(session, text); }; });

    std::string pattern = "?*";
    bool identities = false;
    CLI::App* list =
        app.add_subcommand("list",
                           "the VISA resources found: serial ports, VXI-11 instruments answering a broadcast, the "
                           "resource list (ZX4127_VISA_RESOURCES)");
    list->add_option("pattern", pattern, "VISA search expression, e.g. \"?*::INSTR\" or \"TCPIP?*\"")
        ->capture_default_str();
    list->add_flag("--idn", identities, "ask each instrument for its identity (in parallel, bounded by --timeout)");
    list->callback([&] { run = [&] { return RunList(pattern, identities, session.timeoutMs); }; });

    AddStoreCommand(app, run);

#ifdef ZX4127_WITH_PANEL
    PanelOptions panel;
    CLI::App* panelCmd = app.add_subcommand("panel", "soft front panel: serve a page to watch and control the meter");
    panelCmd->add_option("--port", panel.port, "TCP port (0: a free one)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    panelCmd->add_option("--listen", panel.listen, "address to listen on (loopback unless given)")
        ->capture_default_str();
    panelCmd->add_option("--chart-js", panel.chartLibrary, "Chart.js file the page loads")->capture_default_str();
    panelCmd->add_option("--max-rate", panel.maxRate, "readings per second a run takes at most")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    panelCmd->callback([&] { run = [&] { return RunPanel(session, panel); }; });
#else
    // Debian's cpp-httplib exists for the machine's own width only: say so instead of "unknown".
    CLI::App* panelCmd = app.add_subcommand("panel", "soft front panel (not in this build)");
    panelCmd->allow_extras();
    panelCmd->callback([&] {
        run = [] {
            return ReportUsage("panel: not in this build (it needs cpp-httplib for this width; use the 64-bit zx4127)");
        };
    });
#endif

    const std::string typed = TypedCommand(argc, argv);
    std::string names;
    bool known = false;
    for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        names += (names.empty() ? "" : ", ") + command->get_name();
        known = known || command->get_name() == typed;
    }
    if (!typed.empty() && !known) {
        return ReportUsage("unknown command \"" + typed + "\" (the commands: " + names + ")");
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    if (!run) return kExitUsage;
    if (session.timeoutMs < 0)
        return ReportUsage("--timeout takes milliseconds from 0, not " + std::to_string(session.timeoutMs));
    for (const CLI::App* command : limited)
        if (command->parsed()) LimitCommandTime(session.timeoutMs, command->get_name());
    return run();
}

}  // namespace

int main(int argc, char** argv) {
    TraceFromTheStart(argv);
    try {
        const int status = Main(argc, argv);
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
