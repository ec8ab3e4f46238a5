// What a program written for a full VISA relies on, over every kind of session (a socket, a
// serial line, VXI-11, HiSLIP and USB, all served by one simulator): exception events, the
// smallest time-out each line honours, the attributes every session answers, opaque job ids,
// and a socket's status byte, trigger and clear.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/simulator_process.hpp"
#include "support/temp_dir.hpp"
#include "visa_test_support.hpp"
#include "vi_visa.h"

namespace {

using visatest::GetString;
using visatest::GetU16;
using visatest::GetU32;
using visatest::OpenSession;

// One row of the parameter table. The resource is a function rather than a string because the
// table is built before the simulator runs, when its ports and paths are not known yet.
struct Kind {
    const char* name;
    std::string (*resource)(const zxtest::SimulatorProcess&);
    // What VI_TMO_IMMEDIATE reads back as once it is set: 0 on the serial line, 1 ms on the
    // others.
    ViUInt32 smallestTimeout;
    const char* interfaceName;  // VI_ATTR_INTF_INST_NAME, up to the first '(' for ASRL
};

// The names serve twice: they become the suffix of the test names, and tests compare them with
// "Socket", "Vxi11" and "Hislip" to choose what to expect. Renaming a row means changing those
// comparisons too.
const Kind kKinds[] = {
    // Every server of the simulator listens on the address VXI-11 made it bind.
    {"Socket",
     [](const zxtest::SimulatorProcess& s) {
         return "TCPIP::" + s.BindAddress() + "::" + std::to_string(s.Port()) + "::SOCKET";
     },
     1, "TCPIP0 (SOCKET)"},
    {"Pty", [](const zxtest::SimulatorProcess& s) { return s.SerialResource(); }, 0, "ASRL (/dev/"},
    {"Vxi11", [](const zxtest::SimulatorProcess& s) { return s.Vxi11Resource(); }, 1, "TCPIP0 (VXI-11)"},
    {"Hislip", [](const zxtest::SimulatorProcess& s) { return s.HislipResource(); }, 1, "TCPIP0 (HiSLIP)"},
    {"Usb", [](const zxtest::SimulatorProcess& s) { return s.UsbResource(); }, 1, "USB0 (USBTMC)"},
};

// One simulator serves the whole suite through the static pointer, while every test opens a
// session of its own. State left in a session ends with the test, but state left in the simulator
// carries over to the next one.
class FullVisaParity : public ::testing::TestWithParam<Kind> {
protected:
    static void SetUpTestSuite() {
        ::setenv("ZX4127_VISA_BROADCAST_MS", "0", 1);
        // The directory holds the USB socket, so it has to outlast the simulator process. It is
        // handed over below once the start has succeeded; after a failed start it goes away when
        // this function returns.
        auto dir = std::make_unique<zxtest::TempDir>("zx4127-parity");
        sim_ =
            zxtest::StartVxi11Simulator({"--port", "0", "--pty", "--hislip", "0", "--usbtmc", dir->PathOf("usb.sock")})
                .release();
        // Nothing is asserted here. The null pointer stays behind, and SetUp then fails every test
        // with a message.
        if (!sim_) return;
        sim_->KeepUntilStopped(std::move(dir));
        sim_->ExportPortmapPort();
        sim_->ExportUsbEmulator();
    }
    static void TearDownTestSuite() {
        // release() above gave up the smart pointer's ownership, so the simulator has to be
        // deleted by hand. Deleting null after a failed start does nothing.
        delete sim_;
        sim_ = nullptr;
        ::unsetenv("ZXVISA_USB_EMULATOR");
    }
    void SetUp() override {
        ASSERT_NE(sim_, nullptr) << "the simulator did not start";
        // The session is opened anew for each test and dropped in TearDown, before the suite
        // deletes the simulator at its other end.
        session_.reset(new OpenSession(GetParam().resource(*sim_)));
        ASSERT_EQ(session_->status, VI_SUCCESS) << GetParam().resource(*sim_);
        vi_ = session_->vi;
    }
    void TearDown() override { session_.reset(); }

