// The driver against the simulator's fault modes, over TCP, a pseudo-terminal, VXI-11 and
// HiSLIP: every
// exported call returns a status within its time-out (no crash, no hang), the session keeps
// answering, closes cleanly and leaves no file descriptor behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ZX4127.h"
#include "support/fd.hpp"
#include "support/links.hpp"
#include "support/simulator_process.hpp"
#include "support/temp_dir.hpp"
#include "vi_visa.h"

namespace {

using zxtest::CountOpenFds;
using zxtest::SimulatorProcess;
using Clock = std::chrono::steady_clock;

using zxtest::Link;
using zxtest::LinkTestName;
using zxtest::RowOf;
const std::vector<Link> kAllLinks = zxtest::AllLinks();

// The simulators alive now, stopped before a hang ends the program so that none outlives it.
std::vector<SimulatorProcess*>& LiveSimulators() {
    static std::vector<SimulatorProcess*> live;
    return live;
}

// Holds a started simulator (never null).
struct TrackedSimulator {
    explicit TrackedSimulator(std::unique_ptr<SimulatorProcess> started) : owned(std::move(started)), process(*owned) {
        LiveSimulators().push_back(&process);
    }
    explicit TrackedSimulator(std::vector<std::string> arguments)
        : TrackedSimulator(std::make_unique<SimulatorProcess>(std::move(arguments))) {}
    ~TrackedSimulator() {
        LiveSimulators().erase(std::find(LiveSimulators().begin(), LiveSimulators().end(), &process));
    }
    std::unique_ptr<SimulatorProcess> owned;
    SimulatorProcess& process;
};

// A tracked simulator serving VXI-11 on an address of its own (see StartVxi11Simulator).
std::unique_ptr<TrackedSimulator> StartTrackedVxi11() {
    auto sim = zxtest::StartSimulator(Link::kVxi11);
    if (!sim) return nullptr;
    return std::make_unique<TrackedSimulator>(std::move(sim));
}

// Runs one exported call and gives its status; a call that outlives the deadline is a hang,
// and the program stops at once instead of blocking the test run.
ViStatus WithinDeadline(std::chrono::milliseconds deadline, const std::function<ViStatus()>& call) {
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(deadline) != std::future_status::ready) {
        std::fprintf(stderr, "an exported call did not return within %lld ms\n",
                     static_cast<long long>(deadline.count()));
        for (SimulatorProcess* sim : LiveSimulators()) sim->Stop();
        std::abort();
    }
    return result.get();
}

// The hang bound for calls whose own time-out is short: that time-out plus a wide margin.
constexpr std::chrono::milliseconds kDeadline{10000};
// maxTime for reads: long enough for a loaded machine, short enough for many cases.
constexpr ViInt32 kReadTime = 300;

// One connection of our VISA, without the driver: the simulator's hidden commands, and the
// length of a reading.
class RawConnection {
public:
    explicit RawConnection(const std::string& resource) {
        if (viOpenDefaultRM(&rm_) < VI_SUCCESS) return;
        if (viOpen(rm_, const_cast<ViRsrc>(resource.c_str()), VI_NO_LOCK, 5000, &vi_) < VI_SUCCESS) vi_ = 0;
        if (vi_ != 0) {
            viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 5000);
            viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, VI_TRUE);
            viSetAttribute(vi_, VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR);  // refused on sockets
            viFlush(vi_, VI_READ_BUF_DISCARD);
        }
    }
    ~RawConnection() {
        if (rm_ != 0) viClose(rm_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Write(const std::string& text) {
        ViUInt32 count = 0;
        return vi_ != 0 && viWrite(vi_, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()),
                                   &count) >= VI_SUCCESS;
    }
    std::string Query(const std::string& text) {
        if (!Write(text)) return {};
        return Read();
    }
    std::string Read() {
        char buffer[4096];
        ViUInt32 count = 0;
        if (viRead(vi_, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &count) < VI_SUCCESS) return {};
        return std::string(buffer, count);
    }

private:
    ViSession rm_ = 0;
    ViSession vi_ = 0;
};

// One simulator per test suite, serving TCP and a pseudo-terminal.
class SimFaultsBase : public ::testing::Test {
protected:
    virtual Link link() const = 0;

