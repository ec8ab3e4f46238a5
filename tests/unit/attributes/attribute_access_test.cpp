// The typed entry points: check order, string-buffer rules, type and access errors, and the
// accessor frame's answers for unknown numbers, failing locks and failing recorders.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ZX4127.h"
#include "attributes/accessors.hpp"
#include "support/driver_fixture.hpp"

namespace {

using zxtest::kUnknownSession;
using SessionTest = zxtest::DriverTest;

constexpr ViAttr kUnregistered = 1050001;  // just below the first registered id
// A status used only for injected failures, so seeing it returned proves that it was passed
// through. The value has its top bit set and does not fit a signed ViStatus as written, hence the
// conversion macro.
constexpr ViStatus kInjected = VI_STATUS_FROM_U32(0xBFFA0999u);

using AttributeAccessTest = SessionTest;

// Each call is wrong twice, with an unknown id and a null output, so the returned code shows which
// check runs first. The error must also be recorded in the session, with an empty description.
TEST_F(AttributeAccessTest, NullOutputOfAScalarGetIsReportedBeforeTheIdIsLookedUp) {
    const ViSession vi = OpenSimulated();
    const std::vector<std::function<ViStatus()>> calls = {
        [&] { return ZX4127_GetAttributeViBoolean(vi, "", kUnregistered, nullptr); },
        [&] { return ZX4127_GetAttributeViInt32(vi, "", kUnregistered, nullptr); },
        [&] { return ZX4127_GetAttributeViReal64(vi, "", kUnregistered, nullptr); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(IVI_ERROR_NULL_POINTER, calls[i]());
        EXPECT_EQ(IVI_ERROR_NULL_POINTER, doubles::session::Error(vi).code);
        EXPECT_EQ("", doubles::session::Error(vi).description);
    }
}

// The reverse order of the scalar gets: here a null buffer with size 5 would also be an error, but
// the unknown id is reported. A registered attribute of another type is refused even for a size
// query.
TEST_F(AttributeAccessTest, AStringGetLooksTheIdUpBeforeLookingAtTheBuffer) {
    const ViSession vi = OpenSimulated();
    EXPECT_EQ(IVI_ERROR_INVALID_ATTRIBUTE, ZX4127_GetAttributeViString(vi, "", kUnregistered, 5, nullptr));
    EXPECT_EQ(IVI_ERROR_INVALID_ATTRIBUTE, doubles::session::Error(vi).code);
    // Even a size query needs a registered string attribute.
    EXPECT_EQ(IVI_ERROR_INVALID_ATTRIBUTE, ZX4127_GetAttributeViString(vi, "", kUnregistered, 0, nullptr));
    EXPECT_EQ(IVI_ERROR_TYPES_DO_NOT_MATCH, ZX4127_GetAttributeViString(vi, "", ZX4127_ATTR_CACHE, 0, nullptr));
}

TEST_F(AttributeAccessTest, ASizeQueryWithANullBufferNeedsNoSession) {
    // The session number is unknown, yet the answer is the positive size 4096 and no error. The
    // two counts show that the session was neither looked up nor given an error to record.
    EXPECT_EQ(4096, ZX4127_GetAttributeViString(kUnknownSession, "", ZX4127_ATTR_SPECIFIC_DRIVER_PREFIX, 0, nullptr));
    EXPECT_EQ(0, doubles::CountOf("IviSession_GetDataPtr"));
    EXPECT_EQ(0, doubles::CountOf("IviSession_SetError"));
}

struct BufferCase {
    const char* label;
    ViInt32 size;
    bool nullBuffer;
    // 4096 is not an error but the buffer size to provide; the table expects it for size queries
    // and for reads that fill or overrun the buffer.
    ViStatus status;
    const char* contents;  // what the buffer holds afterwards
};

// "ZX4127" takes 7 bytes with its terminator. The table expects 4096 at size 7, although the text
// is complete, and success only from size 8, where a byte is left over. At size 6 five characters
// and the terminator fit, giving "ZX412".
TEST_F(AttributeAccessTest, StringBufferSizes) {
    const ViSession vi = OpenSimulated();
    const BufferCase cases[] = {
        {"size 0 leaves the buffer", 0, false, 4096, "untouched"},
        {"size 1 gets the empty text", 1, false, 4096, ""},
        {"size 7 is filled exactly", 7, false, 4096, "ZX4127"},
        {"size 8 has room", 8, false, VI_SUCCESS, "ZX4127"},
        {"size 6 cuts the value", 6, false, 4096, "ZX412"},
        {"negative size reads it all", -1, false, VI_SUCCESS, "ZX4127"},
        {"null buffer, size 0", 0, true, 4096, nullptr},
        {"null buffer, size 5", 5, true, IVI_ERROR_NULL_POINTER, nullptr},
        {"null buffer, negative size", -1, true, IVI_ERROR_NULL_POINTER, nullptr},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Filled anew for each case, so "untouched" can show that nothing was written. 32 bytes
        // must hold the whole value, because a negative size gives the driver no limit to keep to.
        ViChar buffer[32] = "untouched";
        const ViStatus status = ZX4127_GetAttributeViString(vi, "", ZX4127_ATTR_SPECIFIC_DRIVER_PREFIX, c.size,
                                                            c.nullBuffer ? nullptr : buffer);
        EXPECT_EQ(c.status, status);
        if (c.contents) {
            EXPECT_STREQ(c.contents, buffer);
        }
        EXPECT_EQ(0, doubles::session::LockDepth(vi));
    }
    // The last case is a null buffer with a negative size, and its error is still recorded in the
    // session after the loop.
    EXPECT_EQ(IVI_ERROR_NULL_POINTER, doubles::session::Error(vi).code);
}

TEST_F(AttributeAccessTest, ANegativeSizeHandsTheGetterTheFixedSize) {
    const ViSession vi = OpenSimulated();
    // A value longer than any small size: the whole description arrives.
    std::vector<ViChar> buffer(4096, 'x');
    EXPECT_EQ(VI_SUCCESS,
              ZX4127_GetAttributeViString(vi, "", ZX4127_ATTR_SPECIFIC_DRIVER_DESCRIPTION, -5, buffer.data()));
    // Only the first 29 characters, the length of the expected text, are compared; whatever
    // follows in the description is left open.
    EXPECT_EQ(0, std::strncmp("ZX4127 IVI-C DMM Class Driver", buffer.data(), 29));
}

// A labelled call on a session, with the status it should give. AccessorCalls and the
// failing-recorder test reuse the type but leave code at 0, since their tests expect one fixed
// status for all cases.
struct RefusedCase {
    const char* label;
    std::function<ViStatus(ViSession)> call;
    ViStatus code;
};

// These refusals are decided from the attribute table before an accessor runs, so the session lock
// is not taken. DRIVER_SETUP is a read-only string: an integer set breaks both rules, and the type
// error has to win.
TEST_F(AttributeAccessTest, TypeAndAccessErrorsAreRecordedWithoutTheLock) {
    const ViSession vi = OpenSimulated();
    ViInt32 i = 0;
    ViReal64 r = 0;
    const RefusedCase cases[] = {
        {"Int32 get of a boolean",
         [&](ViSession s) { return ZX4127_GetAttributeViInt32(s, "", ZX4127_ATTR_CACHE, &i); },
         IVI_ERROR_TYPES_DO_NOT_MATCH},
        {"Real64 get of an integer",
         [&](ViSession s) {
             return ZX4127_GetAttributeViReal64(s, "", ZX4127_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, &r);
         },
         IVI_ERROR_TYPES_DO_NOT_MATCH},
        {"type is checked before writability",
         [](ViSession s) { return ZX4127_SetAttributeViInt32(s, "", ZX4127_ATTR_DRIVER_SETUP, 1); },
         IVI_ERROR_TYPES_DO_NOT_MATCH},
        {"read-only integer",
         [](ViSession s) {
             return ZX4127_SetAttributeViInt32(s, "", ZX4127_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, 5);
         },
         IVI_ERROR_IVI_ATTR_NOT_WRITABLE},
        {"read-only string",
         [](ViSession s) { return ZX4127_SetAttributeViString(s, "", ZX4127_ATTR_LOGICAL_NAME, "x"); },
         IVI_ERROR_IVI_ATTR_NOT_WRITABLE},
        {"boolean set of a real",
         [](ViSession s) { return ZX4127_SetAttributeViBoolean(s, "", ZX4127_ATTR_RANGE, VI_TRUE); },
         IVI_ERROR_TYPES_DO_NOT_MATCH},
        {"unregistered set", [](ViSession s) { return ZX4127_SetAttributeViReal64(s, "", kUnregistered, 1.0); },
         IVI_ERROR_INVALID_ATTRIBUTE},
        {"unregistered get", [&](ViSession s) { return ZX4127_GetAttributeViInt32(s, "", 0xFFFFFFFFu, &i); },
         IVI_ERROR_INVALID_ATTRIBUTE},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The counter keeps running across cases, so each one compares against its own starting
        // value.
        const int locksBefore = doubles::CountOf("IviSession_Lock");
        EXPECT_EQ(c.code, c.call(vi));
        EXPECT_EQ(c.code, doubles::session::Error(vi).code);
        EXPECT_EQ("", doubles::session::Error(vi).description);  // these codes have no table text
        EXPECT_EQ(locksBefore, doubles::CountOf("IviSession_Lock"));
    }
}

TEST_F(AttributeAccessTest, AnyChannelNameReadsTheSame) {
    const ViSession vi = OpenSimulated();
    for (ViConstString channel : {static_cast<ViConstString>(nullptr), "", "Channel1", "no such name"}) {
        // 0x55 is neither VI_TRUE nor VI_FALSE, so a get that returned success without writing
        // would be caught. The set writes back VI_TRUE, the value just read, and leaves the
        // session the same for the next name.
        ViBoolean cache = 0x55;
        EXPECT_EQ(VI_SUCCESS, ZX4127_GetAttributeViBoolean(vi, channel, ZX4127_ATTR_CACHE, &cache));
        EXPECT_EQ(VI_TRUE, cache);
        EXPECT_EQ(VI_SUCCESS, ZX4127_SetAttributeViBoolean(vi, channel, ZX4127_ATTR_CACHE, VI_TRUE));
    }
}

// Each case reaches an accessor of a different shape.
std::vector<RefusedCase> AccessorCalls() {
    return {
        {"boolean get",
         [](ViSession s) {
             // The output is local to the lambda because the list outlives this function; a
             // reference to a variable out here would dangle by the time the tests make the call.
             ViBoolean v = 0;
             return ZX4127_GetAttributeViBoolean(s, "", ZX4127_ATTR_CACHE, &v);
         },
         0},
        {"integer get",
         [](ViSession s) {
             ViInt32 v = 0;
             return ZX4127_GetAttributeViInt32(s, "", ZX4127_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION, &v);
         },
         0},
        {"string get",
         [](ViSession s) {
             ViChar v[64];
             return ZX4127_GetAttributeViString(s, "", ZX4127_ATTR_INSTRUMENT_MODEL, sizeof v, v);
         },
         0},
        {"boolean set", [](ViSession s) { return ZX4127_SetAttributeViBoolean(s, "", ZX4127_ATTR_SIMULATE, VI_TRUE); },
         0},
    };
}

// The ids and types are valid, so the calls pass the entry checks and fail inside the accessors.
// With no session there is nowhere to record an error and nothing to lock.
TEST_F(AttributeAccessTest, AccessorsRefuseANumberTheSessionServicesDoNotKnow) {
    for (const RefusedCase& c : AccessorCalls()) {
        SCOPED_TRACE(c.label);
        // Clears the counters for each case, which allows the checks below to compare with plain
        // zero.
        doubles::Reset();
        EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, c.call(kUnknownSession));
        EXPECT_EQ(0, doubles::CountOf("IviSession_SetError"));
        EXPECT_EQ(0, doubles::CountOf("IviSession_Lock"));
    }
}

TEST_F(AttributeAccessTest, AFailingLockIsReturnedAndNotUnlocked) {
    const ViSession vi = OpenSimulated();
    for (const RefusedCase& c : AccessorCalls()) {
        SCOPED_TRACE(c.label);
        // Aims at the next lock from now: with 5 calls counted so far, the sixth fails. A lock
        // that was not obtained must not be released, so the unlock count may not move.
        doubles::FailAt("IviSession_Lock", doubles::CountOf("IviSession_Lock") + 1, kInjected);
        const int unlocksBefore = doubles::CountOf("IviSession_Unlock");
        EXPECT_EQ(kInjected, c.call(vi));
        EXPECT_EQ(unlocksBefore, doubles::CountOf("IviSession_Unlock"));
        EXPECT_EQ(0, doubles::session::LockDepth(vi));
    }
}

// Every case ends in an error that has to be recorded. When the recording itself fails, the caller
// must get the recorder's status instead of the original code, and the lock must still be
// released.
TEST_F(AttributeAccessTest, AFailingRecorderReplacesTheRecordedCode) {
    const ViSession vi = OpenSimulated();
    ViInt32 i = 0;
    const RefusedCase cases[] = {
        {"type mismatch", [&](ViSession s) { return ZX4127_GetAttributeViInt32(s, "", ZX4127_ATTR_CACHE, &i); }, 0},
        {"null output", [](ViSession s) { return ZX4127_GetAttributeViBoolean(s, "", ZX4127_ATTR_CACHE, nullptr); }, 0},
        {"unknown id, unknown number",
         [&](ViSession) { return ZX4127_GetAttributeViInt32(kUnknownSession, "", kUnregistered, &i); }, 0},
        {"refused simulation change",
         [](ViSession s) { return ZX4127_SetAttributeViBoolean(s, "", ZX4127_ATTR_SIMULATE, VI_FALSE); }, 0},
        {"getter's null output", [](ViSession s) { return zx4127::Get_CACHE(s, "", nullptr); }, 0},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.label);
        doubles::FailAt("IviSession_SetError", doubles::CountOf("IviSession_SetError") + 1, kInjected);
        EXPECT_EQ(kInjected, c.call(vi));
        EXPECT_EQ(0, doubles::session::LockDepth(vi));
    }
}

TEST_F(AttributeAccessTest, AGettersNullOutputIsRecordedAndTheLockReleased) {
    const ViSession vi = OpenSimulated();
    // Calls the getter directly, because the typed entry point rejects a null output before any
    // getter is reached. This is the only way to exercise the getter's own check.
    EXPECT_EQ(IVI_ERROR_NULL_POINTER, zx4127::Get_CACHE(vi, "", nullptr));
    EXPECT_EQ(IVI_ERROR_NULL_POINTER, doubles::session::Error(vi).code);
    EXPECT_EQ(IVI_ERROR_NULL_POINTER, zx4127::Get_SPECIFIC_DRIVER_PREFIX(vi, "", 16, nullptr));
    // Compares totals that include whatever opening the session locked, so one missing unlock
    // anywhere up to here fails it.
    EXPECT_EQ(doubles::CountOf("IviSession_Lock"), doubles::CountOf("IviSession_Unlock"));
    EXPECT_EQ(0, doubles::session::LockDepth(vi));
}

}  // namespace
