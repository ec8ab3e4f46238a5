// zx4127 store against real files: each edit is then opened by the driver, refusals leave the
// file as it was, the replace survives a failure before its rename, two editors at once both
// land, and a store nothing changed keeps its bytes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "ZX4127.h"
#include "support/child_process.hpp"
#include "support/simulator_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using Json = nlohmann::ordered_json;
using zxtest::ChildProcess;
using zxtest::ProcessResult;
using zxtest::ReadFile;
using zxtest::TempDir;

// Runs the command line tool with the given arguments. The second list names variables the child
// must not inherit, so neither a store configured on the machine nor a hook set by a test reaches
// it.
ProcessResult Tool(std::vector<std::string> args) {
    args.insert(args.begin(), ZX_CLI_PATH);
    return zxtest::Run(args, {"IVI_CONFIG_STORE", "ZX4127_STORE_TEST_HOOK"});
}

// zx4127 store <args> --file path
ProcessResult Store(const std::string& path, std::vector<std::string> args) {
    // The subcommand goes in front and the file option at the very end, so the caller's list stays
    // as a user would type it. Naming the file on the command line keeps the tests off the
    // machine's own store.
    args.insert(args.begin(), "store");
    args.push_back("--file");
    args.push_back(path);
    return Tool(args);
}

// Sets an environment variable for the children started while it lives.
class ScopedEnv {
public:
    // Keeps the pointer and not a copy, so name has to outlive the object; the tests pass string
    // literals.
    ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
    // Leaves the variable unset, whatever it held before.
    ~ScopedEnv() { unsetenv(name_); }

private:
    const char* name_;
};

// Lists a directory through ls. -A includes names that begin with a dot but not "." and "..", so
// hidden temporary files show up too. The result is in the order ls prints, which is sorted.
std::vector<std::string> FilesIn(const std::string& directory) {
    const ProcessResult r = zxtest::Run({"/bin/ls", "-A", directory});
    std::vector<std::string> names;
    std::string name;
    for (char c : r.out) {
        // A name is added when its newline arrives, so an empty directory gives an empty list.
        if (c == '\n') {
            names.push_back(name);
            name.clear();
        } else {
            name += c;
        }
    }
    return names;
}

// What the driver reports after opening a name. When the open fails, only status is meaningful and
// the other fields keep their defaults.
struct Opened {
    ViStatus status = VI_SUCCESS;
    std::string model;
    ViBoolean cache = VI_FALSE;
    ViBoolean rangeCheck = VI_FALSE;
    ViBoolean simulate = VI_FALSE;
};

// The driver opens name through the store file, as an application would.
Opened OpenWithDriver(const std::string& store, const std::string& name) {
    // The driver runs inside the test process, so the variable has to be set here and not for a
    // child. It is removed right after the open, the step that needs it.
    setenv("IVI_CONFIG_STORE", store.c_str(), 1);
    Opened o;
    ViSession vi = VI_NULL;
    o.status = ZX4127_InitWithOptions(const_cast<ViChar*>(name.c_str()), VI_FALSE, VI_FALSE, "", &vi);
    unsetenv("IVI_CONFIG_STORE");
    // Negative values are errors. Positive ones are warnings, and the session they come with is
    // valid and has to be read and closed.
    if (o.status < VI_SUCCESS) return o;
    ViChar model[256] = {};
    ZX4127_GetAttributeViString(vi, VI_NULL, ZX4127_ATTR_INSTRUMENT_MODEL, sizeof model, model);
    o.model = model;
    ZX4127_GetAttributeViBoolean(vi, VI_NULL, ZX4127_ATTR_CACHE, &o.cache);
    ZX4127_GetAttributeViBoolean(vi, VI_NULL, ZX4127_ATTR_RANGE_CHECK, &o.rangeCheck);
    ZX4127_GetAttributeViBoolean(vi, VI_NULL, ZX4127_ATTR_SIMULATE, &o.simulate);
    ZX4127_close(vi);
    return o;
}

// These three build on one another: the session names the asset and the logical name names the
// session. The references are written in lower case on purpose, since names ignore case.
// Simulation is on so that the driver needs no instrument.
const std::vector<std::string> kAsset = {"add-asset", "BenchAsset", "TCPIP::127.0.0.1::5025::SOCKET"};
const std::vector<std::string> kSession = {"add-session", "Bench", "--asset", "benchasset", "--simulate", "on"};
const std::vector<std::string> kName = {"add-name", "BenchDMM", "bench"};

