// The inherent attributes: session options and their setters' rules, the session's texts,
// and the driver's identity.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ZX4127.h"
#include "support/driver_fixture.hpp"

namespace {

using SessionTest = zxtest::DriverTest;

using InherentAttributesTest = SessionTest;

#if defined(ZX4127_BUILD_32BIT)
// Both variants start with the same six characters, so the seven-byte cut of the description in
// the short-buffer test gives the same text in either build.
const std::string kDescription = "ZX4127 IVI-C DMM Class Driver";
#else
const std::string kDescription = "ZX4127 IVI-C DMM Class Driver [Compiled for 64-bit]";
#endif

// Answers the identity query as another manufacturer would, so the simulation rules show.
void AnswerIdentityAs(const std::string& reply) {
    // The lambda keeps its own copy of the default responder, so a write other than the exact
    // identity query, line feed included, still gets the ordinary answer.
    doubles::visa::Responder fallback = doubles::visa::DefaultResponder();
    doubles::visa::SetResponder([reply, fallback](const std::string& lastWrite) {
        return lastWrite == "*IDN?\n" ? reply : fallback(lastWrite);
    });
}

// Placed before every other read of the models text in this program, so that in a full run
// the two threads are its first readers.
TEST_F(InherentAttributesTest, TwoThreadsReadTheSupportedModelsAtOnce) {
    const ViSession vi = OpenSimulated();
    // Each thread writes its own slot, so the results need no lock. The statuses start at -1 so
    // that a slot left unwritten cannot pass for VI_SUCCESS.
    std::string seen[2];
    ViStatus statuses[2] = {-1, -1};
    std::thread readers[2];
    for (int t = 0; t < 2; ++t) {
        // t is captured by value because the loop changes it while the thread runs. The arrays are
        // captured by reference and outlive the threads, which are joined below.
        readers[t] =
            std::thread([&, t] { seen[t] = ReadString(vi, ZX4127_ATTR_SUPPORTED_INSTRUMENT_MODELS, &statuses[t]); });
    }
    // The join makes the threads' results visible here. It must also come before the array goes
    // out of scope, since destroying a joinable std::thread ends the program.
    for (std::thread& reader : readers) reader.join();
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(VI_SUCCESS, statuses[t]);
        EXPECT_EQ("ZX4127,ZX4127E", seen[t]);
    }
}

TEST_F(InherentAttributesTest, OptionsHaveTheirDefaultsAfterAnEmptyOptionString) {
    // Opened on the VISA double rather than with OpenSimulated, whose option string would already
    // set the simulation option whose default is read below.
    const ViSession vi = OpenInstrument(zxtest::kLanResource, "", VI_TRUE);
    const struct {
        ViAttr id;
        ViBoolean value;
    } expected[] = {
        {ZX4127_ATTR_CACHE, VI_TRUE},
        {ZX4127_ATTR_RANGE_CHECK, VI_TRUE},
        {ZX4127_ATTR_QUERY_INSTRUMENT_STATUS, VI_FALSE},
        {ZX4127_ATTR_RECORD_COERCIONS, VI_FALSE},
        {ZX4127_ATTR_INTERCHANGE_CHECK, VI_FALSE},
        {ZX4127_ATTR_SIMULATE, VI_FALSE},
    };
    for (const auto& e : expected) EXPECT_EQ(e.value, ReadBoolean(vi, e.id)) << e.id;
}

TEST_F(InherentAttributesTest, PlainOptionSettersStoreTrueOnlyForOne) {
    const ViSession vi = OpenSimulated();
    const ViAttr options[] = {ZX4127_ATTR_RANGE_CHECK, ZX4127_ATTR_QUERY_INSTRUMENT_STATUS, ZX4127_ATTR_CACHE,
                              ZX4127_ATTR_RECORD_COERCIONS};
    // The row with 2 comes straight after a stored VI_TRUE, so reading VI_FALSE proves that 2 was
    // stored as false and not ignored. 0xFFFF then shows that another nonzero value does not
    // switch the option on again.
    const struct {
        ViBoolean written;
        ViBoolean read;
    } values[] = {{VI_TRUE, VI_TRUE}, {VI_FALSE, VI_FALSE}, {VI_TRUE, VI_TRUE}, {2, VI_FALSE}, {0xFFFF, VI_FALSE}};
    // The last row leaves an option off, so the later options are tested with the earlier ones
    // off: range checking is already false when the cache is switched.
    for (ViAttr id : options) {
        for (const auto& v : values) {
            SCOPED_TRACE(testing::Message() << id << " := " << v.written);
            EXPECT_EQ(VI_SUCCESS, ZX4127_SetAttributeViBoolean(vi, "", id, v.written));
            EXPECT_EQ(v.read, ReadBoolean(vi, id));
        }
    }
}

