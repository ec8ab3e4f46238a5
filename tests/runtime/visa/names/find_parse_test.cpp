// Resource names, the resource list and discovery through the C API: viParseRsrc(Ex),
// viFindRsrc / viFindNext, aliases at viOpen, viStatusDesc and the resource manager's
// identity attributes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "visa_test_support.hpp"

namespace {

// A resource list in a temporary file, named by ZX4127_VISA_RESOURCES while the test runs.
class ResourceList {
public:
    // mkdtemp fills in the six X characters in place, so the template has to be a writable array.
    // The temporary ofstream is flushed and closed at the end of its statement, so the text is on
    // disk before the variable names the file.
    explicit ResourceList(const std::string& text) {
        char dir[] = "/tmp/zx_visa_list_XXXXXX";
        EXPECT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/visa-resources";
        std::ofstream(path_) << text;
        ::setenv("ZX4127_VISA_RESOURCES", path_.c_str(), 1);
    }
    // The file goes before its directory because rmdir refuses a directory that still holds
    // anything. A test that puts more entries into the directory has to remove them before this
    // runs.
    ~ResourceList() {
        ::unsetenv("ZX4127_VISA_RESOURCES");
        std::remove(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    // Truncates and rewrites the same path, so the environment variable stays valid. The stream
    // closes before the return, and the next library call sees the whole new text.
    void Rewrite(const std::string& text) { std::ofstream(path_) << text; }

private:
    // path_ lies inside dir_; both are kept because each needs its own removal.
    std::string dir_, path_;
};

// Opens a fresh resource manager for each test. Tests create their ResourceList after SetUp has
// run, so they rely on the library reading the variable at the call and not when the manager is
// opened.
class ResourceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Discovery stays off the host's networks: the broadcast is tested in a namespace.
        ::setenv("ZX4127_VISA_BROADCAST_MS", "0", 1);
        ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    }
    // A test that closes rm_ itself has to open it again, so that this close gets a live handle.
    void TearDown() override { viClose(rm_); }

    // Every name viFindRsrc and viFindNext hand out, or the failing status.
    ViStatus FindAll(const std::string& expr, std::vector<std::string>* names) {
        names->clear();
        // The nonzero start values make a missing write visible: on failure both outputs must have
        // been set to zero, not just left alone.
        ViFindList list = 77;
        ViUInt32 count = 77;
        char desc[VI_FIND_BUFLEN] = "untouched";
        const ViStatus st = viFindRsrc(rm_, expr.c_str(), &list, &count, desc);
        // VISA errors are negative, while success and warning codes are zero or above, so the sign
        // alone separates a failed search from a usable one.
        if (st < 0) {
            EXPECT_EQ(list, static_cast<ViFindList>(VI_NULL));
            EXPECT_EQ(count, 0u);
            return st;
        }
        names->push_back(desc);
        // viFindRsrc has already delivered the first name, so the loop starts at 1: a count of 3
        // means two viFindNext calls. EXPECT is used here because ASSERT needs a function
        // returning void.
        for (ViUInt32 i = 1; i < count; ++i) {
            EXPECT_EQ(viFindNext(list, desc), VI_SUCCESS);
            names->push_back(desc);
        }
        // One call past the count must report that nothing is left, which proves that the count
        // and the list agree. The list is closed here, so callers own nothing afterwards.
        EXPECT_EQ(viFindNext(list, desc), VI_ERROR_RSRC_NFOUND);
        EXPECT_EQ(viClose(list), VI_SUCCESS);
        return st;
    }

    // Opened in SetUp and used for both the searches and the parse calls.
    ViSession rm_ = VI_NULL;
};

// One name as a caller may write it, with the parts and the fully spelled form that parsing must
// give.
struct ParseCase {
    const char* name;
    ViUInt16 intfType;
    ViUInt16 intfNum;
    const char* rsrcClass;
    const char* canonical;
};

class ParseGood : public ResourceManagerTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseGood, GivesTypeNumberClassAndCanonicalName) {
    const ParseCase& c = GetParam();
    // No case expects interface type 0 or number 99, so an output the library failed to write
    // cannot pass by accident.
    ViUInt16 type = 0, num = 99;
    // The buffers start as "x" so that the empty alias expected below has to be written by the
    // call.
    char cls[VI_FIND_BUFLEN] = "x", expanded[VI_FIND_BUFLEN] = "x", alias[VI_FIND_BUFLEN] = "x";
    ASSERT_EQ(viParseRsrcEx(rm_, c.name, &type, &num, cls, expanded, alias), VI_SUCCESS) << c.name;
    EXPECT_EQ(type, c.intfType) << c.name;
    EXPECT_EQ(num, c.intfNum) << c.name;
    EXPECT_STREQ(cls, c.rsrcClass) << c.name;
    EXPECT_STREQ(expanded, c.canonical) << c.name;
    EXPECT_STREQ(alias, "") << c.name;
    ViUInt16 type2 = 0, num2 = 99;
    // The short form must give the same type and number as the extended one; fresh variables keep
    // the earlier results from hiding a missing write.
    ASSERT_EQ(viParseRsrc(rm_, c.name, &type2, &num2), VI_SUCCESS);
    EXPECT_EQ(type2, c.intfType);
    EXPECT_EQ(num2, c.intfNum);
    // The canonical name parses to itself.
    ASSERT_EQ(viParseRsrcEx(rm_, expanded, &type, &num, cls, alias, VI_NULL), VI_SUCCESS);
    // The second call received alias as its expanded-name buffer and no alias buffer, so this
    // compares the canonical form of the canonical form.
    EXPECT_STREQ(alias, c.canonical);
}

