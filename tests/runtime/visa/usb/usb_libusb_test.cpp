// The libusb binding where no device is needed: the choice of USBTMC interface and endpoints
// over synthetic configurations, the mapping of libusb's errors, and enumeration on a machine
// without USB devices, through the bus and through the library's C API.
#include <gtest/gtest.h>
#include <libusb.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "usb/usb_descriptors.hpp"
#include "usb/usb_libusb.hpp"
#include "vi_visa.h"

namespace {

using zxvisa::UsbAltSettingDescriptor;
using zxvisa::UsbEndpointDescriptor;
using zxvisa::UsbtmcInterfaceFound;

// Builds one interface setting by hand, in the field order of the USB interface descriptor. The
// endpoint list is taken by value and moved in, so a call can pass a braced list.
UsbAltSettingDescriptor Setting(uint8_t number, uint8_t alt, uint8_t cls, uint8_t sub, uint8_t protocol,
                                std::vector<UsbEndpointDescriptor> endpoints) {
    UsbAltSettingDescriptor s;
    s.interfaceNumber = number;
    s.alternateSetting = alt;
    s.interfaceClass = cls;
    s.interfaceSubclass = sub;
    s.interfaceProtocol = protocol;
    s.endpoints = std::move(endpoints);
    return s;
}

// Each endpoint is address, attributes, packet size. Bit 7 of the address gives the direction, so
// 0x02 is endpoint 2 OUT and 0x86 is endpoint 6 IN; attributes 0x02 mean bulk and 0x03 interrupt.
const UsbEndpointDescriptor kBulkOut{0x02, 0x02, 512};
const UsbEndpointDescriptor kBulkIn{0x86, 0x02, 512};
const UsbEndpointDescriptor kInterruptIn{0x83, 0x03, 8};

TEST(UsbDescriptors, AUsb488InterfaceGivesItsThreeEndpoints) {
    const auto found =
        zxvisa::FindUsbtmcInterfaces({Setting(0, 0, 0xFE, 0x03, 0x01, {kBulkOut, kBulkIn, kInterruptIn})});
    // Fatal on purpose: the checks below index found[0], which does not exist when the search
    // comes back empty.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].iface.number, 0);
    EXPECT_EQ(found[0].iface.protocol, 1);
    EXPECT_EQ(found[0].iface.bulkOut, 0x02);
    EXPECT_EQ(found[0].iface.bulkIn, 0x86);
    EXPECT_EQ(found[0].iface.interruptIn, 0x83);
    // The packet size is that of the bulk pipes, 512, while the 8 bytes of the interrupt endpoint
    // are kept apart in interruptMaxPacket.
    EXPECT_EQ(found[0].iface.maxPacket, 512);
    EXPECT_EQ(found[0].interruptMaxPacket, 8);
    EXPECT_EQ(found[0].alternateSetting, 0);
}

// One row per configuration: how many USBTMC interfaces it has, and the first one's numbers.
struct ConfigCase {
    const char* what;
    std::vector<UsbAltSettingDescriptor> settings;
    size_t count;
    // An interruptIn of 0 stands for "no such endpoint". That cannot clash with a real one,
    // because address 0 belongs to the control pipe.
    uint8_t number, alternate, interruptIn;
    uint16_t maxPacket;
};

class UsbConfigTable : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(UsbConfigTable, FindsTheUsableUsbtmcInterfaces) {
    const ConfigCase& c = GetParam();
    const auto found = zxvisa::FindUsbtmcInterfaces(c.settings);
    ASSERT_EQ(found.size(), c.count) << c.what;
    // A row that expects no interface ends here, so its remaining numbers are placeholders that
    // nothing compares.
    if (c.count == 0) return;
    EXPECT_EQ(found[0].iface.number, c.number) << c.what;
    EXPECT_EQ(found[0].alternateSetting, c.alternate) << c.what;
    EXPECT_EQ(found[0].iface.interruptIn, c.interruptIn) << c.what;
    EXPECT_EQ(found[0].iface.maxPacket, c.maxPacket) << c.what;
}

// After the settings, a row reads count, number, alternate, interruptIn, maxPacket. For alternate
// setting 1 that is 1, 1, 1, 0, 512: one match, interface 1, setting 1, no interrupt pipe,
// 512-byte bulk packets. Where interface 0 has two complete settings, the expected interruptIn is
// 0 although setting 1 has an interrupt endpoint, because setting 0 comes first and wins. In the
// last row the second interface shows up in the count alone.
INSTANTIATE_TEST_SUITE_P(
    Configurations, UsbConfigTable,
    ::testing::Values(
        ConfigCase{"nothing", {}, 0, 0, 0, 0, 0},
        ConfigCase{"a vendor class interface", {Setting(0, 0, 0xFF, 0x03, 0, {kBulkOut, kBulkIn})}, 0, 0, 0, 0, 0},
        ConfigCase{"DFU (class 0xFE, subclass 1)", {Setting(0, 0, 0xFE, 0x01, 0, {kBulkOut, kBulkIn})}, 0, 0, 0, 0, 0},
        ConfigCase{"no Bulk-IN", {Setting(0, 0, 0xFE, 0x03, 0, {kBulkOut, kInterruptIn})}, 0, 0, 0, 0, 0},
        ConfigCase{"no Bulk-OUT", {Setting(0, 0, 0xFE, 0x03, 0, {kBulkIn})}, 0, 0, 0, 0, 0},
        ConfigCase{
            "Bulk-IN of packet size 0", {Setting(0, 0, 0xFE, 0x03, 0, {kBulkOut, {0x81, 0x02, 0}})}, 0, 0, 0, 0, 0},
        ConfigCase{"USBTMC without Interrupt-IN", {Setting(0, 0, 0xFE, 0x03, 0, {kBulkIn, kBulkOut})}, 1, 0, 0, 0, 512},
        ConfigCase{"an interrupt OUT endpoint is not a notification pipe",
                   {Setting(0, 0, 0xFE, 0x03, 1, {kBulkOut, kBulkIn, {0x04, 0x03, 8}})},
                   1,
                   0,
                   0,
                   0,
                   512},
        ConfigCase{"full speed, multiplier bits ignored",
                   {Setting(0, 0, 0xFE, 0x03, 1, {{0x01, 0x02, 64}, {0x82, 0x02, 64}, {0x83, 0x03, 0x1808}})},
                   1,
                   0,
                   0,
                   0x83,
                   64},
        ConfigCase{"behind a vendor interface",
                   {Setting(0, 0, 0xFF, 0, 0, {kBulkOut, kBulkIn}), Setting(2, 0, 0xFE, 0x03, 1, {kBulkOut, kBulkIn})},
                   1,
                   2,
                   0,
                   0,
                   512},
        ConfigCase{"alternate setting 1 offers the endpoints",
                   {Setting(1, 0, 0xFE, 0x03, 0, {}), Setting(1, 1, 0xFE, 0x03, 0, {kBulkOut, kBulkIn})},
                   1,
                   1,
                   1,
                   0,
                   512},
        ConfigCase{"the first complete setting of an interface counts",
                   {Setting(0, 0, 0xFE, 0x03, 0, {kBulkOut, kBulkIn}),
                    Setting(0, 1, 0xFE, 0x03, 1, {kBulkOut, kBulkIn, kInterruptIn})},
                   1,
                   0,
                   0,
                   0,
                   512},
        ConfigCase{"two USBTMC interfaces",
                   {Setting(0, 0, 0xFE, 0x03, 1, {kBulkOut, kBulkIn, kInterruptIn}),
                    Setting(1, 0, 0xFE, 0x03, 0, {{0x05, 0x02, 64}, {0x85, 0x02, 64}})},
                   2,
                   0,
                   0,
                   0x83,
                   512}));

struct ErrorCase {
    // A plain int rather than libusb's enum, so that a row can hold a code libusb does not define,
    // such as -1234, and pin down the fallback to VI_ERROR_SYSTEM_ERROR.
    int error;
    // The two stages differ in three rows: no device, not found and invalid parameter. While
    // opening, these mean the resource is not there; during a transfer a vanished device is a lost
    // connection and the other two are I/O errors.
    ViStatus opening, transferring;
};

TEST(LibusbErrors, MapToTheStatusOfTheCall) {
    const ErrorCase cases[] = {
        {LIBUSB_SUCCESS, VI_SUCCESS, VI_SUCCESS},
        {LIBUSB_ERROR_ACCESS, VI_ERROR_NPERM, VI_ERROR_NPERM},
        {LIBUSB_ERROR_BUSY, VI_ERROR_RSRC_BUSY, VI_ERROR_RSRC_BUSY},
        {LIBUSB_ERROR_NO_DEVICE, VI_ERROR_RSRC_NFOUND, VI_ERROR_CONN_LOST},
        {LIBUSB_ERROR_NOT_FOUND, VI_ERROR_RSRC_NFOUND, VI_ERROR_IO},
        {LIBUSB_ERROR_INVALID_PARAM, VI_ERROR_RSRC_NFOUND, VI_ERROR_IO},
        {LIBUSB_ERROR_TIMEOUT, VI_ERROR_TMO, VI_ERROR_TMO},
        {LIBUSB_ERROR_PIPE, VI_ERROR_IO, VI_ERROR_IO},
        {LIBUSB_ERROR_OVERFLOW, VI_ERROR_IO, VI_ERROR_IO},
        {LIBUSB_ERROR_IO, VI_ERROR_IO, VI_ERROR_IO},
        {LIBUSB_ERROR_INTERRUPTED, VI_ERROR_ABORT, VI_ERROR_ABORT},
        {LIBUSB_ERROR_NO_MEM, VI_ERROR_ALLOC, VI_ERROR_ALLOC},
        {LIBUSB_ERROR_NOT_SUPPORTED, VI_ERROR_NSUP_OPER, VI_ERROR_NSUP_OPER},
        {LIBUSB_ERROR_OTHER, VI_ERROR_SYSTEM_ERROR, VI_ERROR_SYSTEM_ERROR},
        {-1234, VI_ERROR_SYSTEM_ERROR, VI_ERROR_SYSTEM_ERROR},
    };
    // The checks do not stop at the first mismatch, and the printed libusb code tells which row
    // failed.
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(zxvisa::LibusbErrorStatus(c.error, zxvisa::LibusbStage::kOpen), c.opening) << c.error;
        EXPECT_EQ(zxvisa::LibusbErrorStatus(c.error, zxvisa::LibusbStage::kTransfer), c.transferring) << c.error;
    }
}

