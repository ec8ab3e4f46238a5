// zx4127-sim: the simulated multimeter on a TCP socket and/or a pseudo-terminal. This file
// is the command line alone; the model is in core/, the transports in server/.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "core/wire_log.hpp"
#include "server/event_loop.hpp"
#include "server/hislip_server.hpp"
#include "server/mdns_responder.hpp"
#include "server/net.hpp"
#include "server/pty_server.hpp"
#include "server/sim_device.hpp"
#include "server/socket_server.hpp"
#include "server/usbtmc_server.hpp"
#include "server/vxi11_server.hpp"

namespace {

struct Options {
    std::optional<int> port;
    std::string bind = "127.0.0.1";
    bool pty = false;
    bool once = false;
    bool vxi11 = false;
    int portmapPort = 111;
    int vxi11Port = 0;
    bool hislip = false;
    bool mdns = false;
    int hislipPort = 4880;
    std::string usbtmcPath;
    std::string usbSerial;
    std::string logPath;
    std::string rawLogPath;
    std::vector<std::string> inputs;
    std::string dropOn;
    std::string keepalive;
    zxsim::SimConfig config;
};

int ParseCommandLine(int argc, char** argv, Options& options) {
    CLI::App app{"ZX4127 multimeter simulator (SCPI over TCP and a pseudo-terminal)"};
    zxsim::SimConfig& c = options.config;
    zxsim::Faults& f = c.faults;
    app.add_option("--port", options.port, "TCP port to listen on (0: any free port); default 5025 without --pty")
        ->check(CLI::Range(0, 65535));
    app.add_option("--bind", options.bind, "IPv4 address to listen on")->capture_default_str();
    app.add_flag("--pty", options.pty, "serve a pseudo-terminal as well (its path is printed)");
    app.add_flag("--once", options.once, "exit after the first TCP connection closes");
    app.add_flag("--vxi11", options.vxi11, "serve VXI-11: portmapper, core and abort channels");
    app.add_option("--portmap-port", options.portmapPort, "port of the VXI-11 portmapper (0: any free port)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    CLI::Option* hislip =
        app.add_option("--hislip", options.hislipPort, "serve HiSLIP on this port (default 4880; 0: any free port)")
            ->expected(0, 1)
            ->check(CLI::Range(0, 65535));
    app.add_option("--vxi11-port", options.vxi11Port, "port of the VXI-11 core channel (0: any free port)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_flag("--mdns", options.mdns,
                 "announce the LAN transports by multicast DNS (port 5353, shared with other responders)");
    app.add_option("--usbtmc", options.usbtmcPath, "serve a USBTMC device on the emulated USB bus at this socket path");
    app.add_option("--usb-serial", options.usbSerial, "the USB device's serial number (default: --serial)");
    app.add_option("--log", options.logPath, "write the escaped wire traffic to this file");
    app.add_option("--log-raw", options.rawLogPath, "write every received byte to this file");
    app.add_option("--model", c.model, "model in *IDN?")
        ->check(CLI::IsMember({"ZX4127", "ZX4127E"}))
        ->capture_default_str();
    app.add_option("--serial", c.serialNumber, "serial number (*IDN?, SYST:SER?)")->capture_default_str();
    app.add_option("--firmware", c.firmware, "firmware revision in *IDN?")->capture_default_str();
    app.add_option("--seed", c.seed, "seed of the noise and garbage generator")->capture_default_str();
    app.add_option("--noise-ppm", c.noisePpm, "noise (1 sigma) in ppm of the range")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--input", options.inputs,
                   "simulated input, FUNC=VALUE (dcv acv dci aci res fres freq per temp cont diod cap)");
    app.add_option("--latency-ms", f.latencyMs, "wait this long before every reply")->check(CLI::NonNegativeNumber);
    app.add_option("--close-after", f.closeAfterBytes, "hang up after this many bytes of a reply")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--garbage", f.garbage, "replace reply bytes with random ones");
    app.add_flag("--no-terminator", f.noTerminator, "send replies without their line feed");
    app.add_flag("--mute", f.mute, "never answer queries");
    app.add_option("--selftest-result", f.selfTestResult, "the *TST? answer")->capture_default_str();
    app.add_option("--long-reply", f.longReplyBytes, "pad READ?/FETC? replies with readings to this many bytes");
    app.add_option("--drop-on", options.dropOn, "hang up when this command arrives, e.g. \"READ?\"");
    zxsim::ConnectionLimits& limits = zxsim::Limits();
    app.add_option("--setup-timeout-ms", limits.setupTimeoutMs,
                   "close HiSLIP and VXI-11 connections whose set-up is not done by then")
        ->check(CLI::Range(1, 3600000))
        ->capture_default_str();
    app.add_option("--keepalive", options.keepalive,
                   "TCP keepalive IDLE,INTERVAL,COUNT in seconds (default 10,2,3): a peer silent that long is dead");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? -1 : 2;
    }
    if (!options.keepalive.empty()) {
        int idle = 0, interval = 0, count = 0;
        char extra = 0;
        if (std::sscanf(options.keepalive.c_str(), "%d,%d,%d%c", &idle, &interval, &count, &extra) != 3 || idle < 1 ||
            interval < 1 || count < 1 || idle > 7200 || interval > 600 || count > 100) {
            std::fprintf(stderr, "zx4127-sim: --keepalive wants IDLE,INTERVAL,COUNT (seconds), got \"%s\"\n",
                         options.keepalive.c_str());
            return 2;
        }
        limits.keepaliveIdleS = idle;
        limits.keepaliveIntervalS = interval;
        limits.keepaliveCount = count;
    }
    options.hislip = hislip->count() > 0;
    // "--hislip" alone: the protocol's own port.
    const std::vector<std::string>& given = hislip->results();
    if (options.hislip && (given.empty() || given.front().empty())) options.hislipPort = 4880;
    for (const std::string& item : options.inputs) {
        const std::size_t equals = item.find('=');
        const zxsim::FunctionInfo* info =
            equals == std::string::npos ? nullptr : zxsim::FindFunctionByInputName(item.substr(0, equals));
        char* end = nullptr;
        const double value = info == nullptr ? 0.0 : std::strtod(item.c_str() + equals + 1, &end);
        if (info == nullptr || end == item.c_str() + equals + 1 || *end != '\0') {
            std::fprintf(stderr, "zx4127-sim: --input wants FUNC=VALUE, got \"%s\"\n", item.c_str());
            return 2;
        }
        c.inputs.emplace_back(info->function, value);
    }
    return 0;
}

