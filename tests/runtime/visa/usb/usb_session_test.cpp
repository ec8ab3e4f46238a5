// USB INSTR sessions through our VISA library's C API, over the emulated USB bus that the
// simulator serves: names and attributes, reads and writes, the 488 operations, service
// requests, the resource list and a close that ends a blocked read.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/simulator_process.hpp"
#include "visa_test_support.hpp"
#include "vi_visa.h"

namespace {

using visatest::OpenSession;
using visatest::ReadText;
using visatest::WriteText;

// One simulator serves the whole suite, and what a test changes on the device may outlast it. A
// test must also give up its session before it ends, because a device that is already open answers
// the next viOpen with VI_ERROR_RSRC_BUSY.
class UsbSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Discovery stays off the host's networks when a find pattern could match TCPIP.
        const char* broadcast = std::getenv("ZX4127_VISA_BROADCAST_MS");
        // The value is copied before the setenv below, which may invalidate the pointer that
        // getenv returned. A null savedBroadcast_ records that the variable was not set, which is
        // different from set but empty.
        savedBroadcast_ = broadcast ? new std::string(broadcast) : nullptr;
        ::setenv("ZX4127_VISA_BROADCAST_MS", "0", 1);
        // Ownership passes to the static raw pointer, and TearDownTestSuite deletes it. If the
        // start fails the pointer stays null and SetUp reports it.
        sim_ = zxtest::StartUsbSimulator().release();
        if (sim_) sim_->ExportUsbEmulator();
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
        ::unsetenv("ZXVISA_USB_EMULATOR");
        // Puts the environment back as it was found: the old value if there was one, otherwise no
        // variable at all.
        if (savedBroadcast_) {
            ::setenv("ZX4127_VISA_BROADCAST_MS", savedBroadcast_->c_str(), 1);
        } else {
            ::unsetenv("ZX4127_VISA_BROADCAST_MS");
        }
        delete savedBroadcast_;
        savedBroadcast_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so the bodies and Resource() may
    // use sim_ without checking it.
    void SetUp() override { ASSERT_NE(sim_, nullptr) << "the simulator did not start with --usbtmc"; }

    static std::string Resource() { return sim_->UsbResource(); }
    static std::string Serial() {
        // USB0::0x5A58::0x4127::<serial>::INSTR
        const std::string name = Resource();
        // The three nested searches find the separators at 4, 12 and 20 in USB0::0x5A58::0x4127::,
        // and adding 2 puts the start of the serial number at 22. The offsets are searched for, so
        // they follow if a field changes its length.
        const size_t start = name.find("::", name.find("::", name.find("::") + 2) + 2) + 2;
        return name.substr(start, name.rfind("::INSTR") - start);
    }

    static zxtest::SimulatorProcess* sim_;
    static std::string* savedBroadcast_;
};

zxtest::SimulatorProcess* UsbSession::sim_ = nullptr;
std::string* UsbSession::savedBroadcast_ = nullptr;

std::string TextAttribute(ViSession vi, ViAttr attribute) {
    // Zeroed, so a failed call yields an empty string instead of stray bytes.
    char text[256] = {};
    EXPECT_EQ(viGetAttribute(vi, attribute, text), VI_SUCCESS) << std::hex << attribute;
    return text;
}

ViUInt16 U16Attribute(ViSession vi, ViAttr attribute) {
    // viGetAttribute writes through an untyped pointer, so this helper is for 16-bit attributes
    // only; a wider one would overrun v. The start value keeps a failed read from looking like a
    // legitimate 0, such as the interface number.
    ViUInt16 v = 0xEEEE;
    EXPECT_EQ(viGetAttribute(vi, attribute, &v), VI_SUCCESS) << std::hex << attribute;
    return v;
}

std::string Query(ViSession vi, const std::string& query) {
    // EXPECT and not ASSERT, because the fatal form needs a function that returns void. A failed
    // write therefore still goes on to the read.
    EXPECT_EQ(WriteText(vi, query), VI_SUCCESS) << query;
    std::string reply;
    EXPECT_EQ(ReadText(vi, 4096, &reply), VI_SUCCESS) << query;
    return reply;
}