// The second argument is the status to report if the transfer was cancelled, that is, why the
// caller cancelled it. It counts for LIBUSB_TRANSFER_CANCELLED alone: a transfer that completed
// yields VI_SUCCESS even with VI_ERROR_TMO passed in, so data that arrives just as the time runs
// out is not reported as a timeout.
TEST(LibusbErrors, AFinishedTransferSaysHowItEnded) {
    EXPECT_EQ(zxvisa::LibusbTransferStatus(LIBUSB_TRANSFER_COMPLETED, VI_ERROR_TMO), VI_SUCCESS);
    EXPECT_EQ(zxvisa::LibusbTransferStatus(LIBUSB_TRANSFER_CANCELLED, VI_ERROR_TMO), VI_ERROR_TMO);
    EXPECT_EQ(zxvisa::LibusbTransferStatus(LIBUSB_TRANSFER_CANCELLED, VI_ERROR_ABORT), VI_ERROR_ABORT);
    // Cancelled by someone else (libusb at close): an abort.
    EXPECT_EQ(zxvisa::LibusbTransferStatus(LIBUSB_TRANSFER_CANCELLED, VI_SUCCESS), VI_ERROR_ABORT);
    EXPECT_EQ(zxvisa::LibusbTransferStatus(LIBUSB_TRANSFER_TIMED_OUT, VI_SUCCESS), VI_ERROR_TMO);
    EXPECT_EQ(zxvisa::LibusbTransferStatus(LIBUSB_TRANSFER_NO_DEVICE, VI_SUCCESS), VI_ERROR_CONN_LOST);
    EXPECT_EQ(zxvisa::LibusbTransferStatus(LIBUSB_TRANSFER_STALL, VI_SUCCESS), VI_ERROR_IO);
    EXPECT_EQ(zxvisa::LibusbTransferStatus(LIBUSB_TRANSFER_OVERFLOW, VI_SUCCESS), VI_ERROR_IO);
    EXPECT_EQ(zxvisa::LibusbTransferStatus(LIBUSB_TRANSFER_ERROR, VI_SUCCESS), VI_ERROR_IO);
}