TEST_F(InherentAttributesTest, ASessionOpenedSimulatingKeepsSimulating) {
    const ViSession vi = OpenSimulated();
    // 2 is refused just like VI_FALSE, because it too would be stored as false and so would end
    // the simulation.
    for (ViBoolean value : {ViBoolean{VI_FALSE}, ViBoolean{2}}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE,
                  ZX4127_SetAttributeViBoolean(vi, "", ZX4127_ATTR_SIMULATE, value));
        EXPECT_EQ(IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE, doubles::session::Error(vi).code);
        EXPECT_EQ(VI_TRUE, ReadBoolean(vi, ZX4127_ATTR_SIMULATE));
    }
    // Writing the value already in force succeeds, so the refusal concerns the change of state and
    // not the write itself.
    EXPECT_EQ(VI_SUCCESS, ZX4127_SetAttributeViBoolean(vi, "", ZX4127_ATTR_SIMULATE, VI_TRUE));
    EXPECT_EQ(VI_TRUE, ReadBoolean(vi, ZX4127_ATTR_SIMULATE));
}

TEST_F(InherentAttributesTest, ASessionOpenedOnAnInstrumentSwitchesSimulationFreely) {
    // Installed before the open, so the session takes its identity from this reply. Manufacturer
    // and firmware differ from the simulated texts, so each step below shows which of the two
    // sources was used.
    AnswerIdentityAs("Acme Instruments,ZX4127,SN77,2.5.1\n");
    const ViSession vi = OpenInstrument(zxtest::kLanResource, "", VI_TRUE);
    // Simulation goes on, off, on and off again, the last time by writing 2, which is stored as
    // VI_FALSE. The instrument's own texts must be back after each switch off, so simulating may
    // not lose them.
    const struct {
        ViBoolean written;
        ViBoolean read;
        const char* manufacturer;
        const char* firmware;
    } steps[] = {
        {VI_TRUE, VI_TRUE, "Vantorix", "Sim1.0.0"},
        {VI_FALSE, VI_FALSE, "Acme Instruments", "2.5.1"},
        {VI_TRUE, VI_TRUE, "Vantorix", "Sim1.0.0"},
        {2, VI_FALSE, "Acme Instruments", "2.5.1"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.written);
        EXPECT_EQ(VI_SUCCESS, ZX4127_SetAttributeViBoolean(vi, "", ZX4127_ATTR_SIMULATE, step.written));
        EXPECT_EQ(step.read, ReadBoolean(vi, ZX4127_ATTR_SIMULATE));
        EXPECT_EQ(step.manufacturer, ReadString(vi, ZX4127_ATTR_INSTRUMENT_MANUFACTURER));
        EXPECT_EQ(step.firmware, ReadString(vi, ZX4127_ATTR_INSTRUMENT_FIRMWARE_REVISION));
        // The reply names the same model that the simulation reports, so this text stays the same
        // through the switches.
        EXPECT_EQ("ZX4127", ReadString(vi, ZX4127_ATTR_INSTRUMENT_MODEL));
    }
}

TEST_F(InherentAttributesTest, InterchangeCheckingCannotBeSwitchedOn) {
    const ViSession vi = OpenSimulated();
    EXPECT_EQ(IVI_ERROR_VALUE_NOT_SUPPORTED,
              ZX4127_SetAttributeViBoolean(vi, "", ZX4127_ATTR_INTERCHANGE_CHECK, VI_TRUE));
    EXPECT_EQ(IVI_ERROR_VALUE_NOT_SUPPORTED, doubles::session::Error(vi).code);
    // The comparison is exact, and the two leading spaces belong to the recorded description.
    EXPECT_EQ("  Interchange checking is not supported by the driver.", doubles::session::Error(vi).description);
    EXPECT_EQ(VI_FALSE, ReadBoolean(vi, ZX4127_ATTR_INTERCHANGE_CHECK));
    // Writing false asks for nothing the driver lacks and succeeds. 2 succeeds as well because it
    // is taken as false, and the option must still read VI_FALSE afterwards.
    for (ViBoolean value : {ViBoolean{VI_FALSE}, ViBoolean{2}}) {
        EXPECT_EQ(VI_SUCCESS, ZX4127_SetAttributeViBoolean(vi, "", ZX4127_ATTR_INTERCHANGE_CHECK, value)) << value;
        EXPECT_EQ(VI_FALSE, ReadBoolean(vi, ZX4127_ATTR_INTERCHANGE_CHECK));
    }
}