int Serve(const Options& options, zxsim::Instrument& instrument, zxsim::WireLog& log) {
    zxsim::EventLoop loop;
    if (!loop.Install()) return zxsim::ReportFailure("signal pipe") ? 0 : 1;
    zxsim::SocketServer socket(loop, instrument, log, options.once);
    zxsim::PtyServer pty(loop, instrument, log);
    zxsim::SimDevice device(loop, instrument, log);  // the LAN servers' view of the instrument
    zxsim::Vxi11Server vxi11(loop, log);
    zxsim::HislipServer hislip(loop, log);
    vxi11.Serve("", device);  // any device name, any sub-address
    hislip.Serve("", device);
    zxsim::UsbtmcServer usbtmc(loop, instrument, log);
    const bool wantTcp =
        options.port.has_value() || !(options.pty || options.vxi11 || options.hislip || !options.usbtmcPath.empty());
    if (wantTcp && !socket.Open(options.bind, options.port.value_or(5025))) return 1;
    if (options.pty && !pty.Open()) return 1;
    if (options.vxi11 && !vxi11.Open({options.bind, options.portmapPort, options.vxi11Port})) return 1;
    if (options.hislip && !hislip.Open(options.bind, options.hislipPort)) return 1;
    if (!options.usbtmcPath.empty()) {
        const zxsim::SimConfig& c = options.config;
        zxsim::UsbtmcOptions usb;
        usb.path = options.usbtmcPath;
        usb.serial = options.usbSerial.empty() ? c.serialNumber : options.usbSerial;
        // The serial number is a field of the resource name: no separators, no blanks.
        const bool plain =
            usb.serial.size() <= 255 && std::all_of(usb.serial.begin(), usb.serial.end(), [](char ch) {
                return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.';
            });
        if (usb.serial.empty() || !plain) {
            std::fprintf(stderr, "zx4127-sim: the USB serial number must be letters, digits, '-', '_' or '.': \"%s\"\n",
                         usb.serial.c_str());
            return 2;
        }
        usb.manufacturer = c.manufacturer;
        usb.product = c.model;
        if (!usbtmc.Open(usb)) return 1;
    }
    zxsim::MdnsResponder mdns(loop);
    if (options.mdns) {
        const zxsim::SimConfig& c = options.config;
        zxsim::MdnsOptions announce{options.bind, {}, c.manufacturer, c.model, c.serialNumber, c.firmware};
        if (wantTcp) announce.services.push_back({"_scpi-raw._tcp", socket.port()});
        if (options.vxi11) announce.services.push_back({"_vxi-11._tcp", vxi11.portmapPort()});
        if (options.hislip) announce.services.push_back({"_hislip._tcp", hislip.port()});
        if (!mdns.Open(announce)) return 1;
    }
    instrument.SetLineSettingsSource([&pty] { return pty.LineSettings(); });
    std::printf("READY\n");
    std::fflush(stdout);
    const bool served = loop.Run();
    instrument.SetLineSettingsSource(nullptr);
    if (!served) return zxsim::ReportFailure("poll") ? 0 : 1;
    log.Event("exit");
    return 0;
}

}  // namespace

// Parses, builds the instrument, opens the logs and serves, in that order. Exit code 2 stands for
// bad arguments and 1 for a failure at run time.
int main(int argc, char** argv) {
    try {
        Options options;
        const int parsed = ParseCommandLine(argc, argv, options);
        if (parsed != 0) return parsed < 0 ? 0 : parsed;
        zxsim::Instrument instrument(options.config);
        // The command name is checked through the instrument, so this usage error can be reported
        // only after the instrument is built.
        if (!instrument.SetDropOn(options.dropOn)) {
            std::fprintf(stderr, "zx4127-sim: --drop-on names no command: %s\n", options.dropOn.c_str());
            return 2;
        }
        // Declared after the instrument and before Serve, so both outlive the servers that refer
        // to them.
        zxsim::WireLog log;
        if (!log.Open(options.logPath, options.rawLogPath)) {
            // errno still comes from the fopen that failed, so no other library call should be put
            // before this one.
            std::fprintf(stderr, "zx4127-sim: cannot open the log: %s\n", std::strerror(errno));
            return 1;
        }
        return Serve(options, instrument, log);
    } catch (const std::exception& e) {
        // The last stop for exceptions from setup and serving. Command-line errors do not get
        // here, as ParseCommandLine handles them itself.
        std::fprintf(stderr, "zx4127-sim: %s\n", e.what());
        return 1;
    }
}
