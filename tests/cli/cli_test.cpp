// The zx4127 tool as users run it: exit statuses, output shapes, the simulated driver, the
// simulator over TCP, and Ctrl-C during a reading run.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/links.hpp"
#include "support/simulator_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using zxtest::ChildProcess;
using zxtest::ProcessResult;

// The tool must find the build tree's default store, whose SampleDMM simulates.
const std::vector<std::string> kCleanEnv = {"IVI_CONFIG_STORE"};

// Puts the tool's path in front as the program to run. A call ended at Run's 10 s limit comes back
// with exit code -1, so a hung tool shows as a wrong exit status.
ProcessResult Tool(std::vector<std::string> args) {
    args.insert(args.begin(), ZX_CLI_PATH);
    return zxtest::Run(args, kCleanEnv);
}

// Splits at newlines and drops them: "a\nb\n" gives two lines, with no empty third one, and an
// empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Status lines name the status in hex and then give a text, never a bare number.
const std::regex kFailureLine(R"(zx4127: .+: status 0x[0-9A-F]{8}: \S.*\n)");

struct Summary {
    std::size_t count = 0;
    double min = 0, max = 0, mean = 0, stddev = 0;
};

// Accepts the plain summary and the "# " form of CSV output; the whole line has to match. The
// statistics may be missing as a group, so "summary: count=0" is valid by itself. On false, s is
// unchanged.
bool ParseSummary(const std::string& line, Summary& s) {
    const std::regex pattern(R"((?:# )?summary: count=(\d+)(?: min=(\S+) max=(\S+) mean=(\S+) stddev=(\S+))?)");
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) return false;
    s.count = std::stoul(m[1]);
    // Groups that took no part in the match convert to empty strings, on which std::stod throws,
    // so a zero count must not reach these conversions.
    if (s.count > 0) {
        s.min = std::stod(m[2]);
        s.max = std::stod(m[3]);
        s.mean = std::stod(m[4]);
        s.stddev = std::stod(m[5]);
    }
    return true;
}

// Reading lines, then the summary: checks the summary against the readings printed.
void ExpectReadingsWithSummary(const std::string& out, std::size_t expected) {
    std::vector<std::string> lines = Lines(out);
    // back() needs at least one line. The fatal assertions here leave only this helper; the
    // calling test carries on with its next statement.
    ASSERT_FALSE(lines.empty());
    Summary summary;
    ASSERT_TRUE(ParseSummary(lines.back(), summary)) << lines.back();
    // Once the summary is gone, every line left must be a reading, so a stray message shows up as
    // a wrong count or as text that is not a number.
    lines.pop_back();
    ASSERT_EQ(lines.size(), expected) << out;
    ASSERT_EQ(summary.count, expected);
    std::vector<double> values;
    for (const std::string& line : lines) {
        char* end = nullptr;
        values.push_back(std::strtod(line.c_str(), &end));
        // strtod leaves end at the first character it cannot use: for "2.5 V" that is the space,
        // and the check fails.
        ASSERT_EQ(*end, '\0') << "not a number: " << line;
    }
    // Without readings the mean would divide by zero and min_element would return an end iterator
    // that must not be dereferenced.
    if (values.empty()) return;
    double sum = 0;
    for (double v : values) sum += v;
    const double mean = sum / static_cast<double>(values.size());
    double squares = 0;
    for (double v : values) squares += (v - mean) * (v - mean);
    // Sample standard deviation, with divisor n - 1: readings 1, 2, 3 have mean 2 and squares 2,
    // so the result is sqrt(2 / 2) = 1. A single reading would divide by zero and counts as 0
    // instead.
    const double stddev = values.size() > 1 ? std::sqrt(squares / static_cast<double>(values.size() - 1)) : 0.0;
    // The + 1 keeps the tolerance above zero for a mean near 0; for a mean of 2.5 it is 3.5e-6.
    const double tolerance = 1e-6 * (std::abs(mean) + 1);
    // The extremes are readings themselves, so they are compared almost exactly (within 4 units in
    // the last place): the summary has to print them with the same precision as the reading lines.
    EXPECT_DOUBLE_EQ(summary.min, *std::min_element(values.begin(), values.end()));
    EXPECT_DOUBLE_EQ(summary.max, *std::max_element(values.begin(), values.end()));
    EXPECT_NEAR(summary.mean, mean, tolerance);
    // The relative part vanishes when all readings are equal; the 1e-12 then still leaves room for
    // rounding.
    EXPECT_NEAR(summary.stddev, stddev, 1e-3 * stddev + 1e-12);
}

struct CommandCase {
    std::vector<std::string> args;
    int exitCode;
    const char* outPattern;       // the whole stdout
    const char* errPattern = "";  // the whole stderr of a command that succeeds
};