    static void SetUpTestSuite() {
        usbDir_ = new zxtest::TempDir("zx4127-usb");
        tracked_ =
            new TrackedSimulator({"--port", "0", "--pty", "--hislip", "0", "--usbtmc", usbDir_->PathOf("usb.sock")});
        sim_ = &tracked_->process;
        sim_->ExportUsbEmulator();
        vxi11_ = StartTrackedVxi11().release();
        if (!sim_->Ready() || !vxi11_) return;
        // Warm-up: one-time allocations of the libraries do not count as leaked descriptors.
        for (Link link : kAllLinks) {
            ViSession vi = 0;
            if (ZX4127_InitWithOptions(const_cast<ViRsrc>(Resource(link).c_str()), VI_TRUE, VI_FALSE, "", &vi) >=
                VI_SUCCESS) {
                ZX4127_close(vi);
            }
        }
        readingLength_ = RawConnection(Resource(Link::kTcpSocket)).Query("READ?\n").size();
    }
    static void TearDownTestSuite() {
        delete tracked_;
        tracked_ = nullptr;
        sim_ = nullptr;
        delete usbDir_;
        usbDir_ = nullptr;
        delete vxi11_;
        vxi11_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(sim_ != nullptr && sim_->Ready()) << "the simulator did not start";
        ASSERT_TRUE(vxi11_ != nullptr) << "the VXI-11 simulator did not start";
        ASSERT_GT(readingLength_, 1u) << "no reading from the simulator";
        fdsBefore_ = CountOpenFds();
    }
    void TearDown() override {
        ClearFaults();
        EXPECT_EQ(CountOpenFds(), fdsBefore_) << "file descriptors left behind";
    }

    // The VXI-11 line is served by a simulator of its own, on an address of its own.
    static std::string Resource(Link link) {
        return zxtest::ResourceOf(link, link == Link::kVxi11 ? vxi11_->process : *sim_);
    }
    ViSession Open(const std::string& options) {
        ViSession vi = 0;
        const ViStatus status = ZX4127_InitWithOptions(const_cast<ViRsrc>(Resource(link()).c_str()), VI_TRUE, VI_FALSE,
                                                       options.c_str(), &vi);
        EXPECT_EQ(status, VI_SUCCESS) << std::hex << status;
        return vi;
    }
    static void Send(ViSession vi, const std::string& command) {
        ViInt64 written = 0;
        ASSERT_EQ(ZX4127_viWrite(vi, static_cast<ViInt64>(command.size()), reinterpret_cast<ViConstBuf>(command.data()),
                                 &written),
                  VI_SUCCESS)
            << command;
    }
    // After a fault: calls without I/O still succeed, and close succeeds.
    static void ExpectUsableThenClose(ViSession vi) {
        ViInt32 function = 0;
        EXPECT_EQ(ZX4127_GetAttributeViInt32(vi, "", ZX4127_ATTR_FUNCTION, &function), VI_SUCCESS);
        EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
    }
    // Faults live across connections in the simulator: switch them off on a fresh one. A
    // query (SIM: replies are never faulted) proves the simulator took the command before the
    // next open, whose flush of a pty would discard what the simulator had not read yet.
    // The rest of a long reply to the last session may still be on its way over the pty: it
    // comes first.
    void ClearFaults() {
        RawConnection raw(Resource(link()));
        std::string reply = raw.Query("SIM:CLE;:SIM:LAT?\n");
        for (int i = 0; i < 64 && !reply.empty() && reply != "0\n"; ++i) reply = raw.Read();
        EXPECT_EQ(reply, "0\n");
    }

    static zxtest::TempDir* usbDir_;  // the USB socket's, removed after the simulator stops
    static TrackedSimulator* tracked_;
    static TrackedSimulator* vxi11_;
    static SimulatorProcess* sim_;
    static std::size_t readingLength_;
    std::size_t fdsBefore_ = 0;
};

zxtest::TempDir* SimFaultsBase::usbDir_ = nullptr;
TrackedSimulator* SimFaultsBase::tracked_ = nullptr;
TrackedSimulator* SimFaultsBase::vxi11_ = nullptr;
SimulatorProcess* SimFaultsBase::sim_ = nullptr;
std::size_t SimFaultsBase::readingLength_ = 0;