// Covers the defaults and the spelling rules. A missing interface number becomes 0, a missing
// class INSTR and a missing LAN device inst0. Keywords are raised to upper case while hosts and
// serial numbers keep theirs. USB ids become four hex digits: 4660 gives 0x1234 and 22 gives
// 0x0016. An unbracketed IPv6 host is split from the right, so fe80::1::5025 is host fe80::1 with
// port 5025.
INSTANTIATE_TEST_SUITE_P(
    Names, ParseGood,
    ::testing::Values(
        ParseCase{"TCPIP::127.0.0.1::5025::SOCKET", VI_INTF_TCPIP, 0, "SOCKET", "TCPIP0::127.0.0.1::5025::SOCKET"},
        ParseCase{"tcpip3::Bench-Meter.example::80::socket", VI_INTF_TCPIP, 3, "SOCKET",
                  "TCPIP3::Bench-Meter.example::80::SOCKET"},
        ParseCase{"TCPIP0::[::1]::5025::SOCKET", VI_INTF_TCPIP, 0, "SOCKET", "TCPIP0::[::1]::5025::SOCKET"},
        ParseCase{"TCPIP::fe80::1::5025::SOCKET", VI_INTF_TCPIP, 0, "SOCKET", "TCPIP0::fe80::1::5025::SOCKET"},
        ParseCase{"TCPIP::192.0.2.1", VI_INTF_TCPIP, 0, "INSTR", "TCPIP0::192.0.2.1::inst0::INSTR"},
        ParseCase{"TCPIP1::192.0.2.1::INSTR", VI_INTF_TCPIP, 1, "INSTR", "TCPIP1::192.0.2.1::inst0::INSTR"},
        ParseCase{"TCPIP::dmm::gpib0,5::INSTR", VI_INTF_TCPIP, 0, "INSTR", "TCPIP0::dmm::gpib0,5::INSTR"},
        ParseCase{"TCPIP::[fe80::1]::hislip0,4881::INSTR", VI_INTF_TCPIP, 0, "INSTR",
                  "TCPIP0::[fe80::1]::hislip0,4881::INSTR"},
        ParseCase{"ASRL1::INSTR", VI_INTF_ASRL, 1, "INSTR", "ASRL1::INSTR"},
        ParseCase{"asrl7", VI_INTF_ASRL, 7, "INSTR", "ASRL7::INSTR"},
        ParseCase{"ASRL/dev/ttyUSB0::INSTR", VI_INTF_ASRL, 0, "INSTR", "ASRL/dev/ttyUSB0::INSTR"},
        ParseCase{"GPIB::22", VI_INTF_GPIB, 0, "INSTR", "GPIB0::22::INSTR"},
        ParseCase{"gpib1::2::3::instr", VI_INTF_GPIB, 1, "INSTR", "GPIB1::2::3::INSTR"},
        ParseCase{"GPIB2::INTFC", VI_INTF_GPIB, 2, "INTFC", "GPIB2::INTFC"},
        ParseCase{"USB::4660::0x5678::SN01", VI_INTF_USB, 0, "INSTR", "USB0::0x1234::0x5678::SN01::INSTR"},
        ParseCase{"usb1::0x0aBc::22::Sn-x::2::RAW", VI_INTF_USB, 1, "RAW", "USB1::0x0ABC::0x0016::Sn-x::2::RAW"},
        ParseCase{"VXI0::1::INSTR", VI_INTF_VXI, 0, "INSTR", "VXI0::1::INSTR"},
        ParseCase{"vxi::MEMACC", VI_INTF_VXI, 0, "MEMACC", "VXI0::MEMACC"},
        ParseCase{"GPIB-VXI1::8", VI_INTF_GPIB_VXI, 1, "INSTR", "GPIB-VXI1::8::INSTR"},
        ParseCase{"PXI0::3-4::INSTR", VI_INTF_PXI, 0, "INSTR", "PXI0::3-4::INSTR"}));

class ParseBad : public ResourceManagerTest, public ::testing::WithParamInterface<const char*> {};

// The outputs hold 99 and "untouched" beforehand: a refused name must leave them as they were,
// unlike viFindRsrc, which clears its list and count on failure.
TEST_P(ParseBad, IsAnInvalidNameAndWritesNothing) {
    ViUInt16 type = 99, num = 99;
    char cls[VI_FIND_BUFLEN] = "untouched";
    EXPECT_EQ(viParseRsrcEx(rm_, GetParam(), &type, &num, cls, VI_NULL, VI_NULL), VI_ERROR_INV_RSRC_NAME) << GetParam();
    EXPECT_EQ(type, 99);
    EXPECT_EQ(num, 99);
    EXPECT_STREQ(cls, "untouched");
}