    static zxtest::SimulatorProcess* sim_;
    std::unique_ptr<OpenSession> session_;
    ViSession vi_ = VI_NULL;
};

zxtest::SimulatorProcess* FullVisaParity::sim_ = nullptr;

// What one exception handler saw.
struct Seen {
    // Raised last in RecordException, after the other fields are filled in, so a changed count
    // means that the rest belongs to that call.
    std::atomic<int> calls{0};
    ViStatus status = VI_SUCCESS;
    std::string operation;
    std::thread::id thread;
    // VI_SUCCESS lets the next handler run; VI_SUCCESS_NCHAIN stops the chain after this one.
    ViStatus answer = VI_SUCCESS;  // what the handler returns
    ViSession vi = VI_NULL;
};

// Copies the failure out of the event while the handler runs, because the test looks at it only
// after the failing call has returned. The user pointer given at installation says which Seen to
// fill, so one function can serve as two handlers.
ViStatus RecordException(ViSession vi, ViEventType type, ViEvent event, ViAddr user) {
    auto* seen = static_cast<Seen*>(user);
    if (type != VI_EVENT_EXCEPTION) return VI_SUCCESS;
    // The attribute is read as an unsigned value and cast back below; VISA errors are negative as
    // a ViStatus.
    ViUInt32 status = 0;
    // viGetAttribute is told no buffer size, so the array must be large enough for the operation
    // name.
    char name[256] = {};
    EXPECT_EQ(viGetAttribute(event, VI_ATTR_STATUS, &status), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(event, VI_ATTR_OPER_NAME, name), VI_SUCCESS);
    seen->status = static_cast<ViStatus>(status);
    seen->operation = name;
    seen->thread = std::this_thread::get_id();
    seen->vi = vi;
    // A failing call inside the handler raises no second exception event.
    ViUInt16 scrap = 0;
    (void)viGetAttribute(vi, VI_ATTR_ASRL_CONNECTED, &scrap);
    // If the failing call above did raise another event, this handler would be entered again and
    // the counts of 1 and 2 in the test would not hold.
    ++seen->calls;
    return seen->answer;
}

TEST_P(FullVisaParity, ExceptionHandlersSeeEachFailingOperationOnItsThread) {
    Seen first;   // installed first: runs last
    Seen second;  // installed last: runs first
    // The calls run while the array is initialised, and a braced list is evaluated from left to
    // right, so the rows are a sequence: each one depends on the handlers installed by the rows
    // before it. The loop afterwards only compares the stored results.
    const struct {
        const char* name;
        ViStatus status;
        ViStatus expected;
    } setup[] = {
        {"uninstall before install", viUninstallHandler(vi_, VI_EVENT_EXCEPTION, RecordException, &first),
         VI_ERROR_INV_HNDLR_REF},
        {"enable before install", viEnableEvent(vi_, VI_EVENT_EXCEPTION, VI_HNDLR, VI_NULL), VI_ERROR_HNDLR_NINSTALLED},
        {"install", viInstallHandler(vi_, VI_EVENT_EXCEPTION, RecordException, &first), VI_SUCCESS},
        {"install another", viInstallHandler(vi_, VI_EVENT_EXCEPTION, RecordException, &second), VI_SUCCESS},
        {"queue", viEnableEvent(vi_, VI_EVENT_EXCEPTION, VI_QUEUE, VI_NULL), VI_ERROR_INV_MECH},
        {"suspended", viEnableEvent(vi_, VI_EVENT_EXCEPTION, VI_SUSPEND_HNDLR, VI_NULL), VI_ERROR_INV_MECH},
        {"handler", viEnableEvent(vi_, VI_EVENT_EXCEPTION, VI_HNDLR, VI_NULL), VI_SUCCESS},
    };
    for (const auto& s : setup) EXPECT_EQ(s.status, s.expected) << s.name;
    // Several rows above failed on purpose, but before the last row enabled the event, so none of
    // them may have reached a handler.
    EXPECT_EQ(first.calls, 0) << "no call failed since the handlers were enabled";

    // Both handlers run, on the caller's thread, before the call returns its own status.
    ViUInt16 scrap = 0;
    // This attribute is refused on every kind of session, the serial line included, which makes it
    // a failure that can be had quickly and without traffic.
    EXPECT_EQ(viGetAttribute(vi_, VI_ATTR_ASRL_CONNECTED, &scrap), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(first.status, VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(first.operation, "viGetAttribute");
    EXPECT_EQ(first.thread, std::this_thread::get_id());
    EXPECT_EQ(first.vi, vi_);

    // VI_SUCCESS_NCHAIN ends the chain; the operation still returns its own failure.
    second.answer = VI_SUCCESS_NCHAIN;
    // Keeps the wait short: no command was sent, so the read below can only end by its time-out.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 20), VI_SUCCESS);
    char buffer[16];
    ViUInt32 count = 0;
    EXPECT_EQ(viRead(vi_, reinterpret_cast<ViPBuf>(buffer), sizeof buffer, &count), VI_ERROR_TMO);
    EXPECT_EQ(second.calls, 2);
    EXPECT_EQ(second.operation, "viRead");
    EXPECT_EQ(second.status, VI_ERROR_TMO);
    // Still 1: the second handler was installed last, ran first and ended the chain before this
    // one.
    EXPECT_EQ(first.calls, 1);

    // Successes and warnings raise nothing; once disabled, failures raise nothing either.
    EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
    EXPECT_EQ(viDisableEvent(vi_, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(vi_, VI_ATTR_ASRL_CONNECTED, &scrap), VI_ERROR_NSUP_ATTR);
    // The count stays at 2 over a successful call, the disabling and one more failure.
    EXPECT_EQ(second.calls, 2);
    // Both handlers use the same function, so the user pointer tells them apart. Removing the pair
    // a second time fails although the other handler is still installed.
    EXPECT_EQ(viUninstallHandler(vi_, VI_EVENT_EXCEPTION, RecordException, &first), VI_SUCCESS);
    EXPECT_EQ(viUninstallHandler(vi_, VI_EVENT_EXCEPTION, RecordException, &first), VI_ERROR_INV_HNDLR_REF);
}

TEST_P(FullVisaParity, TimeOutReadsBackWhatTheLineHonours) {
    // Only the immediate time-out is adjusted to the line. 1 ms, 10 ms and infinite must come back
    // unchanged on every kind.
    const struct {
        ViUInt32 set;
        ViUInt32 readBack;
    } cases[] = {
        {VI_TMO_IMMEDIATE, GetParam().smallestTimeout},
        {1, 1},
        {10, 10},
        {VI_TMO_INFINITE, VI_TMO_INFINITE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, c.set), VI_SUCCESS);
        EXPECT_EQ(GetU32(vi_, VI_ATTR_TMO_VALUE), c.readBack);
    }
    // The honoured time-out is the one a read waits: it ends, with nothing to read.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
    char buffer[8];
    ViUInt32 count = 0;
    // The loop ended with an infinite time-out, with which this read would never return; the
    // immediate one set above replaces it. Nothing was asked of the instrument, so VI_ERROR_TMO is
    // the only right end.
    EXPECT_EQ(viRead(vi_, reinterpret_cast<ViPBuf>(buffer), sizeof buffer, &count), VI_ERROR_TMO);
}

TEST_P(FullVisaParity, AnswersTheAttributesEverySessionHas) {
    const bool socket = std::string(GetParam().name) == "Socket";
    // Starts as the opposite of the expected value, so a call that succeeds without writing its
    // output is caught. The same goes for the next attribute.
    ViBoolean dma = VI_TRUE;
    EXPECT_EQ(viGetAttribute(vi_, VI_ATTR_DMA_ALLOW_EN, &dma), VI_SUCCESS);
    EXPECT_EQ(dma, VI_FALSE);
    ViBoolean suppress = VI_TRUE;
    EXPECT_EQ(viGetAttribute(vi_, VI_ATTR_SUPPRESS_END_EN, &suppress), VI_SUCCESS);
    EXPECT_EQ(suppress, VI_FALSE);
    EXPECT_EQ(GetU16(vi_, VI_ATTR_RD_BUF_OPER_MODE), VI_FLUSH_DISABLE);
    EXPECT_EQ(GetU16(vi_, VI_ATTR_WR_BUF_OPER_MODE), VI_FLUSH_ON_ACCESS);
    // rfind with position 0 can match only at the start, so this is a prefix test. The serial line
    // needs it, because its name goes on with a device path that differs between runs.
    EXPECT_EQ(GetString(vi_, VI_ATTR_INTF_INST_NAME).rfind(GetParam().interfaceName, 0), 0u)
        << GetString(vi_, VI_ATTR_INTF_INST_NAME);
    ViInt16 trigger = 0;
    EXPECT_EQ(viGetAttribute(vi_, VI_ATTR_TRIG_ID, &trigger), socket ? VI_ERROR_NSUP_ATTR : VI_SUCCESS);
    if (!socket) {
        EXPECT_EQ(trigger, VI_TRIG_SW);
    }

    // Three outcomes are told apart: a value in force is accepted, a known mode that is not
    // supported gives a warning, and an impossible value gives an error. The trigger rows depend
    // on the kind, as a socket does not have that attribute at all.
    const visatest::SetAttributeCase sets[] = {
        {"no DMA", VI_ATTR_DMA_ALLOW_EN, VI_FALSE, VI_SUCCESS},
        {"DMA", VI_ATTR_DMA_ALLOW_EN, VI_TRUE, VI_ERROR_NSUP_ATTR_STATE},
        {"END ends reads", VI_ATTR_SUPPRESS_END_EN, VI_FALSE, VI_SUCCESS},
        {"END suppressed", VI_ATTR_SUPPRESS_END_EN, VI_TRUE, VI_ERROR_NSUP_ATTR_STATE},
        {"read buffer kept", VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_DISABLE, VI_SUCCESS},
        {"read buffer flushed", VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS, VI_WARN_NSUP_ATTR_STATE},
        {"write buffer flushed", VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS, VI_SUCCESS},
        {"write buffer when full", VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL, VI_WARN_NSUP_ATTR_STATE},
        {"write buffer mode 7", VI_ATTR_WR_BUF_OPER_MODE, 7, VI_ERROR_NSUP_ATTR_STATE},
        {"interface name", VI_ATTR_INTF_INST_NAME, 0, VI_ERROR_ATTR_READONLY},
        {"software trigger", VI_ATTR_TRIG_ID, static_cast<ViUInt16>(VI_TRIG_SW),
         socket ? VI_ERROR_NSUP_ATTR : VI_SUCCESS},
        {"trigger line 0", VI_ATTR_TRIG_ID, 0, socket ? VI_ERROR_NSUP_ATTR : VI_ERROR_NSUP_ATTR_STATE},
    };
    for (const auto& c : sets) EXPECT_EQ(viSetAttribute(vi_, c.attr, c.value), c.expected) << c.name;
    // Checked after both "when full" and mode 7 were tried, so neither the warning nor the error
    // may have altered the mode.
    EXPECT_EQ(GetU16(vi_, VI_ATTR_WR_BUF_OPER_MODE), VI_FLUSH_ON_ACCESS) << "a warning changes nothing";

    ViBoolean hislip = VI_FALSE;
    const std::string kind = GetParam().name;
    // Only these two kinds are asked. The socket is a TCPIP resource as well, but it is left out
    // here.
    if (kind == "Vxi11" || kind == "Hislip") {
        EXPECT_EQ(viGetAttribute(vi_, VI_ATTR_TCPIP_IS_HISLIP, &hislip), VI_SUCCESS);
        EXPECT_EQ(hislip, kind == "Hislip" ? VI_TRUE : VI_FALSE);
    }
}

TEST_P(FullVisaParity, AsynchronousJobIdsAreOpaqueAndNeverRepeat) {
    ViJobId last = VI_NULL_JOB_ID;
    std::set<ViJobId> seen;
    // Must come before the first write, or its completion would have no queue to go to and the
    // wait below would run out.
    ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
    const char command[] = "*CLS\n";
    for (int i = 0; i < 3; ++i) {
        ViJobId job = VI_NULL_JOB_ID;
        // Five bytes send "*CLS\n" without the terminating zero of the array.
        ASSERT_EQ(viWriteAsync(vi_, reinterpret_cast<ViConstBuf>(command), 5, &job), VI_SUCCESS);
        // The top bit must be set, so a program that guesses ids such as 1 or 2 cannot hit a real
        // job.
        EXPECT_GE(job, 0x80000000u) << "no small integer";
        EXPECT_TRUE(seen.insert(job).second) << "never given twice";
        ViEventType type = 0;
        ViEvent event = VI_NULL;
        // Waiting in every round means that one job at a time is under way, so the id in the event
        // has to be the one just given out.
        ASSERT_EQ(viWaitOnEvent(vi_, VI_EVENT_IO_COMPLETION, 5000, &type, &event), VI_SUCCESS);
        ViJobId done = VI_NULL_JOB_ID;
        EXPECT_EQ(viGetAttribute(event, VI_ATTR_JOB_ID, &done), VI_SUCCESS);
        EXPECT_EQ(done, job);
        // The event is closed only after its job id has been read, since the handle is what the
        // attribute is read through.
        viClose(event);
        last = job;
    }
    // 1 stands for the guessed id, and the line after it tries a real id whose job has completed.
    // Both get the same error.
    EXPECT_EQ(viTerminate(vi_, VI_NULL, 1), VI_ERROR_INV_JOB_ID);
    EXPECT_EQ(viTerminate(vi_, VI_NULL, last), VI_ERROR_INV_JOB_ID) << "a finished job is gone";
}

// The generator turns the row name into the test suffix, as in
// "TimeOutReadsBackWhatTheLineHonours/Pty". GoogleTest needs these names to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Sessions, FullVisaParity, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return info.param.name; });

// A socket has no serial poll, no trigger message and no device clear: the text commands and a
// clear that waits out a reply still on its way stand in for them.
class SocketInstrument : public visatest::SocketPeerTest {};

TEST_F(SocketInstrument, StatusByteAndTriggerGoAsText) {
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
    const struct {
        ViUInt16 protocol;
        ViStatus trigger;
        const char* sent;  // by viAssertTrigger
    } cases[] = {
        {VI_PROT_NORMAL, VI_ERROR_NSUP_OPER, ""},
        {VI_PROT_4882_STRS, VI_SUCCESS, "*TRG\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_IO_PROT, c.protocol), VI_SUCCESS);
        // The reply is sent before the question. The test has a single thread, which is about to
        // block in viReadSTB and could not answer from there.
        PeerSends("+80\n");
        ViUInt16 stb = 0;
        EXPECT_EQ(viReadSTB(vi_, &stb), VI_SUCCESS);
        EXPECT_EQ(stb, 80);
        // Takes exactly the six bytes of the query off the line, so what follows belongs to the
        // trigger. A "*TRG\n" wrongly sent in the first case would surface here in the second.
        EXPECT_EQ(visatest::ReceiveCount(peer_.Get(), 6), "*STB?\n");
        EXPECT_EQ(viAssertTrigger(vi_, VI_TRIG_PROT_DEFAULT), c.trigger);
        // Nothing is received when nothing should have been sent.
        if (*c.sent) {
            EXPECT_EQ(visatest::ReceiveCount(peer_.Get(), 5), c.sent);
        }
    }
}

TEST_F(SocketInstrument, ClearDropsAReplyStillOnItsWay) {
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 500), VI_SUCCESS);
    ASSERT_EQ(Write("SEND\n"), VI_SUCCESS);
    // The instrument answers in pieces, the first only once the clear has begun to wait.
    std::thread instrument([this] {
        EXPECT_EQ(visatest::ReceiveCount(peer_.Get(), 5), "SEND\n");
        for (const char* piece : {"te", "st", "\n"}) {
            // The pauses put the pieces at roughly 5, 10 and 15 ms after the command arrived. A
            // clear that only discarded what was already there would miss them.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            visatest::SendAll(peer_.Get(), piece);
        }
    });
    EXPECT_EQ(viClear(vi_), VI_SUCCESS);
    // Joining first makes sure that the last piece has been sent before the check below; otherwise
    // an empty read could just mean that the reply was late.
    instrument.join();
    std::string got;
    // Long enough to notice a leftover piece, short enough not to hold up the test when, as
    // expected, nothing comes.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 20), VI_SUCCESS);
    EXPECT_EQ(Read(100, &got), VI_ERROR_TMO) << "read after the clear: " << got;
    EXPECT_EQ(got, "");
}

}  // namespace