TEST_F(UsbSession, OpensByAnySpellingAndAnswersItsAttributes) {
    OpenSession s(Resource());
    ASSERT_EQ(s.status, VI_SUCCESS);
    EXPECT_EQ(TextAttribute(s.vi, VI_ATTR_RSRC_NAME), Resource());
    EXPECT_EQ(TextAttribute(s.vi, VI_ATTR_RSRC_CLASS), "INSTR");
    EXPECT_EQ(U16Attribute(s.vi, VI_ATTR_INTF_TYPE), VI_INTF_USB);
    EXPECT_EQ(U16Attribute(s.vi, VI_ATTR_MANF_ID), 0x5A58);
    EXPECT_EQ(U16Attribute(s.vi, VI_ATTR_MODEL_CODE), 0x4127);
    EXPECT_EQ(TextAttribute(s.vi, VI_ATTR_USB_SERIAL_NUM), Serial());
    EXPECT_EQ(U16Attribute(s.vi, VI_ATTR_USB_INTFC_NUM), 0);
    EXPECT_EQ(U16Attribute(s.vi, VI_ATTR_USB_PROTOCOL), 1);
    // A USB488 interrupt notification is two bytes long, so a smaller packet could not hold one.
    EXPECT_GE(U16Attribute(s.vi, VI_ATTR_USB_MAX_INTR_SIZE), 2);
    EXPECT_FALSE(TextAttribute(s.vi, VI_ATTR_MANF_NAME).empty());
    EXPECT_FALSE(TextAttribute(s.vi, VI_ATTR_MODEL_NAME).empty());
    ViBoolean termchar = VI_TRUE;
    ASSERT_EQ(viGetAttribute(s.vi, VI_ATTR_TERMCHAR_EN, &termchar), VI_SUCCESS);
    EXPECT_EQ(termchar, VI_FALSE);
    EXPECT_EQ(viSetAttribute(s.vi, VI_ATTR_MANF_ID, 1), VI_ERROR_ATTR_READONLY);
    EXPECT_EQ(viSetAttribute(s.vi, VI_ATTR_USB_SERIAL_NUM, 0), VI_ERROR_ATTR_READONLY);

    // One session per device in this process.
    OpenSession second(Resource());
    EXPECT_EQ(second.status, VI_ERROR_RSRC_BUSY);
    // The first session has to go before the table below, whose successful rows would otherwise
    // get VI_ERROR_RSRC_BUSY. Clearing s.vi keeps the closed handle from being used again.
    ASSERT_EQ(viClose(s.vi), VI_SUCCESS);
    s.vi = VI_NULL;

    const std::string serial = Serial();
    struct Case {
        std::string name;
        ViStatus expected;
        std::string canonical;
    };
    // Numbers may be decimal or hexadecimal: 23128 is 0x5A58 and 16679 is 0x4127. The canonical
    // name fixes case and number format but keeps an interface number that was given, so "::0"
    // stays in the second row. The other rows each change one part, and a wrong part gives not
    // found.
    const Case cases[] = {
        {"usb::23128::16679::" + serial, VI_SUCCESS, Resource()},
        {"USB0::0x5a58::0X4127::" + serial + "::0::instr", VI_SUCCESS,
         "USB0::0x5A58::0x4127::" + serial + "::0::INSTR"},
        {"USB0::0x5A58::0x4127::" + serial + "::1::INSTR", VI_ERROR_RSRC_NFOUND, ""},
        {"USB0::0x5A58::0x4127::" + serial + "x::INSTR", VI_ERROR_RSRC_NFOUND, ""},
        {"USB0::0x5A58::0x4128::" + serial + "::INSTR", VI_ERROR_RSRC_NFOUND, ""},
        {"USB0::0x5A58::0x4127::" + serial + "::RAW", VI_ERROR_RSRC_NFOUND, ""},
    };
    for (const Case& c : cases) {
        // Scoped to the iteration, so that the session is gone before the next row opens the same
        // device.
        OpenSession other(c.name);
        EXPECT_EQ(other.status, c.expected) << c.name;
        if (c.expected == VI_SUCCESS) {
            EXPECT_EQ(TextAttribute(other.vi, VI_ATTR_RSRC_NAME), c.canonical) << c.name;
        }
    }
}

