// The instrument I/O of a session: opening, the serial line, identity and status queries,
// the command and query primitives, closing.
#include <functional>
#include <memory>

#include "nrt/visa_session.hpp"
#include "support/driver_fixture.hpp"

namespace {

using doubles::Call;
using zxtest::DriverTest;
using zxtest::Object;
using zxtest::RecordedCode;
using zxtest::RecordedDescription;

// Tests the instrument I/O of a session object against a scripted VISA double: set-up at open,
// option parsing, queries, error checks and closing. Replies are queued before the query that
// reads them or produced by a responder, and marks separate the traffic of the open from that of
// the step under test. Some tests go through the exported functions, others call methods of the
// object behind the handle. The state to watch is OutOfStep: a query that did not read its whole
// reply sets it, and the next query must first find its own tagged answer before it is cleared.
std::vector<Call> SetAttributeCalls() { return doubles::CallsOf("viSetAttribute"); }

// Pairs of attribute and value as text, in call order. Argument 0, the VISA handle, is left out,
// so expectations need not know it.
std::vector<std::pair<std::string, std::string>> SetAttributes() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& call : SetAttributeCalls()) out.emplace_back(call.args.at(1), call.args.at(2));
    return out;
}

// Gives an attribute the hexadecimal form in which the double records it, so that expected tables
// can use VISA's names.
std::string H(ViAttr a) { return doubles::Hex(a); }

class VisaSessionTest : public DriverTest {};

TEST_F(VisaSessionTest, OpenSequenceOnALanInstrument) {
    const ViSession vi = Open("TCPIP::10.0.0.5::5025::SOCKET", "");
    ASSERT_NE(vi, 0u);
    const auto names = doubles::CallNames();
    std::vector<std::string> visa;
    // Keeps the VISA calls and drops the session services, whose names start with a capital I.
    for (const auto& n : names)
        if (n.rfind("vi", 0) == 0) visa.push_back(n);
    // The order matters: the I/O time-out is set before viQueryf asks for the identity, so that
    // first query already runs under it.
    EXPECT_EQ(visa,
              (std::vector<std::string>{"viOpenDefaultRM", "viOpen", "viSetAttribute", "viGetAttribute", "viQueryf"}));
    const auto open = doubles::CallsOf("viOpen").at(0);
    EXPECT_EQ(open.args.at(1), "TCPIP::10.0.0.5::5025::SOCKET");
    EXPECT_EQ(open.args.at(2), "0");      // VI_NO_LOCK
    EXPECT_EQ(open.args.at(3), "60000");  // the open time-out
    EXPECT_EQ(SetAttributes(), (std::vector<std::pair<std::string, std::string>>{{H(VI_ATTR_TMO_VALUE), "60000"}}));
    auto* session = Object(vi);
    // The four values are the comma-separated fields of the identity reply, in the order
    // manufacturer, model, serial number and firmware revision.
    EXPECT_EQ(session->InstrumentManufacturer(), "Vantorix");
    EXPECT_EQ(session->InstrumentModel(), "ZX4127");
    EXPECT_EQ(session->InstrumentSerialNumber(), "SN0001");
    EXPECT_EQ(session->InstrumentFirmwareRevision(), "1.2.0");  // without the line terminator
}

TEST_F(VisaSessionTest, SerialLineSetUpInItsOrder) {
    const ViSession vi = Open("ASRL1::INSTR", "DriverSetup=Baud=4800");
    ASSERT_NE(vi, 0u);
    // The values are VISA's own: parity 0 is none, stop bits 10 means one stop bit, flow control 0
    // is none, the termination character 10 is the line feed, and end-in 2 ends a read at that
    // character. The vectors are compared whole, so a changed order fails as well as a changed
    // value.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {H(VI_ATTR_TMO_VALUE), "60000"}, {H(VI_ATTR_ASRL_BAUD), "4800"},    {H(VI_ATTR_ASRL_DATA_BITS), "8"},
        {H(VI_ATTR_ASRL_PARITY), "0"},   {H(VI_ATTR_ASRL_STOP_BITS), "10"}, {H(VI_ATTR_ASRL_FLOW_CNTRL), "0"},
        {H(VI_ATTR_SEND_END_EN), "1"},   {H(VI_ATTR_TERMCHAR), "10"},       {H(VI_ATTR_TERMCHAR_EN), "1"},
        {H(VI_ATTR_ASRL_END_IN), "2"},
    };
    EXPECT_EQ(SetAttributes(), expected);
    // Stops the test here if there was no flush, since the next line takes the first one. The
    // value 4 is VI_READ_BUF_DISCARD, which throws away input received before the line was set up.
    ASSERT_FALSE(doubles::CallsOf("viFlush").empty());
    EXPECT_EQ(doubles::CallsOf("viFlush").at(0).args.at(1), "4");  // discard after the set-up
}

