// The whole stack: the driver with our VISA library, session services and configuration
// server, against the simulator over every class of resource it serves: a raw TCP socket, a
// pseudo-terminal and VXI-11.
#include <chrono>
#include <cmath>
#include <thread>

#include "e2e_support.hpp"

namespace {

using e2e::OpenOrFail;
using e2e::SimulatorProcess;
using e2e::StringAttribute;

using e2e::Link;

// Each test runs over every link of the table in e2e_support.hpp.
class LinkTest : public ::testing::TestWithParam<Link> {
protected:
    // Call this first in a test: Resource dereferences sim_, which is empty until then. The extra
    // arguments go after the common ones, so a test can add to them, as with a second --input.
    void Start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--log-raw", dir_.Path() + "/received.raw", "--input", "dcv=1.2345", "--seed",
                                         "7"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim_ = e2e::StartSimulator(GetParam(), args);
        ASSERT_TRUE(sim_ && sim_->Ready());
    }
    std::string Resource() const { return e2e::ResourceOf(GetParam(), *sim_); }
    // Reads the log anew on every call, so a test can note its size before a driver call and
    // afterwards look at what was added.
    std::string Received() const { return e2e::ReadFile(dir_.Path() + "/received.raw"); }

    // Declared before sim_ and so destroyed after it: the simulator object goes first, then the
    // directory that holds its log.
    e2e::TempDir dir_;
    std::unique_ptr<SimulatorProcess> sim_;
};

INSTANTIATE_TEST_SUITE_P(Links, LinkTest, ::testing::ValuesIn(e2e::kLinks), e2e::LinkName);

TEST_P(LinkTest, OpenIdentifiesResetsAndCloses) {
    Start({"--serial", "SN4242", "--firmware", "3.1.4"});
    const ViSession vi = OpenOrFail(Resource(), "", VI_TRUE, VI_TRUE);
    ASSERT_NE(vi, 0u);
    EXPECT_EQ(StringAttribute(vi, ZX4127_ATTR_INSTRUMENT_MANUFACTURER), "Vantorix");
    EXPECT_EQ(StringAttribute(vi, ZX4127_ATTR_INSTRUMENT_MODEL), "ZX4127");
    EXPECT_EQ(StringAttribute(vi, ZX4127_ATTR_INSTRUMENT_FIRMWARE_REVISION), "3.1.4");
    EXPECT_EQ(StringAttribute(vi, ZX4127_ATTR_SYSTEM_SERIAL_NUMBER), "SN4242\n");
    EXPECT_EQ(StringAttribute(vi, ZX4127_ATTR_IO_RESOURCE_DESCRIPTOR), Resource());
    EXPECT_EQ(StringAttribute(vi, ZX4127_ATTR_LOGICAL_NAME), "");
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
    // The whole log is compared, so one extra, missing or reordered command fails the test. The
    // last line comes from reading the serial number; the other attributes and the close add
    // nothing.
    EXPECT_EQ(Received(), "*IDN?\n*RST\n*OPC?\nSYST:SER?\n");
}