std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandCase; without it a failing case is shown as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << "zx4127 " << Joined(c.args); }

class SimulatedCommand : public testing::TestWithParam<CommandCase> {};

TEST_P(SimulatedCommand, ExitsAndPrintsAsDocumented) {
    const CommandCase& c = GetParam();
    std::vector<std::string> args = c.args;
    args.push_back("--simulate");
    const ProcessResult r = Tool(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.outPattern))) << r.out;
    if (c.exitCode == 0) {
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.errPattern))) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SimulatedCommand,
    testing::Values(CommandCase{{"idn"},
                                0,
                                "Manufacturer: +\\S.*\nModel: +ZX4127E?\nSerial number: .*\nFirmware: +\\S.*\n"
                                "Driver revision: +\\S.*\nResource: +.*\\(simulated\\)\n"},
                    CommandCase{{"selftest"}, 0, "Self-test passed \\(0\\): .*\n"},
                    CommandCase{{"errors"}, 0, "No errors\n"}, CommandCase{{"reset"}, 0, "Instrument reset\n"},
                    CommandCase{{"write", "*CLS"}, 0, ""}, CommandCase{{"write", "--raw", "*CLS\n"}, 0, ""},
                    CommandCase{{"query", "*idn?"}, 0, "[^,\n]+,ZX4127E?,[^,\n]*,[^,\n]+\n"},
                    CommandCase{{"query", " SYST:ERR? "}, 0, "0,\"No error\"\n"},
                    CommandCase{{"query", "*TST?"}, 0, "0\n"}, CommandCase{{"query", "*STB?"}, 0, "\\d+\n"},
                    CommandCase{{"query", "READ?"}, 0, "-?[0-9.e+-]+\n"},
                    CommandCase{{"attr", "get", "simulate"}, 0, "true\n"},
                    // FUNCTION by id: DC volts after open, which is the session's value, not the meter's
                    CommandCase{{"attr", "get", "1250001"},
                                0,
                                "1\n",
                                "zx4127: attr get FUNCTION: this is the session's value; the driver does not read "
                                "this setting back from the instrument\n"},
                    CommandCase{{"attr", "get", "ZX4127_ATTR_SPECIFIC_DRIVER_PREFIX"}, 0, "ZX4127\n"},
                    CommandCase{{"attr", "set", "TRIGGER_SOURCE", "software"}, 0, ""},
                    CommandCase{{"attr", "set", "range", "10", "--function", "dcv", "--resolution", "1e-05"}, 0, ""},
                    CommandCase{{"attr", "set", "Cache", "off"}, 0, ""},
                    CommandCase{{"read", "dcv", "--help"}, 0, "(.|\n)*--interval(.|\n)*"},
                    CommandCase{{"attr", "list", "-r", "SampleDMM", "--simulate"}, 0, "(.|\n)*RANGE_CHECK(.|\n)*"},
                    CommandCase{{"idn", "--simulate", "--timeout", "5000"}, 0, "Manufacturer:(.|\n)*"},
                    CommandCase{{"errors", "--simulate", "--timeout", "0"}, 0, "No errors\n"},
                    // Global options before the command as well as after it.
                    CommandCase{{"--timeout", "5000", "-r", "SampleDMM", "idn"}, 0, "Manufacturer:(.|\n)*"},
                    CommandCase{{"-o", "Cache=0", "attr", "get", "cache"}, 0, "false\n"},
                    // --timeout reaches the driver as DriverSetup IoTimeout, joined to the store's
                    // DriverSetup or to the options' own.
                    CommandCase{
                        {"--timeout", "500", "attr", "get", "driver_setup"}, 0, "Model:ZX4127, IoTimeout=500\n"},
                    CommandCase{{"attr", "get", "driver_setup", "--timeout", "500", "-o", "DriverSetup=Model:ZX4127E"},
                                0,
                                "Model:ZX4127E, IoTimeout=500\n"},
                    CommandCase{{"--version"}, 0, "zx4127 \\d+\\.\\d+\\.\\d+\n"}));

// Usage errors are found before any session opens, and say what is wrong.
struct UsageCase {
    // The complete arguments: nothing is appended here, so rows that get past the command name
    // carry --simulate themselves.
    std::vector<std::string> args;
    // A plain piece of the expected stderr, not a pattern.
    const char* errText;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << "zx4127 " << Joined(c.args); }

class UsageError : public testing::TestWithParam<UsageCase> {};