// Extra edits applied to the basic store, and the model and flags the driver must then report.
struct EditCase {
    const char* label;
    std::vector<std::vector<std::string>> edits;  // after init, asset, session, name
    const char* model;
    bool cache;
    bool rangeCheck;
};
// gtest finds this by the argument's type and prints the label for a failing case, instead of the
// raw bytes of the struct.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.label; }

class StoreEdits : public testing::TestWithParam<EditCase> {};

TEST_P(StoreEdits, TheDriverOpensTheLogicalNameWithTheStoredSettings) {
    const EditCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.PathOf("store.json");
    // The order is fixed: the file has to exist first, and each later edit refers to an entry the
    // one before it made.
    std::vector<std::vector<std::string>> edits = {{"init"}, kAsset, kSession, kName};
    edits.insert(edits.end(), c.edits.begin(), c.edits.end());
    for (const auto& edit : edits) {
        const ProcessResult r = Store(path, edit);
        ASSERT_EQ(r.exitCode, 0) << edit[0] << ": " << r.err;
        // A successful edit must be silent on standard error, so a stray warning fails the test as
        // well.
        EXPECT_EQ(r.err, "");
    }
    // The name is stored as BenchDMM. Opening it in capitals checks that the driver ignores case
    // just as the tool does.
    const Opened o = OpenWithDriver(path, "BENCHDMM");
    ASSERT_GE(o.status, VI_SUCCESS);
    EXPECT_EQ(o.model, c.model);
    EXPECT_EQ(o.simulate, VI_TRUE);
    EXPECT_EQ(o.cache, c.cache ? VI_TRUE : VI_FALSE);
    EXPECT_EQ(o.rangeCheck, c.rangeCheck ? VI_TRUE : VI_FALSE);
}

// The first row fixes the defaults: model ZX4127, with cache and range check on. The other rows
// differ from it where their edits say so. -2147483648 is the smallest 32-bit integer and must be
// accepted; the refusals below try the first value past the other end.
INSTANTIATE_TEST_SUITE_P(
    Table, StoreEdits,
    testing::Values(EditCase{"three commands", {}, "ZX4127", true, true},
                    EditCase{"a string setting chooses the model",
                             {{"add-setting", "bench", "Model", "string", "ZX4127E"}},
                             "ZX4127E",
                             true,
                             true},
                    EditCase{"a setting changed keeps one entry",
                             {{"add-setting", "Bench", "Model", "string", "ZX4127"},
                              {"add-setting", "Bench", "model", "STRING", "ZX4127E"}},
                             "ZX4127E",
                             true,
                             true},
                    EditCase{"typed settings of every kind",
                             {{"add-setting", "Bench", "SampleCount", "integer", "-2147483648"},
                              {"add-setting", "Bench", "TriggerDelay", "real", "0.25"},
                              {"add-setting", "Bench", "AutoZero", "boolean", "on"}},
                             "ZX4127",
                             true,
                             true},
                    EditCase{"flags set",
                             {{"set", "bench", "cache", "off"}, {"set", "Bench", "RANGECHECK", "false"}},
                             "ZX4127",
                             false,
                             false},
                    EditCase{"driver setup", {{"set", "Bench", "driverSetup", "Model:ZX4127E"}}, "ZX4127E", true, true},
                    EditCase{"virtual name with a range",
                             {{"add-virtual-name", "Bench", "ch", "CH", "--range", "1", "2", "1"}},
                             "ZX4127",
                             true,
                             true},
                    EditCase{"a second session takes over the name",
                             {{"add-session", "Other", "--simulate", "on", "--cache", "off", "--driver-setup",
                               "Model:ZX4127E"},
                              {"remove", "name", "benchdmm"},
                              {"add-name", "BenchDMM", "Other"}},
                             "ZX4127E",
                             false,
                             true}));

// A store as a person writes it: notes, descriptions, its own order and layout.
const char kHandWritten[] = R"({"_comment": "kept by hand",
  "logicalNames": [ {"name": "DMM", "session": "S1", "_why": "the bench meter"} ],
  "driverSessions": [ {"name": "S1", "description": "first", "_owner": "lab", "softwareModule": "ZX4127",
      "hardwareAsset": "A1", "simulate": true,
      "dataComponents": [ {"name": "Configurable Initial Settings", "type": "Structure", "members": [
        {"name": "Model", "type": "String", "value": "ZX4127E", "_note": "the E model"} ]} ]} ],
  "hardwareAssets": [ {"name": "A1", "ioResourceDescriptor": "TCPIP::127.0.0.1::5025::SOCKET", "_rack": 3} ],
  "softwareModules": [ {"name": "ZX4127", "description": "the driver"} ]
}
)";

