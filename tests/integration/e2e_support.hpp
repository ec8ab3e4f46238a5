// Helpers of the end-to-end tests: the driver deliverable through its public header only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ZX4127.h"
#include "support/simulator_process.hpp"
#include "support/temp_dir.hpp"

namespace e2e {

using zxtest::ReadFile;
using zxtest::SimulatorProcess;
using zxtest::TempDir;

// The classes of resource the end-to-end set runs over: each test of the set that is written
// for "a link" runs once per row. A new transport adds a row here (and its case below).
// kUsb is the simulator's USBTMC device on the emulated USB bus of our VISA library.
// kGateway: the simulator's socket behind zx4127-gateway, reached over HiSLIP.
enum class Link { kTcpSocket, kPty, kVxi11, kHislip, kUsb, kGateway };
inline const Link kLinks[] = {Link::kTcpSocket, Link::kPty, Link::kVxi11, Link::kHislip, Link::kUsb, Link::kGateway};
// The rows whose line carries a status byte, device clear and service requests of its own.
inline const Link kInstrumentLinks[] = {Link::kVxi11, Link::kHislip, Link::kUsb};

inline std::string LinkName(const ::testing::TestParamInfo<Link>& info) {
    switch (info.param) {
        case Link::kTcpSocket:
            return "Tcp";
        case Link::kPty:
            return "Pty";
        case Link::kVxi11:
            return "Vxi11";
        case Link::kHislip:
            return "Hislip";
        case Link::kUsb:
            return "Usb";
        case Link::kGateway:
            return "Gateway";
    }
    return "Unknown";
}

// The simulator serving that link, with the extra options; null when it could not start.
inline std::unique_ptr<SimulatorProcess> StartSimulator(Link link, std::vector<std::string> extra) {
    switch (link) {
        case Link::kTcpSocket:
            extra.insert(extra.end(), {"--port", "0"});
            return std::make_unique<SimulatorProcess>(extra);
        case Link::kPty:
            extra.push_back("--pty");
            return std::make_unique<SimulatorProcess>(extra);
        case Link::kVxi11: {
            auto sim = zxtest::StartVxi11Simulator(extra);
            if (sim) sim->ExportPortmapPort();
            return sim;
        }
        case Link::kHislip:
            extra.insert(extra.end(), {"--hislip", "0"});
            return std::make_unique<SimulatorProcess>(extra);
        case Link::kUsb: {
            auto sim = zxtest::StartUsbSimulator(extra);
            if (sim) sim->ExportUsbEmulator();
            return sim;
        }
        case Link::kGateway:
            return zxtest::StartGatewayInFront(true, extra);
    }
    return nullptr;
}

inline std::string ResourceOf(Link link, const SimulatorProcess& sim) {
    switch (link) {
        case Link::kTcpSocket:
            return sim.SocketResource();
        case Link::kPty:
            return sim.SerialResource();
        case Link::kVxi11:
            return sim.Vxi11Resource();
        case Link::kHislip:
            return sim.HislipResource();
        case Link::kUsb:
            return sim.UsbResource();
        case Link::kGateway:
            return sim.FrontResource();
    }
    return {};
}

inline std::string StringAttribute(ViSession vi, ViAttr id) {
    char buffer[512] = {};
    const ViStatus status = ZX4127_GetAttributeViString(vi, "", id, sizeof buffer, buffer);
    EXPECT_GE(status, VI_SUCCESS) << "attribute " << id;
    return buffer;
}

inline std::string LastError(ViSession vi) {
    ViStatus code = 0;
    char text[1024] = {};
    ZX4127_GetError(vi, &code, sizeof text, text);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    return std::string(hex) + " " + text;
}

inline ViSession OpenOrFail(const std::string& resource, const std::string& options, ViBoolean idQuery = VI_TRUE,
                            ViBoolean reset = VI_FALSE) {
    ViSession vi = 0;
    const ViStatus status =
        ZX4127_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), idQuery, reset, options.c_str(), &vi);
    EXPECT_GE(status, VI_SUCCESS) << resource << " '" << options << "': " << LastError(VI_NULL);
    return vi;
}

}  // namespace e2e