TEST_F(VisaSessionTest, NoOptionStringLeavesTheBaudRate) {
    ASSERT_NE(Open("ASRL1::INSTR", ""), 0u);
    for (const auto& [attr, value] : SetAttributes()) EXPECT_NE(attr, H(VI_ATTR_ASRL_BAUD));
    // The ten attributes of the full set-up without the baud rate, which stays as the port has it.
    EXPECT_EQ(SetAttributes().size(), 9u);
}

TEST_F(VisaSessionTest, NoSerialSetUpOrFlushOnOtherInterfaces) {
    for (const char* resource : {"GPIB0::5::INSTR", "USB0::0x1::0x2::SN::INSTR", "TCPIP::h::5025::SOCKET"}) {
        doubles::Reset();
        const ViSession vi = Open(resource, "DriverSetup=Baud=4800");
        ASSERT_NE(vi, 0u);
        // The one attribute is the time-out. A baud rate in the options is ignored on these
        // interfaces and is no error.
        EXPECT_EQ(SetAttributes().size(), 1u) << resource;
        const std::size_t mark = Mark();
        EXPECT_EQ(Object(vi)->SendCommand("*CLS\n"), VI_SUCCESS);
        for (const auto& name : NamesSince(mark)) EXPECT_NE(name, "viFlush") << resource;
        ZX4127_close(vi);
        Forget(vi);
    }
}

TEST(BaudRateTest, FromTheOptionString) {
    // The key is found in any case and even inside a longer word such as "xbaudrate". The number
    // is then read after the next equals sign, wherever that is: "Baud, X=1200" gives 1200, while
    // "Baud, Model=ZX4127E" finds no digit there. A key without a usable number, or with 0, gives
    // 9600; a string without the key gives 0, meaning the rate is not to be set.
    const struct {
        const char* options;
        ViUInt32 rate;  // 0: not set
    } cases[] = {
        {"Simulate=0, DriverSetup=Baud=4800", 4800},
        {"DriverSetup=BAUD = 2400", 2400},
        {"DriverSetup=Baud:4800", 9600},
        {"baud=abc", 9600},
        {"baud=0", 9600},
        {"", 0},
        {"Cache=1", 0},
        {"DriverSetup=Baud, Model=ZX4127E", 9600},
        {"Baud, X=1200", 1200},
        {"xbaudrate=\t19200,", 19200},
        {"Baud=4294967297", 1},  // no overflow test: the digits wrap as a 32-bit number does
    };
    for (const auto& c : cases) EXPECT_EQ(nrt::BaudRateFromOptions(c.options), c.rate) << c.options;
}