TEST_F(InherentAttributesTest, TextsOfASimulatedSession) {
    // The setup string selects the model, so the model text must be ZX4127E and not ZX4127. The
    // setup text itself must come back without its "DriverSetup=" key.
    const ViSession vi = Open("ZX4127-SIM", "Simulate=1, DriverSetup=Model:ZX4127E");
    const struct {
        ViAttr id;
        std::string value;
    } expected[] = {
        {ZX4127_ATTR_SPECIFIC_DRIVER_PREFIX, "ZX4127"},
        {ZX4127_ATTR_SPECIFIC_DRIVER_VENDOR, "Vantorix"},
        {ZX4127_ATTR_SPECIFIC_DRIVER_REVISION, "1.0.0"},
        {ZX4127_ATTR_SPECIFIC_DRIVER_DESCRIPTION, kDescription},
        {ZX4127_ATTR_GROUP_CAPABILITIES, "Configure,Measure,Trigger"},
        {ZX4127_ATTR_SUPPORTED_INSTRUMENT_MODELS, "ZX4127,ZX4127E"},
        {ZX4127_ATTR_INSTRUMENT_MANUFACTURER, "Vantorix"},
        {ZX4127_ATTR_INSTRUMENT_FIRMWARE_REVISION, "Sim1.0.0"},
        {ZX4127_ATTR_INSTRUMENT_MODEL, "ZX4127E"},
        {ZX4127_ATTR_DRIVER_SETUP, "Model:ZX4127E"},
        {ZX4127_ATTR_IO_RESOURCE_DESCRIPTOR, "ZX4127-SIM"},
        {ZX4127_ATTR_LOGICAL_NAME, ""},
    };
    for (const auto& e : expected) {
        // Set afresh for each row, so that the success of one read cannot hide a missing status in
        // the next.
        ViStatus status = -1;
        EXPECT_EQ(e.value, ReadString(vi, e.id, &status)) << e.id;
        EXPECT_EQ(VI_SUCCESS, status) << e.id;
    }
}

TEST_F(InherentAttributesTest, ClassSpecificationVersions) {
    const ViSession vi = OpenSimulated();
    // Neither expected number is 0, so an output that the getter left alone would fail the
    // comparison.
    ViInt32 major = 0, minor = 0;
    EXPECT_EQ(VI_SUCCESS,
              ZX4127_GetAttributeViInt32(vi, "", ZX4127_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, &major));
    EXPECT_EQ(VI_SUCCESS,
              ZX4127_GetAttributeViInt32(vi, "", ZX4127_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION, &minor));
    EXPECT_EQ(4, major);
    EXPECT_EQ(1, minor);
}

TEST_F(InherentAttributesTest, ShortBuffersCutTheValueAndAskForMore) {
    const ViSession vi = OpenSimulated();
    // The size counts the terminating NUL: with 6, five characters fit and "Sim1.0.0" becomes
    // "Sim1.".
    const struct {
        ViAttr id;
        ViInt32 size;
        const char* contents;
    } cases[] = {
        // The revision is cut to three characters first, then "Sim" and those are cut again.
        {ZX4127_ATTR_INSTRUMENT_FIRMWARE_REVISION, 4, "Sim"},
        {ZX4127_ATTR_INSTRUMENT_FIRMWARE_REVISION, 6, "Sim1."},
        {ZX4127_ATTR_SUPPORTED_INSTRUMENT_MODELS, 8, "ZX4127,"},
        {ZX4127_ATTR_SPECIFIC_DRIVER_DESCRIPTION, 7, "ZX4127"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " into " << c.size);
        // Longer than the largest size passed, 8, so a cut can come only from the size argument
        // and not from the end of the array.
        ViChar buffer[16] = "untouched";
        // A cut is reported by a positive 4096, neither an error code nor the length of the value:
        // "ZX4127,ZX4127E" would need 15 bytes with its NUL, yet the answer is 4096 as for the
        // other attributes.
        EXPECT_EQ(4096, ZX4127_GetAttributeViString(vi, "", c.id, c.size, buffer));
        EXPECT_STREQ(c.contents, buffer);
    }
}

}  // namespace