class SimFaults : public SimFaultsBase, public ::testing::WithParamInterface<Link> {
protected:
    Link link() const override { return GetParam(); }
};

// The byte counts after which a reply of `length` bytes is cut: every one on a line that hangs
// up, where each costs little; on a pty, where each waits out the read's time-out, only the
// counts that differ (none, the first byte, all but the last, all).
std::vector<std::size_t> CutPositions(Link link, std::size_t length) {
    std::vector<std::size_t> positions;
    if (link == Link::kPty) {
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, length - 1, length}) {
            if (positions.empty() || n > positions.back()) positions.push_back(n);
        }
        return positions;
    }
    for (std::size_t n = 0; n <= length; ++n) positions.push_back(n);
    return positions;
}

// The connection closed after n bytes of the READ? reply: a cut reply fails (the lost
// connection on TCP; on a pty, which cannot hang up, the read times out), the whole reply
// succeeds.
TEST_P(SimFaults, ConnectionClosedAtEveryByteOfAReading) {
    for (std::size_t n : CutPositions(link(), readingLength_)) {
        SCOPED_TRACE("closed after " + std::to_string(n) + " of " + std::to_string(readingLength_) + " bytes");
        const std::size_t fds = CountOpenFds();
        const ViSession vi = Open("Cache=0");
        ASSERT_NE(vi, 0u);
        Send(vi, "SIM:CLOS " + std::to_string(n) + "\n");
        ViReal64 reading = 0;
        const ViStatus status = WithinDeadline(kDeadline, [&] { return ZX4127_Read(vi, kReadTime, &reading); });
        if (n == readingLength_ && RowOf(link()).endsWithEnd) {
            // The simulator hangs up a VXI-11 link when the whole reply is out of the
            // instrument, which may be before or after device_read has carried it; on HiSLIP
            // the reply then goes without its DataEnd, on USB without EOM, as any reply cut
            // off by a hang-up.
            EXPECT_TRUE(status == VI_SUCCESS || status == VI_ERROR_CONN_LOST) << std::hex << status;
            if (status == VI_SUCCESS) {
                EXPECT_TRUE(std::isfinite(reading));
            }
        } else if (n == readingLength_) {
            EXPECT_EQ(status, VI_SUCCESS);
            EXPECT_TRUE(std::isfinite(reading));
        } else {
            // A pty cannot hang up: its reply just stops.
            EXPECT_EQ(status, link() == Link::kPty ? VI_ERROR_TMO : VI_ERROR_CONN_LOST) << std::hex << status;
        }
        if (link() != Link::kPty) {
            // The connection is gone for good (also after a whole reply): later I/O fails at once.
            EXPECT_EQ(WithinDeadline(kDeadline, [&] { return ZX4127_Read(vi, kReadTime, &reading); }),
                      VI_ERROR_CONN_LOST);
        }
        ExpectUsableThenClose(vi);
        ClearFaults();
        EXPECT_EQ(CountOpenFds(), fds);
    }
}

// One fault, one exported call, the status it must give on each link (kAnyStatus: success
// or failure, as long as the call returns).
constexpr ViStatus kAnyStatus = 1;
constexpr ViStatus kSuccessOrWarning = 2;
// A reading, or ZX4127_ERROR_INVALID_READING for a reply that holds no number.
constexpr ViStatus kReadingOrNone = 3;
// The VXI-11 and HiSLIP rows expect what the TCP row does.
constexpr ViStatus kSameAsTcp = 4;

struct FaultCase {
    const char* name;
    const char* options;
    std::vector<std::string> faults;
    std::function<ViStatus(ViSession)> call;
    ViStatus onTcp;
    ViStatus onPty;                 // 0 with tcpOnly: not run on the pty
    bool tcpOnly;                   // a hang-up: TCP and VXI-11 only
    ViStatus onVxi11 = kSameAsTcp;  // the lines with END: VXI-11, HiSLIP and USB
};