TEST(StoreTool, AnEditKeepsNotesDescriptionsAndTheOrderOfEverything) {
    TempDir dir;
    const std::string path = dir.Write("store.json", kHandWritten);
    // A text longer than a line is written whole, escapes and UTF-8 included.
    const std::string description = "spare \"\xC3\xA9\" \\ " + std::string(150, 'x');
    // The description holds a quote, a two-byte UTF-8 character, a backslash and 150 more
    // characters, so escaping and line layout are both put to the test.
    ASSERT_EQ(Store(path, {"add-asset", "A2", "ASRL/dev/ttyUSB0::INSTR", "--description", description}).exitCode, 0);
    // Both "s1" and "model" differ in case from the stored names. They must find the existing
    // entries and not add new ones.
    ASSERT_EQ(Store(path, {"add-setting", "s1", "model", "string", "ZX4127"}).exitCode, 0);

    // The expected result is the original text with the two edits made by hand. An ordered_json
    // keeps its keys in sequence and compares them that way, so a key that moved would fail the
    // test too.
    Json expected = Json::parse(kHandWritten);
    expected["hardwareAssets"].push_back(
        {{"name", "A2"}, {"description", description}, {"ioResourceDescriptor", "ASRL/dev/ttyUSB0::INSTR"}});
    // The member keeps its spelling of the type and its note; only the value changes.
    expected["driverSessions"][0]["dataComponents"][0]["members"][0]["value"] = "ZX4127";
    EXPECT_EQ(Json::parse(ReadFile(path)), expected) << ReadFile(path);
    // The backup still has the model that the last edit replaced.
    EXPECT_EQ(ReadFile(path + ".bak").find("ZX4127E") != std::string::npos, true);
}

TEST(StoreTool, NumbersAnEditDoesNotTouchKeepTheirText) {
    TempDir dir;
    const std::string text =
        R"({"_limits": [18446744073709551617, 1.00000000000000000001, 1e5, -2.50E-3, 0.1, -9223372036854775809],)"
        "\n"
        R"( "driverSessions": [{"name": "S", "dataComponents": [{"name": "Configurable Initial Settings",)"
        R"( "type": "structure", "members": [{"name": "Delay", "type": "real", "value": 0.10000000000000000001}]}]}]})";
    const std::string path = dir.Write("store.json", text);
    ASSERT_EQ(Store(path, {"add-asset", "A", "TCPIP::h::1::SOCKET"}).exitCode, 0);
    const std::string after = ReadFile(path);
    for (const char* number : {"18446744073709551617", "1.00000000000000000001", "1e5", "-2.50E-3", "0.1,",
                               "-9223372036854775809", "0.10000000000000000001"}) {
        EXPECT_NE(after.find(number), std::string::npos) << number << " in:\n" << after;
    }
    const ProcessResult show = Store(path, {"show", "S"});
    EXPECT_NE(show.out.find("Delay (real) = 0.10000000000000000001"), std::string::npos) << show.out;
    // A value the edit sets is written as the tool writes numbers.
    ASSERT_EQ(Store(path, {"add-setting", "S", "Delay", "real", "0.25"}).exitCode, 0);
    EXPECT_NE(ReadFile(path).find("\"value\": 0.25"), std::string::npos) << ReadFile(path);
    EXPECT_EQ(Store(path, {"check"}).exitCode, 0);
}

// The three bytes EF BB BF may open a UTF-8 file written by some editors. The tool has to accept
// them, put them back in front, and still read its own result afterwards.
TEST(StoreTool, AByteOrderMarkIsKept) {
    TempDir dir;
    const std::string path = dir.Write("store.json", std::string("\xEF\xBB\xBF") + kHandWritten);
    ASSERT_EQ(Store(path, {"add-name", "Second", "S1"}).exitCode, 0);
    const std::string after = ReadFile(path);
    EXPECT_EQ(after.compare(0, 3, "\xEF\xBB\xBF"), 0);
    // Parsing starts after the three bytes. Index 1 shows that the new name was appended after
    // DMM.
    EXPECT_EQ(Json::parse(after.substr(3))["logicalNames"][1]["name"], "Second");
    EXPECT_EQ(Store(path, {"check"}).exitCode, 0);
}