// These machines have no USB bus; where one exists the smoke test only checks what it lists.
bool MachineHasUsb() {
    struct stat st;
    // Only the existence of the sysfs directory counts, not its contents, so a machine with a bus
    // but nothing plugged in also returns true.
    return ::stat("/sys/bus/usb/devices", &st) == 0;
}

class LibusbSmoke : public ::testing::Test {
protected:
    // The emulated bus would win over libusb; this test is about libusb.
    void SetUp() override { ::unsetenv("ZXVISA_USB_EMULATOR"); }
};

TEST_F(LibusbSmoke, EnumerationRunsAndListsOnlyUsableInterfaces) {
    // The list starts with one stale entry, so the check for an empty result holds only if List
    // replaces the contents instead of appending to them.
    std::vector<zxvisa::UsbDeviceInfo> devices{zxvisa::UsbDeviceInfo{}};
    ASSERT_EQ(zxvisa::LibusbBus()->List(&devices), VI_SUCCESS);
    if (!MachineHasUsb()) {
        EXPECT_TRUE(devices.empty());
    }
    // An interface listed without both bulk pipes could not carry messages; 0 would mean the
    // endpoint was not found. With no devices the loop checks nothing.
    for (const zxvisa::UsbDeviceInfo& d : devices) {
        EXPECT_NE(d.iface.bulkOut, 0);
        EXPECT_NE(d.iface.bulkIn, 0);
    }
    // A second enumeration uses the same context and says the same.
    std::vector<zxvisa::UsbDeviceInfo> again;
    ASSERT_EQ(zxvisa::LibusbBus()->List(&again), VI_SUCCESS);
    EXPECT_EQ(again.size(), devices.size());
}