// Many cases sit just outside a range: port 0 and 65536, GPIB address 31, a USB id wider than 16
// bits, USB interface 256. The trailing colons matter because the canonical form would split
// elsewhere: serial "SN:" plus "::INSTR" reads "SN:::INSTR", whose first "::" comes straight after
// SN.
INSTANTIATE_TEST_SUITE_P(
    Names, ParseBad,
    ::testing::Values("", "FOO0::1::INSTR", "TCPIP", "TCPIP0::", "TCPIP0::::INSTR", "TCPIP::host::0::SOCKET",
                      "TCPIP::host::65536::SOCKET", "TCPIP::host::port::SOCKET", "TCPIP::[::1::5025::SOCKET",
                      "TCPIP::h::a::b::INSTR", "TCPIP::h::hislip0,x::INSTR", "TCPIP::a b::INSTR", "ASRLx::INSTR",
                      "ASRL/tmp/x::INSTR", "GPIB::31", "GPIB::1::2::3", "USB::0x12345::1::SN", "USB::1::2",
                      "USB::1::2::SN::256::INSTR", "VXI0::::INSTR", "ASRL1::INSTR\n", "nice alias",
                      // Fields that would read back differently.
                      "USB::1::2::SN:", "USB::1::2::SN:::INSTR", "VXI0::x:::INSTR", "TCPIP:::", "TCPIP::fe80:::INSTR",
                      // What viOpen refuses: a HiSLIP port 0, stray brackets.
                      "TCPIP::h::hislip0,0::INSTR", "TCPIP::1.2.3.4]::INSTR", "TCPIP::h::dev[1]::INSTR",
                      "TCPIP::h]::5025::SOCKET"));

TEST_F(ResourceManagerTest, ParseAndFindRefuseWhatIsNoResourceManager) {
    ViUInt16 t = 0, n = 0;
    // An unknown handle is reported as a bad object although the name itself is valid.
    EXPECT_EQ(viParseRsrc(123456, "ASRL1::INSTR", &t, &n), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viParseRsrc(rm_, VI_NULL, &t, &n), VI_ERROR_INV_RSRC_NAME);
    // Null outputs are skipped.
    EXPECT_EQ(viParseRsrcEx(rm_, "ASRL1::INSTR", VI_NULL, VI_NULL, VI_NULL, VI_NULL, VI_NULL), VI_SUCCESS);
    // The list handle must be reset to VI_NULL even when the session is refused, so a caller
    // cannot go on with a stale value.
    ViFindList list = 5;
    EXPECT_EQ(viFindRsrc(123456, "?*", &list, VI_NULL, VI_NULL), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(list, static_cast<ViFindList>(VI_NULL));
    EXPECT_EQ(viFindRsrc(rm_, VI_NULL, &list, VI_NULL, VI_NULL), VI_ERROR_INV_EXPR);
    char desc[VI_FIND_BUFLEN];
    EXPECT_EQ(viFindNext(rm_, desc), VI_ERROR_INV_OBJECT);  // a resource manager is no find list
    EXPECT_EQ(viFindNext(987654, desc), VI_ERROR_INV_OBJECT);
}

// Five entries survive. Dropped are the line that is no resource, the one whose alias contains a
// space and "!", the GPIB address 31 and the repeat, which equals the dmm entry once that is in
// canonical form. The lower-case scope.2 line checks that leading blanks, a dot in an alias and a
// missing class are accepted.
const char kList[] =
    "# bench\n"
    "dmm = TCPIP::192.0.2.10::5025::SOCKET   # the meter behind the router\n"
    "TCPIP0::192.0.2.11::inst0::INSTR\n"
    "  scope.2 = tcpip::192.0.2.12::hislip0\n"
    "GPIB0::7::INSTR\n"
    "USB0::0x1234::0x5678::SN9::INSTR\n"
    "not a resource line\n"
    "bad alias! = GPIB0::8::INSTR\n"
    "GPIB0::31::INSTR\n"
    "TCPIP0::192.0.2.10::5025::SOCKET\n";  // a repeat: listed once

// An expression and the canonical names it must select from kList, in the order of the list.
struct FindCase {
    const char* expression;
    std::vector<std::string> names;  // empty: VI_ERROR_RSRC_NFOUND
};

class FindInList : public ResourceManagerTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindInList, ListsWhatMatchesInListOrder) {
    // Has to exist before FindAll runs, since the search takes its entries from the file this
    // object names.
    ResourceList list(kList);
    std::vector<std::string> names;
    const ViStatus st = FindAll(GetParam().expression, &names);
    // Serial ports of this machine may match ASRL patterns; they are checked elsewhere.
    std::vector<std::string> listed;
    // Compares the first four characters, so both ASRL1 and ASRL/dev/... names are left out and
    // the result does not depend on the host's hardware.
    for (const auto& n : names)
        if (n.compare(0, 4, "ASRL") != 0) listed.push_back(n);
    if (GetParam().names.empty()) {
        // With no names expected, two outcomes are right: nothing found at all, or a success made
        // up of serial ports alone, which leaves listed empty.
        if (st == VI_ERROR_RSRC_NFOUND) return;
        EXPECT_TRUE(listed.empty()) << GetParam().expression;
        return;
    }
    ASSERT_EQ(st, VI_SUCCESS) << GetParam().expression;
    // Comparing vectors checks the order and the absence of repeats as well as the names.
    EXPECT_EQ(listed, GetParam().names) << GetParam().expression;
}