// One command the tool must turn down when run on kHandWritten.
struct Refusal {
    std::vector<std::string> args;
    // In the table, 2 stands for an argument that is malformed by itself, such as "1.5" for an
    // integer, and 1 for a command that clashes with what the store holds.
    int exitCode;
    const char* message;  // a regular expression the whole standard error matches
};
// Prints the command itself as the name of a failing case.
void PrintTo(const Refusal& c, std::ostream* os) {
    for (const std::string& a : c.args) *os << a << ' ';
}

class StoreRefusals : public testing::TestWithParam<Refusal> {};

// Runs one refused command on a fresh copy of the store, so the rows do not affect one another.
TEST_P(StoreRefusals, NameTheEntryAndFieldAndLeaveTheFileAlone) {
    const Refusal& c = GetParam();
    TempDir dir;
    const std::string path = dir.Write("store.json", kHandWritten);
    const ProcessResult r = Store(path, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // regex_match has to cover the whole text, and a dot does not match a newline. Each pattern
    // therefore also demands exactly one line of error output.
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.message))) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(path), kHandWritten);
    // A refusal must come before anything is created, so neither a backup nor a temporary file may
    // be there.
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"store.json"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoreRefusals,
    testing::Values(
        Refusal{{"add-name", "X", "Nope"},
                1,
                R"(zx4127 store: logical name "X": field "session" names the driver session "Nope", which is not in )"
                R"(driverSessions \(there: S1\)\n)"},
        Refusal{
            {"add-session", "S2", "--asset", "A9"}, 1, R"(.*driver session "S2": field "hardwareAsset" .*"A9".*\n)"},
        Refusal{{"set", "S1", "softwareModule", "Other"}, 1, R"(.*driver session "S1": field "softwareModule".*\n)"},
        Refusal{{"add-asset", "a1", "TCPIP::h::1::SOCKET"},
                1,
                R"(zx4127 store: hardware asset "a1": the store already has hardware asset "A1" \(names ignore the )"
                R"(case of letters\)\n)"},
        // A resource VISA cannot parse (a SOCKET without its port) would fail every open.
        Refusal{{"add-asset", "A2", "TCPIP::1.2.3.4::SOCKET"},
                2,
                R"(zx4127 store: hardware asset "A2": "TCPIP::1\.2\.3\.4::SOCKET" is no VISA resource name .*\n)"},
        Refusal{{"add-name", "dmm", "S1"}, 1, R"(.*logical name "dmm": the store already has logical name "DMM".*\n)"},
        Refusal{{"add-session", "s1"}, 1, R"(.*driver session "s1": the store already has driver session "S1".*\n)"},
        Refusal{{"add-setting", "S1", "N", "integer", "1.5"},
                2,
                R"(zx4127 store: driver session "S1": setting "N": field "value": "1.5" is not an integer .*\n)"},
        Refusal{{"add-setting", "S1", "N", "integer", "2147483648"}, 2, R"(.*field "value": "2147483648" .*\n)"},
        Refusal{{"add-setting", "S1", "N", "real", "inf"}, 2, R"(.*"inf" is not a finite number\n)"},
        Refusal{{"add-setting", "S1", "N", "float", "1"}, 2, R"(.*setting "N": field "type": "float" is not .*\n)"},
        Refusal{{"set", "S1", "simulate", "maybe"}, 2, R"(.*driver session "S1": field "simulate": "maybe" .*\n)"},
        Refusal{{"set", "S1", "simualte", "on"}, 2, R"(.*driver session "S1": no field "simualte" to set.*\n)"},
        Refusal{{"set", "DMM", "cache", "off"}, 1, R"(.*no driver session "DMM".*logical name of the .*"S1".*\n)"},
        Refusal{{"remove", "asset", "a1"},
                1,
                R"(zx4127 store: hardware asset "A1" is referred to by the field "hardwareAsset" of driver )"
                R"(session "S1"; --force also removes those references\n)"},
        Refusal{{"remove", "session", "S1"}, 1, R"(.*driver session "S1" is referred to .* logical name "DMM".*\n)"},
        Refusal{{"remove", "module", "zx4127"}, 1, R"(.*software module "ZX4127" is referred to .*"S1".*\n)"},
        Refusal{{"remove", "name", "Nope"}, 1, R"(.*no logical name "Nope" in the store.*\n)"}));

