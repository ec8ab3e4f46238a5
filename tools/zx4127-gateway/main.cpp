// zx4127-gateway: serves instruments that this computer reaches through our VISA library
// (USB, serial, socket, or another LAN instrument) to LAN clients over HiSLIP and VXI-11.
// This file is the command line alone; the protocol servers are the simulator's, the
// instrument behind them is a VisaDevice.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/wire_log.hpp"
#include "server/event_loop.hpp"
#include "server/hislip_server.hpp"
#include "server/net.hpp"
#include "server/vxi11_server.hpp"
#include "store_name.hpp"
#include "visa_device.hpp"

namespace {

// Turns the command line into settings, sets up one device worker per instrument under numbered
// names, opens the chosen servers and runs the event loop until it ends. Control goes from main
// through ParseCommandLine to Serve, whose result is the exit code. Most settings travel in this
// struct, but the connection limits and the allowed networks are written straight into zxsim's own
// objects during parsing, so parsing has to come before any server opens. Inside Serve the order
// matters too: devices start and get their names first, then the ports open, then READY is
// printed.
struct Options {
    std::vector<std::string> resources;
    std::string listen = "127.0.0.1";
    int hislipPort = 4880;
    // ParseCommandLine leaves at least one of the two protocol switches true: when neither option
    // is given, it turns both on.
    bool hislip = false;
    bool vxi11 = false;
    int portmapPort = 111;
    int vxi11Port = 0;
    std::vector<std::string> allow;
    std::string keepalive;
    int ioTimeoutMs = 5000;
    int pollMs = 500;
    std::string logPath;
};

// Returns 0 to go on, -1 when the program is done without serving, and 2 for a usage error.
int ParseCommandLine(int argc, char** argv, Options& options) {
    CLI::App app{"ZX4127 LAN gateway: serves local instruments over HiSLIP and VXI-11"};
    app.add_option("--resource", options.resources,
                   "VISA resource name, alias or logical name of the store of an instrument to serve (repeatable: "
                   "hislip0/inst0, "
                   "hislip1/inst1, ...)")
        ->required();
    app.add_option("--listen", options.listen, "IPv4 address to listen on")->capture_default_str();
    CLI::Option* hislip =
        app.add_option("--hislip", options.hislipPort, "serve HiSLIP on this port (default 4880; 0: any free port)")
            ->expected(0, 1)
            ->check(CLI::Range(0, 65535));
    app.add_flag("--vxi11", options.vxi11, "serve VXI-11 (portmapper, core and abort channels)");
    app.add_option("--portmap-port", options.portmapPort, "port of the VXI-11 portmapper (0: any free port)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--vxi11-port", options.vxi11Port, "port of the VXI-11 core channel (0: any free port)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--allow", options.allow, "client network accepted, e.g. 192.0.2.0/24 (default: any)");
    // A reference, so the set-up time-out below is stored there by the parser itself and the
    // keepalive values follow at the end.
    zxsim::ConnectionLimits& limits = zxsim::Limits();
    app.add_option("--setup-timeout-ms", limits.setupTimeoutMs, "close connections whose set-up is not done by then")
        ->check(CLI::Range(1, 3600000))
        ->capture_default_str();
    app.add_option("--keepalive", options.keepalive, "TCP keepalive IDLE,INTERVAL,COUNT in seconds (default 10,2,3)");
    app.add_option("--io-timeout-ms", options.ioTimeoutMs, "time-out of each call on the instrument")
        ->check(CLI::Range(1, 3600000))
        ->capture_default_str();
    app.add_option("--poll-ms", options.pollMs, "poll the status byte for service requests this often (0: never)")
        ->check(CLI::Range(0, 3600000))
        ->capture_default_str();
    app.add_option("--log", options.logPath, "write the escaped traffic with the instrument to this file");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A request for help also arrives as a ParseError. exit() prints the text and gives 0 for
        // it, which becomes -1 here; a bad option becomes 2.
        return app.exit(e) == 0 ? -1 : 2;
    }
    options.hislip = hislip->count() > 0;
    const std::vector<std::string>& given = hislip->results();
    // The port is optional: "--hislip" alone yields no result or an empty one, so the default is
    // set again, while "--hislip 0" keeps 0.
    if (options.hislip && (given.empty() || given.front().empty())) options.hislipPort = 4880;
    if (!options.hislip && !options.vxi11) options.hislip = options.vxi11 = true;
    if (options.resources.size() > 64) {
        std::fprintf(stderr, "zx4127-gateway: at most 64 --resource\n");
        return 2;
    }
    for (const std::string& text : options.allow) {
        zxsim::Network network;
        if (!zxsim::ParseNetwork(text, network)) {
            std::fprintf(stderr, "zx4127-gateway: --allow wants ADDRESS[/BITS], got \"%s\"\n", text.c_str());
            return 2;
        }
        zxsim::AllowedNetworks().push_back(network);
    }
    if (!options.keepalive.empty()) {
        int idle = 0, interval = 0, count = 0;
        char extra = 0;
        // The trailing %c catches leftovers: "10,2,3" converts three items and passes, "10,2,3x"
        // converts four and "10,2" two, and both are refused.
        if (std::sscanf(options.keepalive.c_str(), "%d,%d,%d%c", &idle, &interval, &count, &extra) != 3 || idle < 1 ||
            interval < 1 || count < 1 || idle > 7200 || interval > 600 || count > 100) {
            std::fprintf(stderr, "zx4127-gateway: --keepalive wants IDLE,INTERVAL,COUNT (seconds)\n");
            return 2;
        }
        limits.keepaliveIdleS = idle;
        limits.keepaliveIntervalS = interval;
        limits.keepaliveCount = count;
    }
    return 0;
}

