// The multimeter attributes: the Cache rule, the value tests, stores that survive a failed
// send, and the serial-number query.
#include <cstring>
#include <cmath>
#include <gmock/gmock.h>

#include <functional>
#include <string>

#include "attributes/accessors.hpp"
#include "support/driver_fixture.hpp"

namespace instrument_tests {

using namespace zxtest;  // the fixture and the resources of the unit tests
using InstrumentTest = DriverTest;
namespace {

using Strings = std::vector<std::string>;
using namespace zx4127;

// One writable attribute: how to set a value, how to read it back as a number.
struct SetterCase {
    const char* name;
    std::function<ViStatus(ViSession)> set;
    std::function<double(ViSession)> get;
    // What the getter must return after the set, including after a set whose send failed. ViInt32
    // and ViReal64 values both fit a double exactly, so the tests compare with plain equality.
    double stored;
    // The exact writes expected with Cache=0, in order. An empty list means that setting the
    // attribute sends nothing even then.
    Strings sentWithoutCache;
    // True for the two enable registers, whose command goes out even with Cache=1.
    bool sentAlsoWithCache;
};

// Wraps a typed getter so that integer and real attributes fit in one table. Value is deduced from
// the output pointer. The value starts at zero, so a getter that fails without writing yields 0
// rather than an indeterminate number, next to the failed expectation. The channel name is null
// here, while Setter passes an empty string, so the table exercises both forms.
template <typename Value>
std::function<double(ViSession)> Getter(ViStatus (*get)(ViSession, ViConstString, Value*)) {
    return [get](ViSession vi) {
        Value value{};
        EXPECT_EQ(get(vi, nullptr, &value), VI_SUCCESS);
        return static_cast<double>(value);
    };
}

// Binds the value now and takes the session later, because each case opens its own session. Value
// is deduced from both arguments and the two must agree: a real attribute needs a literal such as
// 1.0, since a plain 1 would not compile.
template <typename Value>
std::function<ViStatus(ViSession)> Setter(ViStatus (*set)(ViSession, ViConstString, Value), Value value) {
    return [set, value](ViSession vi) { return set(vi, "", value); };
}

// The expected commands assume a newly opened session, because a CONF command carries function,
// range and resolution together. Setting range to 1.0 gives "VOLT:DC 1,1e-05": the function and
// the resolution come from the session's initial values. Setting the resolution to 0.001 gives
// "VOLT:DC 10,0.001", with the initial range of 10. A change of those initial values therefore
// changes several rows.
std::vector<SetterCase> SetterCases() {
    return {
        {"function", Setter(Set_FUNCTION, 2), Getter(Get_FUNCTION), 2, {"CONF:VOLT:AC 10,1e-05\n", "*OPC?\n"}, false},
        {"range", Setter(Set_RANGE, 1.0), Getter(Get_RANGE), 1.0, {"CONF:VOLT:DC 1,1e-05\n", "*OPC?\n"}, false},
        {"resolution",
         Setter(Set_RESOLUTION_ABSOLUTE, 0.001),
         Getter(Get_RESOLUTION_ABSOLUTE),
         0.001,
         {"CONF:VOLT:DC 10,0.001\n", "*OPC?\n"},
         false},
        {"trigger source", Setter(Set_TRIGGER_SOURCE, 2), Getter(Get_TRIGGER_SOURCE), 2, {"TRIG:SOUR EXT\n"}, false},
        {"trigger delay", Setter(Set_TRIGGER_DELAY, 0.5), Getter(Get_TRIGGER_DELAY), 0.5, {"TRIG:DEL 0.5\n"}, false},
        {"trigger slope", Setter(Set_TRIGGER_SLOPE, 7), Getter(Get_TRIGGER_SLOPE), 7, {"TRIG:SLOP POS\n"}, false},
        {"sample count", Setter(Set_SAMPLE_COUNT, 5), Getter(Get_SAMPLE_COUNT), 5, {"SAMP:COUN 5\n"}, false},
        {"trigger count", Setter(Set_TRIGGER_COUNT, 3), Getter(Get_TRIGGER_COUNT), 3, {"TRIG:COUN 3\n"}, false},
        {"frequency voltage range",
         Setter(Set_FREQUENCY_VOLTAGE_RANGE, -4.0),
         Getter(Get_FREQUENCY_VOLTAGE_RANGE),
         -4.0,
         {},
         false},
        {"service request enable",
         Setter(Set_STATUS_SERVICE_REQUEST_ENABLE_REGISTER, 32),
         Getter(Get_STATUS_SERVICE_REQUEST_ENABLE_REGISTER),
         32,
         {"*SRE 32\n"},
         true},
        {"standard event enable",
         Setter(Set_STATUS_STANDARD_EVENT_ENABLE_REGISTER, -1),
         Getter(Get_STATUS_STANDARD_EVENT_ENABLE_REGISTER),
         -1,
         {"*ESE -1\n"},
         true},
    };
}

TEST_F(InstrumentTest, SettersStoreAndSendOnlyWhenCacheIsOff) {
    for (const bool cache : {false, true}) {
        for (const SetterCase& c : SetterCases()) {
            SCOPED_TRACE(std::string(c.name) + (cache ? ", Cache on" : ", Cache off"));
            // Each case starts from reset doubles, so neither writes nor injected failures carry
            // over from the previous one.
            doubles::Reset();
            OpenInstrument(kLanResource, cache ? "Cache=1" : "Cache=0");
            ASSERT_EQ(c.set(vi_), VI_SUCCESS);
            // With Cache on, "trigger delay" must write nothing, while "service request enable"
            // must still write "*SRE 32". With Cache off, each row expects its full list.
            EXPECT_EQ(Writes(), (cache && !c.sentAlsoWithCache) ? Strings{} : c.sentWithoutCache);
            // Getters answer from the store, without I/O.
            Mark();
            EXPECT_EQ(c.get(vi_), c.stored);
            // With Cache off the setter has already written, so this can hold only because Mark()
            // stands between the set and the get.
            EXPECT_TRUE(CallsOf("viWrite").empty());
            CloseSession();
        }
    }
}

// Pins the order inside a setter: the new value is stored first and sent afterwards, and a failed
// send does not roll it back. The caller gets the VISA error, yet the getter returns the new
// value.
TEST_F(InstrumentTest, FailedSendKeepsTheStoredValue) {
    for (const SetterCase& c : SetterCases()) {
        // The frequency voltage range sends nothing, so there is no send that could fail.
        if (c.sentWithoutCache.empty()) continue;
        SCOPED_TRACE(c.name);
        doubles::Reset();
        OpenInstrument(kLanResource, "Cache=0");
        // Armed after the open, so that the failure hits the setter's write and not the opening of
        // the session.
        doubles::FailAlways("viWrite", VI_ERROR_CONN_LOST);
        EXPECT_EQ(c.set(vi_), VI_ERROR_CONN_LOST);
        EXPECT_EQ(c.get(vi_), c.stored);
        CloseSession();
    }
}

// With RangeCheck on, NaN and the infinities are refused by every real setter and by the
// configure function: nothing stored, nothing sent. Without it they are stored as given.
TEST_F(InstrumentTest, RealsThatAreNotFiniteAreRefusedWithRangeCheck) {
    const double kNotFinite[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
    const struct {
        const char* name;
        ViAttr attribute;
    } reals[] = {
        {"range", ZX4127_ATTR_RANGE},
        {"resolution", ZX4127_ATTR_RESOLUTION_ABSOLUTE},
        {"trigger delay", ZX4127_ATTR_TRIGGER_DELAY},
        {"frequency voltage range", ZX4127_ATTR_FREQUENCY_VOLTAGE_RANGE},
    };
    for (const double bad : kNotFinite) {
        for (const auto& r : reals) {
            SCOPED_TRACE(std::string(r.name) + " " + std::to_string(bad));
            doubles::Reset();
            // The options do not mention RangeCheck, so the refusals below also show that it is on
            // by default.
            OpenInstrument(kLanResource, "Cache=0");
            ViReal64 before = 0, after = 0;
            ASSERT_EQ(ZX4127_GetAttributeViReal64(vi_, "", r.attribute, &before), VI_SUCCESS);
            EXPECT_EQ(ZX4127_SetAttributeViReal64(vi_, "", r.attribute, bad), ZX4127_ERROR_INVALID_VALUE);
            ASSERT_EQ(ZX4127_GetAttributeViReal64(vi_, "", r.attribute, &after), VI_SUCCESS);
            // Compares the bytes, which asks for an unchanged value without relying on
            // floating-point equality.
            EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
            EXPECT_TRUE(Writes().empty());
            CloseSession();

            // RangeCheck off: the Part's behaviour, stored as given.
            OpenInstrument(kLanResource, "Cache=1, RangeCheck=0");
            // Cache=1 keeps the value in the store, so no command with a number that is not finite
            // has to be built.
            EXPECT_EQ(ZX4127_SetAttributeViReal64(vi_, "", r.attribute, bad), VI_SUCCESS);
            ASSERT_EQ(ZX4127_GetAttributeViReal64(vi_, "", r.attribute, &after), VI_SUCCESS);
            // A byte comparison is needed here: NaN is unequal to itself, so EXPECT_EQ would fail
            // even when the value was stored correctly.
            EXPECT_EQ(std::memcmp(&bad, &after, sizeof bad), 0);
            CloseSession();
        }
        SCOPED_TRACE("configure " + std::to_string(bad));
        doubles::Reset();
        OpenInstrument(kLanResource, "Cache=0");
        // The bad number is tried as range, then as resolution, then as the range of the DC
        // voltage shortcut, each time with the other arguments acceptable.
        EXPECT_EQ(ZX4127_ConfigureMeasurement(vi_, ZX4127_VAL_DC_VOLTS, bad, 0.001), ZX4127_ERROR_INVALID_VALUE);
        EXPECT_EQ(ZX4127_ConfigureMeasurement(vi_, ZX4127_VAL_DC_VOLTS, 10.0, bad), ZX4127_ERROR_INVALID_VALUE);
        EXPECT_EQ(ZX4127_DCVoltageConfigure(vi_, bad, 0), ZX4127_ERROR_INVALID_VALUE);
        EXPECT_TRUE(Writes().empty());
        ViReal64 range = 0;
        ASSERT_EQ(ZX4127_GetAttributeViReal64(vi_, "", ZX4127_ATTR_RANGE, &range), VI_SUCCESS);
        // One look at the end covers all three calls: had any of them stored its bad range, the
        // value read here would not be finite.
        EXPECT_TRUE(std::isfinite(range));
        CloseSession();
    }
}

TEST_F(InstrumentTest, SimulatedSettersStoreWithoutIo) {
    // Cache=0 matters: with the cache on, missing writes would prove nothing about simulation. All
    // cases share this session, which works because each one reads back just the attribute it has
    // set.
    OpenSimulated("Simulate=1, Cache=0");
    for (const SetterCase& c : SetterCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.set(vi_), VI_SUCCESS);
        EXPECT_EQ(c.get(vi_), c.stored);
    }
    EXPECT_TRUE(doubles::visa::Writes().empty());
}

struct RefusedCase {
    const char* name;
    ViStatus (*set)(ViSession, ViConstString, ViInt32);
    ViStatus (*get)(ViSession, ViConstString, ViInt32*);
    ViInt32 value;
    // True for values that are refused as out of range but accepted into the store when RangeCheck
    // is off; UnsupportedFunctionWithoutRangeCheck covers that side.
    bool onlyWithRangeCheck;
};

TEST_F(InstrumentTest, RefusedValuesAreNeitherStoredNorSent) {
    // Counts must be at least 1, and the trigger source is refused at 0 and at 4, whatever
    // RangeCheck says. The function values depend on RangeCheck.
    const RefusedCase cases[] = {
        {"sample count 0", Set_SAMPLE_COUNT, Get_SAMPLE_COUNT, 0, false},
        {"sample count -5", Set_SAMPLE_COUNT, Get_SAMPLE_COUNT, -5, false},
        {"trigger count 0", Set_TRIGGER_COUNT, Get_TRIGGER_COUNT, 0, false},
        {"trigger count -5", Set_TRIGGER_COUNT, Get_TRIGGER_COUNT, -5, false},
        {"trigger source 0", Set_TRIGGER_SOURCE, Get_TRIGGER_SOURCE, 0, false},
        {"trigger source 4", Set_TRIGGER_SOURCE, Get_TRIGGER_SOURCE, 4, false},
        {"function 11", Set_FUNCTION, Get_FUNCTION, 11, true},
        {"function 0", Set_FUNCTION, Get_FUNCTION, 0, true},
    };
    for (const bool rangeCheck : {true, false}) {
        for (const RefusedCase& c : cases) {
            if (c.onlyWithRangeCheck && !rangeCheck) continue;
            SCOPED_TRACE(std::string(c.name) + (rangeCheck ? ", RangeCheck on" : ", RangeCheck off"));
            doubles::Reset();
            OpenInstrument(kLanResource, rangeCheck ? "Cache=0, RangeCheck=1" : "Cache=0, RangeCheck=0");
            ViInt32 before = 0, after = 0;
            // Reads the value first instead of naming a default, so the test keeps working if the
            // initial settings change.
            ASSERT_EQ(c.get(vi_, "", &before), VI_SUCCESS);
            EXPECT_EQ(c.set(vi_, "", c.value), ZX4127_ERROR_INVALID_VALUE);
            ASSERT_EQ(c.get(vi_, "", &after), VI_SUCCESS);
            EXPECT_EQ(after, before);
            EXPECT_TRUE(Writes().empty());
            CloseSession();
        }
    }
}

// Without RangeCheck, function 11 gets into the store and fails where a command has to be built
// from it. With Cache=0 that is in the setter, and with Cache=1 it is in the next read.
TEST_F(InstrumentTest, UnsupportedFunctionWithoutRangeCheck) {
    OpenInstrument(kLanResource, "RangeCheck=0, Cache=0");
    EXPECT_EQ(Set_FUNCTION(vi_, "", 11), ZX4127_ERROR_UNSUPPORTED_FUNCTION);
    ViInt32 function = 0;
    ASSERT_EQ(Get_FUNCTION(vi_, "", &function), VI_SUCCESS);
    // The value stays stored although the setter returned an error.
    EXPECT_EQ(function, 11);
    EXPECT_TRUE(Writes().empty());
    CloseSession();

    OpenInstrument(kLanResource, "RangeCheck=0, Cache=1");
    EXPECT_EQ(Set_FUNCTION(vi_, "", 11), VI_SUCCESS);
    ViReal64 reading = 0.0;
    EXPECT_EQ(ZX4127_Read(vi_, 0, &reading), ZX4127_ERROR_UNSUPPORTED_FUNCTION);
    EXPECT_TRUE(Writes().empty());
}

TEST_F(InstrumentTest, CachedFunctionGoesOutWithTheNextRead) {
    OpenInstrument(kLanResource, "Cache=1");
    ASSERT_EQ(Set_FUNCTION(vi_, "", 7), VI_SUCCESS);
    ViReal64 reading = 0.0;
    ASSERT_EQ(ZX4127_Read(vi_, 0, &reading), VI_SUCCESS);
    // Read sends the pending configuration before it triggers. Function 7 becomes FREQ, with range
    // and resolution still at their initial 10 and 1e-05.
    EXPECT_EQ(Writes(), (Strings{"CONF:FREQ 10,1e-05\n", "*OPC?\n", "READ?\n"}));
}

TEST_F(InstrumentTest, InstrumentErrorAfterSettingIsReturnedButNotAfterEnableRegisters) {
    OpenInstrument(kLanResource, "Cache=0, QueryInstrStatus=1");
    // Only the error query gets a special answer; other commands keep their default replies.
    doubles::visa::SetResponder([](const std::string& write) -> std::string {
        if (write == "SYST:ERR?\n") return "-222,\"Data out of range\"\n";
        return doubles::visa::DefaultResponder()(write);
    });
    EXPECT_EQ(Set_TRIGGER_DELAY(vi_, "", 9999.0), ZX4127_ERROR_INSTRUMENT_ERROR);
    EXPECT_EQ(Set_STATUS_STANDARD_EVENT_ENABLE_REGISTER(vi_, "", 1), VI_SUCCESS);
    // The error query follows the trigger delay but not "*ESE 1". That is why the second setter
    // succeeds although the instrument would still report an error.
    EXPECT_EQ(Writes(), (Strings{"TRIG:DEL 9999\n", "SYST:ERR?\n", "*ESE 1\n"}));
    ViReal64 delay = 0.0;
    ASSERT_EQ(Get_TRIGGER_DELAY(vi_, "", &delay), VI_SUCCESS);
    // An error reported by the instrument, like a failed send, leaves the new value stored.
    EXPECT_EQ(delay, 9999.0);
}

TEST_F(InstrumentTest, SerialNumberIsTheReplyAsReceived) {
    OpenInstrument();
    doubles::visa::PushReply("SN123\n");
    char value[64] = "untouched";
    ASSERT_EQ(Get_SYSTEM_SERIAL_NUMBER(vi_, "", sizeof value, value), VI_SUCCESS);
    // The line feed of the reply is part of the result; a caller who wants the bare number has to
    // strip it.
    EXPECT_STREQ(value, "SN123\n");
    EXPECT_EQ(Writes(), (Strings{"SYST:SER?\n"}));

    doubles::visa::PushReply("SN123\n");
    ASSERT_EQ(Get_SYSTEM_SERIAL_NUMBER(vi_, "", 4, value), VI_SUCCESS);
    // A size of 4 leaves three characters and the terminator. The cut is not reported: the status
    // is still VI_SUCCESS.
    EXPECT_STREQ(value, "SN1");
}

TEST_F(InstrumentTest, SerialNumberQueryFailureLeavesTheBuffer) {
    OpenInstrument();
    // Without a responder the query gets no reply and ends in a timeout.
    doubles::visa::SetResponder(nullptr);
    char value[16] = "untouched";
    EXPECT_EQ(Get_SYSTEM_SERIAL_NUMBER(vi_, "", sizeof value, value), VI_ERROR_TMO);
    EXPECT_STREQ(value, "untouched");
}

TEST_F(InstrumentTest, SimulatedSerialNumberIsZero) {
    OpenSimulated();
    char value[16] = "untouched";
    ASSERT_EQ(Get_SYSTEM_SERIAL_NUMBER(vi_, "", sizeof value, value), VI_SUCCESS);
    EXPECT_STREQ(value, "0");
    ASSERT_EQ(Get_SYSTEM_SERIAL_NUMBER(vi_, "", 1, value), VI_SUCCESS);
    // A size of 1 has room for the terminator alone, so the result is an empty string and not "0".
    EXPECT_STREQ(value, "");
}

TEST_F(InstrumentTest, GetterWithNullOutputIsRecorded) {
    OpenSimulated();
    EXPECT_EQ(Get_TRIGGER_COUNT(vi_, "", nullptr), IVI_ERROR_NULL_POINTER);
    const auto record = doubles::session::Error(vi_);
    // The error must also be recorded on the session, not just returned.
    EXPECT_EQ(record.code, IVI_ERROR_NULL_POINTER);
}

// No session is opened here, so the handle belongs to nothing and must be refused before any
// attribute is touched.
TEST_F(InstrumentTest, AccessorsRefuseUnknownSessions) {
    ViInt32 value = 0;
    EXPECT_EQ(Get_FUNCTION(424242, "", &value), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(Set_FUNCTION(424242, "", 1), IVI_ERROR_INVALID_SESSION_HANDLE);
}

}  // namespace
}  // namespace instrument_tests