const std::string kDmm = "TCPIP0::192.0.2.10::5025::SOCKET";
const std::string kVxi = "TCPIP0::192.0.2.11::inst0::INSTR";
const std::string kHislip = "TCPIP0::192.0.2.12::hislip0::INSTR";
const std::string kGpib = "GPIB0::7::INSTR";
const std::string kUsb = "USB0::0x1234::0x5678::SN9::INSTR";

// A pattern has to match the whole name, so "GPIB0::7" and "?" find nothing. "?" stands for one
// character, "*" and "+" repeat what precedes them, and letter case is ignored, in filter strings
// too ("sn9" finds SN9). The port range ends below 0x13A2, which is 5026, so it takes 5025 but not
// the HiSLIP entry's 4880. A GPIB entry without a secondary address reports 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
    Patterns, FindInList,
    ::testing::Values(FindCase{"?*", {kDmm, kVxi, kHislip, kGpib, kUsb}},
                      FindCase{"?*::INSTR", {kVxi, kHislip, kGpib, kUsb}},
                      FindCase{"?*INSTR", {kVxi, kHislip, kGpib, kUsb}}, FindCase{"tcpip?*", {kDmm, kVxi, kHislip}},
                      FindCase{"TCPIP[0-9]::?*::SOCKET", {kDmm}}, FindCase{"GPIB?*|USB?*", {kGpib, kUsb}},
                      FindCase{"(GPIB|USB)0::?*", {kGpib, kUsb}}, FindCase{"GPIB0::[^0-6]::INSTR", {kGpib}},
                      FindCase{"GPIB0::7+::INSTR", {kGpib}}, FindCase{"TCPIP0::192\\.0\\.2\\.1[12]?*", {kVxi, kHislip}},
                      FindCase{"GPIB0::7", {}}, FindCase{"?", {}}, FindCase{"PXI?*", {}},
                      FindCase{"?*{VI_ATTR_INTF_TYPE == 6}", {kDmm, kVxi, kHislip}},
                      FindCase{"?*{VI_ATTR_INTF_TYPE==1 || VI_ATTR_INTF_TYPE == 7}", {kGpib, kUsb}},
                      FindCase{"?*{VI_ATTR_RSRC_CLASS == \"SOCKET\"}", {kDmm}},
                      FindCase{"?*{VI_ATTR_RSRC_CLASS != \"SOCKET\" && VI_ATTR_INTF_TYPE == 6}", {kVxi, kHislip}},
                      FindCase{"?*{VI_ATTR_TCPIP_PORT >= 5000 && VI_ATTR_TCPIP_PORT < 0x13A2}", {kDmm}},
                      FindCase{"?*{VI_ATTR_TCPIP_DEVICE_NAME == \"hislip?*\"}", {kHislip}},
                      FindCase{"?*{!(VI_ATTR_INTF_TYPE == 6)}", {kGpib, kUsb}},
                      FindCase{"?*{VI_ATTR_MANF_ID == 0x1234 && VI_ATTR_USB_SERIAL_NUM == \"sn9\"}", {kUsb}},
                      FindCase{"?*{VI_ATTR_GPIB_SECONDARY_ADDR == 0xFFFF}", {kGpib}},
                      FindCase{"?*{VI_ATTR_GPIB_PRIMARY_ADDR > 7}", {}}));

// Filters on the TCPIP attributes read values as a session of the entry reports them: the
// port of a HiSLIP entry too (4880 unless its name gives one), an IPv6 address without its
// brackets; numbers are decimal unless they start with 0x.
TEST_F(ResourceManagerTest, TcpipFiltersSeeWhatASessionWouldReport) {
    // Four LAN entries: an IPv6 socket, HiSLIP with the default port, HiSLIP with port 4881 and a
    // plain inst0. The last is expected in none of the results, not even for ports above 4000.
    ResourceList list(
        "TCPIP::[fe80::5]::5025::SOCKET\nTCPIP::192.0.2.12::hislip0\nTCPIP::192.0.2.13::hislip1,4881\n"
        "TCPIP::192.0.2.14::inst0\n");
    const std::string v6 = "TCPIP0::[fe80::5]::5025::SOCKET";
    const std::string hislip = "TCPIP0::192.0.2.12::hislip0::INSTR";
    const std::string hislip1 = "TCPIP0::192.0.2.13::hislip1,4881::INSTR";
    // 0x1310 is 4880, the default HiSLIP port. 05025 must be read as decimal 5025; taken as octal
    // it would be 2581 and match nothing.
    const struct {
        const char* expression;
        std::vector<std::string> names;
    } cases[] = {
        {"?*{VI_ATTR_TCPIP_PORT == 4880}", {hislip}},    {"?*{VI_ATTR_TCPIP_PORT > 4000}", {v6, hislip, hislip1}},
        {"?*{VI_ATTR_TCPIP_PORT == 05025}", {v6}},       {"?*{VI_ATTR_TCPIP_PORT == 0x1310}", {hislip}},
        {"?*{VI_ATTR_TCPIP_ADDR == \"fe80::5\"}", {v6}}, {"?*{VI_ATTR_TCPIP_HOSTNAME == \"fe80::5\"}", {v6}},
    };
    for (const auto& c : cases) {
        // Adds the expression to any failure message, including those raised inside FindAll.
        SCOPED_TRACE(c.expression);
        std::vector<std::string> names;
        ASSERT_EQ(FindAll(c.expression, &names), VI_SUCCESS);
        EXPECT_EQ(names, c.names);
    }
}