ViStatus Read(ViSession vi) {
    ViReal64 reading = 0;
    return ZX4127_Read(vi, kReadTime, &reading);
}
ViStatus Fetch(ViSession vi) {
    ViReal64 reading = 0;
    return ZX4127_Fetch(vi, &reading);
}
ViStatus ErrorQuery(ViSession vi) {
    ViInt32 code = 0;
    ViChar message[256];
    const ViStatus status = ZX4127_error_query(vi, &code, message);
    if (status >= VI_SUCCESS) {
        EXPECT_NE(std::memchr(message, '\0', sizeof message), nullptr);
    }
    return status;
}
ViStatus SelfTest(ViSession vi) {
    ViInt16 result = 0;
    ViChar message[256];
    return ZX4127_self_test(vi, &result, message);
}

// The fixed 60000 ms time-out of Fetch, of the *OPC? wait inside Initiate and of the other
// queries keeps the silent-instrument cases to Read (whose caller sets the time-out); the
// others use the vanishing instrument, which a pty cannot show.
const FaultCase kFaultCases[] = {
    // END frames a VXI-11 reply that lacks its line feed.
    {"NoTerminator", "Cache=0", {"SIM:NOT 1"}, Read, VI_ERROR_TMO, VI_ERROR_TMO, false, VI_SUCCESS},
    {"MuteDuringRead", "Cache=0", {"SIM:MUTE 1"}, Read, VI_ERROR_TMO, VI_ERROR_TMO, false},
    {"ReadingLongerThanTheBuffer", "Cache=0", {"SIM:LONG 10000"}, Read, VI_SUCCESS, VI_SUCCESS, false},
    {"GarbageReading", "Cache=0", {"SIM:GARB 1"}, Read, kReadingOrNone, kReadingOrNone, false},
    {"GarbageErrorQuery", "Cache=0", {"SIM:GARB 1"}, ErrorQuery, kSuccessOrWarning, kSuccessOrWarning, false},
    {"GarbageSelfTest", "Cache=0", {"SIM:GARB 1"}, SelfTest, kSuccessOrWarning, kSuccessOrWarning, false},
    {"GarbageWithStatusChecks", "Cache=0, QueryInstrStatus=1", {"SIM:GARB 1"}, Read, kAnyStatus, kAnyStatus, false},
    {"VanishOnRead", "Cache=1", {"SIM:DROP \"READ?\""}, Read, VI_ERROR_CONN_LOST, 0, true},
    {"VanishOnReadConfigurationWait", "Cache=1", {"SIM:DROP \"*OPC?\""}, Read, VI_ERROR_CONN_LOST, 0, true},
    {"VanishOnFetch", "Cache=0", {"SIM:DROP \"FETC?\""}, Fetch, VI_ERROR_CONN_LOST, 0, true},
    {"VanishOnInitiateWait",
     "Cache=1",
     {"SIM:DROP \"*OPC?\""},
     [](ViSession vi) { return ZX4127_Initiate(vi); },
     VI_ERROR_CONN_LOST,
     0,
     true},
    {"VanishOnInitiateConfiguration",
     "Cache=1",
     {"SIM:DROP \"CONF:VOLT:DC\""},
     [](ViSession vi) { return ZX4127_Initiate(vi); },
     VI_ERROR_CONN_LOST,
     0,
     true},
    {"VanishOnErrorQuery", "Cache=0", {"SIM:DROP \"SYST:ERR?\""}, ErrorQuery, VI_ERROR_CONN_LOST, 0, true},
    {"VanishOnSelfTest", "Cache=0", {"SIM:DROP \"*TST?\""}, SelfTest, VI_ERROR_CONN_LOST, 0, true},
    {"ClosedBeforeAnyReplyOfReset",
     "Cache=0",
     {"SIM:CLOS 0"},
     [](ViSession vi) { return ZX4127_reset(vi); },
     VI_ERROR_CONN_LOST,
     0,
     true},
};

bool Matches(ViStatus expected, ViStatus actual) {
    if (expected == kAnyStatus) return true;
    if (expected == kSuccessOrWarning) return actual >= VI_SUCCESS;
    if (expected == kReadingOrNone) return actual >= VI_SUCCESS || actual == ZX4127_ERROR_INVALID_READING;
    return actual == expected;
}

class FaultTable : public SimFaultsBase, public ::testing::WithParamInterface<std::tuple<Link, std::size_t>> {
protected:
    Link link() const override { return std::get<0>(GetParam()); }
    const FaultCase& Case() const { return kFaultCases[std::get<1>(GetParam())]; }
};