TEST_P(LinkTest, DefaultReadSendsTheConfigurationThenReads) {
    Start();
    const ViSession vi = OpenOrFail(Resource(), "");
    ASSERT_NE(vi, 0u);
    // Marks the end of what the open sent, so that the comparison below sees the commands of the
    // read alone.
    const std::size_t before = Received().size();
    ViReal64 reading = 0;
    ASSERT_EQ(ZX4127_Read(vi, 0, &reading), VI_SUCCESS) << e2e::LastError(vi);
    EXPECT_NEAR(reading, 1.2345, 0.01);
    // With nothing configured by the test, the read still sends a function, range and resolution,
    // and waits on *OPC? before it asks for the reading.
    EXPECT_EQ(Received().substr(before), "CONF:VOLT:DC 10,1e-05\n*OPC?\nREAD?\n");
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

TEST_P(LinkTest, ConfigureReadFetchAndSoftwareTrigger) {
    Start({"--input", "res=1000"});
    const ViSession vi = OpenOrFail(Resource(), "QueryInstrStatus=1");
    ASSERT_NE(vi, 0u);
    ViReal64 reading = 0;
    ASSERT_EQ(ZX4127_ConfigureMeasurement(vi, ZX4127_VAL_2_WIRE_RES, 10000.0, 0.1), VI_SUCCESS);
    ASSERT_EQ(ZX4127_Read(vi, 5000, &reading), VI_SUCCESS) << e2e::LastError(vi);
    EXPECT_NEAR(reading, 1000.0, 5.0);
    // No new measurement is started here: the fetch returns the reading left by the Read above.
    ASSERT_EQ(ZX4127_Fetch(vi, &reading), VI_SUCCESS);
    EXPECT_NEAR(reading, 1000.0, 5.0);

    // The order matters: trigger source and sample count are set before Initiate, and the trigger
    // is sent after it, when the instrument has been armed. Fetch then gives one value although
    // three samples were asked for.
    ASSERT_EQ(ZX4127_SetAttributeViInt32(vi, "", ZX4127_ATTR_TRIGGER_SOURCE, ZX4127_VAL_SOFTWARE_TRIG), VI_SUCCESS);
    ASSERT_EQ(ZX4127_SetAttributeViInt32(vi, "", ZX4127_ATTR_SAMPLE_COUNT, 3), VI_SUCCESS);
    ASSERT_EQ(ZX4127_Initiate(vi), VI_SUCCESS);
    ASSERT_EQ(ZX4127_SendSoftwareTrigger(vi), VI_SUCCESS);
    ASSERT_EQ(ZX4127_Fetch(vi, &reading), VI_SUCCESS);
    EXPECT_NEAR(reading, 1000.0, 5.0);
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

TEST_P(LinkTest, SelfTestErrorQueryAndStatusRegisters) {
    Start({"--selftest-result", "0"});
    const ViSession vi = OpenOrFail(Resource(), "");
    ASSERT_NE(vi, 0u);
    // Starts at -1 so that the 0 expected below proves the call wrote it.
    ViInt16 result = -1;
    char message[256] = {};
    ASSERT_EQ(ZX4127_self_test(vi, &result, message), VI_SUCCESS);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(message, "Self test passed");

    const char bad[] = "BOGUS:COMMAND\n";
    ViInt64 written = 0;
    // sizeof counts the closing NUL, which must not go out: the array has 15 bytes, and 14 are
    // sent and reported as written.
    ASSERT_EQ(ZX4127_viWrite(vi, sizeof bad - 1, reinterpret_cast<ViConstBuf>(bad), &written), VI_SUCCESS);
    EXPECT_EQ(written, static_cast<ViInt64>(sizeof bad - 1));
    ViInt32 code = 0;
    ASSERT_EQ(ZX4127_error_query(vi, &code, message), VI_SUCCESS);
    EXPECT_EQ(code, -113);
    EXPECT_STREQ(message, "Undefined header");
    // The first query took the error out of the queue, so the second one finds it empty and gives
    // 0.
    ASSERT_EQ(ZX4127_error_query(vi, &code, message), VI_SUCCESS);
    EXPECT_EQ(code, 0);

    ViInt32 esr = 0;
    ASSERT_EQ(ZX4127_StatusStandardEventReadEventRegister(vi, &esr), VI_SUCCESS);
    EXPECT_EQ(esr & 0x20, 0x20);  // command error
    ASSERT_EQ(ZX4127_StatusStandardEventReadEventRegister(vi, &esr), VI_SUCCESS);
    EXPECT_EQ(esr, 0);  // cleared by the read

    ViInt32 stb = -1;
    EXPECT_EQ(ZX4127_StatusSerialPoll(vi, &stb), VI_SUCCESS);
    EXPECT_GE(stb, 0);
    EXPECT_EQ(ZX4127_StatusClear(vi), VI_SUCCESS);
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

TEST_P(LinkTest, SlowInstrumentTimesOutAndTheSessionClosesCleanly) {
    Start();
    const ViSession vi = OpenOrFail(Resource(), "Cache=0");
    ASSERT_NE(vi, 0u);
    const char slow[] = "SIM:LAT 2000\n";
    ASSERT_EQ(ZX4127_viWrite(vi, sizeof slow - 1, reinterpret_cast<ViConstBuf>(slow), nullptr), VI_SUCCESS);
    ViReal64 reading = -1;
    const auto start = std::chrono::steady_clock::now();
    // The read allows 300 against a latency of 2000, so the time-out comes well before the reply.
    EXPECT_EQ(ZX4127_Read(vi, 300, &reading), VI_ERROR_TMO);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10));  // a bound against hangs, not a speed target
    // A read that times out leaves the caller's variable as it was.
    EXPECT_EQ(reading, -1);
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

TEST(OpenFailureTest, UnknownModelFailsTheOpenWithItsReason) {
    // Starts at a nonzero value, so the 0 expected below shows that a failed open clears the
    // handle.
    ViSession vi = 1;
    EXPECT_EQ(ZX4127_InitWithOptions(const_cast<ViRsrc>("ZX4127-SIM"), VI_TRUE, VI_FALSE,
                                     "Simulate=1, DriverSetup=Model:ABC", &vi),
              IVI_ERROR_ID_QUERY_FAILED);
    EXPECT_EQ(vi, 0u);
    ViStatus code = 0;
    char text[1024] = {};
    // There is no session to ask after a failed open, so the error is read with VI_NULL.
    EXPECT_EQ(ZX4127_GetError(VI_NULL, &code, sizeof text, text), VI_SUCCESS);
    EXPECT_EQ(code, IVI_ERROR_ID_QUERY_FAILED);
    EXPECT_STREQ(text, "Instrument ID query failed.  Unrecognized model: ABC");
}

TEST(TcpOnlyTest, NothingListeningIsAVisaError) {
    SimulatorProcess sim({"--port", "0"});
    ASSERT_TRUE(sim.Ready());
    // The resource string is taken while the simulator runs, as it holds the port in use; stopping
    // the simulator then leaves that port without a listener.
    const std::string resource = sim.SocketResource();
    sim.Stop();
    ViSession vi = 1;
    EXPECT_LT(ZX4127_init(const_cast<ViRsrc>(resource.c_str()), VI_TRUE, VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_EQ(vi, 0u);
}

}  // namespace