TEST_F(LibusbSmoke, OpeningADeviceThatIsNotThereIsNotFound) {
    std::unique_ptr<zxvisa::UsbDevice> device;
    // Ids no device has (the vendor id is reserved).
    EXPECT_EQ(zxvisa::LibusbBus()->Open(0x0000, 0x0000, "ZX-NONE", -1, zxvisa::Deadline::AfterMs(2000), &device),
              VI_ERROR_RSRC_NFOUND);
    // A failed open must leave the caller's pointer empty, so there is nothing to close after an
    // error.
    EXPECT_EQ(device, nullptr);
}

TEST_F(LibusbSmoke, FirstUseFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    // The vector has its full size before the first thread starts, and each thread writes its own
    // element, so no lock is needed and no element moves. The initial error makes a slot that was
    // not written fail the check.
    std::vector<ViStatus> results(8, VI_ERROR_SYSTEM_ERROR);
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run; results is captured by reference and has to outlive them.
        threads.emplace_back([&results, i] {
            std::vector<zxvisa::UsbDeviceInfo> devices;
            results[i] = zxvisa::LibusbBus()->List(&devices);
        });
    }
    // Joining comes before the results are read, and destroying a thread that is still joinable
    // would end the program.
    for (std::thread& t : threads) t.join();
    for (ViStatus st : results) EXPECT_EQ(st, VI_SUCCESS);
}

TEST_F(LibusbSmoke, TheCApiFindsAndOpensNoUsbInstrumentHere) {
    if (MachineHasUsb()) {
        GTEST_SKIP() << "this machine has a USB bus; the test wants one without";
    }
    ViSession rm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    // Neither start value is a plausible answer, so a count of 0 afterwards shows that viFindRsrc
    // wrote it even though it returned an error.
    ViFindList list = 77;
    ViUInt32 count = 77;
    char desc[VI_FIND_BUFLEN] = "";
    EXPECT_EQ(viFindRsrc(rm, "USB?*INSTR", &list, &count, desc), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(count, 0u);
    ViSession vi = VI_NULL;
    // The name is well formed, so the error has to come from looking for the device and not from
    // parsing the string.
    EXPECT_EQ(viOpen(rm, "USB0::0x1234::0x5678::ZX-NONE::INSTR", VI_NULL, 2000, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
}

}  // namespace
