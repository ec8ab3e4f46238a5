// The lines over which the tests reach the simulator, one row each: how to start a simulator
// that serves the line, the resource name that reaches it, and what sets the line apart. The
// tests written "for a link" run once per row, so that a new transport is one row here.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/simulator_process.hpp"

namespace zxtest {

// kUsb is the simulator's USBTMC device on the emulated USB bus of our VISA library;
// kGateway the simulator's raw socket behind zx4127-gateway, reached over HiSLIP.
enum class Link { kTcpSocket, kPty, kVxi11, kHislip, kUsb, kGateway };

struct LinkRow {
    Link link;
    const char* name;  // in test names
    // Messages end with END (EOM on USB) rather than only a line feed.
    bool endsWithEnd;
    // The line carries a status byte, device clear and service requests of its own.
    bool instrumentLine;
    // What the simulator's log says when a device clear arrives (null: the line has none).
    const char* deviceClearLogged;
    // A simulator serving this line with the extra options, which this process (and its
    // children) can reach; null, or not Ready(), when it could not start.
    std::unique_ptr<SimulatorProcess> (*start)(std::vector<std::string> extra);
    // The resource name of the line on a simulator that serves it.
    std::string (SimulatorProcess::*resource)() const;
    // Served by zx4127-gateway in front of the simulator: only the end-to-end set runs it
    // (the fault tables speak to the simulator itself).
    bool throughGateway;
};

namespace links_detail {
inline std::unique_ptr<SimulatorProcess> WithOptions(std::vector<std::string> extra,
                                                     std::initializer_list<const char*> options) {
    extra.insert(extra.end(), options.begin(), options.end());
    return std::make_unique<SimulatorProcess>(extra);
}
inline std::unique_ptr<SimulatorProcess> StartTcp(std::vector<std::string> extra) {
    return WithOptions(std::move(extra), {"--port", "0"});
}
inline std::unique_ptr<SimulatorProcess> StartPty(std::vector<std::string> extra) {
    return WithOptions(std::move(extra), {"--pty"});
}
inline std::unique_ptr<SimulatorProcess> StartHislip(std::vector<std::string> extra) {
    return WithOptions(std::move(extra), {"--hislip", "0"});
}
inline std::unique_ptr<SimulatorProcess> StartVxi11(std::vector<std::string> extra) {
    auto sim = StartVxi11Simulator(std::move(extra));
    if (sim) sim->ExportPortmapPort();
    return sim;
}
inline std::unique_ptr<SimulatorProcess> StartUsb(std::vector<std::string> extra) {
    auto sim = StartUsbSimulator(std::move(extra));
    if (sim) sim->ExportUsbEmulator();
    return sim;
}
inline std::unique_ptr<SimulatorProcess> StartGateway(std::vector<std::string> extra) {
    return StartGatewayInFront(true, std::move(extra));
}
}  // namespace links_detail

inline const LinkRow kLinkRows[] = {
    {Link::kTcpSocket, "Tcp", false, false, nullptr, links_detail::StartTcp, &SimulatorProcess::SocketResource, false},
    {Link::kPty, "Pty", false, false, nullptr, links_detail::StartPty, &SimulatorProcess::SerialResource, false},
    {Link::kVxi11, "Vxi11", true, true, "device_clear link", links_detail::StartVxi11, &SimulatorProcess::Vxi11Resource,
     false},
    {Link::kHislip, "Hislip", true, true, "hislip device clear", links_detail::StartHislip,
     &SimulatorProcess::HislipResource, false},
    {Link::kUsb, "Usb", true, true, "usbtmc device clear", links_detail::StartUsb, &SimulatorProcess::UsbResource,
     false},
    // The client's END reaches the socket as a line feed; the gateway's own status byte,
    // clear and service requests are the instrument's (*STB? on a socket): not an instrument line.
    {Link::kGateway, "Gateway", true, false, nullptr, links_detail::StartGateway, &SimulatorProcess::FrontResource,
     true},
};

inline const LinkRow& RowOf(Link link) {
    for (const LinkRow& row : kLinkRows) {
        if (row.link == link) return row;
    }
    return kLinkRows[0];  // unreachable: every Link has its row
}

// Every link the simulator serves itself, and the instrument lines among them, for
// ::testing::ValuesIn; EndToEndLinks() adds the simulator behind the gateway.
inline std::vector<Link> AllLinks() {
    std::vector<Link> all;
    for (const LinkRow& row : kLinkRows) {
        if (!row.throughGateway) all.push_back(row.link);
    }
    return all;
}
inline std::vector<Link> EndToEndLinks() {
    std::vector<Link> all;
    for (const LinkRow& row : kLinkRows) all.push_back(row.link);
    return all;
}
inline std::vector<Link> InstrumentLinks() {
    std::vector<Link> lines;
    for (const LinkRow& row : kLinkRows) {
        if (row.instrumentLine) lines.push_back(row.link);
    }
    return lines;
}

inline std::string LinkName(Link link) { return RowOf(link).name; }
// The test-name generator of a suite instantiated over links.
inline std::string LinkTestName(const ::testing::TestParamInfo<Link>& info) { return LinkName(info.param); }

inline std::unique_ptr<SimulatorProcess> StartSimulator(Link link, std::vector<std::string> extra = {}) {
    return RowOf(link).start(std::move(extra));
}
inline std::string ResourceOf(Link link, const SimulatorProcess& sim) { return (sim.*RowOf(link).resource)(); }

}  // namespace zxtest