class FindRefused : public ResourceManagerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FindRefused, IsAnInvalidExpression) {
    // The list has entries to match, so an expression wrongly accepted would show up as a success
    // or as not found, both different from the expected error. FindAll also checks that the handle
    // and count are cleared.
    ResourceList list(kList);
    std::vector<std::string> names;
    EXPECT_EQ(FindAll(GetParam(), &names), VI_ERROR_INV_EXPR) << GetParam();
}

// The first group breaks the pattern syntax: a repeat with nothing before it, an empty alternative
// or group, an open bracket, a reversed range, a dangling backslash. The second breaks the filter:
// unknown attributes, a number compared with a string, an ordering test on a string, or text after
// the closing brace.
INSTANTIATE_TEST_SUITE_P(Expressions, FindRefused,
                         ::testing::Values("", "*", "+a", "a|", "|a", "(a", "a)", "()", "[a", "[]", "[z-a]", "a\\",
                                           "?*{", "?*{}", "?*{VI_ATTR_INTF_TYPE}", "?*{VI_ATTR_INTF_TYPE == }",
                                           "?*{VI_ATTR_NO_SUCH == 1}", "?*{VI_ATTR_INTF_TYPE == \"6\"}",
                                           "?*{VI_ATTR_RSRC_CLASS < \"A\"}", "?*{VI_ATTR_INTF_TYPE == 6 &&}",
                                           "?*{VI_ATTR_INTF_TYPE == 6} trailing", "?*{(VI_ATTR_INTF_TYPE == 6}"));

TEST_F(ResourceManagerTest, DeeplyNestedOrRepeatedPatternsFinishAndMatch) {
    ResourceList list(kList);
    std::vector<std::string> names;
    // Nested repetition must neither loop nor recurse without bound.
    EXPECT_EQ(FindAll("((((G*)*)*)*P*I*B*)*?*::7::INSTR", &names), VI_SUCCESS);
    // The nested group can take "GPIB" and "?*" the "0", after which the literal "::7::INSTR" has
    // to fit; no other entry ends that way.
    EXPECT_EQ(names, std::vector<std::string>{kGpib});
    // The parentheses balance and enclose a name that is in the list, yet 200 levels must be
    // refused with an error and not followed down.
    EXPECT_EQ(FindAll(std::string(200, '(') + "GPIB0::7::INSTR" + std::string(200, ')'), &names), VI_ERROR_INV_EXPR);
    EXPECT_EQ(FindAll(std::string(2000, '?'), &names), VI_ERROR_INV_EXPR);  // longer than an expression may be
}