TEST_F(UsbSession, ReadsAndWritesMessages) {
    OpenSession s(Resource());
    ASSERT_EQ(s.status, VI_SUCCESS);
    const std::string idn = Query(s.vi, "*IDN?\n");
    EXPECT_NE(idn.find(Serial()), std::string::npos) << idn;
    EXPECT_EQ(idn.back(), '\n');

    // A small count ends the read early; the rest stays for the next one.
    ASSERT_EQ(WriteText(s.vi, "*IDN?\n"), VI_SUCCESS);
    std::string part;
    // VI_SUCCESS_MAX_CNT says that the read stopped at 4 bytes and not at the end of the message,
    // which tells the caller to read on.
    EXPECT_EQ(ReadText(s.vi, 4, &part), VI_SUCCESS_MAX_CNT);
    std::string rest;
    EXPECT_EQ(ReadText(s.vi, 4096, &rest), VI_SUCCESS);
    EXPECT_EQ(part + rest, idn);

    // A message written without END is ended by the next write.
    ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
    ASSERT_EQ(WriteText(s.vi, "*IDN"), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_SEND_END_EN, VI_TRUE), VI_SUCCESS);
    // The device sees "*IDN" and "?\n" as the single message "*IDN?\n", so the reply equals the
    // earlier one.
    EXPECT_EQ(Query(s.vi, "?\n"), idn);

    // A read that times out is aborted on the device: the next query gets its own reply.
    ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    std::string none;
    // No query is outstanding, so the read can end only by its timeout of 100 ms; the 100 passed
    // here is the byte count.
    EXPECT_EQ(ReadText(s.vi, 100, &none), VI_ERROR_TMO);
    ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
    EXPECT_EQ(Query(s.vi, "*IDN?\n"), idn);

    // Starts at -1, a value the register cannot have, so the check below shows that a number was
    // really parsed.
    ViInt32 esr = -1;
    ASSERT_EQ(viQueryf(s.vi, "*ESR?\n", "%ld", &esr), VI_SUCCESS);
    EXPECT_GE(esr, 0);
}