int Serve(const Options& options) {
    zxsim::EventLoop loop;
    // ReportFailure decides the exit code here and below: true ends the program with 0, false with
    // 1.
    if (!loop.Install()) return zxsim::ReportFailure("signal pipe") ? 0 : 1;
    zxsim::WireLog log;
    if (!log.Open(options.logPath, "")) {
        std::fprintf(stderr, "zx4127-gateway: cannot open the log %s\n", options.logPath.c_str());
        return 1;
    }
    zxsim::HislipServer hislip(loop, log);
    zxsim::Vxi11Server vxi11(loop, log);
    // Each instrument its own worker; clients reach only these names, nothing else.
    std::vector<std::unique_ptr<zxgw::VisaDevice>> devices;
    std::vector<std::string> resources;  // as opened
    for (const std::string& given : options.resources) {
        // A name without "::" may be a logical name of the store; else VISA takes it as it is.
        std::string resource = given;
        std::string why;
        // A failed look-up is only a warning. Names with "::" skip the store altogether.
        if (given.find("::") == std::string::npos && !zxgw::ResolveStoreName(given, resource, why)) {
            std::fprintf(stderr, "zx4127-gateway: %s: %s; used as a VISA alias\n", given.c_str(), why.c_str());
        }
        resources.push_back(resource);
        zxgw::VisaDeviceOptions deviceOptions;
        deviceOptions.resource = resource;
        deviceOptions.ioTimeoutMs = options.ioTimeoutMs;
        deviceOptions.pollMs = options.pollMs;
        // Held by pointer so that the device keeps its address when the vector grows; both servers
        // are handed a reference to it.
        devices.push_back(std::make_unique<zxgw::VisaDevice>(loop, log, deviceOptions));
        if (!devices.back()->Start()) return zxsim::ReportFailure("worker") ? 0 : 1;
        // Counted after the push, so the first device is hislip0 and inst0. Both names are
        // registered even if only one protocol is opened.
        const std::string number = std::to_string(devices.size() - 1);
        hislip.Serve("hislip" + number, *devices.back());
        vxi11.Serve("inst" + number, *devices.back());
    }
    // Opened only after the loop above, so that the first client already finds every instrument.
    if (options.hislip && !hislip.Open(options.listen, options.hislipPort)) return 1;
    if (options.vxi11 && !vxi11.Open({options.listen, options.portmapPort, options.vxi11Port})) return 1;
    for (std::size_t i = 0; i < resources.size(); ++i) {
        std::printf("DEVICE hislip%zu inst%zu %s\n", i, i, resources[i].c_str());
    }
    std::printf("READY\n");
    // Run blocks, and stdout into a pipe is buffered, so without the flush a waiting parent
    // process would not see READY.
    std::fflush(stdout);
    const bool served = loop.Run();
    if (!served) return zxsim::ReportFailure("poll") ? 0 : 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options options;
        const int parsed = ParseCommandLine(argc, argv, options);
        // Maps -1 to exit code 0 and passes 2 on.
        if (parsed != 0) return parsed < 0 ? 0 : parsed;
        return Serve(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zx4127-gateway: %s\n", e.what());
        return 1;
    }
}