TEST_F(ResourceManagerTest, FindListsAreObjectsOfTheResourceManager) {
    ResourceList list(kList);
    ViFindList findList = VI_NULL;
    ViUInt32 count = 0;
    char desc[VI_FIND_BUFLEN];
    // The search that gives a list returns the first match in desc straight away, so viFindNext
    // starts with the second.
    ASSERT_EQ(viFindRsrc(rm_, "GPIB?*|USB?*", &findList, &count, desc), VI_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(desc, kGpib.c_str());
    // Without a list pointer only the count and the first name come back.
    count = 0;
    ASSERT_EQ(viFindRsrc(rm_, "GPIB?*|USB?*", VI_NULL, &count, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(count, 2u);
    // The list is still open here, so the error is about the missing buffer and not about the
    // handle.
    EXPECT_EQ(viFindNext(findList, VI_NULL), VI_ERROR_INV_PARAMETER);
    // Closing the resource manager closes its find lists.
    ASSERT_EQ(viClose(rm_), VI_SUCCESS);
    // The handle was valid two statements earlier; now it must be unknown, although viClose was
    // not called on it directly.
    EXPECT_EQ(viFindNext(findList, desc), VI_ERROR_INV_OBJECT);
    // TearDown closes rm_, so it needs a live session again.
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
}

TEST_F(ResourceManagerTest, AliasesParseAndOpenAndEditsApplyAtOnce) {
    visatest::TcpListener listener;
    ASSERT_TRUE(listener.Ok());
    // The alias points at a real listening socket because the test also opens it, not just parses
    // it.
    ResourceList list("meter = " + listener.SocketResource() + "\n");
    ViUInt16 type = 0, num = 9;
    char cls[VI_FIND_BUFLEN], expanded[VI_FIND_BUFLEN], alias[VI_FIND_BUFLEN];
    // Aliases are looked up without regard to case: "METER" finds the entry written as "meter".
    ASSERT_EQ(viParseRsrcEx(rm_, "METER", &type, &num, cls, expanded, alias), VI_SUCCESS);
    EXPECT_EQ(type, VI_INTF_TCPIP);
    EXPECT_STREQ(cls, "SOCKET");
    EXPECT_STREQ(expanded, listener.SocketResource().c_str());
    EXPECT_STREQ(alias, "METER");  // as the caller wrote it
    // The canonical name reports its alias as the list writes it.
    ASSERT_EQ(viParseRsrcEx(rm_, expanded, &type, &num, cls, expanded, alias), VI_SUCCESS);
    // The preceding call passed expanded as both the input name and an output buffer, so the
    // library has to finish reading the name before it writes the result.
    EXPECT_STREQ(alias, "meter");

    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(rm_, "meter", VI_NO_LOCK, 2000, &vi), VI_SUCCESS);
    // Shows that viOpen really connected to the listener, and so that the alias led to the right
    // address.
    EXPECT_GE(listener.Accept().Get(), 0);
    // The session reports the canonical name, not the alias it was opened with.
    EXPECT_EQ(visatest::GetString(vi, VI_ATTR_RSRC_NAME), listener.SocketResource());
    EXPECT_EQ(viClose(vi), VI_SUCCESS);

    // rm_ stays open across the edit. Both calls below must miss the alias, which fails if the
    // list is cached when the manager opens or at first use.
    list.Rewrite("# emptied\n");
    EXPECT_EQ(viParseRsrcEx(rm_, "meter", &type, &num, cls, expanded, alias), VI_ERROR_INV_RSRC_NAME);
    EXPECT_EQ(viOpen(rm_, "meter", VI_NO_LOCK, 2000, &vi), VI_ERROR_INV_RSRC_NAME);
}

// The identity an mDNS announcement gave, on the find list and on a LAN session: "" for a name
// no announcement described (the announced case runs in the mDNS namespace test); read-only.
TEST_F(ResourceManagerTest, AnnouncedIdentityIsEmptyForANameNoAnnouncementGave) {
    visatest::TcpListener listener;
    ASSERT_TRUE(listener.Ok());
    ResourceList list(listener.SocketResource() + "\n");
    ViFindList findList = VI_NULL;
    ViUInt32 count = 0;
    char desc[VI_FIND_BUFLEN];
    // The name found here is opened further down, which is why the list entry has to belong to a
    // listener that accepts connections.
    ASSERT_EQ(viFindRsrc(rm_, "TCPIP?*", &findList, &count, desc), VI_SUCCESS);
    // The attribute is read from the find list handle itself, which describes the entry the search
    // has just returned.
    EXPECT_EQ(visatest::GetString(findList, VI_ATTR_MANF_NAME), "");
    EXPECT_EQ(visatest::GetString(findList, VI_ATTR_MODEL_NAME), "");
    EXPECT_EQ(viSetAttribute(findList, VI_ATTR_MANF_NAME, 0), VI_ERROR_ATTR_READONLY);
    EXPECT_EQ(viClose(findList), VI_SUCCESS);

    ViSession vi = VI_NULL;
    // The same two attributes must also be readable on an instrument session and give an empty
    // string there, not an error.
    ASSERT_EQ(viOpen(rm_, desc, VI_NO_LOCK, 2000, &vi), VI_SUCCESS);
    EXPECT_EQ(visatest::GetString(vi, VI_ATTR_MANF_NAME), "");
    EXPECT_EQ(visatest::GetString(vi, VI_ATTR_MODEL_NAME), "");
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_MODEL_NAME, 0), VI_ERROR_ATTR_READONLY);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// Only a regular file (or a symlink to one) is a resource list; a FIFO never hangs the
// calls that read the list, and a directory or device is skipped as if absent.
TEST_F(ResourceManagerTest, AResourceListThatIsNoRegularFileIsSkippedWithoutBlocking) {
    visatest::TcpListener listener;
    ASSERT_TRUE(listener.Ok());
    ResourceList list("meter = " + listener.SocketResource() + "\n");
    // This directory sits beside the list file, inside the temporary directory of ResourceList. It
    // has to be emptied and removed before that object's destructor calls rmdir.
    const std::string dir = std::string(std::getenv("ZX4127_VISA_RESOURCES")) + ".d";
    const std::string fifo = dir + "/fifo", link = dir + "/link";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(std::getenv("ZX4127_VISA_RESOURCES"), link.c_str()), 0);
    // A copy is needed, because the pointer getenv returns may stop being valid once setenv
    // changes the variable in the loop.
    const std::string saved = std::getenv("ZX4127_VISA_RESOURCES");
    const struct {
        std::string path;
        // Tells whether the alias in the real list should be visible through this path; that holds
        // for the symlink alone.
        bool used;
    } cases[] = {{fifo, false}, {dir, false}, {"/dev/null", false}, {link, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ::setenv("ZX4127_VISA_RESOURCES", c.path.c_str(), 1);
        // The calls run on a second thread so that a blocked open of the FIFO turns into a test
        // failure and does not hang the whole run.
        auto calls = std::async(std::launch::async, [&] {
            ViUInt16 type = 0, num = 0;
            std::vector<std::string> names;
            const ViStatus parsed = viParseRsrc(rm_, "meter", &type, &num);
            return std::make_pair(parsed, FindAll("TCPIP?*", &names));
        });
        bool blocked = false;
        // The first wait is 5 seconds and the later ones 50 ms each, about 10 seconds at most.
        // Each round that times out opens the write end of the FIFO, which releases a reader stuck
        // in open. Without a reader the non-blocking open fails at once and close gets -1, which
        // merely returns an error.
        for (int i = 0;
             i < 100 && calls.wait_for(std::chrono::milliseconds(i == 0 ? 5000 : 50)) != std::future_status::ready;
             ++i) {
            blocked = true;
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // let a blocked open go
        }
        EXPECT_FALSE(blocked);
        // Collecting the result waits for the thread, so the variable is not changed for the next
        // case while the calls still run.
        const auto got = calls.get();
        // A skipped list leaves "meter" as an unknown word, hence an invalid name, while the
        // search simply finds nothing.
        EXPECT_EQ(got.first, c.used ? VI_SUCCESS : VI_ERROR_INV_RSRC_NAME);
        EXPECT_EQ(got.second, c.used ? VI_SUCCESS : VI_ERROR_RSRC_NFOUND);
    }
    ::setenv("ZX4127_VISA_RESOURCES", saved.c_str(), 1);
    ::unlink(fifo.c_str());
    ::unlink(link.c_str());
    ::rmdir(dir.c_str());
}

// A list longer than the limit is used up to its last whole line before the limit: the line
// the limit cuts never stands for another host.
TEST_F(ResourceManagerTest, AnOverLongResourceListUsesOnlyWholeLines) {
    const std::string whole = "first = TCPIP::192.0.2.30::5025::SOCKET\n";
    const std::string cut = "bench = TCPIP::192.0.2.21::5025::SOCKET\n";
    const size_t limit = 1 << 20;
    std::string text = whole;
    // The first line takes 40 bytes, so the filler is 1048576 - 40 - 25 = 1048511 characters plus
    // a newline. The text then ends at 1048552, which is 24 bytes before the limit.
    text += std::string(limit - text.size() - 25, '#') + "\n";  // a comment up to 24 bytes before the limit
    text += cut;                                                // crosses the limit after "192.0.2.2"
    text += "after = TCPIP::192.0.2.40::5025::SOCKET\n";
    // Guards the arithmetic above: if a line is edited and the cut moves, the test stops here and
    // does not pass for the wrong reason.
    ASSERT_EQ(text.substr(limit - 24, 24), cut.substr(0, 24));
    ResourceList list(text);
    ViUInt16 type = 0, num = 0;
    for (int i = 0; i < 2; ++i) {  // read afresh each time; reported once
        EXPECT_EQ(viParseRsrc(rm_, "first", &type, &num), VI_SUCCESS);
        // Neither the cut line nor the whole line after the limit may count, while "first" still
        // works, so the list is shortened and not thrown away.
        EXPECT_EQ(viParseRsrc(rm_, "bench", &type, &num), VI_ERROR_INV_RSRC_NAME);
        EXPECT_EQ(viParseRsrc(rm_, "after", &type, &num), VI_ERROR_INV_RSRC_NAME);
    }
}

TEST_F(ResourceManagerTest, SerialPortsFoundExistAsCharacterDevices) {
    // An empty list leaves discovery as the source of the names, so each one stands for a port the
    // library found itself.
    ResourceList list("");
    std::vector<std::string> names;
    const ViStatus st = FindAll("ASRL?*", &names);
    if (st == VI_ERROR_RSRC_NFOUND) GTEST_SKIP() << "this machine has no serial port";
    ASSERT_EQ(st, VI_SUCCESS);
    // Numbered names count from 1 and the kernel's ttyS devices from 0, so ASRL1 is checked
    // against /dev/ttyS0. USB and ACM adapters carry their device path in the name.
    const std::regex board("ASRL([0-9]+)::INSTR");
    const std::regex path("ASRL(/dev/tty(USB|ACM)[0-9]+)::INSTR");
    for (const auto& n : names) {
        std::smatch m;
        std::string device;
        if (std::regex_match(n, m, board))
            device = "/dev/ttyS" + std::to_string(std::stoi(m[1]) - 1);
        else if (std::regex_match(n, m, path))
            device = m[1];
        // device stays empty when a name fits neither form, which makes an unexpected kind of
        // serial name a failure.
        ASSERT_FALSE(device.empty()) << n;
        // Zeroed so that the character device test fails cleanly if stat could not fill it in.
        struct stat sb {};
        EXPECT_EQ(::stat(device.c_str(), &sb), 0) << n;
        EXPECT_TRUE(S_ISCHR(sb.st_mode)) << n;
    }
    // The default pattern of most callers lists them too.
    std::vector<std::string> instr;
    ASSERT_EQ(FindAll("?*::INSTR", &instr), VI_SUCCESS);
    // The broader pattern must return the same ports in the same order.
    EXPECT_EQ(instr, names);
}

TEST_F(ResourceManagerTest, IdentityAttributesOfTheLibrary) {
    char name[VI_FIND_BUFLEN] = {};
    ASSERT_EQ(viGetAttribute(rm_, VI_ATTR_RSRC_MANF_NAME, name), VI_SUCCESS);
    EXPECT_STREQ(name, "ZX4127 project");
    // Exactly the width of each type is written.
    unsigned char bytes[8];
    // The 0xEE fill marks bytes the call did not touch. The attribute is a 16-bit value, so bytes
    // 0 and 1 become zero and byte 2 must keep the mark; a wider write would overrun a caller's
    // ViUInt16.
    std::memset(bytes, 0xEE, sizeof bytes);
    ASSERT_EQ(viGetAttribute(rm_, VI_ATTR_RSRC_MANF_ID, bytes), VI_SUCCESS);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 0xEE);
    // Our library's version, and the version of the VISA standard it follows.
    ViVersion libraryVersion = 0, visaVersion = 0;
    ASSERT_EQ(viGetAttribute(rm_, VI_ATTR_RSRC_IMPL_VERSION, &libraryVersion), VI_SUCCESS);
    ASSERT_EQ(viGetAttribute(rm_, VI_ATTR_RSRC_SPEC_VERSION, &visaVersion), VI_SUCCESS);
    // A VISA version holds the major number in the top 12 bits, the minor in the next 12 and the
    // sub-minor in the low 8. 0x00100000 is therefore 1.0.0 and 0x00500800 is 5.8.0.
    EXPECT_EQ(libraryVersion, 0x00100000u);
    EXPECT_EQ(visaVersion, 0x00500800u);
    EXPECT_EQ(viSetAttribute(rm_, VI_ATTR_RSRC_SPEC_VERSION, 1), VI_ERROR_ATTR_READONLY);
    EXPECT_EQ(viSetAttribute(rm_, VI_ATTR_RSRC_MANF_NAME, 0), VI_ERROR_ATTR_READONLY);
}

