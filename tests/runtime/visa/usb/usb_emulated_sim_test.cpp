// The emulated bus and the USBTMC protocol against the simulator's USB device: the same code
// a session runs above the bus, before the session layer is added.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/simulator_process.hpp"
#include "usb/usb_emulated.hpp"
#include "usb/usbtmc_link.hpp"

namespace {

using namespace zxvisa;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

struct Opened {
    std::unique_ptr<zxtest::SimulatorProcess> sim;
    std::unique_ptr<UsbDevice> device;
};

Opened OpenSimulator(std::vector<std::string> extra = {}) {
    Opened o;
    o.sim = zxtest::StartUsbSimulator(std::move(extra));
    if (!o.sim) return o;
    EmulatedUsbBus bus(o.sim->UsbSocketPath());
    EXPECT_EQ(bus.Open(0x5A58, 0x4127, "SN000123", -1, Deadline::AfterMs(2000), &o.device), VI_SUCCESS);
    return o;
}

ViStatus Query(UsbtmcLink& link, const std::string& message, std::string* reply, ViUInt32 timeoutMs = 2000) {
    size_t written = 0;
    ViStatus st = link.WriteMessage(Bytes(message), message.size(), true, Deadline::AfterMs(timeoutMs), &written);
    if (st != VI_SUCCESS) return st;
    reply->clear();
    const Deadline deadline = Deadline::AfterMs(timeoutMs);
    for (int i = 0; i < 1000; ++i) {
        uint8_t buf[64];
        size_t got = 0;
        bool end = false;
        st = link.ReadChunk(buf, sizeof buf, false, '\n', deadline, &got, &end);
        if (st != VI_SUCCESS) return st;
        reply->append(reinterpret_cast<const char*>(buf), got);
        if (end) return VI_SUCCESS;
    }
    return VI_ERROR_IO;
}

TEST(UsbEmulatedSimulator, ListsOpensAndQueries) {
    Opened o = OpenSimulator();
    ASSERT_TRUE(o.sim);
    ASSERT_TRUE(o.device);
    std::vector<UsbDeviceInfo> devices;
    EmulatedUsbBus bus(o.sim->UsbSocketPath());
    ASSERT_EQ(bus.List(&devices), VI_SUCCESS);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].manufacturer, "Vantorix");
    EXPECT_EQ(devices[0].product, "ZX4127");
    EXPECT_EQ(o.device->Interface().protocol, 1);
    // A second open of the held device is busy.
    std::unique_ptr<UsbDevice> second;
    EXPECT_EQ(bus.Open(0x5A58, 0x4127, "SN000123", -1, Deadline::AfterMs(1000), &second), VI_ERROR_RSRC_BUSY);

    UsbtmcLink link(*o.device, 16);  // small transfers: the reply spans several
    std::string reply;
    ASSERT_EQ(Query(link, "*IDN?\n", &reply), VI_SUCCESS);
    EXPECT_EQ(reply, "Vantorix,ZX4127,SN000123,1.2.0\n");
    size_t written = 0;
    const std::string srq = "*ESE 1;*SRE 32;*OPC\n";
    ASSERT_EQ(link.WriteMessage(Bytes(srq), srq.size(), true, Deadline::AfterMs(1000), &written), VI_SUCCESS);
    ViUInt16 stb = 0;
    ASSERT_EQ(link.ReadStatusByte(Deadline::AfterMs(1000), &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x60);
    EXPECT_EQ(link.PendingServiceRequests(), 1u);  // the notification came before the status byte
    ASSERT_EQ(link.DeviceClear(Deadline::AfterMs(1000)), VI_SUCCESS);
    ASSERT_EQ(link.AssertTrigger(Deadline::AfterMs(1000)), VI_SUCCESS);
}

// A reply later than the deadline: the read times out, is aborted on the device, and the late
// reply does not reach the next query.
TEST(UsbEmulatedSimulator, TimedOutReadLeavesNoStaleReply) {
    Opened o = OpenSimulator();
    ASSERT_TRUE(o.device);
    UsbtmcLink link(*o.device);
    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Query(link, "SIM:MUTE ON;*IDN?\n", &reply, 100), VI_ERROR_TMO);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    ASSERT_EQ(Query(link, "SIM:MUTE OFF;*OPC?\n", &reply), VI_SUCCESS);
    EXPECT_EQ(reply, "1\n");
}

TEST(UsbEmulatedSimulator, DeviceGoneIsConnectionLost) {
    Opened o = OpenSimulator();
    ASSERT_TRUE(o.device);
    UsbtmcLink link(*o.device);
    std::string reply;
    EXPECT_EQ(Query(link, "SIM:CLOS 0;*IDN?\n", &reply), VI_ERROR_CONN_LOST);
}

}  // namespace