// Status 2 separates a wrong command line from a failed operation, which exits with 1. Stdout must
// stay empty, so a script reading it never takes an explanation for data.
TEST_P(UsageError, ExitsWithStatus2AndExplains) {
    const ProcessResult r = Tool(GetParam().args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(GetParam().errText), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// The numeric rows probe the edges of parsing: "nan" compares false with every bound, "1e308" is
// finite but far above 86400, and 99999999999 exceeds the 32-bit maximum of 2147483647. Values
// such as "-5" and "-3" start with a dash and must still be taken as the option's value.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageError,
    testing::Values(UsageCase{{}, "subcommand"}, UsageCase{{"frobnicate"}, "unknown command \"frobnicate\""},
                    UsageCase{{"-r", "SampleDMM", "foo"}, "unknown command \"foo\""},
                    UsageCase{{"read", "dcv", "--interval", "nan", "--simulate"}, "--interval"},
                    UsageCase{{"read", "dcv", "--interval", "inf", "--simulate"}, "--interval"},
                    UsageCase{{"read", "dcv", "--interval", "1e308", "--simulate"}, "from 0 to 86400"},
                    UsageCase{{"read", "dcv", "--timeout", "-1", "--simulate"}, "--timeout"},
                    UsageCase{{"idn", "--timeout", "-5", "--simulate"}, "--timeout"},
                    UsageCase{{"read", "volts", "--simulate"}, "unknown function \"volts\""},
                    UsageCase{{"read", "dcv", "--range", "big", "--simulate"}, "--range"},
                    UsageCase{{"read", "dcv", "-n", "0", "--simulate"}, "N must be at least 1"},
                    UsageCase{{"read", "dcv", "-n", "-3", "--simulate"}, "N must be at least 1"},
                    UsageCase{{"read", "dcv", "--interval", "-1", "--simulate"}, "interval"},
                    UsageCase{{"attr", "get", "NO_SUCH_THING", "--simulate"}, "unknown attribute"},
                    UsageCase{{"attr", "get", "999", "--simulate"}, "unknown attribute"},
                    UsageCase{{"attr", "set", "RANGE", "wide", "--simulate"}, "is not a number"},
                    UsageCase{{"attr", "set", "CACHE", "maybe", "--simulate"}, "is not a boolean"},
                    UsageCase{{"attr", "set", "FUNCTION", "volts", "--simulate"}, "dcv"},
                    UsageCase{{"attr", "set", "SAMPLE_COUNT", "99999999999", "--simulate"}, "32-bit integer"},
                    UsageCase{{"query", "MEAS:VOLT?", "--simulate"}, "no raw read"},
                    UsageCase{{"write", "--raw", "", "--simulate"}, "nothing to write"}));

// list prints what VISA finds; the resource list is the test's own, the broadcast stays off.
TEST(ListCommand, PrintsTheResourcesFoundOneALine) {
    // mkstemp writes the generated name over the X characters, so this has to be a writable array
    // rather than a pointer to a literal.
    char path[] = "/tmp/zx_cli_list_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    // One entry has an alias and one is abbreviated in lower case. The output must show both in
    // full form without the alias: TCPIP becomes TCPIP0, and gpib0::9 becomes GPIB0::9::INSTR.
    const std::string list = "bench = TCPIP::192.0.2.7::5025::SOCKET\ngpib0::9\n";
    ASSERT_EQ(::write(fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
    ::close(fd);
    ::setenv("ZX4127_VISA_RESOURCES", path, 1);
    ::setenv("ZX4127_VISA_BROADCAST_MS", "0", 1);
    // The variables set above reach the tool because Tool removes nothing but IVI_CONFIG_STORE
    // from the inherited environment.
    const ProcessResult all = Tool({"list"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    const std::vector<std::string> lines = Lines(all.out);
    std::vector<std::string> listed;
    for (const auto& l : lines)
        if (l.compare(0, 4, "ASRL") != 0) listed.push_back(l);  // this machine's serial ports
    EXPECT_EQ(listed, (std::vector<std::string>{"TCPIP0::192.0.2.7::5025::SOCKET", "GPIB0::9::INSTR"}));
    // In a VISA expression "?" stands for any one character and "*" repeats what precedes it, so
    // "GPIB?*" selects by prefix.
    const ProcessResult gpib = Tool({"list", "GPIB?*"});
    EXPECT_EQ(gpib.out, "GPIB0::9::INSTR\n");
    // Finding nothing is a successful result with empty output, not a failure.
    const ProcessResult none = Tool({"list", "PXI?*"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "");
    // The unclosed parenthesis makes the expression malformed. It exits with 2 like a usage error,
    // yet the message has the form of a status line.
    const ProcessResult bad = Tool({"list", "(GPIB"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(std::regex_match(bad.err, kFailureLine)) << bad.err;
    EXPECT_NE(bad.err.find("0xBFFF0010"), std::string::npos) << bad.err;
    ::unsetenv("ZX4127_VISA_RESOURCES");
    ::unlink(path);
}

TEST(ToolFailure, DriverRefusalIsOneLineWithStatusAndText) {
    // The attribute name and value pass the tool's own checks, so the refusal comes from the
    // driver and the exit status is 1 rather than 2.
    const ProcessResult r = Tool({"attr", "set", "INSTRUMENT_MODEL", "X", "--simulate"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(std::regex_match(r.err, kFailureLine)) << r.err;
    EXPECT_NE(r.err.find("0xBFFA000D"), std::string::npos) << r.err;
}

TEST(ToolFailure, OpenFailureNamesTheResourceAndTheStatus) {
    // A port that was free a moment ago: nobody listens there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so the port is 0 and bind lets the system choose a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    // Fetches the port that bind chose; it arrives in network byte order, hence the ntohs below.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(ntohs(address.sin_port)) + "::SOCKET";
    ::close(fd);

    const ProcessResult r = Tool({"idn", "-r", resource});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(std::regex_match(r.err, kFailureLine)) << r.err;
    EXPECT_NE(r.err.find("cannot open \"" + resource + "\""), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");

    // A name that is no VISA resource: the second line says which store did not hold it.
    const ProcessResult unknown = Tool({"idn", "-r", "NoSuchLogicalName"});
    EXPECT_EQ(unknown.exitCode, 1);
    const std::vector<std::string> lines = Lines(unknown.err);
    ASSERT_EQ(lines.size(), 2u) << unknown.err;
    // Lines removed the newline that kFailureLine requires, so it is put back for the match.
    EXPECT_TRUE(std::regex_match(lines[0] + "\n", kFailureLine)) << unknown.err;
    EXPECT_NE(lines[0].find("cannot open \"NoSuchLogicalName\""), std::string::npos) << unknown.err;
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("zx4127: \"NoSuchLogicalName\" is neither a VISA resource nor a "
                                                      "name in the configuration store \".+\\.json\"")))
        << unknown.err;
    EXPECT_EQ(unknown.out, "");
}

// Output that cannot be written (a full disk, a closed stdout) fails the tool with a message.
TEST(ToolFailure, OutputThatCannotBeWrittenExitsWithOne) {
    // Writes to /dev/full fail with "no space left on device"; ">&-" starts the tool with its
    // stdout closed.
    for (const char* redirect : {">/dev/full", ">&-"}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"idn", "--simulate"}, std::vector<std::string>{"read", "--simulate", "-n", "3"},
              std::vector<std::string>{"attr", "list"}}) {
            // With sh -c, the first argument after the script becomes $0 and the rest become "$@",
            // so the tool's arguments need no quoting. The redirection replaces the pipe that Run
            // reads as stdout, while stderr is still captured. Because of exec the tool takes the
            // shell's place, and the exit status is its own.
            std::vector<std::string> command = {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + redirect,
                                                ZX_CLI_PATH};
            command.insert(command.end(), args.begin(), args.end());
            const ProcessResult r = zxtest::Run(command, kCleanEnv);
            // Names the redirection and the command in a failure message, since six combinations
            // share these assertions.
            SCOPED_TRACE(std::string(redirect) + " " + Joined(args));
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find("zx4127: cannot write the output: "), std::string::npos) << r.err;
        }
    }
}

// Every entry of the tool's table has the type the driver gives the attribute.
TEST(AttributeTable, EveryListedAttributeReadsWithItsType) {
    const ProcessResult list = Tool({"attr", "list"});
    ASSERT_EQ(list.exitCode, 0);
    const std::vector<std::string> lines = Lines(list.out);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        // The name is the text before the first space; on a line without a space, find gives npos
        // and substr returns the whole line.
        const std::string name = line.substr(0, line.find(' '));
        // Starts one process per attribute, so a failure belongs to that attribute alone and the
        // test's duration grows with the table.
        const ProcessResult r = Tool({"attr", "get", name, "--simulate"});
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
    }
}

TEST(ReadRun, ReadingsThenAMatchingSummary) {
    const ProcessResult r = Tool({"read", "dcv", "-n", "5", "--range", "10", "--simulate", "--raw"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectReadingsWithSummary(r.out, 5);
}

TEST(ReadRun, CsvHasHeaderTimestampsAndElapsedTime) {
    const ProcessResult r = Tool({"read", "res", "-n", "3", "--csv", "--interval", "0.01", "--simulate"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    // A simulated run says so before the header; the reading column names its unit.
    EXPECT_EQ(lines[0], "# simulated: the driver makes these readings up");
    EXPECT_EQ(lines[1], "timestamp,elapsed_s,reading_\xCE\xA9");
    EXPECT_EQ(r.err, "zx4127: read: (simulated) the driver makes these readings up; no instrument is asked\n");
    const std::regex row(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,(\d+\.\d{3}),-?[0-9.e+-]+)");
    double previous = -1;
    for (int i = 2; i <= 4; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, row)) << lines[i];
        const double elapsed = std::stod(m[1]);
        EXPECT_GE(elapsed, previous);
        previous = elapsed;
    }
    Summary summary;
    ASSERT_TRUE(ParseSummary(lines[5], summary)) << lines[5];
    EXPECT_EQ(lines[5].rfind("# summary:", 0), 0u);
    EXPECT_EQ(summary.count, 3u);
}

// Ctrl-C ends a long run between readings: the summary of what was read, exit status 130.
TEST(ReadRun, InterruptEndsTheRunWithTheSummary) {
    ChildProcess child({ZX_CLI_PATH, "read", "dcv", "-n", "1000", "--interval", "0.05", "--simulate", "--raw"},
                       kCleanEnv);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.WaitForOutput("\n", std::chrono::seconds(10))) << child.out();
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    const ProcessResult r = child.Finish(std::chrono::seconds(10));
    EXPECT_EQ(r.exitCode, 130) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    Summary summary;
    ASSERT_TRUE(ParseSummary(lines.back(), summary)) << r.out;
    EXPECT_GE(summary.count, 1u);
    EXPECT_LT(summary.count, 1000u);
    ExpectReadingsWithSummary(r.out, summary.count);
}

// The simulator on a free port, stopped with the fixture.
class OverTcp : public testing::Test {
protected:
    // Each test gets a fresh simulator, so settings and queued errors do not carry over between
    // tests. Port 0 asks for a free port, which is why the resource is taken only after Ready. If
    // the assertion fails, googletest skips the test body but still runs TearDown.
    void SetUp() override {
        sim_ = std::make_unique<zxtest::SimulatorProcess>(std::vector<std::string>{
            "--port", "0", "--input", "dcv=2.5", "--serial", "SNTEST42", "--drop-on", "FETC?"});
        ASSERT_TRUE(sim_->Ready());
        resource_ = sim_->SocketResource();
    }
    void TearDown() override { sim_.reset(); }
    // Hides the free function of the same name and adds the simulator's resource, so tests list
    // only the command. The :: in the call is needed, or this method would call itself.
    ProcessResult Tool(std::vector<std::string> args) {
        args.push_back("-r");
        args.push_back(resource_);
        return ::Tool(args);
    }

    std::unique_ptr<zxtest::SimulatorProcess> sim_;
    std::string resource_;
};

TEST_F(OverTcp, IdentityAndReadingsComeFromTheInstrument) {
    const ProcessResult idn = Tool({"idn"});
    ASSERT_EQ(idn.exitCode, 0) << idn.err;
    EXPECT_NE(idn.out.find("Model:           ZX4127\n"), std::string::npos) << idn.out;
    EXPECT_NE(idn.out.find("Serial number:   SNTEST42\nFirmware:"), std::string::npos) << idn.out;
    EXPECT_NE(idn.out.find("Resource:        " + resource_ + "\n"), std::string::npos) << idn.out;

    const ProcessResult query = Tool({"query", "*IDN?"});
    EXPECT_TRUE(std::regex_match(query.out, std::regex("[^,\n]+,ZX4127,SNTEST42,[^,\n]+\n"))) << query.out;

    const ProcessResult read = Tool({"read", "dcv", "-n", "4", "--raw"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    ExpectReadingsWithSummary(read.out, 4);
    for (const std::string& line : Lines(read.out)) {
        if (line.rfind("summary", 0) != 0) {
            EXPECT_NEAR(std::stod(line), 2.5, 0.01) << line;
        }
    }
}

// A reading run configures once and then sends one query per reading: the simulator's record
// of what it received holds one configuration, one "*OPC?" and a "READ?" per reading.
TEST(ReadLoop, ConfiguresOnceThenOneQueryPerReading) {
    zxtest::TempDir dir;
    const std::string raw = dir.Path() + "/received.raw";
    zxtest::SimulatorProcess sim({"--port", "0", "--input", "dcv=2.5", "--noise-ppm", "0", "--log-raw", raw});
    ASSERT_TRUE(sim.Ready());
    const ProcessResult r = Tool({"read", "dcv", "--range", "10", "-n", "5", "--raw", "-r", sim.SocketResource()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectReadingsWithSummary(r.out, 5);
    for (const std::string& line : Lines(r.out)) {
        if (line.rfind("summary", 0) != 0) {
            EXPECT_EQ(line, "2.5");
        }
    }
    std::size_t conf = 0, opc = 0, reads = 0;
    std::ifstream in(raw);
    for (std::string line; std::getline(in, line);) {
        conf += line.rfind("CONF:", 0) == 0;
        opc += line == "*OPC?";
        reads += line == "READ?";
    }
    EXPECT_EQ(conf, 1u);
    EXPECT_EQ(opc, 1u);
    EXPECT_EQ(reads, 5u);
}

// An instrument line entered in a store as TCPIP::host::inst0::INSTR (VXI-11),
// TCPIP::host::hislip0,port::INSTR (HiSLIP) or USB0::...::INSTR (the simulator's device on the
// emulated USB bus), reached by its logical name. What the line needs in this process (the
// portmapper's port, the USB bus) the tool, our child, inherits.
class OverInstrumentLine : public ::testing::TestWithParam<zxtest::Link> {
protected:
    std::unique_ptr<zxtest::SimulatorProcess> Start(std::vector<std::string> args) {
        return zxtest::StartSimulator(GetParam(), std::move(args));
    }
    std::string Resource(const zxtest::SimulatorProcess& sim) const { return zxtest::ResourceOf(GetParam(), sim); }
};

TEST_P(OverInstrumentLine, IdentityAndReadingsThroughAStoreLogicalName) {
    auto sim = Start({"--input", "dcv=3.25", "--serial", "SNLAN"});
    ASSERT_TRUE(sim && sim->Ready()) << "the simulator did not start";
    zxtest::TempDir dir;
    const std::string store = dir.Write("store.json", R"({
  "softwareModules": [ { "name": "ZX4127" } ],
  "hardwareAssets": [ { "name": "LanMeter", "ioResourceDescriptor": ")" +
                                                          Resource(*sim) +
                                                          R"(" } ],
  "driverSessions": [ { "name": "LanSession", "softwareModule": "ZX4127", "hardwareAsset": "LanMeter" } ],
  "logicalNames": [ { "name": "LanDMM", "session": "LanSession" } ]
})");
    ::setenv("IVI_CONFIG_STORE", store.c_str(), 1);
    const ProcessResult idn = zxtest::Run({ZX_CLI_PATH, "idn", "-r", "LanDMM"});
    const ProcessResult read = zxtest::Run({ZX_CLI_PATH, "read", "dcv", "-n", "3", "--raw", "-r", "LanDMM"});
    ::unsetenv("IVI_CONFIG_STORE");
    ASSERT_EQ(idn.exitCode, 0) << idn.err;
    EXPECT_NE(idn.out.find("Serial number:   SNLAN\n"), std::string::npos) << idn.out;
    EXPECT_NE(idn.out.find("Resource:        " + Resource(*sim) + "\n"), std::string::npos) << idn.out;
    ASSERT_EQ(read.exitCode, 0) << read.err;
    ExpectReadingsWithSummary(read.out, 3);
    for (const std::string& line : Lines(read.out)) {
        if (line.rfind("summary", 0) != 0) {
            EXPECT_NEAR(std::stod(line), 3.25, 0.01) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, OverInstrumentLine, ::testing::ValuesIn(zxtest::InstrumentLinks()),
                         zxtest::LinkTestName);

TEST_F(OverTcp, BadCommandShowsInTheErrorQueueOnce) {
    // Sending succeeds even though the instrument does not know the command. The error waits in
    // the simulator, which outlives this process, and the next command fetches it. Reading removes
    // it, so the second look finds code 0.
    ASSERT_EQ(Tool({"write", "NO:SUCH:COMMAND"}).exitCode, 0);
    const ProcessResult first = Tool({"errors"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_TRUE(std::regex_match(first.out, std::regex("-\\d+,\"[^\"]+\"\n"))) << first.out;
    const ProcessResult second = Tool({"query", "SYST:ERR?"});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(std::regex_match(second.out, std::regex("0,\"[^\"]*\"\n"))) << second.out;
}

// A setting the instrument refuses: its error text, exit 1, and no reading of the function it
// kept measuring. With QueryInstrStatus the driver's own check fails and keeps the text.
TEST_F(OverTcp, RefusedSettingPrintsTheInstrumentsErrorAndNoReading) {
    ASSERT_EQ(Tool({"read", "res"}).exitCode, 0);
    const ProcessResult refused = Tool({"read", "dcv", "--range", "2000"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "zx4127: read: the instrument refused the configuration: -222,\"Data out of range\"\n");

    const ProcessResult checked = Tool({"read", "dcv", "--range", "2000", "-o", "QueryInstrStatus=1"});
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_EQ(checked.out, "");
    EXPECT_TRUE(std::regex_match(checked.err, kFailureLine)) << checked.err;
    EXPECT_NE(checked.err.find("-222,\"Data out of range\""), std::string::npos) << checked.err;

    const ProcessResult fine = Tool({"read", "dcv", "--range", "10", "--raw"});
    EXPECT_EQ(fine.exitCode, 0) << fine.err;
    ExpectReadingsWithSummary(fine.out, 1);
}

// --timeout bounds the whole command, the open included: either the driver's own wait (its
// IoTimeout) ends with VISA's time-out, or the command's limit ends the tool, whichever is first.
TEST_F(OverTcp, TimeoutEndsACommandTheInstrumentDoesNotAnswer) {
    ASSERT_EQ(Tool({"write", "SIM:LAT 3000"}).exitCode, 0);
    for (const char* command : {"idn", "errors"}) {
        const ProcessResult r = Tool({command, "--timeout", "200"});
        EXPECT_EQ(r.exitCode, 1) << command;
        const bool limit = r.err == std::string("zx4127: ") + command + ": no answer within 200 ms\n";
        const bool visa = std::regex_match(r.err, kFailureLine) && r.err.find("VI_ERROR_TMO") != std::string::npos;
        EXPECT_TRUE(limit || visa) << r.err;
    }
}

// --timeout reaches the driver's own waits: a silent instrument fails the open of `read` at once
// instead of after the driver's 60 s.
TEST_F(OverTcp, TimeoutBoundsTheOpenOfAReadOnASilentInstrument) {
    ASSERT_EQ(Tool({"write", "SIM:MUTE ON"}).exitCode, 0);
    const auto began = std::chrono::steady_clock::now();
    const ProcessResult r = Tool({"read", "dcv", "--timeout", "300"});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(std::regex_match(r.err, kFailureLine)) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(OverTcp, LostConnectionFailsWithOneLine) {
    // SetUp passed "FETC?" to --drop-on, so this query loses its connection. kFailureLine matches
    // a single line only, so any further output on stderr fails the test.
    const ProcessResult r = Tool({"query", "FETC?"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(std::regex_match(r.err, kFailureLine)) << r.err;
    EXPECT_EQ(r.out, "");
}

// Readings a person reads: the unit with an SI prefix, OVERLOAD for the instrument's overload
// value, which stays out of min/max/mean and is counted; --raw keeps bare numbers.
TEST(ReadOutput, UnitsPrefixesAndOverloads) {
    struct Case {
        std::vector<std::string> args;
        const char* reading;  // the pattern of each reading line
        const char* summary;
    };
    const Case cases[] = {
        {{"read", "dcv", "--range", "10", "-n", "2"},
         R"(2\.50000 V)",
         R"(summary: count=2 min=2\.500000 V max=2\.500000 V mean=2\.500000 V stddev=0\.000 V)"},
        {{"read", "res", "--range", "1e6", "-n", "2"},
         R"(12\.3450 k\xCE\xA9)",
         R"(summary: count=2 min=12\.34500 k\xCE\xA9 max=12\.34500 k\xCE\xA9 mean=12\.34500 k\xCE\xA9 stddev=0\.000 \xCE\xA9)"},
        {{"read", "dcv", "--range", "1", "-n", "2"}, "OVERLOAD", "summary: count=0 overloads=2"},
        {{"read", "dcv", "--range", "1", "-n", "2", "--raw"}, R"(9\.9e\+37)", "summary: count=0 overloads=2"},
    };
    zxtest::SimulatorProcess sim({"--port", "0", "--input", "dcv=2.5", "--input", "res=12345", "--noise-ppm", "0"});
    ASSERT_TRUE(sim.Ready());
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-r", sim.SocketResource()});
        const ProcessResult r = Tool(args);
        SCOPED_TRACE(Joined(args));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");  // a real instrument: no "(simulated)"
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 3u) << r.out;
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.reading))) << lines[0];
        EXPECT_TRUE(std::regex_match(lines[2], std::regex(c.summary))) << lines[2];
    }
}

// The lines of the simulator's record of what it received, once it holds at least count of
// them or after five seconds, whichever comes first.
std::vector<std::string> LinesReceived(const std::string& raw, std::size_t count) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        lines.clear();
        std::ifstream in(raw);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (lines.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return lines;
}

// The bytes each command sends, from the simulator's record of what it received: the open's
// identity query, then exactly what the command is for.
TEST(CommandBytes, EachCommandSendsWhatItsNameSays) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> sent;  // after the open's "*IDN?"
        const char* err;
    };
    const Case cases[] = {
        // A setting reaches the instrument (each command is a session of its own), and the
        // error queue tells whether it was taken. Function, range and resolution go out in one
        // command, so a range needs the function it is for: never the session's default.
        {{"attr", "set", "range", "100"},
         2,
         {},
         "zx4127: attr set RANGE: the instrument takes the range and the resolution in one command with the "
         "function, and the driver does not read the instrument's function back; name it, e.g. zx4127 attr set "
         "range 100 --function res\n"},
        {{"attr", "set", "range", "100", "--function", "res"},
         0,
         {"CONF:RES 100", "*OPC?", "SYST:ERR?"},
         "zx4127: attr set RANGE: sent with the instrument's default resolution (--range, --resolution choose "
         "them)\n"},
        {{"attr", "set", "function", "fres"},
         0,
         {"CONF:FRES AUTO", "*OPC?", "SYST:ERR?"},
         "zx4127: attr set FUNCTION: sent with range auto and the instrument's default resolution (--range, "
         "--resolution choose them)\n"},
        {{"attr", "set", "resolution_absolute", "0.001", "--function", "res", "--range", "1000"},
         0,
         {"CONF:RES 1000,0.001", "*OPC?", "SYST:ERR?"},
         ""},
        {{"attr", "set", "range", "2000", "--function", "dcv", "--resolution", "1e-05"},
         1,
         {"CONF:VOLT:DC 2000,1e-05", "*OPC?", "SYST:ERR?"},
         "zx4127: attr set RANGE: the instrument refused the configuration: -222,\"Data out of range\"\n"},
        {{"attr", "set", "trigger_count", "3", "--function", "res"},
         2,
         {},
         "zx4127: attr set TRIGGER_COUNT: --function, --range and --resolution go with FUNCTION, RANGE and "
         "RESOLUTION_ABSOLUTE only\n"},
        {{"attr", "set", "trigger_source", "software"}, 0, {"TRIG:SOUR BUS", "SYST:ERR?"}, ""},
        {{"attr", "set", "cache", "off"}, 0, {}, ""},  // the session's own switch: nothing to send
        // The user's query alone, not after the session's configuration.
        {{"query", "READ?"}, 0, {"READ?"}, ""},
        {{"write", "SYST:BEEP"}, 0, {"SYST:BEEP"}, ""},
    };
    for (const Case& c : cases) {
        zxtest::TempDir dir;
        const std::string raw = dir.Path() + "/received.raw";
        zxtest::SimulatorProcess sim({"--port", "0", "--log-raw", raw});
        ASSERT_TRUE(sim.Ready());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-r", sim.SocketResource()});
        const ProcessResult r = Tool(args);
        SCOPED_TRACE(Joined(args));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.err, c.err);
        if (c.exitCode == 2) {  // a usage error opens nothing
            EXPECT_EQ(LinesReceived(raw, 0), c.sent);
            continue;
        }
        // A command that is not a query (write) may still be on its way into the simulator
        // when the tool has exited: wait (bounded) for as many lines as the case expects.
        std::vector<std::string> sent = LinesReceived(raw, 1 + c.sent.size());
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), "*IDN?");
        sent.erase(sent.begin());
        EXPECT_EQ(sent, c.sent);
    }
}

// The help's words in a form to look for in the manual page, whose dashes are "\-".
std::string ManPageText() {
    std::ifstream in(ZX_MAN_PAGE);
    std::stringstream text;
    text << in.rdbuf();
    std::string page = text.str();
    page.erase(std::remove(page.begin(), page.end(), '\\'), page.end());
    return page;
}

// The subcommands ("  name   description") and long options ("  -n,--count INT ...") of a help text.
void HelpEntries(const std::string& help, std::vector<std::string>& commands, std::vector<std::string>& options) {
    bool inCommands = false;
    for (const std::string& line : Lines(help)) {
        if (line.empty()) inCommands = false;
        if (line == "Subcommands:") {
            inCommands = true;
            continue;
        }
        std::smatch m;
        if (inCommands && std::regex_match(line, m, std::regex(R"(  (\S+)\s.*)"))) commands.push_back(m[1]);
        if (std::regex_match(line, m, std::regex(R"(\s+(?:-\w,)?(--[\w-]+).*)"))) options.push_back(m[1]);
    }
}

// Every command and option the tool's help shows is in its manual page.
TEST(ManPage, NamesEveryCommandAndOption) {
    const std::string page = ManPageText();
    ASSERT_FALSE(page.empty()) << ZX_MAN_PAGE;
    std::vector<std::vector<std::string>> pending = {{}};
    while (!pending.empty()) {
        const std::vector<std::string> path = pending.back();
        pending.pop_back();
        std::vector<std::string> args = path;
        args.push_back("--help");
        const ProcessResult r = Tool(args);
        ASSERT_EQ(r.exitCode, 0) << Joined(args);
        std::vector<std::string> commands, options;
        HelpEntries(r.out, commands, options);
        for (const std::string& option : options)
            EXPECT_NE(page.find(option), std::string::npos) << Joined(path) << " " << option;
        for (const std::string& command : commands) {
            std::vector<std::string> sub = path;
            sub.push_back(command);
            EXPECT_NE(page.find(Joined(sub)), std::string::npos) << "command " << Joined(sub);
            pending.push_back(sub);
        }
    }
}

}  // namespace