// Every status the public header defines has a text that starts with its name.
TEST_F(ResourceManagerTest, StatusDescriptionsCoverEveryDefinedStatus) {
    std::ifstream header(ZX_VISA_HEADER);
    ASSERT_TRUE(header) << ZX_VISA_HEADER;
    std::stringstream text;
    text << header.rdbuf();
    const std::string all = text.str();
    // The space after the group makes the pattern take a whole name that has a value behind it on
    // the same line.
    const std::regex define(R"(#define (VI_(?:SUCCESS|WARN|ERROR)_[A-Z0-9_]+) )");
    std::set<std::string> names;
    for (std::sregex_iterator it(all.begin(), all.end(), define), end; it != end; ++it) names.insert((*it)[1]);
    // Without this floor, a header whose layout no longer fits the pattern would give an empty set
    // and the loop below would check nothing.
    ASSERT_GT(names.size(), 60u);
    // Three forms of definition are understood: the unsigned-to-status macro, a plain cast of a
    // hex number and the name of another status. Which group matched tells them apart.
    const std::regex value(R"(VI_STATUS_FROM_U32\(0x([0-9A-Fa-f]+)u\)|\(\(ViStatus\)0x([0-9A-Fa-f]+)\)|(VI_[A-Z_]+))");
    for (const auto& name : names) {
        // Read each value off its definition, following one alias (VI_ERROR_INV_SESSION).
        std::string def = name;
        std::smatch m;
        ViStatus status = 0;
        for (int hops = 0; hops < 3; ++hops) {
            // The space after the name keeps a status from matching a longer one that begins with
            // the same letters.
            const std::regex line("#define " + def + " ([^\\n]+)");
            ASSERT_TRUE(std::regex_search(all, m, line)) << def;
            const std::string body = m[1];
            std::smatch v;
            ASSERT_TRUE(std::regex_search(body, v, value)) << body;
            if (v[1].matched) {
                // Error codes have the top bit set and do not fit a signed 32-bit value, so 2^32
                // is taken off first: 0xBFFF0015 becomes -1073807339. This avoids depending on how
                // an out-of-range conversion behaves.
                status = static_cast<ViStatus>(static_cast<int64_t>(std::stoul(v[1], nullptr, 16)) - 0x100000000LL);
                break;
            }
            if (v[2].matched) {
                status = static_cast<ViStatus>(std::stoul(v[2], nullptr, 16));
                break;
            }
            // The body was another status name; the next round looks up that definition.
            def = v[3];
        }
        char desc[VI_FIND_BUFLEN] = {};
        ASSERT_EQ(viStatusDesc(rm_, status, desc), VI_SUCCESS) << name;
        const std::string d = desc;
        // Two names for one value share one text, so it may start with either the name from the
        // set or the one its definition led to.
        const bool named = d.compare(0, def.size(), def) == 0 || d.compare(0, name.size(), name) == 0;
        EXPECT_TRUE(named) << name << ": " << d;
    }
    char desc[VI_FIND_BUFLEN] = {};
    // A null session is accepted here, so a status can be described even when no resource manager
    // could be opened.
    EXPECT_EQ(viStatusDesc(VI_NULL, VI_ERROR_TMO, desc), VI_SUCCESS);
    // An unknown code gives a warning, not an error, and still fills the buffer with its value as
    // eight hex digits.
    EXPECT_EQ(viStatusDesc(VI_NULL, static_cast<ViStatus>(0x12345), desc), VI_WARN_UNKNOWN_STATUS);
    EXPECT_STREQ(desc, "Unknown status 0x00012345.");
    // Leaving the session out is allowed, but a nonzero handle that belongs to nothing is refused.
    EXPECT_EQ(viStatusDesc(424242, VI_SUCCESS, desc), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viStatusDesc(rm_, VI_SUCCESS, VI_NULL), VI_ERROR_INV_PARAMETER);
}

}  // namespace
