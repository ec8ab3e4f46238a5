// Another driver in the process shares our session services: its numbers carry data pointers
// of its own. Every exported function refuses such a number without touching the pointer (the
// sanitizer tree watches the small fake object), and close neither succeeds nor disposes it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ZX4127.h"
#include "ivi_session.h"

namespace {

struct ExportedCall {
    const char* name;
    std::function<ViStatus(ViSession)> call;
};

const ExportedCall kCalls[] = {
    {"Read",
     [](ViSession vi) {
         ViReal64 r = 0;
         return ZX4127_Read(vi, 100, &r);
     }},
    {"MeasurementRead",
     [](ViSession vi) {
         ViReal64 r = 0;
         return ZX4127_MeasurementRead(vi, 100, &r);
     }},
    {"Fetch",
     [](ViSession vi) {
         ViReal64 r = 0;
         return ZX4127_Fetch(vi, &r);
     }},
    {"ConfigureMeasurement", [](ViSession vi) { return ZX4127_ConfigureMeasurement(vi, 1, 10.0, 0.001); }},
    {"DCVoltageConfigure", [](ViSession vi) { return ZX4127_DCVoltageConfigure(vi, 10.0, 0); }},
    {"Initiate", [](ViSession vi) { return ZX4127_Initiate(vi); }},
    {"Abort", [](ViSession vi) { return ZX4127_Abort(vi); }},
    {"SendSoftwareTrigger", [](ViSession vi) { return ZX4127_SendSoftwareTrigger(vi); }},
    {"GetAttributeViInt32",
     [](ViSession vi) {
         ViInt32 v = 0;
         return ZX4127_GetAttributeViInt32(vi, "", ZX4127_ATTR_FUNCTION, &v);
     }},
    {"GetAttributeViString",
     [](ViSession vi) {
         ViChar s[64];
         return ZX4127_GetAttributeViString(vi, "", ZX4127_ATTR_SYSTEM_SERIAL_NUMBER, sizeof s, s);
     }},
    {"SetAttributeViReal64", [](ViSession vi) { return ZX4127_SetAttributeViReal64(vi, "", ZX4127_ATTR_RANGE, 1.0); }},
    {"SetAttributeViBoolean",
     [](ViSession vi) { return ZX4127_SetAttributeViBoolean(vi, "", ZX4127_ATTR_CACHE, VI_TRUE); }},
    {"revision_query",
     [](ViSession vi) {
         ViChar a[256], b[256];
         return ZX4127_revision_query(vi, a, b);
     }},
    {"StatusSerialPoll",
     [](ViSession vi) {
         ViInt32 s = 0;
         return ZX4127_StatusSerialPoll(vi, &s);
     }},
    {"StatusClear", [](ViSession vi) { return ZX4127_StatusClear(vi); }},
    {"SystemClearIO", [](ViSession vi) { return ZX4127_SystemClearIO(vi); }},
    {"reset", [](ViSession vi) { return ZX4127_reset(vi); }},
    {"self_test",
     [](ViSession vi) {
         ViInt16 r = 0;
         ViChar m[256];
         return ZX4127_self_test(vi, &r, m);
     }},
    {"error_query",
     [](ViSession vi) {
         ViInt32 c = 0;
         ViChar m[256];
         return ZX4127_error_query(vi, &c, m);
     }},
    {"viWrite",
     [](ViSession vi) {
         ViInt64 n = 0;
         return ZX4127_viWrite(vi, 5, reinterpret_cast<ViConstBuf>("*CLS\n"), &n);
     }},
};

TEST(ForeignSession, EveryCallRefusesAnotherDriversNumber) {
    ViSession foreign = 0;
    ASSERT_EQ(IviSession_New(&foreign), VI_SUCCESS);
    unsigned char fake[8];  // the other driver's object: far smaller than ours
    std::memset(fake, 0x5A, sizeof fake);
    ASSERT_EQ(IviSession_SetDataPtr(foreign, fake), VI_SUCCESS);

    for (const ExportedCall& c : kCalls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(foreign), IVI_ERROR_INVALID_SESSION_HANDLE);
    }
    EXPECT_EQ(ZX4127_close(foreign), IVI_ERROR_INVALID_SESSION_HANDLE);

    // The number is still the other driver's, with its pointer and untouched object.
    ViAddr data = VI_NULL;
    EXPECT_EQ(IviSession_GetDataPtr(foreign, &data), VI_SUCCESS);
    EXPECT_EQ(data, static_cast<ViAddr>(fake));
    for (unsigned char byte : fake) EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(IviSession_Dispose(foreign), VI_SUCCESS);
}

TEST(ForeignSession, CloseOfANumberBoundToNothingFails) {
    ViSession bare = 0;
    ASSERT_EQ(IviSession_New(&bare), VI_SUCCESS);
    EXPECT_EQ(ZX4127_close(bare), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(IviSession_Dispose(bare), VI_SUCCESS);  // it was left to its owner
}

// Our own session beside a foreign one keeps working; the foreign number stays refused after
// ours is closed, and a pointer of ours under a foreign number is refused as well.
TEST(ForeignSession, OurSessionsAreToldApartFromForeignOnes) {
    ViSession ours = 0;
    ASSERT_EQ(ZX4127_InitWithOptions(const_cast<ViRsrc>("ZX4127-SIM"), VI_FALSE, VI_FALSE, "Simulate=1", &ours),
              VI_SUCCESS);
    ViAddr ourObject = VI_NULL;
    ASSERT_EQ(IviSession_GetDataPtr(ours, &ourObject), VI_SUCCESS);

    ViSession foreign = 0;
    ASSERT_EQ(IviSession_New(&foreign), VI_SUCCESS);
    ASSERT_EQ(IviSession_SetDataPtr(foreign, ourObject), VI_SUCCESS);  // our pointer, not our number
    ViReal64 reading = 0;
    EXPECT_EQ(ZX4127_Read(foreign, 100, &reading), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(ZX4127_close(foreign), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(ZX4127_Read(ours, 100, &reading), VI_SUCCESS);
    EXPECT_EQ(ZX4127_close(ours), VI_SUCCESS);
    EXPECT_EQ(ZX4127_Read(foreign, 100, &reading), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(IviSession_Dispose(foreign), VI_SUCCESS);
}

}  // namespace