TEST_P(FaultTable, CallReturnsItsStatusAndTheSessionStaysUsable) {
    const FaultCase& c = Case();
    if (c.tcpOnly && link() == Link::kPty) GTEST_SKIP() << "a pseudo-terminal cannot hang up";
    const ViSession vi = Open(c.options);
    ASSERT_NE(vi, 0u);
    for (const std::string& fault : c.faults) Send(vi, fault + "\n");
    const ViStatus status = WithinDeadline(kDeadline, [&] { return c.call(vi); });
    const ViStatus expected = link() == Link::kPty                                   ? c.onPty
                              : RowOf(link()).endsWithEnd && c.onVxi11 != kSameAsTcp ? c.onVxi11
                                                                                     : c.onTcp;
    EXPECT_TRUE(Matches(expected, status)) << std::hex << "status 0x" << status << ", expected 0x" << expected;
    // Further calls answer with a status (whatever it is) instead of hanging or crashing.
    WithinDeadline(kDeadline, [&] { return Read(vi); });
    ExpectUsableThenClose(vi);
}

// A reply that arrives after its read gave up, or the rest of one longer than the reply buffer,
// is never taken for the next reading: the input changes between the reads, and the second
// read sees the new input.
TEST_P(SimFaults, UnfinishedReplyIsNotTheNextReading) {
    const struct {
        const char* name;
        const char* fault;
        ViInt32 firstTime;
        ViStatus firstStatus;
        const char* clear;
    } cases[] = {
        {"late reply", "SIM:LAT 400", 100, VI_ERROR_TMO, "SIM:LAT 0"},
        {"reply longer than the buffer", "SIM:LONG 60000", kReadTime, VI_SUCCESS, "SIM:LONG 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ViSession vi = Open("Cache=0");
        ASSERT_NE(vi, 0u);
        Send(vi, "SIM:NOIS 0;:SIM:INP DCV,1.111\n");
        Send(vi, std::string(c.fault) + "\n");
        ViReal64 reading = -1;
        EXPECT_EQ(WithinDeadline(kDeadline, [&] { return ZX4127_Read(vi, c.firstTime, &reading); }), c.firstStatus);
        if (c.firstStatus == VI_SUCCESS) {
            EXPECT_NEAR(reading, 1.111, 1e-6);
        }
        Send(vi, std::string(c.clear) + ";:SIM:INP DCV,2.222\n");
        reading = -1;
        EXPECT_EQ(WithinDeadline(kDeadline, [&] { return ZX4127_Read(vi, 5000, &reading); }), VI_SUCCESS);
        EXPECT_NEAR(reading, 2.222, 1e-6);
        // And the session stays in step afterwards.
        EXPECT_EQ(WithinDeadline(kDeadline, [&] { return ZX4127_Read(vi, 5000, &reading); }), VI_SUCCESS);
        EXPECT_NEAR(reading, 2.222, 1e-6);
        EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
        ClearFaults();
    }
}

// A silent instrument costs a session no more than the time-outs it was given, well under the
// driver's 60 s (kDeadline is the hang bound): IoTimeout bounds the identity query of the
// open, and a positive maxTime the whole of a Cache-on read, its configuration's *OPC? included.
TEST_P(SimFaults, SilentInstrumentCostsOnlyTheTimeoutsGiven) {
    {
        RawConnection raw(Resource(link()));
        ASSERT_EQ(raw.Query("SIM:MUTE 1;:SIM:LAT?\n"), "0\n");
    }
    ViSession vi = 0;
    EXPECT_EQ(WithinDeadline(kDeadline,
                             [&] {
                                 return ZX4127_InitWithOptions(const_cast<ViRsrc>(Resource(link()).c_str()), VI_TRUE,
                                                               VI_FALSE, "DriverSetup=IoTimeout=500", &vi);
                             }),
              VI_ERROR_TMO);
    EXPECT_EQ(vi, 0u);
    ClearFaults();

    vi = Open("Cache=1");
    ASSERT_NE(vi, 0u);
    Send(vi, "SIM:MUTE 1\n");
    ViReal64 reading = -1;
    EXPECT_EQ(WithinDeadline(kDeadline, [&] { return ZX4127_Read(vi, 500, &reading); }), VI_ERROR_TMO);
    EXPECT_EQ(reading, -1);
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

class PtyFaults : public SimFaultsBase {
protected:
    Link link() const override { return Link::kPty; }
};

// Replies cut by the instrument (the rest never comes) and then an instrument that is well
// again: the session is back in step at its next query, however many replies were cut.
TEST_F(PtyFaults, SessionRecoversAfterCutReplies) {
    const ViSession vi = Open("Cache=0");
    ASSERT_NE(vi, 0u);
    Send(vi, "SIM:NOIS 0;:SIM:INP DCV,1.25;:SIM:CLOS 3\n");
    ViReal64 reading = -1;
    for (int cut = 0; cut < 2; ++cut) {
        SCOPED_TRACE("cut reply " + std::to_string(cut + 1));
        EXPECT_EQ(WithinDeadline(kDeadline, [&] { return ZX4127_Read(vi, kReadTime, &reading); }), VI_ERROR_TMO);
    }
    Send(vi, "SIM:CLOS OFF\n");
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE("read " + std::to_string(read + 1) + " after the fault");
        reading = -1;
        EXPECT_EQ(WithinDeadline(kDeadline, [&] { return ZX4127_Read(vi, 5000, &reading); }), VI_SUCCESS);
        EXPECT_NEAR(reading, 1.25, 1e-6);
    }
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

// A garbled identity: the open fails cleanly and gives no session.
TEST_P(SimFaults, GarbledIdentityRefusesTheOpen) {
    const ViSession first = Open("");
    ASSERT_NE(first, 0u);
    Send(first, "SIM:GARB 1\n");
    EXPECT_EQ(ZX4127_close(first), VI_SUCCESS);
    ViSession vi = 0;
    const ViStatus status = WithinDeadline(kDeadline, [&] {
        return ZX4127_InitWithOptions(const_cast<ViRsrc>(Resource(link()).c_str()), VI_TRUE, VI_FALSE, "", &vi);
    });
    EXPECT_LT(status, VI_SUCCESS);
    EXPECT_EQ(vi, 0u);
}

INSTANTIATE_TEST_SUITE_P(Links, SimFaults, ::testing::ValuesIn(kAllLinks), LinkTestName);

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable,
                         ::testing::Combine(::testing::ValuesIn(kAllLinks),
                                            ::testing::Range<std::size_t>(0,
                                                                          sizeof kFaultCases / sizeof kFaultCases[0])),
                         [](const ::testing::TestParamInfo<std::tuple<Link, std::size_t>>& info) {
                             return zxtest::LinkName(std::get<0>(info.param)) + "_" +
                                    kFaultCases[std::get<1>(info.param)].name;
                         });

// The simulator killed while the session is open: every I/O call fails, close succeeds.
class VanishedInstrument : public ::testing::TestWithParam<Link> {};

TEST_P(VanishedInstrument, CallsFailAndCloseSucceeds) {
    const std::size_t fds = CountOpenFds();
    {
        std::unique_ptr<SimulatorProcess> started = zxtest::StartSimulator(GetParam());
        ASSERT_TRUE(started && started->Ready());
        TrackedSimulator tracked(std::move(started));
        SimulatorProcess& sim = tracked.process;
        const std::string resource = zxtest::ResourceOf(GetParam(), sim);
        ViSession vi = 0;
        ASSERT_EQ(ZX4127_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), VI_TRUE, VI_FALSE, "Cache=0", &vi),
                  VI_SUCCESS);
        sim.Stop();
        EXPECT_LT(WithinDeadline(kDeadline, [&] { return Read(vi); }), VI_SUCCESS);
        EXPECT_LT(WithinDeadline(kDeadline, [&] { return ErrorQuery(vi); }), VI_SUCCESS);
        EXPECT_LT(WithinDeadline(kDeadline, [&] { return ZX4127_reset(vi); }), VI_SUCCESS);
        EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
    }
    EXPECT_EQ(CountOpenFds(), fds) << "file descriptors left behind";
}

INSTANTIATE_TEST_SUITE_P(Links, VanishedInstrument, ::testing::ValuesIn(kAllLinks), LinkTestName);

}  // namespace