TEST(IoTimeoutTest, FromTheOptionString) {
    // Stricter than the baud rate: the key must match as a whole, though in any case, the
    // separator is an equals sign or a colon, and blanks and line ends around the value are
    // dropped. The value must be a whole number from 1 to 3600000. Anything else is present but
    // invalid instead of falling back to a default, and a string without the key is not present at
    // all.
    const struct {
        const char* options;
        bool present;
        ViUInt32 milliseconds;  // 0: refused
    } cases[] = {
        {"", false, 0},
        {"Cache=1, DriverSetup=Baud=9600", false, 0},
        {"DriverSetup=IoTimeout=500", true, 500},
        {"DriverSetup=iotimeout : 2500 , Model=ZX4127E", true, 2500},
        {"DriverSetup=Baud=9600, IOTIMEOUT=1\r\n", true, 1},
        {"DriverSetup=IoTimeout=3600000", true, 3600000},
        {"DriverSetup=MyIoTimeout=5, IoTimeouts=7", false, 0},  // other keys
        {"DriverSetup=IoTimeout=0", true, 0},
        {"DriverSetup=IoTimeout=3600001", true, 0},
        {"DriverSetup=IoTimeout=99999999999999999999", true, 0},
        {"DriverSetup=IoTimeout=-5", true, 0},
        {"DriverSetup=IoTimeout=5s", true, 0},
        {"DriverSetup=IoTimeout=1.5", true, 0},
        {"DriverSetup=IoTimeout=", true, 0},
        {"DriverSetup=IoTimeout", true, 0},
        {"DriverSetup=IoTimeout 500", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const nrt::IoTimeoutOption option = nrt::IoTimeoutFromOptions(c.options);
        EXPECT_EQ(option.present, c.present);
        // Zero in the table stands for both an absent and a refused option, and neither may be
        // reported as valid.
        EXPECT_EQ(option.valid, c.milliseconds != 0);
        // The number is compared only for a valid option; the table says nothing about its value
        // otherwise.
        if (option.valid) {
            EXPECT_EQ(option.milliseconds, c.milliseconds);
        }
    }
}

TEST_F(VisaSessionTest, IoTimeoutIsTheTimeoutOfTheOpenAndItsQueries) {
    const ViSession vi = Open(zxtest::kLanResource, "QueryInstrStatus=1, DriverSetup=IoTimeout=750");
    ASSERT_NE(vi, 0u);
    // The option replaces the default of 60000 for reads and writes. It is the only attribute set,
    // so 750 is in force from the first query on.
    EXPECT_EQ(SetAttributes(), (std::vector<std::pair<std::string, std::string>>{{H(VI_ATTR_TMO_VALUE), "750"}}));
    EXPECT_EQ(doubles::CallsOf("viOpen").at(0).args.at(3), "60000");  // the open time-out stays
    EXPECT_EQ(Object(vi)->IoTimeout(), 750u);
}

TEST_F(VisaSessionTest, BadIoTimeoutFailsTheOpenBeforeAnyIo) {
    // One real and one simulated resource: the option is checked in simulation as well, where no
    // time-out would ever be used.
    for (const char* resource : {zxtest::kLanResource, "ZX4127-SIM"}) {
        // One below the range, one above it, a word and an empty value.
        for (const char* value : {"0", "3600001", "fast", ""}) {
            SCOPED_TRACE(std::string(resource) + " IoTimeout=" + value);
            doubles::Reset();
            // Compared as std::string, because comparing the two char pointers would compare
            // addresses.
            const std::string options =
                std::string(resource) == "ZX4127-SIM" ? "Simulate=1, DriverSetup=IoTimeout=" : "DriverSetup=IoTimeout=";
            ViSession vi = 0x55;
            EXPECT_EQ(
                ZX4127_InitWithOptions(const_cast<ViRsrc>(resource), VI_TRUE, VI_FALSE, (options + value).c_str(), &vi),
                IVI_ERROR_BAD_OPTION_VALUE);
            EXPECT_EQ(vi, 0u);
            // The refusal comes before even the resource manager is opened.
            EXPECT_TRUE(doubles::CallsOf("viOpenDefaultRM").empty());
            // The message quotes the value as it was written, also when it is empty. It is read
            // under VI_NULL because the failed open left no handle.
            EXPECT_EQ(RecordedDescription(VI_NULL), "  DriverSetup key 'IoTimeout' has the value '" +
                                                        std::string(value) +
                                                        "'; it takes a time-out in milliseconds from 1 to 3600000.");
        }
    }
}

TEST_F(VisaSessionTest, BaudRateReachesTheSerialLine) {
    // Similar option strings as in the parser's test, now followed to the attribute call. A null
    // rate and 9600 are different results: the first leaves the port alone, the second sets the
    // rate.
    const struct {
        const char* options;
        const char* baud;  // null: VI_ATTR_ASRL_BAUD is not set
    } cases[] = {
        {"Simulate=0, DriverSetup=Baud=4800", "4800"},
        {"DriverSetup=BAUD = 2400", "2400"},
        {"DriverSetup=Baud:4800", "9600"},
        {"DriverSetup=baud=abc", "9600"},
        {"DriverSetup=baud=0", "9600"},
        {"", nullptr},
        {"Cache=1", nullptr},
        {"DriverSetup=Baud, Model=ZX4127E", "9600"},
        {"DriverSetup=Baud, X=1200", "1200"},
    };
    for (const auto& c : cases) {
        doubles::Reset();
        const ViSession vi = Open("ASRL1::INSTR", c.options);
        ASSERT_NE(vi, 0u) << c.options;
        // Collects every setting of the rate, so setting it twice would fail too.
        std::vector<std::string> bauds;
        for (const auto& [attr, value] : SetAttributes())
            if (attr == H(VI_ATTR_ASRL_BAUD)) bauds.push_back(value);
        EXPECT_EQ(bauds, c.baud ? std::vector<std::string>{c.baud} : std::vector<std::string>{}) << c.options;
        EXPECT_EQ(SetAttributes().size(), c.baud ? 10u : 9u) << c.options;  // the line set-up follows either way
        ZX4127_close(vi);
        Forget(vi);
    }
}

TEST_F(VisaSessionTest, InitializationTrafficByOptions) {
    // QueryInstrStatus adds a clear at the start, a read of the event status register after the
    // clear and after the identity, and a read of the error queue after the reset. The reset adds
    // "*RST" and the wait for its completion by "*OPC?". The list holds the writes of all VISA
    // functions in order, formatted ones included.
    const struct {
        const char* options;
        ViBoolean reset;
        std::vector<std::string> writes;
    } cases[] = {
        {"", VI_FALSE, {"*IDN?\n"}},
        {"QueryInstrStatus=1", VI_FALSE, {"*CLS\n", "*ESR?\n", "*IDN?\n", "*ESR?\n"}},
        {"", VI_TRUE, {"*IDN?\n", "*RST\n", "*OPC?\n"}},
        {"QueryInstrStatus=1",
         VI_TRUE,
         {"*CLS\n", "*ESR?\n", "*IDN?\n", "*ESR?\n", "*RST\n", "SYST:ERR?\n", "*OPC?\n"}},
    };
    for (const auto& c : cases) {
        doubles::Reset();
        const ViSession vi = Open("GPIB0::5::INSTR", c.options, VI_TRUE, c.reset);
        EXPECT_EQ(doubles::visa::Writes(), c.writes) << c.options << " reset " << c.reset;
        ZX4127_close(vi);
        Forget(vi);
    }
}

TEST_F(VisaSessionTest, ModelCheck) {
    // The second field of the identity is compared exactly: a leading blank or lower case letters
    // are refused, while ZX4127E is accepted as a model of its own. Without the identity query the
    // same lower case reply opens the session.
    const struct {
        const char* identity;
        ViBoolean idQuery;
        ViStatus status;
    } cases[] = {
        {"Vantorix,ZX4127E,7,2.0\n", VI_TRUE, VI_SUCCESS},
        {"Vantorix, ZX4127,7,2.0\n", VI_TRUE, IVI_ERROR_ID_QUERY_FAILED},
        {"Vantorix,zx4127,7,2.0\n", VI_TRUE, IVI_ERROR_ID_QUERY_FAILED},
        {"Vantorix,zx4127,7,2.0\n", VI_FALSE, VI_SUCCESS},
    };
    for (const auto& c : cases) {
        doubles::Reset();
        const std::string identity = c.identity;
        doubles::visa::SetResponder([identity](const std::string& write) -> std::string {
            return write == "*IDN?\n" ? identity : doubles::visa::DefaultResponder()(write);
        });
        ViSession vi = 0;
        EXPECT_EQ(ZX4127_init(const_cast<ViRsrc>("GPIB0::5::INSTR"), c.idQuery, VI_FALSE, &vi), c.status) << c.identity;
        if (c.status == VI_SUCCESS) {
            // The fields are filled from the reply even when the model was not checked.
            EXPECT_EQ(Object(vi)->InstrumentManufacturer(), "Vantorix");
            ZX4127_close(vi);
        } else {
            EXPECT_EQ(vi, 0u);
            EXPECT_EQ(doubles::visa::OpenSessionCount(), 0u);
        }
    }
}

// In simulation the model comes from DriverSetup instead of the instrument, and the identity check
// applies to it just the same. Without the check the session opens and reports ABC.
TEST_F(VisaSessionTest, SimulatedModelFromDriverSetup) {
    ViSession vi = 0;
    EXPECT_EQ(
        ZX4127_InitWithOptions(const_cast<ViRsrc>("X"), VI_TRUE, VI_FALSE, "Simulate=1, DriverSetup=Model:ABC", &vi),
        IVI_ERROR_ID_QUERY_FAILED);
    EXPECT_EQ(
        ZX4127_InitWithOptions(const_cast<ViRsrc>("X"), VI_FALSE, VI_FALSE, "Simulate=1, DriverSetup=Model:ABC", &vi),
        VI_SUCCESS);
    EXPECT_EQ(Object(vi)->InstrumentModel(), "ABC");
    ZX4127_close(vi);
    for (const auto& name : doubles::CallNames()) EXPECT_NE(name.rfind("vi", 0), 0u) << name;
}

TEST_F(VisaSessionTest, FailingOpenLeavesNothingOpen) {
    doubles::visa::SetOpenStatus(VI_ERROR_RSRC_NFOUND);
    ViSession vi = 0;
    EXPECT_EQ(ZX4127_init(const_cast<ViRsrc>("GPIB0::5::INSTR"), VI_TRUE, VI_FALSE, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(doubles::visa::OpenSessionCount(), 0u);
    // The one close belongs to the resource manager; no instrument session was opened.
    EXPECT_EQ(doubles::CountOf("viClose"), 1);
}

TEST_F(VisaSessionTest, FailingCloseKeepsTheHandlesForAnotherTry) {
    const ViSession vi = Open("GPIB0::5::INSTR", "");
    auto* session = Object(vi);
    const ViSession rm = session->ResourceManager();
    doubles::FailAt("viClose", 1, VI_ERROR_CLOSING_FAILED);
    // Calls the object's own Close and not ZX4127_close, which would go on with the teardown and
    // take the object away.
    EXPECT_EQ(session->Close(), VI_ERROR_CLOSING_FAILED);
    // Both handles are kept after the failure. If they were cleared, the second Close would have
    // nothing to work on and the VISA sessions would stay open.
    EXPECT_EQ(session->ResourceManager(), rm);
    EXPECT_NE(session->Instrument(), 0u);
    EXPECT_EQ(session->Close(), VI_SUCCESS);
    EXPECT_EQ(session->ResourceManager(), 0u);
    EXPECT_EQ(doubles::visa::OpenSessionCount(), 0u);
    EXPECT_EQ(session->Close(), VI_SUCCESS);  // nothing left to close
}

TEST_F(VisaSessionTest, EventStatusBitsThatCountAsErrors) {
    // The bits 4, 8, 16 and 32 count as errors: query, device, execution and command error of the
    // standard event status register. 0x43 sets only bits outside that group and 128 is power-on,
    // so both pass. 0xFF includes the group, and 0x100 lies beyond the eight bits of the register.
    const struct {
        int esr;
        bool error;
    } cases[] = {{0, false}, {1, false}, {128, false}, {0x43, false}, {4, true},
                 {8, true},  {16, true}, {32, true},   {0xFF, true},  {0x100, false}};
    for (const auto& c : cases) {
        doubles::Reset();
        const std::string reply = std::to_string(c.esr) + "\n";
        doubles::visa::SetResponder([reply](const std::string& write) -> std::string {
            return write == "*ESR?\n" ? reply : doubles::visa::DefaultResponder()(write);
        });
        ViSession vi = 0;
        const ViStatus status =
            ZX4127_InitWithOptions(const_cast<ViRsrc>("GPIB0::5::INSTR"), VI_TRUE, VI_FALSE, "QueryInstrStatus=1", &vi);
        if (c.error) {
            EXPECT_EQ(status, IVI_ERROR_INSTRUMENT_STATUS) << c.esr;
            ViStatus code = 0;
            char text[256] = {};
            // The failed open returned no session, so the reason is on the VI_NULL record.
            ZX4127_GetError(VI_NULL, &code, sizeof text, text);
            EXPECT_EQ(code, IVI_ERROR_INSTRUMENT_STATUS);
            EXPECT_STREQ(text, "Instrument error detected.");
        } else {
            EXPECT_EQ(status, VI_SUCCESS) << c.esr;
            ZX4127_close(vi);
        }
    }
}

TEST_F(VisaSessionTest, ErrorQueueReplies) {
    const ViSession vi = Open("GPIB0::5::INSTR", "QueryInstrStatus=1");
    auto* session = Object(vi);
    // The leading number alone decides: zero is no error, whatever text follows, and any other
    // number is one, whether positive or negative. Blanks before it are skipped, and an empty
    // reply counts as zero.
    const struct {
        const char* reply;
        ViStatus status;
    } cases[] = {{"+0,\"No error\"\n", VI_SUCCESS},
                 {"0\n", VI_SUCCESS},
                 {"-113,\"Undefined header\"\n", ZX4127_ERROR_INSTRUMENT_ERROR},
                 {"5\n", ZX4127_ERROR_INSTRUMENT_ERROR},
                 {"\n", VI_SUCCESS},
                 {"  -1\n", ZX4127_ERROR_INSTRUMENT_ERROR}};
    for (const auto& c : cases) {
        doubles::visa::PushReply(c.reply);
        EXPECT_EQ(session->CheckErrorQueue(), c.status) << c.reply;
    }
    // The entry read is gone from the instrument: its text is kept in the description.
    doubles::visa::PushReply("-222,\"Data out of range\"\r\n");
    // The line end of the reply is removed before the text goes into the description.
    EXPECT_EQ(session->CheckErrorQueue(), ZX4127_ERROR_INSTRUMENT_ERROR);
    EXPECT_EQ(RecordedDescription(vi),
              "Instrument reported an error.  The instrument's error queue held: -222,\"Data out of range\"");
    // With the option off the check returns success without asking the instrument, so an error
    // would stay in its queue.
    session->SetQueryInstrStatus(false);
    const std::size_t mark = WriteMark();
    EXPECT_EQ(session->CheckErrorQueue(), VI_SUCCESS);
    EXPECT_TRUE(WritesSince(mark).empty());
}

TEST_F(VisaSessionTest, RepliesAreAssembledAndCut) {
    const ViSession vi = Open("GPIB0::5::INSTR", "");
    auto* session = Object(vi);
    char reply[32];

    // Exactly capacity - 1 bytes without a terminator: the loop ends because the buffer is full.
    const std::size_t mark = Mark();
    // 31 is the size of the buffer less the byte for the terminating zero.
    doubles::visa::PushReadResult(std::string(31, 'x'), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(session->QueryResponse("Q?\n", reply, sizeof reply), VI_SUCCESS);
    EXPECT_EQ(std::string(reply), std::string(31, 'x'));
    const auto calls = CallsSince(mark);
    // One discard of old input, one write and a single read: with the buffer full there is no room
    // for a second one.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].function, "viFlush");
    EXPECT_EQ(calls[0].args.at(1), "4");
    EXPECT_EQ(calls[1].function, "viWrite");
    EXPECT_EQ(calls[2].function, "viRead");
    // The call succeeded but saw no end of line, so the rest of this reply may still arrive. The
    // session is closed here and the next part uses a fresh one that starts in step.
    EXPECT_TRUE(session->OutOfStep());
    ZX4127_close(vi);
    Forget(vi);

    // Several chunks while VISA reports a full count.
    session = Object(Open("GPIB0::5::INSTR", ""));
    // None of the first two chunks ends the reply, because the full count status says that more is
    // waiting. The third ends with the termination character.
    doubles::visa::PushReadResult("abc", VI_SUCCESS_MAX_CNT);
    doubles::visa::PushReadResult("def", VI_SUCCESS_MAX_CNT);
    doubles::visa::PushReadResult("gh\n", VI_SUCCESS_TERM_CHAR);
    const std::size_t mark2 = Mark();
    EXPECT_EQ(session->QueryResponse("Q?\n", reply, sizeof reply), VI_SUCCESS);
    EXPECT_STREQ(reply, "abcdefgh\n");
    std::vector<std::string> counts;
    for (const auto& call : CallsSince(mark2))
        if (call.function == "viRead") counts.push_back(call.args.at(1));
    // Each read asks for the space that is left: 31, then 28 after "abc", then 25 after "def".
    EXPECT_EQ(counts, (std::vector<std::string>{"31", "28", "25"}));

    // A time-out is the VISA status, unchanged.
    doubles::visa::PushReadResult("", VI_ERROR_TMO);
    EXPECT_EQ(session->QueryResponse("Q?\n", reply, sizeof reply), VI_ERROR_TMO);
    // A missing buffer and a capacity of 0 are refused as parameters, since not even the
    // terminating zero could be stored.
    EXPECT_EQ(session->QueryResponse("Q?\n", nullptr, 5), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(session->QueryResponse("Q?\n", reply, 0), VI_ERROR_INV_PARAMETER);
}

// A query that ended without its whole reply: the next query first asks for the identity and
// drops every line up to it, so the late rest cannot pass for its own reply.
TEST_F(VisaSessionTest, UnfinishedReplyIsDroppedBeforeTheNextQuery) {
    const struct {
        const char* name;
        // A function and not a list of replies, because it has to run after the open, which would
        // otherwise consume the queued results. The failing write also needs the count of writes
        // at that moment.
        std::function<void()> unfinish;  // the results of the first query's reads
        bool firstSucceeds;
    } cases[] = {
        {"time-out",
         [] {
             doubles::visa::PushReadResult("", VI_ERROR_TMO);
             doubles::visa::PushReply("1.111\n");  // arrives late
         },
         false},
        {"time-out after part of the reply",
         [] {
             doubles::visa::PushReadResult("1.1", VI_ERROR_TMO);
             doubles::visa::PushReply("11\n");
         },
         false},
        {"full buffer",
         [] {
             doubles::visa::PushReadResult(std::string(31, '1'), VI_SUCCESS_MAX_CNT);
             // The late rest is far longer than the 32 byte reply buffer, so dropping it must not
             // depend on the caller's capacity.
             doubles::visa::PushReply(std::string(2000, '1') + ",1.111\n");
         },
         true},
        {"write failed", [] { doubles::FailAt("viWrite", doubles::CountOf("viWrite") + 1, VI_ERROR_TMO); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doubles::Reset();
        const ViSession vi = Open("TCPIP::10.0.0.5::5025::SOCKET", "");
        auto* session = Object(vi);
        char reply[32];
        c.unfinish();
        // In the full buffer row the first query reports success, and still the session is out of
        // step.
        EXPECT_EQ(session->QueryResponse("READ?\n", reply, sizeof reply) >= VI_SUCCESS, c.firstSucceeds);
        EXPECT_TRUE(session->OutOfStep());

        // Answers "*STB?;*IDN?": the status byte 0, a semicolon and the identity. In the time-out
        // row the late "1.111" is dropped, this line ends the search, and only then is READ? sent,
        // which gets 2.222.
        doubles::visa::PushReply("0;Vantorix,ZX4127,SN0001,1.2.0\n");
        doubles::visa::PushReply("2.222\n");
        const std::size_t mark = WriteMark();
        EXPECT_EQ(session->QueryResponse("READ?\n", reply, sizeof reply), VI_SUCCESS);
        EXPECT_STREQ(reply, "2.222\n");
        // The search for the identity is a single write in front of the query itself.
        EXPECT_EQ(WritesSince(mark), (std::vector<std::string>{"*STB?;*IDN?\n", "READ?\n"}));
        EXPECT_FALSE(session->OutOfStep());

        // Back in step: the next query is sent as it always was.
        doubles::visa::PushReply("3.333\n");
        const std::size_t mark2 = WriteMark();
        EXPECT_EQ(session->QueryResponse("READ?\n", reply, sizeof reply), VI_SUCCESS);
        EXPECT_STREQ(reply, "3.333\n");
        EXPECT_EQ(WritesSince(mark2), (std::vector<std::string>{"READ?\n"}));
        ZX4127_close(vi);
        Forget(vi);
    }
}

// Each attempt waits for its own tagged answer, whatever became of the answers to earlier ones:
// late, cut off, or never sent. Lines that only look like an identity are dropped.
TEST_F(VisaSessionTest, ResynchronisationEndsAtItsOwnAnswer) {
    // The tag grows with every attempt: each adds one "*STB?;" to the query and so expects one
    // more "0;" before the identity. This tells a late answer to an earlier attempt from the
    // current one.
    const std::string id = "Vantorix,ZX4127,SN0001,1.2.0";
    // After one earlier attempt, "0;" with the identity is dropped and "0;0;" accepted; one "0;"
    // too many or a field that is no number is refused. Other text before the tag is allowed:
    // "0;Van" was cut off, so the next answer is glued to its rest, as in "torix0;0;" and the
    // identity.
    const struct {
        const char* name;
        std::vector<std::string> earlierAttempts;  // what the failed attempts' reads got
        std::vector<std::string> late;             // what arrives before the fresh reading
        std::string query;                         // the attempt that succeeds
    } cases[] = {
        {"one attempt", {}, {"1.111\n", "0;" + id + "\n"}, "*STB?;*IDN?\n"},
        {"the earlier answer arrives late",
         {""},
         {"1.111\n", "0;" + id + "\n", "0;0;" + id + "\n"},
         "*STB?;*STB?;*IDN?\n"},
        // Two replies cut by the instrument: their rests never come.
        {"earlier answers cut off", {"1.1", "0;Van"}, {"0;0;0;" + id + "\n"}, "*STB?;*STB?;*STB?;*IDN?\n"},
        {"rest of a cut line before the answer", {"0;Van"}, {"torix0;0;" + id + "\n"}, "*STB?;*STB?;*IDN?\n"},
        {"answers of other tags and plain identities",
         {""},
         {id + "\n", "0;" + id + "\n", "0;0;0;" + id + "\n", "0;x;" + id + "\n", "0;0;" + id + "\n"},
         "*STB?;*STB?;*IDN?\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doubles::Reset();
        const ViSession vi = Open("TCPIP::10.0.0.5::5025::SOCKET", "");
        auto* session = Object(vi);
        // Turns the automatic replies off, so the instrument sends only what the row queues.
        doubles::visa::SetResponder(nullptr);
        char reply[32];
        doubles::visa::PushReadResult("", VI_ERROR_TMO);
        // The plain time-out that puts the session out of step. It is no attempt at
        // resynchronising, so it adds nothing to the tag.
        EXPECT_EQ(session->QueryResponse("READ?\n", reply, sizeof reply), VI_ERROR_TMO);
        for (const std::string& got : c.earlierAttempts) {
            doubles::visa::PushReadResult(got, VI_ERROR_TMO);
            // The attempt itself times out, its status is returned, and the session stays out of
            // step for the next one.
            EXPECT_EQ(session->QueryResponse("READ?\n", reply, sizeof reply), VI_ERROR_TMO);
            EXPECT_TRUE(session->OutOfStep());
        }
        // The late lines are queued in order before the fresh reading, so taking any of them for
        // the answer would give a wrong reply or leave lines behind.
        for (const std::string& line : c.late) doubles::visa::PushReply(line);
        doubles::visa::PushReply("2.222\n");
        const std::size_t mark = WriteMark();
        EXPECT_EQ(session->QueryResponse("READ?\n", reply, sizeof reply), VI_SUCCESS);
        EXPECT_STREQ(reply, "2.222\n");
        EXPECT_EQ(WritesSince(mark), (std::vector<std::string>{c.query, "READ?\n"}));
        // Nothing is left over that a later query could read as its own reply.
        EXPECT_EQ(doubles::visa::PendingReplyCount(), 0u);
        EXPECT_FALSE(session->OutOfStep());
        ZX4127_close(vi);
        Forget(vi);
    }
}

// An instrument that never stops talking ends the attempt after a bounded amount.
TEST_F(VisaSessionTest, EndlessOutputEndsTheResynchronisation) {
    const ViSession vi = Open("TCPIP::10.0.0.5::5025::SOCKET", "");
    auto* session = Object(vi);
    char reply[32];
    doubles::visa::PushReadResult("", VI_ERROR_TMO);
    EXPECT_EQ(session->QueryResponse("READ?\n", reply, sizeof reply), VI_ERROR_TMO);
    // Each reply is a line of 2097152 digits with no identity in it, so only a limit on the amount
    // read can end the search.
    doubles::visa::SetResponder([](const std::string&) { return std::string(1 << 21, '7') + "\n"; });
    // VISA reported no time-out here, since data kept coming. The driver's own code says that the
    // answer was not found.
    EXPECT_EQ(session->QueryResponse("READ?\n", reply, sizeof reply), ZX4127_ERROR_IO_TIMEOUT);
    // The attempt failed, so the next query has to search again.
    EXPECT_TRUE(session->OutOfStep());
}

TEST_F(VisaSessionTest, SimulationMakesNoVisaCall) {
    const ViSession vi = OpenSimulated();
    auto* session = Object(vi);
    // Start values that show whether the identity query writes to them: in simulation all four
    // stay as they are.
    std::string a = "a", b = "b", c = "c", d = "d";
    char reply[8] = "x";
    EXPECT_EQ(session->Open(), VI_SUCCESS);
    EXPECT_EQ(session->ClearStatus(), VI_SUCCESS);
    EXPECT_EQ(session->QueryIdentity(a, b, c, d), VI_SUCCESS);
    EXPECT_EQ(a + b + c + d, "abcd");
    EXPECT_EQ(session->CheckStatus(), VI_SUCCESS);
    EXPECT_EQ(session->SendCommand("*RST\n"), VI_SUCCESS);
    EXPECT_EQ(session->QueryResponse("*IDN?\n", reply, sizeof reply), VI_SUCCESS);
    // The reply is emptied and not left alone, so the caller does not read the old "x" as an
    // answer.
    EXPECT_STREQ(reply, "");
    EXPECT_EQ(session->CheckErrorQueue(), VI_SUCCESS);
    EXPECT_EQ(session->WaitOperationComplete(), VI_SUCCESS);
    EXPECT_EQ(session->Close(), VI_SUCCESS);
    for (const auto& name : doubles::CallNames()) EXPECT_NE(name.rfind("vi", 0), 0u) << name;
}

TEST_F(VisaSessionTest, SerialCommandsAreFlushed) {
    // A serial resource named by a device path instead of a port number gets the same treatment.
    const ViSession vi = Open("ASRL/dev/ttyUSB0::INSTR", "");
    const std::size_t mark = Mark();
    EXPECT_EQ(Object(vi)->SendCommand("*CLS\n"), VI_SUCCESS);
    const auto calls = CallsSince(mark);
    ASSERT_GE(calls.size(), 3u);
    // The flush comes last, after the write, so that the command leaves the output buffer before
    // the call returns.
    EXPECT_EQ(calls.back().function, "viFlush");
    EXPECT_EQ(calls.back().args.at(1), "2");  // VI_WRITE_BUF
}

TEST_F(VisaSessionTest, SwitchingSimulationOnStillClosesTheInstrument) {
    const ViSession vi = Open("GPIB0::5::INSTR", "");
    // Simulation suppresses instrument traffic, but the handles opened before the switch are real.
    // Closing has to go by those handles and not by the flag, or they would leak.
    Object(vi)->SetSimulate(true);
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
    Forget(vi);
    EXPECT_EQ(doubles::visa::OpenSessionCount(), 0u);
}

}  // namespace
