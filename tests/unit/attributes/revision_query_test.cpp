// ZX4127_revision_query in both modes, with an unknown number and with null buffers.
#include <gtest/gtest.h>

#include <string>

#include "ZX4127.h"
#include "support/driver_fixture.hpp"

namespace {

using zxtest::kUnknownSession;
using SessionTest = zxtest::DriverTest;

using RevisionQueryTest = SessionTest;

TEST_F(RevisionQueryTest, SimulatedSessionReportsTheDriverRevisionTwice) {
    const ViSession vi = OpenSimulated();
    ViChar driver[256] = "", firmware[256] = "";
    EXPECT_EQ(VI_SUCCESS, ZX4127_revision_query(vi, driver, firmware));
    EXPECT_STREQ("1.0.0", driver);
    // In simulation the firmware text is the driver's revision with "Sim" in front, so a new
    // driver revision changes both expected texts.
    EXPECT_STREQ("Sim1.0.0", firmware);
}

TEST_F(RevisionQueryTest, InstrumentSessionReportsTheIdentifiedFirmware) {
    const ViSession vi = OpenInstrument(zxtest::kLanResource, "", VI_TRUE);
    ViChar driver[256] = "", firmware[256] = "";
    EXPECT_EQ(VI_SUCCESS, ZX4127_revision_query(vi, driver, firmware));
    EXPECT_STREQ("1.0.0", driver);
    EXPECT_STREQ("1.2.0", firmware);  // the VISA double's identity answer
}

TEST_F(RevisionQueryTest, AnUnknownNumberIsRefusedWithoutWriting) {
    ViChar driver[256] = "untouched", firmware[256] = "untouched";
    EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, ZX4127_revision_query(kUnknownSession, driver, firmware));
    EXPECT_STREQ("untouched", driver);
    EXPECT_STREQ("untouched", firmware);
    // An unknown number has no session on which an error could be recorded, so the returned status
    // is the only report.
    EXPECT_EQ(0, doubles::CountOf("IviSession_SetError"));
}

TEST_F(RevisionQueryTest, ANullBufferIsRecordedAndNothingIsWritten) {
    const ViSession vi = OpenSimulated();
    // Pass 0 leaves out the driver buffer and pass 1 the firmware buffer. The remaining buffer
    // must stay untouched both times, so both pointers have to be checked before either text is
    // written.
    for (int nullOne = 0; nullOne < 2; ++nullOne) {
        SCOPED_TRACE(nullOne == 0 ? "driver revision" : "firmware revision");
        ViChar other[256] = "untouched";
        const ViStatus status =
            nullOne == 0 ? ZX4127_revision_query(vi, nullptr, other) : ZX4127_revision_query(vi, other, nullptr);
        EXPECT_EQ(IVI_ERROR_NULL_POINTER, status);
        EXPECT_EQ(IVI_ERROR_NULL_POINTER, doubles::session::Error(vi).code);
        EXPECT_STREQ("untouched", other);
        // The early exit on a null pointer must give the session lock back too.
        EXPECT_EQ(0, doubles::session::LockDepth(vi));
    }
}

}  // namespace
