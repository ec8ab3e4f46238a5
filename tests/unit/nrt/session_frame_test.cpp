// Session creation and closing, the exported-call frame, and the exception guard.
#include <atomic>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "nrt/call_frame.hpp"
#include "nrt/session_lifecycle.hpp"
#include "support/driver_fixture.hpp"

namespace {

using zxtest::DriverTest;
using zxtest::Object;

// Exercises the life of a session from creation to disposal, the locked frame around each call's
// work, and the guard that turns exceptions into statuses. Tests arm a session service to fail
// with kInjected, run an exported function or nrt::WithSession directly, and check the status, the
// service calls since a mark, and what is still allocated or locked. The frame looks up the
// number, takes the lock, fetches the object again, runs the work and unlocks. The last test runs
// that sequence on several threads against a concurrent close.
constexpr ViStatus kInjected = VI_STATUS_FROM_U32(0xBFFA7777u);

class FrameTest : public DriverTest {};

// Session objects opened one after the other share no cache line: each starts on a line of its
// own and fills whole lines, so threads working on different sessions do not slow each other.
TEST_F(FrameTest, SessionObjectsOpenedTogetherShareNoCacheLine) {
    constexpr std::uintptr_t kLine = 64;
    std::vector<std::uintptr_t> begins;
    // The sessions are not closed in between, so the four objects exist at the same time.
    for (int i = 0; i < 4; ++i) begins.push_back(reinterpret_cast<std::uintptr_t>(Object(OpenSimulated())));
    for (const std::uintptr_t begin : begins) EXPECT_EQ(begin % kLine, 0u);
    // An object that starts on a line boundary and has a size divisible by 64 ends on a boundary
    // too, so whatever follows it in memory begins on another line.
    EXPECT_EQ(sizeof(zx4127::ZX4127DriverSession) % kLine, 0u);
}

// Without a place to return the handle, both entry points refuse before a session number is taken.
// Nothing is recorded either.
TEST_F(FrameTest, NullSessionPointerAllocatesNothing) {
    EXPECT_EQ(ZX4127_InitWithOptions(const_cast<ViRsrc>("ZX4127-SIM"), VI_TRUE, VI_FALSE, "Simulate=1", nullptr),
              IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(ZX4127_init(const_cast<ViRsrc>("ZX4127-SIM"), VI_TRUE, VI_FALSE, nullptr), IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(doubles::CountOf("IviSession_New"), 0);
    EXPECT_EQ(doubles::CountOf("IviSession_SetError"), 0);
}

TEST_F(FrameTest, NullResourceNameIsRefusedAndNullOptionsAreEmpty) {
    ViSession vi = 42;
    EXPECT_EQ(ZX4127_InitWithOptions(nullptr, VI_TRUE, VI_FALSE, "Simulate=1", &vi), IVI_ERROR_NULL_POINTER);
    // The handle is cleared even though the call was refused on its arguments.
    EXPECT_EQ(vi, 0u);
    EXPECT_EQ(doubles::CountOf("IviSession_New"), 0);

    // Null options are no error, unlike a null resource name; they behave like the empty string.
    ASSERT_EQ(ZX4127_InitWithOptions(const_cast<ViRsrc>("GPIB0::3::INSTR"), VI_TRUE, VI_FALSE, nullptr, &vi),
              VI_SUCCESS);
    open_.push_back(vi);
    EXPECT_TRUE(Object(vi)->OptionString().empty());
}

// The value 2 is non-zero but not VI_TRUE, so both flags count as false. The identity is still
// queried, since the flag governs only whether the model is checked.
TEST_F(FrameTest, BooleanArgumentsCountOnlyWhenViTrue) {
    ViSession vi = 0;
    ASSERT_EQ(ZX4127_init(const_cast<ViRsrc>("GPIB0::3::INSTR"), 2, 2, &vi), VI_SUCCESS);
    open_.push_back(vi);
    EXPECT_FALSE(Object(vi)->IdQuery());
    EXPECT_FALSE(Object(vi)->ResetRequested());
    EXPECT_EQ(doubles::visa::Writes(), std::vector<std::string>{"*IDN?\n"});  // no "*RST"
}

TEST_F(FrameTest, FailuresOfTheSessionServicesDuringCreation) {
    ViSession vi = 7;
    // Fails before a number exists, so only the cleared handle is left to check.
    doubles::FailAt("IviSession_New", 1, kInjected);
    EXPECT_EQ(ZX4127_InitWithOptions(const_cast<ViRsrc>("X"), VI_TRUE, VI_FALSE, "Simulate=1", &vi), kInjected);
    EXPECT_EQ(vi, 0u);

    // Fails one step later, when the number is already taken and has to be given back.
    doubles::FailAt("IviSession_SetDataPtr", 1, kInjected);
    EXPECT_EQ(ZX4127_InitWithOptions(const_cast<ViRsrc>("X"), VI_TRUE, VI_FALSE, "Simulate=1", &vi), kInjected);
    EXPECT_EQ(vi, 0u);
    EXPECT_EQ(doubles::session::AllocatedCount(), 0u);  // the number was disposed
}

TEST_F(FrameTest, FailedInitializationDisposesTheNumberAndClosesTheIo) {
    ViSession vi = 7;
    // The model ABC is refused only after the identity was read, at a point where both the session
    // number and the VISA sessions exist and need undoing.
    doubles::visa::SetResponder(
        [](const std::string& write) -> std::string { return write == "*IDN?\n" ? "Vantorix,ABC,1,1\n" : ""; });
    EXPECT_EQ(ZX4127_init(const_cast<ViRsrc>("GPIB0::3::INSTR"), VI_TRUE, VI_FALSE, &vi), IVI_ERROR_ID_QUERY_FAILED);
    EXPECT_EQ(vi, 0u);
    EXPECT_EQ(doubles::session::AllocatedCount(), 0u);
    EXPECT_EQ(doubles::visa::OpenSessionCount(), 0u);
}

TEST_F(FrameTest, CloseReleasesTheNumberForGood) {
    const ViSession vi = OpenSimulated();
    Forget(vi);
    // Taken after the open, so the loop below sees only the calls made by the close.
    const std::size_t mark = Mark();
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
    for (const auto& name : NamesSince(mark)) EXPECT_NE(name.rfind("vi", 0), 0u) << name << " called in simulation";
    EXPECT_FALSE(doubles::session::IsAllocated(vi));
    // A second close is refused with a status, because the number is no longer known.
    EXPECT_EQ(ZX4127_close(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
}

// A failure to dispose of the number is the result of the close, while a failing viClose, in the
// next test, is not.
TEST_F(FrameTest, CloseReturnsTheStatusOfDisposing) {
    const ViSession vi = OpenSimulated();
    Forget(vi);
    doubles::FailAt("IviSession_Dispose", 1, kInjected);
    EXPECT_EQ(ZX4127_close(vi), kInjected);
}

TEST_F(FrameTest, ClosingTheIoFailingDoesNotStopTheTeardown) {
    // A session that is not simulated, because otherwise there would be no VISA handle to close.
    const ViSession vi = Open("GPIB0::3::INSTR", "");
    Forget(vi);
    doubles::FailAt("viClose", 1, VI_ERROR_CLOSING_FAILED);
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);  // the close failure does not stop the teardown
    EXPECT_FALSE(doubles::session::IsAllocated(vi));
}

// The number 4242 was not handed out. One lookup settles it: no lock is taken and no error
// recorded. The second argument, VI_ERROR_INV_OBJECT, is not the answer here; it is kept for a
// valid number without an object.
TEST_F(FrameTest, FrameRejectsUnknownNumbersWithoutRecording) {
    const std::size_t mark = Mark();
    const ViStatus status = nrt::WithSession<nrt::DriverSession>(
        4242, VI_ERROR_INV_OBJECT, [](nrt::DriverSession&) -> ViStatus { return VI_SUCCESS; });
    EXPECT_EQ(status, IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(NamesSince(mark), std::vector<std::string>{"IviSession_GetDataPtr"});
}

// A lock that was not obtained must not be released, or the lock count would no longer match its
// holders.
TEST_F(FrameTest, FrameReturnsTheLockStatusAndDoesNotUnlock) {
    const ViSession vi = OpenSimulated();
    doubles::FailAt("IviSession_Lock", 1, kInjected);
    const std::size_t mark = Mark();
    const ViStatus status = nrt::WithSession<nrt::DriverSession>(
        vi, VI_ERROR_INV_OBJECT, [](nrt::DriverSession&) -> ViStatus { return VI_SUCCESS; });
    EXPECT_EQ(status, kInjected);
    EXPECT_EQ(NamesSince(mark), (std::vector<std::string>{"IviSession_GetDataPtr", "IviSession_Lock"}));
}

// The first lookup checks the number before locking. The second one is needed because another
// thread may close the session while this one waits for the lock, and a pointer fetched earlier
// could then be stale.
TEST_F(FrameTest, OneCallChecksItsNumberThenFetchesItsObjectUnderTheLock) {
    const ViSession vi = OpenSimulated();
    const std::size_t mark = Mark();
    EXPECT_EQ(nrt::WithSession<nrt::DriverSession>(vi, VI_ERROR_INV_OBJECT,
                                                   [](nrt::DriverSession&) -> ViStatus { return VI_SUCCESS; }),
              VI_SUCCESS);
    EXPECT_EQ(NamesSince(mark), (std::vector<std::string>{"IviSession_GetDataPtr", "IviSession_Lock",
                                                          "IviSession_GetDataPtr", "IviSession_Unlock"}));
}

TEST_F(FrameTest, FrameWithoutABoundObjectAndTheLockReleasedOnEveryPath) {
    const ViSession vi = OpenSimulated();
    ViAddr saved = VI_NULL;
    IviSession_GetDataPtr(vi, &saved);
    // Unbinds the object but keeps the number valid, the state in which the frame has to return
    // its second argument.
    IviSession_SetDataPtr(vi, VI_NULL);
    EXPECT_EQ(nrt::WithSession<nrt::DriverSession>(vi, VI_ERROR_INV_OBJECT,
                                                   [](nrt::DriverSession&) -> ViStatus { return VI_SUCCESS; }),
              VI_ERROR_INV_OBJECT);
    EXPECT_EQ(doubles::session::LockDepth(vi), 0);
    // Binds the object again, since the rest of the test and the closing of the session need it.
    IviSession_SetDataPtr(vi, saved);

    // An exception in the work releases the lock and becomes a status.
    const ViStatus status = nrt::Guarded([&] {
        return nrt::WithSession<nrt::DriverSession>(
            vi, VI_ERROR_INV_OBJECT, [](nrt::DriverSession&) -> ViStatus { throw std::runtime_error("boom"); });
    });
    EXPECT_EQ(status, VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(doubles::session::LockDepth(vi), 0);
}

// std::bad_alloc has a status of its own; anything else, even a thrown int, becomes
// VI_ERROR_SYSTEM_ERROR. A returned value passes unchanged, including a positive one such as 5.
TEST_F(FrameTest, GuardTurnsExceptionsIntoStatuses) {
    EXPECT_EQ(nrt::Guarded([]() -> ViStatus { throw std::bad_alloc(); }), IVI_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(nrt::Guarded([]() -> ViStatus { throw 3; }), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(nrt::Guarded([]() -> ViStatus { return 5; }), 5);
}

// A session whose initialization runs out of memory half way.
class ExhaustedSession : public zx4127::ZX4127DriverSession {
public:
    using ZX4127DriverSession::ZX4127DriverSession;
    ViStatus Initialize(const std::string&, bool, bool, const std::string&) override { throw std::bad_alloc(); }
};

TEST_F(FrameTest, AnExceptionDuringCreationDisposesTheNumber) {
    ViSession vi = 9;
    // Receives the number already allocated and hands over ownership of the object through the
    // unique_ptr.
    const auto factory = [](ViSession handle) -> std::unique_ptr<nrt::DriverSession> {
        return std::make_unique<ExhaustedSession>(handle);
    };
    // By the time Initialize throws, the number has been taken, so it must be released on the way
    // out and vi must not keep its 9.
    EXPECT_EQ(nrt::Guarded([&] { return nrt::CreateSession("X", VI_TRUE, VI_FALSE, "", &vi, factory); }),
              IVI_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(vi, 0u);
    EXPECT_EQ(doubles::session::AllocatedCount(), 0u);
}

TEST_F(FrameTest, GetErrorPassesTheServicesResultThrough) {
    const ViSession vi = OpenSimulated();
    IviSession_SetError(vi, kInjected, "recorded text");
    IviSession_SetError(VI_NULL, IVI_ERROR_NULL_POINTER, "null record");
    // A live session, the thread's own record and an unknown number, each combined with a size of
    // 0, one too small for the texts and one large enough.
    for (ViSession number : {vi, ViSession{VI_NULL}, ViSession{987654}}) {
        for (ViInt32 size : {0, 5, 1024}) {
            ViStatus expectedCode = 0, code = 0;
            // Both buffers start with the same contents, so the comparison also holds where the
            // service leaves its buffer alone.
            char expected[1024] = "same", actual[1024] = "same";
            // The service is asked directly first and its answer is the expectation for the
            // driver. Note the argument order: the service takes the size before the code, the
            // driver after it.
            const ViStatus expectedStatus = IviSession_GetError(number, size, &expectedCode, expected);
            EXPECT_EQ(ZX4127_GetError(number, &code, size, actual), expectedStatus) << number << " " << size;
            EXPECT_EQ(code, expectedCode);
            EXPECT_STREQ(actual, expected);
        }
    }
    doubles::FailAt("IviSession_GetError", doubles::CountOf("IviSession_GetError") + 1, kInjected);
    ViStatus code = 0;
    char text[16];
    EXPECT_EQ(ZX4127_GetError(vi, &code, sizeof text, text), kInjected);
}

// Threads inside the frame on one session while another closes it: every call either runs on
// a live object or is refused with a status; nothing touches the destroyed object.
TEST_F(FrameTest, CloseRacingCallsOnTheSameSession) {
    for (int round = 0; round < 50; ++round) {
        const ViSession vi = OpenSimulated();
        Forget(vi);
        // Holds the callers back until all four exist, so that their calls overlap with the close.
        std::atomic<bool> go{false};
        std::atomic<int> refused{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; ++t) {
            // The captures are references to locals of this round, which is why every caller is
            // joined before the round ends.
            callers.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < 200; ++i) {
                    const ViStatus status = nrt::WithSession<zx4127::ZX4127DriverSession>(
                        vi, VI_ERROR_INV_OBJECT, [](zx4127::ZX4127DriverSession& s) -> ViStatus {
                            s.settings.sampleCount += 1;  // a write the sanitizer would catch on freed memory
                            return s.GetSimulate() ? VI_SUCCESS : VI_ERROR_SYSTEM_ERROR;
                        });
                    // Two refusals are legitimate: the number was already gone at the first
                    // lookup, or it was still known but had no object left once the caller held
                    // the lock.
                    if (status == IVI_ERROR_INVALID_SESSION_HANDLE || status == VI_ERROR_INV_OBJECT)
                        ++refused;
                    else
                        EXPECT_EQ(status, VI_SUCCESS);
                }
            });
        }
        go = true;
        std::this_thread::yield();
        // The close has to succeed although four threads compete for the same lock.
        EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
        for (auto& caller : callers) caller.join();
        EXPECT_EQ(ZX4127_close(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
    }
}

}  // namespace