TEST(StoreTool, ForceRemovesTheReferencesAndSaysWhich) {
    TempDir dir;
    const std::string path = dir.Write("store.json", kHandWritten);
    // DMM names S1, so it would be left pointing at nothing. With --force it goes too, and the
    // output must say so.
    ProcessResult r = Store(path, {"remove", "session", "s1", "--force"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("removed driver session \"S1\"\nremoved logical name \"DMM\", which named it\n"),
              std::string::npos)
        << r.out;
    // The session that used A1 went in the step before, so there is no reference left to remove
    // here.
    r = Store(path, {"remove", "asset", "A1", "--force"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json after = Json::parse(ReadFile(path));
    EXPECT_TRUE(after["logicalNames"].empty());
    EXPECT_TRUE(after["driverSessions"].empty());
    EXPECT_TRUE(after["hardwareAssets"].empty());
    // Notes outside the removed entries stay, even when the lists around them become empty.
    EXPECT_EQ(after["_comment"], "kept by hand");
}

TEST(StoreTool, TheLoaderRefusesWhatTheEditWouldBreakAndNamesTheStoreNotTheTemporaryFile) {
    // The tool takes an initial-settings entry that is not a structure at its word; the loader
    // finds it when it checks the new file.
    TempDir dir;
    // The entry has the name of the initial settings, but it is a string where a structure with
    // members belongs.
    const std::string text =
        R"({"driverSessions": [ {"name": "S", "dataComponents": [ {"name": "Configurable Initial Settings",)"
        R"( "type": "string", "value": "x"} ]} ]})";
    const std::string path = dir.Write("store.json", text);
    const ProcessResult r = Store(path, {"add-setting", "S", "Model", "string", "ZX4127E"});
    EXPECT_EQ(r.exitCode, 1);
    // The message must give the path the user knows and the exact place in the document, though
    // the loader was reading a temporary file when it found the error.
    EXPECT_NE(r.err.find("the edit would make the store invalid, so it was not written: " + path +
                         ": driverSessions[0] (\"S\").dataComponents[0]"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find(".tmp-"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(path), text);
    // The temporary file has to be gone, and no backup may have been made, since the old store was
    // never replaced.
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"store.json"});
}

TEST(StoreTool, ABadStoreIsCheckedButNeverEdited) {
    TempDir dir;
    // "yes" is a string where a boolean is required. The text is valid JSON, so the store's own
    // rules have to catch it and not the parser.
    const std::string text = "{\"driverSessions\": [ {\"name\": \"S\", \"simulate\": \"yes\"} ]}\n";
    const std::string path = dir.Write("store.json", text);
    ProcessResult r = Store(path, {"check"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("field \"simulate\" must be a boolean"), std::string::npos) << r.err;
    // Adding an asset has nothing to do with the bad field and is refused all the same. The tool
    // checks the whole store before it edits, so an old mistake is not blamed on the new edit.
    r = Store(path, {"add-asset", "A", "TCPIP::h::1::SOCKET"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("the store is not valid as it is; fix it first: "), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(path), text);
    // A missing file is an error for a command that reads, and the system's own reason has to
    // reach the user.
    r = Store(dir.PathOf("missing.json"), {"list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

TEST(StoreTool, WhatChangesNothingKeepsTheFileByteForByte) {
    TempDir dir;
    const std::string path = dir.Write("store.json", kHandWritten);
    // Equal text alone would not show that nothing was written. A replace by rename gives the path
    // a new inode, and a rewrite in place changes the modification time, so both are compared,
    // down to the nanosecond.
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // The first four commands only read. The other three set what is already there, in another
    // spelling: "on" for true, "MODEL" for Model. The tool has to compare the values and skip the
    // write.
    const std::vector<std::vector<std::string>> commands = {{"where"},
                                                            {"list"},
                                                            {"show", "dmm"},
                                                            {"check"},
                                                            {"set", "s1", "simulate", "on"},
                                                            {"set", "S1", "description", "first"},
                                                            {"add-setting", "S1", "MODEL", "string", "ZX4127E"}};
    for (const auto& command : commands) {
        const ProcessResult r = Store(path, command);
        EXPECT_EQ(r.exitCode, 0) << command[0] << ": " << r.err;
    }
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(ReadFile(path), kHandWritten);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // No backup either, since nothing was replaced.
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"store.json"});
}

TEST(StoreTool, AFailureBeforeTheRenameLeavesTheOldFileIntact) {
    TempDir dir;
    const std::string path = dir.Write("store.json", kHandWritten);
    // Makes the tool stop with an error after the new file has been prepared and before it takes
    // the place of the old one.
    ScopedEnv hook("ZX4127_STORE_TEST_HOOK", "fail-before-rename");
    // The command line is built by hand because Tool would strip the hook variable from the
    // child's environment. Here just the store variable is removed.
    std::vector<std::string> args = {ZX_CLI_PATH, "store", "add-asset", "A2", "TCPIP::h::1::SOCKET", "--file", path};
    const ProcessResult r = zxtest::Run(args, {"IVI_CONFIG_STORE"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("failure injected before the rename"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(path), kHandWritten);
    // No temporary file is left behind; the backup of the old version may be.
    for (const std::string& name : FilesIn(dir.Path())) {
        // Any other name would be a leftover of the prepared file.
        EXPECT_TRUE(name == "store.json" || name == "store.json.bak") << name;
    }
}

TEST(StoreTool, TheReplaceKeepsPermissionsAndTheLinkAndBacksUpThePreviousVersion) {
    TempDir dir;
    const std::string target = dir.Write("real.json", kHandWritten);
    // Set explicitly, so that keeping the mode can be told from creating a file with default
    // permissions.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const std::string link = dir.PathOf("store.json");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Edits through the link. Renaming over the link's own path would turn it into a regular file
    // and leave real.json with the old content, so the tool has to work on the link's target.
    const ProcessResult r = Store(link, {"add-asset", "A2", "TCPIP::h::1::SOCKET"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat linkStat {};
    // lstat looks at the link itself; stat would follow it and hide that it had been replaced.
    ASSERT_EQ(lstat(link.c_str(), &linkStat), 0);
    EXPECT_TRUE(S_ISLNK(linkStat.st_mode));
    struct stat targetStat {};
    ASSERT_EQ(stat(target.c_str(), &targetStat), 0);
    // The mask removes the file type bits and keeps the permissions.
    EXPECT_EQ(targetStat.st_mode & 07777, 0640u);
    EXPECT_NE(ReadFile(target).find("\"A2\""), std::string::npos);
    // The backup lies next to the target and takes its name, not the link's.
    EXPECT_EQ(ReadFile(target + ".bak"), kHandWritten);
    struct stat backupStat {};
    ASSERT_EQ(stat((target + ".bak").c_str(), &backupStat), 0);
    // The backup holds the same data as the store, so it must not be readable by more users than
    // the store is.
    EXPECT_EQ(backupStat.st_mode & 07777, 0640u);
}

TEST(StoreTool, AReadOnlyStoreIsChangedOnlyWithForce) {
    TempDir dir;
    const std::string path = dir.Write("store.json", kHandWritten);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);  // in a folder we may write
    ProcessResult r = Store(path, {"add-asset", "A2", "TCPIP::h::1::SOCKET"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is read-only (mode 0444), so it was not changed; --force"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(path), kHandWritten);
    r = Store(path, {"add-asset", "A2", "TCPIP::h::1::SOCKET", "--force"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(ReadFile(path).find("\"A2\""), std::string::npos);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0444u);
}

TEST(StoreTool, TemporaryFilesThatNoEditorHoldsAreRemoved) {
    // What an editor killed between writing its new file and the rename leaves behind.
    TempDir dir;
    const std::string path = dir.Write("store.json", kHandWritten);
    for (const char* name : {".store.json.tmp-a1B2c3", ".store.json.bak.tmp-Z9y8X7", ".store.json.tmp-Held00",
                             ".other.json.tmp-a1B2c3", ".store.json.tmp-longer7", "store.json.tmp-a1B2c3"}) {
        dir.Write(name, "{}");
    }
    // One another editor still writes: it holds its lock.
    const int held = ::open(dir.PathOf(".store.json.tmp-Held00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const ProcessResult r = Store(path, {"add-asset", "A2", "TCPIP::h::1::SOCKET"});
    ::close(held);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> files = FilesIn(dir.Path());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files,
              (std::vector<std::string>{".other.json.tmp-a1B2c3", ".store.json.tmp-Held00", ".store.json.tmp-longer7",
                                        "store.json", "store.json.bak", "store.json.tmp-a1B2c3"}));
}

TEST(StoreTool, TwoEditorsAtOnceBothLand) {
    TempDir dir;
    const std::string path = dir.Write("store.json", kHandWritten);
    // The first holds the lock across its replace for a while; the second must wait for it and
    // then edit the new file, not the one it first opened.
    std::unique_ptr<ChildProcess> slow;
    {
        // The pause is meant for the first editor alone. A child receives its environment when it
        // starts, so the variable can be removed as soon as the process exists, and the quick
        // editors run without it.
        ScopedEnv hook("ZX4127_STORE_TEST_HOOK", "pause-before-rename:300");
        slow = std::make_unique<ChildProcess>(
            std::vector<std::string>{ZX_CLI_PATH, "store", "add-asset", "Slow", "TCPIP::h::1::SOCKET", "--file", path},
            std::vector<std::string>{"IVI_CONFIG_STORE"});
    }
    // Its backup appears just before its pause: from then on it holds the lock.
    for (int i = 0; i < 1000 && access((path + ".bak").c_str(), F_OK) != 0; ++i) usleep(5 * 1000);
    // Separates a first editor that never got this far from a real failure of the locking. The
    // loop above allows about five seconds.
    ASSERT_EQ(access((path + ".bak").c_str(), F_OK), 0);
    std::vector<std::unique_ptr<ChildProcess>> quick;
    // All six are started while the first is expected to be in its pause, so they compete with it
    // and with one another for the lock.
    for (int i = 0; i < 6; ++i) {
        quick.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{ZX_CLI_PATH, "store", "add-asset", "Quick" + std::to_string(i),
                                     "TCPIP::h::" + std::to_string(i + 1) + "::SOCKET", "--file", path},
            std::vector<std::string>{"IVI_CONFIG_STORE"}));
    }
    // The slow editor is collected first, but the order of collection does not matter, as the
    // children run on their own.
    const ProcessResult slowResult = slow->Finish(std::chrono::seconds(10));
    EXPECT_EQ(slowResult.exitCode, 0) << slowResult.err;
    for (auto& child : quick) {
        const ProcessResult r = child->Finish(std::chrono::seconds(10));
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    const Json after = Json::parse(ReadFile(path));
    std::vector<std::string> names;
    for (const Json& asset : after["hardwareAssets"]) names.push_back(asset["name"]);
    // One asset from the start, one slow and six quick make eight. An editor that wrote back the
    // version it had read before waiting would wipe out the others' entries, and the count would
    // be lower.
    ASSERT_EQ(names.size(), 8u) << ReadFile(path);
    EXPECT_EQ(names[0], "A1");
    // The first editor held the lock before the others started, so its entry comes right after the
    // original. The order among the quick ones is open, which is why they are searched for by
    // name.
    EXPECT_EQ(names[1], "Slow");
    for (int i = 0; i < 6; ++i) {
        EXPECT_NE(std::find(names.begin(), names.end(), "Quick" + std::to_string(i)), names.end());
    }
    EXPECT_EQ(Store(path, {"check"}).exitCode, 0);
}

TEST(StoreTool, InitMakesAStoreOnceAndTheDriverOpensAPlainResourceWithIt) {
    TempDir dir;
    const std::string path = dir.PathOf("store.json");
    ProcessResult r = Store(path, {"init"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string made = ReadFile(path);
    // A second init must not overwrite the store, which may have been edited since; it fails and
    // the text stays the same.
    r = Store(path, {"init"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("already exists; it is kept"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(path), made);
    setenv("IVI_CONFIG_STORE", path.c_str(), 1);
    ViSession vi = VI_NULL;
    // The string is a resource and not a name from the store, so the driver has to pass it through
    // with an otherwise empty store in force. Simulate=1 spares the test an instrument.
    const ViStatus status = ZX4127_InitWithOptions(const_cast<ViChar*>("TCPIP::127.0.0.1::5025::SOCKET"), VI_FALSE,
                                                   VI_FALSE, "Simulate=1", &vi);
    unsetenv("IVI_CONFIG_STORE");
    EXPECT_GE(status, VI_SUCCESS);
    // A positive status is a warning and still comes with an open session.
    if (status >= VI_SUCCESS) ZX4127_close(vi);
}

TEST(StoreTool, ShowResolvesANameAsTheDriverDoes) {
    TempDir dir;
    const std::string path = dir.Write("store.json", kHandWritten);
    ProcessResult r = Store(path, {"show", "dmm"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The file sets simulate and none of the other flags, so this also fixes the defaults shown
    // for them: cache and rangeCheck on, the rest off. The type is printed as the file spells it,
    // "String".
    for (const char* line : {"Logical name:     DMM -> driver session S1\n", "Hardware asset:   A1\n",
                             "Resource:         TCPIP::127.0.0.1::5025::SOCKET\n",
                             "Flags:            cache=on interchangeCheck=off queryInstrStatus=off rangeCheck=on "
                             "recordCoercions=off simulate=on\n",
                             "  Model (String) = \"ZX4127E\"\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
    }
    // show resolves entries of the store, so a plain resource string is refused here even though
    // the driver would open it.
    r = Store(path, {"show", "TCPIP::h::1::SOCKET"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is neither a logical name nor a driver session"), std::string::npos) << r.err;
}

TEST(StoreTool, ANameWithANulIsRefusedByCheckAndShow) {
    // C callers would get "S1" and never find the entry the file holds.
    TempDir dir;
    const std::string text = "{\n  \"driverSessions\": [\n    {\"name\": \"S1\\u0000x\", \"simulate\": true}\n  ]\n}\n";
    const std::string path = dir.Write("store.json", text);
    for (const std::vector<std::string>& command : {std::vector<std::string>{"check"}, {"show", "S1"}, {"list"}}) {
        const ProcessResult r = Store(path, command);
        EXPECT_EQ(r.exitCode, 1) << command[0] << ": " << r.err;
        EXPECT_NE(r.err.find(path + ": at line 3, column 17: a text holds the NUL character"), std::string::npos)
            << command[0] << ": " << r.err;
    }
    EXPECT_EQ(ReadFile(path), text);
}

TEST(StoreTool, ListShowsEachCollectionWithWhatItRefersTo) {
    TempDir dir;
    const std::string path = dir.Write("store.json", kHandWritten);
    // Adds an asset that no session uses, to see how the table shows a missing reference.
    ASSERT_EQ(Store(path, {"add-asset", "Spare", "ASRL/dev/ttyUSB0::INSTR"}).exitCode, 0);
    const ProcessResult r = Store(path, {"list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Compares the whole output, so the column widths count too. A column is as wide as its
    // longest cell plus two spaces: "Spare" makes the first column of the assets one wider than
    // "NAME" would. An empty cell shows as "-".
    EXPECT_EQ(r.out, "Store: " + path +
                         "\n"
                         "Logical names (1)\n"
                         "  NAME  SESSION  RESOURCE\n"
                         "  DMM   S1       TCPIP::127.0.0.1::5025::SOCKET\n"
                         "Driver sessions (1)\n"
                         "  NAME  MODULE  ASSET  SIMULATE  DRIVER SETUP\n"
                         "  S1    ZX4127  A1     on        -\n"
                         "Hardware assets (2)\n"
                         "  NAME   RESOURCE                        SESSIONS\n"
                         "  A1     TCPIP::127.0.0.1::5025::SOCKET  S1\n"
                         "  Spare  ASRL/dev/ttyUSB0::INSTR         -\n"
                         "Software modules (1)\n"
                         "  NAME    PHYSICAL NAMES\n"
                         "  ZX4127  -\n");
}

// What the README shows: from an empty store to an identification over the network.
TEST(StoreTool, ThreeCommandsThenIdnByTheLogicalName) {
    TempDir dir;
    const std::string path = dir.PathOf("store.json");
    ASSERT_EQ(Store(path, {"init"}).exitCode, 0);
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The resource for
    // the store is therefore asked from the simulator. The serial number is one that no default
    // would produce by chance.
    zxtest::SimulatorProcess sim({"--port", "0", "--serial", "SNSTORE7"});
    ASSERT_TRUE(sim.Ready());
    // Unlike kSession, the session leaves out --simulate, so the tool has to make a real
    // connection.
    for (const auto& edit : std::vector<std::vector<std::string>>{{"add-asset", "BenchAsset", sim.SocketResource()},
                                                                  {"add-session", "Bench", "--asset", "BenchAsset"},
                                                                  {"add-name", "BenchDMM", "Bench"}}) {
        const ProcessResult r = Store(path, edit);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    ScopedEnv store("IVI_CONFIG_STORE", path);
    // Run gets no list of variables to remove, so the child sees the store set just above and can
    // look up BenchDMM in it.
    const ProcessResult r = zxtest::Run({ZX_CLI_PATH, "idn", "-r", "BenchDMM"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The serial number can only have come from the simulator's reply. The check below makes sure
    // that the output does not speak of a simulated session.
    EXPECT_NE(r.out.find("SNSTORE7"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("simulated"), std::string::npos) << r.out;
}

}  // namespace