TEST_F(UsbSession, StatusByteClearTriggerAndRemoteLocal) {
    OpenSession s(Resource());
    ASSERT_EQ(s.status, VI_SUCCESS);
    // *OPC sets bit 0 of the event status register, *ESE 1 lets that bit into the summary, and the
    // summary is bit 5 of the status byte, 0x20 or 32. *SRE 32 makes the same bit request service.
    ASSERT_EQ(WriteText(s.vi, "*CLS;*ESE 1;*SRE 32;*OPC\n"), VI_SUCCESS);
    ViUInt16 stb = 0;
    ASSERT_EQ(viReadSTB(s.vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb & 0x20, 0x20) << stb;
    ASSERT_EQ(WriteText(s.vi, "*CLS\n"), VI_SUCCESS);
    ASSERT_EQ(viReadSTB(s.vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb & 0x20, 0) << stb;

    // A clear drops the reply that was on the way.
    ASSERT_EQ(WriteText(s.vi, "*IDN?\n"), VI_SUCCESS);
    ASSERT_EQ(viClear(s.vi), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    std::string none;
    EXPECT_EQ(ReadText(s.vi, 100, &none), VI_ERROR_TMO);
    ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);

    EXPECT_EQ(viAssertTrigger(s.vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
    for (const ViUInt16 mode : {VI_GPIB_REN_ASSERT, VI_GPIB_REN_ASSERT_LLO, VI_GPIB_REN_ADDRESS_GTL})
        EXPECT_EQ(viGpibControlREN(s.vi, mode), VI_SUCCESS) << mode;
    EXPECT_EQ(viGpibControlREN(s.vi, 99), VI_ERROR_INV_MODE);
    // A full query at the end shows that the session still works after the clear, the trigger, the
    // remote and local changes and the refused mode.
    EXPECT_FALSE(Query(s.vi, "*IDN?\n").empty());
}

// The user pointer is the promise the test passed to viInstallHandler, so it must stay alive until
// the handler is uninstalled.
ViStatus OnRequest(ViSession vi, ViEventType type, ViEvent, ViAddr user) {
    auto* seen = static_cast<std::promise<ViUInt16>*>(user);
    ViUInt16 stb = 0;
    // The handler's own serial poll, as drivers do.
    if (type == VI_EVENT_SERVICE_REQ && viReadSTB(vi, &stb) == VI_SUCCESS) {
        // A promise takes one value, and a second request would make set_value throw. The
        // exception is swallowed here so that it does not travel through the library that called
        // the handler.
        try {
            seen->set_value(stb);
        } catch (const std::future_error&) {}
    }
    return VI_SUCCESS;
}

TEST_F(UsbSession, ServiceRequestsReachTheQueueAndTheHandler) {
    OpenSession s(Resource());
    ASSERT_EQ(s.status, VI_SUCCESS);
    // Enabled before the device is given a reason to request service, so the request cannot arrive
    // while nobody is listening.
    ASSERT_EQ(viEnableEvent(s.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(WriteText(s.vi, "*CLS;*ESE 1;*SRE 32;*OPC\n"), VI_SUCCESS);
    ViEventType type = 0;
    ViEvent event = VI_NULL;
    ASSERT_EQ(viWaitOnEvent(s.vi, VI_EVENT_SERVICE_REQ, 2000, &type, &event), VI_SUCCESS);
    EXPECT_EQ(type, static_cast<ViEventType>(VI_EVENT_SERVICE_REQ));
    // The event handed out by viWaitOnEvent belongs to the caller, who has to close it.
    EXPECT_EQ(viClose(event), VI_SUCCESS);
    ASSERT_EQ(viDisableEvent(s.vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
    // Clears the event status so that the next *OPC raises the summary bit afresh. *CLS leaves the
    // enable masks alone, which is why "*OPC\n" is enough to trigger the second request.
    ASSERT_EQ(WriteText(s.vi, "*CLS\n"), VI_SUCCESS);

    std::promise<ViUInt16> seen;
    std::future<ViUInt16> polled = seen.get_future();
    // The handler is installed before its mechanism is enabled, since VISA refuses VI_HNDLR on a
    // session without a handler.
    ASSERT_EQ(viInstallHandler(s.vi, VI_EVENT_SERVICE_REQ, OnRequest, &seen), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(s.vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(WriteText(s.vi, "*OPC\n"), VI_SUCCESS);
    // The bounded wait turns a missing callback into a failure; get() on its own would block for
    // good.
    ASSERT_EQ(polled.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(polled.get() & 0x20, 0x20);
    ASSERT_EQ(viDisableEvent(s.vi, VI_EVENT_SERVICE_REQ, VI_HNDLR), VI_SUCCESS);
    ASSERT_EQ(viUninstallHandler(s.vi, VI_EVENT_SERVICE_REQ, OnRequest, &seen), VI_SUCCESS);
}

TEST_F(UsbSession, FindListsTheDeviceOnTheBus) {
    ViSession rm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    for (const char* expression : {"USB?*", "?*::INSTR", "USB?*{VI_ATTR_MANF_ID == 0x5A58}"}) {
        ViFindList list = VI_NULL;
        ViUInt32 count = 0;
        char name[VI_FIND_BUFLEN] = {};
        ASSERT_EQ(viFindRsrc(rm, expression, &list, &count, name), VI_SUCCESS) << expression;
        std::vector<std::string> names{name};
        // viFindRsrc has already delivered the first match, so viFindNext is called count - 1
        // times.
        for (ViUInt32 i = 1; i < count; ++i) {
            ASSERT_EQ(viFindNext(list, name), VI_SUCCESS);
            names.push_back(name);
        }
        // Looks for the device anywhere in the list, as the patterns may match other instruments
        // too.
        EXPECT_NE(std::find(names.begin(), names.end(), Resource()), names.end()) << expression;
        viClose(list);
    }
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    char name[VI_FIND_BUFLEN] = {};
    EXPECT_EQ(viFindRsrc(rm, "USB?*{VI_ATTR_MANF_ID == 0x1234}", &list, &count, name), VI_ERROR_RSRC_NFOUND);
    viClose(rm);
}

TEST_F(UsbSession, CloseFromAnotherThreadEndsABlockedRead) {
    OpenSession s(Resource());
    ASSERT_EQ(s.status, VI_SUCCESS);
    // With no timeout, the close is the one thing in this test that can end the read.
    ASSERT_EQ(viSetAttribute(s.vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    auto read = std::async(std::launch::async, [&] {
        std::string got;
        return ReadText(s.vi, 10, &got);  // nothing was asked: the device NAKs
    });
    // Gives the reader time to block inside the read. If it is slower than 50 ms it finds the
    // handle already closed, which is why VI_ERROR_INV_OBJECT is accepted below beside
    // VI_ERROR_ABORT.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(viClose(s.vi), VI_SUCCESS);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    const ViStatus st = read.get();
    EXPECT_TRUE(st == VI_ERROR_ABORT || st == VI_ERROR_INV_OBJECT) << st;
    // Cleared only after the reader has finished, because its lambda reads s.vi by reference.
    s.vi = VI_NULL;
    // The device is free again at once.
    OpenSession again(Resource());
    EXPECT_EQ(again.status, VI_SUCCESS);
}

}  // namespace
