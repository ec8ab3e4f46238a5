/*
 * Exercises the IviSession C calls for session numbers, their data pointers, their locks and their
 * error records, including calls that overlap with disposal. Work that could block runs in
 * Background threads, which hand a single ViStatus back to the test, while Signal objects fix the
 * order of steps between threads. The fixture disposes the numbers it handed out and clears the
 * calling thread's record before and after each test, because that record belongs to the thread
 * and not to a test. Wait for a Background to finish before reading its status. Blocking waits
 * carry a deadline, so a lost wake-up is reported as a failure.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ivi_session.h"

namespace {

using namespace std::chrono_literals;

// Long enough never to be reached by a working library; only a hang hits it.
constexpr auto kDeadline = 5s;
// Numbers this far up are never reached by the few allocations of a test run.
constexpr ViSession kNeverAllocated = 0xFFFFFF00u;

// Runs one call on its own thread and lets the test wait for it with a deadline.
// A thread still blocked at destruction is left behind rather than joined, so a
// faulty lock makes the test fail instead of hang; its state outlives the test.
class Background {
public:
    // The thread gets its own copy of the shared pointer and owns the work, so it uses nothing of
    // this object once started. The body of the constructor runs after state_ is set, which the
    // capture relies on.
    explicit Background(std::function<ViStatus()> work) : state_(std::make_shared<State>()) {
        thread_ = std::thread([state = state_, work = std::move(work)] {
            const ViStatus status = work();
            {
                // Status and done change under one lock, so whoever sees done also sees the final
                // status.
                std::lock_guard<std::mutex> guard(state->mutex);
                state->status = status;
                state->done = true;
            }
            state->finished.notify_all();
        });
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // done stays true once set, so a test that has already waited successfully gets here without a
    // further delay. The join then covers only the last few steps of the thread.
    ~Background() {
        if (WaitDone(kDeadline)) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }

    // Returns false if the work is still running when the limit expires. It can be called
    // repeatedly, and the predicate copes with spurious wake-ups and with work that finished
    // before the wait began.
    bool WaitDone(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> guard(state_->mutex);
        return state_->finished.wait_for(guard, limit, [&] { return state_->done; });
    }

    // Meaningful only after WaitDone returned true: until then it yields the initial VI_SUCCESS,
    // which looks like a pass.
    ViStatus Status() {
        std::lock_guard<std::mutex> guard(state_->mutex);
        return state_->status;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        ViStatus status = VI_SUCCESS;
    };
    // Shared by this object and the thread; whichever lets go last frees it, which is what makes
    // detaching possible.
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// A one-shot signal between two threads, waited for with a deadline.
class Signal {
public:
    // The flag stays set, so a Raise that comes before the matching Wait is not lost.
    void Raise() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            raised_ = true;
        }
        cv_.notify_all();
    }
    // Returns false when the deadline passes without a Raise; callers must check it, or they carry
    // on out of order.
    bool Wait() {
        std::unique_lock<std::mutex> guard(mutex_);
        return cv_.wait_for(guard, kDeadline, [&] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

// A copy of one error record, so that code and text can be compared after a single read.
struct Record {
    ViStatus code;
    std::string description;
};

// Reads code and text in one call; VI_NULL selects the record of the thread that calls this, so
// the choice of thread matters.
Record ReadRecord(ViSession vi) {
    Record record{VI_SUCCESS, std::string()};
    // Larger than the 1023 characters plus NUL that a record keeps, so the read is never cut short
    // and must return VI_SUCCESS instead of a needed size.
    std::vector<ViChar> buffer(2048, '\0');
    EXPECT_EQ(VI_SUCCESS, IviSession_GetError(vi, static_cast<ViInt32>(buffer.size()), &record.code, buffer.data()));
    record.description = buffer.data();
    return record;
}

// Resets only the calling thread's record; other threads keep theirs.
void ClearThreadRecord() { ASSERT_EQ(VI_SUCCESS, IviSession_SetError(VI_NULL, VI_SUCCESS, "")); }

// Two different error codes let a test tell which of two writes a record came from, or whether an
// output was written at all.
constexpr ViStatus kSomeError = VI_STATUS_FROM_U32(0xBFFA6003u);
constexpr ViStatus kOtherError = VI_STATUS_FROM_U32(0xBFFA6004u);

class IviSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ClearThreadRecord(); }

    // Results of Dispose are ignored because a test may already have disposed a number, and a
    // second attempt is merely refused. The record is cleared after the loop, since disposing a
    // number with an error copies that error into this thread's record.
    void TearDown() override {
        for (ViSession vi : numbers_) {
            IviSession_Dispose(vi);
        }
        ClearThreadRecord();
    }

    // Hands out a number that TearDown will dispose. Tests that dispose a number themselves may
    // still use it, as numbers are not reused and the later Dispose cannot hit another session.
    ViSession NewNumber() {
        ViSession vi = VI_NULL;
        EXPECT_EQ(VI_SUCCESS, IviSession_New(&vi));
        numbers_.push_back(vi);
        return vi;
    }

private:
    std::vector<ViSession> numbers_;
};

// ---- numbers and data pointers ----

TEST_F(IviSessionTest, NumbersAreNonzeroDistinctAndNeverReusedAfterDispose) {
    // Holds all 101 numbers handed out here. Every second one in the loop is disposed at once, so
    // a reused number would show up as a failed insert while other numbers are still live.
    std::set<ViSession> seen;
    const ViSession disposed = NewNumber();
    seen.insert(disposed);
    ASSERT_EQ(VI_SUCCESS, IviSession_Dispose(disposed));
    for (int i = 0; i < 100; ++i) {
        const ViSession vi = NewNumber();
        EXPECT_NE(static_cast<ViSession>(VI_NULL), vi);
        EXPECT_TRUE(seen.insert(vi).second) << "number " << vi << " handed out twice";
        if (i % 2 == 0) {
            ASSERT_EQ(VI_SUCCESS, IviSession_Dispose(vi));
        }
    }

    // The disposed number stays invalid: the frame's first check depends on it.
    EXPECT_EQ(VI_STATUS_FROM_U32(0xBFFA1190u), IviSession_Dispose(disposed));
    int object = 0;
    // Starts non-null so that the check below proves the failing call cleared the output.
    ViAddr data = &object;
    EXPECT_EQ(VI_STATUS_FROM_U32(0xBFFA1190u), IviSession_GetDataPtr(disposed, &data));
    EXPECT_EQ(nullptr, data);
}

TEST_F(IviSessionTest, NewRefusesANullOutPointer) { EXPECT_EQ(IVI_ERROR_NULL_POINTER, IviSession_New(nullptr)); }

TEST_F(IviSessionTest, DataPointerStartsUnboundAndReadsBackWhatWasLastSet) {
    const ViSession vi = NewNumber();
    // The object is never used through the session; only its address matters, as a recognisable
    // non-null value.
    int object = 0;
    ViAddr data = &object;
    ASSERT_EQ(VI_SUCCESS, IviSession_GetDataPtr(vi, &data));
    EXPECT_EQ(nullptr, data);

    ASSERT_EQ(VI_SUCCESS, IviSession_SetDataPtr(vi, &object));
    ASSERT_EQ(VI_SUCCESS, IviSession_GetDataPtr(vi, &data));
    EXPECT_EQ(&object, data);

    // Null is a valid value to store: the call succeeds and returns the number to its unbound
    // state.
    ASSERT_EQ(VI_SUCCESS, IviSession_SetDataPtr(vi, VI_NULL));
    ASSERT_EQ(VI_SUCCESS, IviSession_GetDataPtr(vi, &data));
    EXPECT_EQ(nullptr, data);

    // The number is valid here, so the refusal can only come from the null out pointer.
    EXPECT_EQ(IVI_ERROR_NULL_POINTER, IviSession_GetDataPtr(vi, nullptr));
}

TEST_F(IviSessionTest, EveryNumberCallRefusesNumbersThatAreNotAllocated) {
    const ViSession disposed = NewNumber();
    ASSERT_EQ(VI_SUCCESS, IviSession_Dispose(disposed));
    int object = 0;

    // Covers the three ways a number can be invalid: null, never handed out, and handed out but
    // disposed. The cast gives all list elements the same type, which the braced list needs.
    for (ViSession vi : {static_cast<ViSession>(VI_NULL), kNeverAllocated, disposed}) {
        SCOPED_TRACE(vi);
        ViAddr data = &object;
        // A failed Lock must leave the flag at VI_FALSE, or the caller would later try to release
        // a lock it never got.
        ViBoolean has = VI_FALSE;
        EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, IviSession_SetDataPtr(vi, &object));
        EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, IviSession_GetDataPtr(vi, &data));
        EXPECT_EQ(nullptr, data);
        EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, IviSession_Lock(vi, VI_NULL));
        EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, IviSession_Lock(vi, &has));
        EXPECT_EQ(VI_FALSE, has);
        EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, IviSession_Unlock(vi, VI_NULL));
        EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, IviSession_Dispose(vi));
    }
}

// ---- the lock ----

TEST_F(IviSessionTest, LockIsReentrantAndMustBeReleasedAsOftenAsTaken) {
    const ViSession vi = NewNumber();
    // Shared pointers, because the owner thread may outlive this function if an assertion ends the
    // test early.
    auto heldOnce = std::make_shared<Signal>();
    auto checked = std::make_shared<Signal>();
    // On its own thread, so that a lock that is not re-entrant fails by the deadline
    // instead of hanging the test program.
    Background owner([vi, heldOnce, checked] {
        // A braced list is evaluated from left to right, so all three calls have run before the
        // loop looks at the first status. The hold count goes 1, 2, 1, leaving one level for the
        // checks that follow.
        for (ViStatus status :
             {IviSession_Lock(vi, VI_NULL), IviSession_Lock(vi, VI_NULL), IviSession_Unlock(vi, VI_NULL)}) {
            if (status != VI_SUCCESS) {
                return status;
            }
        }
        // Not reached if one of the calls failed; the test thread then sees its wait time out.
        heldOnce->Raise();
        if (!checked->Wait()) {
            // This code marks a handshake that timed out, as distinct from the one below for a
            // wrong unlock result.
            return VI_STATUS_FROM_U32(0xBFFA7777u);
        }
        // The first call takes the count from 1 to 0 and the extra one must be refused. Both
        // results are folded into the one status a Background can return.
        const ViStatus last = IviSession_Unlock(vi, VI_NULL);
        const ViStatus extra = IviSession_Unlock(vi, VI_NULL);
        return last == VI_SUCCESS && extra == IVI_ERROR_LOCK_NOT_HELD ? VI_SUCCESS : VI_STATUS_FROM_U32(0xBFFA7778u);
    });
    ASSERT_TRUE(heldOnce->Wait()) << "second Lock by the holding thread did not return";

    // Still held once: this thread cannot release it.
    EXPECT_EQ(IVI_ERROR_LOCK_NOT_HELD, IviSession_Unlock(vi, VI_NULL));
    checked->Raise();
    ASSERT_TRUE(owner.WaitDone(kDeadline));
    EXPECT_EQ(VI_SUCCESS, owner.Status());

    // Needs a different thread: the lock is re-entrant, so taking it again from the same thread
    // would prove nothing about its release.
    Background other([vi] {
        const ViStatus status = IviSession_Lock(vi, VI_NULL);
        return status < VI_SUCCESS ? status : IviSession_Unlock(vi, VI_NULL);
    });
    EXPECT_TRUE(other.WaitDone(kDeadline)) << "released lock could not be taken by another thread";
    EXPECT_EQ(VI_SUCCESS, other.Status());
}

TEST_F(IviSessionTest, UnlockByAThreadThatDoesNotHoldTheLockChangesNothing) {
    const ViSession vi = NewNumber();
    EXPECT_EQ(IVI_ERROR_LOCK_NOT_HELD, IviSession_Unlock(vi, VI_NULL));  // nobody holds it

    ASSERT_EQ(VI_SUCCESS, IviSession_Lock(vi, VI_NULL));
    // The flag is VI_TRUE so that Unlock really attempts a release instead of skipping it. The
    // refusal must also leave the flag alone, and a changed flag is reported as a separate code.
    Background foreign([vi] {
        ViBoolean has = VI_TRUE;
        const ViStatus status = IviSession_Unlock(vi, &has);
        return has == VI_TRUE ? status : VI_STATUS_FROM_U32(0xBFFA7777u);
    });
    ASSERT_TRUE(foreign.WaitDone(kDeadline));
    EXPECT_EQ(IVI_ERROR_LOCK_NOT_HELD, foreign.Status());
    EXPECT_EQ(VI_SUCCESS, IviSession_Unlock(vi, VI_NULL));  // the owner's single level is intact
    // Fails because the count was exactly one, so the foreign attempt did not add a level either.
    EXPECT_EQ(IVI_ERROR_LOCK_NOT_HELD, IviSession_Unlock(vi, VI_NULL));
}

// The flag is both input and output: Lock does nothing when it is already VI_TRUE and sets it on
// taking, while Unlock does nothing when it is VI_FALSE and clears it on releasing.
TEST_F(IviSessionTest, CallerHasLockFlagAvoidsTakingOrReleasingTwice) {
    const ViSession vi = NewNumber();
    ViBoolean has = VI_FALSE;
    ASSERT_EQ(VI_SUCCESS, IviSession_Lock(vi, &has));
    EXPECT_EQ(VI_TRUE, has);
    ASSERT_EQ(VI_SUCCESS, IviSession_Lock(vi, &has));  // already held per the flag: not taken again
    EXPECT_EQ(VI_TRUE, has);

    ViBoolean notMine = VI_FALSE;
    ASSERT_EQ(VI_SUCCESS, IviSession_Unlock(vi, &notMine));  // nothing released
    EXPECT_EQ(VI_FALSE, notMine);

    ASSERT_EQ(VI_SUCCESS, IviSession_Unlock(vi, &has));
    EXPECT_EQ(VI_FALSE, has);
    // One level was taken in all, and it is gone now.
    EXPECT_EQ(IVI_ERROR_LOCK_NOT_HELD, IviSession_Unlock(vi, VI_NULL));

    // The flag claims a lock that this thread no longer has. The real ownership decides, and the
    // flag keeps its value because nothing was released.
    ViBoolean stale = VI_TRUE;
    EXPECT_EQ(IVI_ERROR_LOCK_NOT_HELD, IviSession_Unlock(vi, &stale));
    EXPECT_EQ(VI_TRUE, stale);

    // Only VI_TRUE means held: 2 takes the lock like VI_FALSE would.
    ViBoolean odd = 2;
    ASSERT_EQ(VI_SUCCESS, IviSession_Lock(vi, &odd));
    EXPECT_EQ(VI_TRUE, odd);
    // Succeeds only if the call above really took a level.
    EXPECT_EQ(VI_SUCCESS, IviSession_Unlock(vi, VI_NULL));
}

TEST_F(IviSessionTest, LockSerialisesThreadsOnOneNumber) {
    const ViSession vi = NewNumber();
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    // Declared before the workers, so they are destroyed, and finished threads joined, while the
    // counter still exists.
    int counter = 0;  // deliberately not atomic: the session lock alone protects it
    std::vector<std::unique_ptr<Background>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::make_unique<Background>([vi, &counter] {
            for (int i = 0; i < kRounds; ++i) {
                const ViStatus status = IviSession_Lock(vi, VI_NULL);
                if (status < VI_SUCCESS) {
                    return status;
                }
                // Split read and write so that a lock that lets two threads in loses counts.
                const int seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
                IviSession_Unlock(vi, VI_NULL);
            }
            return VI_SUCCESS;
        }));
    }
    for (auto& worker : workers) {
        ASSERT_TRUE(worker->WaitDone(kDeadline));
        EXPECT_EQ(VI_SUCCESS, worker->Status());
    }
    // 4 threads with 500 rounds each must give 2000; two threads reading the same value would lose
    // one count.
    EXPECT_EQ(kThreads * kRounds, counter);
}

TEST_F(IviSessionTest, WaitersBlockedInLockWakeWithAnErrorWhenTheNumberIsDisposed) {
    // Several waiters per round: once woken they queue for the entry one after
    // another, so a lock freed with the number would be touched after the free.
    constexpr int kWaiters = 3;
    for (int round = 0; round < 300; ++round) {
        // Not taken from NewNumber, since each round disposes its own number.
        ViSession vi = VI_NULL;
        ASSERT_EQ(VI_SUCCESS, IviSession_New(&vi));
        ASSERT_EQ(VI_SUCCESS, IviSession_Lock(vi, VI_NULL));
        std::vector<std::shared_ptr<Signal>> starting;
        std::vector<std::unique_ptr<Background>> waiters;
        for (int w = 0; w < kWaiters; ++w) {
            auto signal = std::make_shared<Signal>();
            starting.push_back(signal);
            waiters.push_back(std::make_unique<Background>([vi, signal] {
                // Raised just before Lock, so it shows that the thread is running, not that it is
                // already blocked.
                signal->Raise();
                return IviSession_Lock(vi, VI_NULL);
            }));
        }
        for (auto& signal : starting) {
            ASSERT_TRUE(signal->Wait());
        }
        // Give the waiters a chance to reach the wait; either order must end the same.
        for (int i = 0; i < round % 8; ++i) {
            std::this_thread::yield();
        }
        ASSERT_EQ(VI_SUCCESS, IviSession_Dispose(vi));

        for (auto& waiter : waiters) {
            ASSERT_TRUE(waiter->WaitDone(kDeadline)) << "waiter not woken by dispose, round " << round;
            // A waiter that reaches Lock only after the dispose gets the same error, so the result
            // does not depend on who was first.
            EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, waiter->Status());
        }
        // The lock this thread held went away with the number.
        EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, IviSession_Unlock(vi, VI_NULL));
    }
}

TEST_F(IviSessionTest, HolderOfALockOnADisposedNumberFailsItsUnlockHarmlessly) {
    for (int round = 0; round < 300; ++round) {
        ViSession vi = VI_NULL;
        ASSERT_EQ(VI_SUCCESS, IviSession_New(&vi));
        auto locked = std::make_shared<Signal>();
        auto disposed = std::make_shared<Signal>();
        // The lock is taken on another thread so that dispose comes from one that does not hold
        // it.
        Background holder([vi, locked, disposed] {
            const ViStatus status = IviSession_Lock(vi, VI_NULL);
            // Raised even if Lock failed, so the test thread moves on and finds the failure in the
            // status.
            locked->Raise();
            if (status < VI_SUCCESS || !disposed->Wait()) {
                return VI_STATUS_FROM_U32(0xBFFA7777u);
            }
            return IviSession_Unlock(vi, VI_NULL);
        });
        ASSERT_TRUE(locked->Wait());
        ASSERT_EQ(VI_SUCCESS, IviSession_Dispose(vi));  // does not wait for the holder
        disposed->Raise();
        ASSERT_TRUE(holder.WaitDone(kDeadline));
        // The dead number is reported, not a missing lock, although this thread did take it.
        EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, holder.Status());
    }
}

TEST_F(IviSessionTest, CallsRacingWithDisposeEitherSucceedOrSeeAnInvalidNumber) {
    for (int round = 0; round < 300; ++round) {
        ViSession vi = VI_NULL;
        ASSERT_EQ(VI_SUCCESS, IviSession_New(&vi));
        auto go = std::make_shared<Signal>();
        Background user([vi, go] {
            if (!go->Wait()) {
                return VI_STATUS_FROM_U32(0xBFFA7777u);
            }
            // Repeats the calls so that dispose can land between any two of them. After it, the
            // remaining rounds see an invalid number, which is allowed.
            for (int i = 0; i < 20; ++i) {
                const ViStatus locked = IviSession_Lock(vi, VI_NULL);
                // The results of these two calls are ignored; they are here to touch the session's
                // data while it is being disposed.
                IviSession_SetError(vi, kSomeError, "racing");
                ViAddr data = nullptr;
                IviSession_GetDataPtr(vi, &data);
                // Unlocks only after a successful Lock. If dispose came in between, the invalid
                // number is accepted, but a lock reported as not held fails the test.
                const ViStatus unlocked = locked < VI_SUCCESS ? locked : IviSession_Unlock(vi, VI_NULL);
                for (ViStatus status : {locked, unlocked}) {
                    if (status != VI_SUCCESS && status != IVI_ERROR_INVALID_SESSION_HANDLE) {
                        return status;
                    }
                }
            }
            return VI_SUCCESS;
        });
        go->Raise();
        for (int i = 0; i < round % 16; ++i) {
            std::this_thread::yield();
        }
        // May copy the "racing" error into this thread's record, which TearDown clears.
        ASSERT_EQ(VI_SUCCESS, IviSession_Dispose(vi));
        ASSERT_TRUE(user.WaitDone(kDeadline));
        EXPECT_EQ(VI_SUCCESS, user.Status());
    }
}

TEST_F(IviSessionTest, DifferentNumbersLockIndependently) {
    const ViSession held = NewNumber();
    const ViSession free = NewNumber();
    ASSERT_EQ(VI_SUCCESS, IviSession_Lock(held, VI_NULL));

    // A thread waiting on the held number must not stall work on any other number.
    Background waiter([held] {
        const ViStatus status = IviSession_Lock(held, VI_NULL);
        return status < VI_SUCCESS ? status : IviSession_Unlock(held, VI_NULL);
    });
    // Creating and disposing a further number is included because those calls would stall too if a
    // waiting thread held something that all numbers share.
    Background other([free] {
        ViStatus status = IviSession_Lock(free, VI_NULL);
        if (status < VI_SUCCESS) {
            return status;
        }
        IviSession_SetError(free, kSomeError, "other number");
        IviSession_Unlock(free, VI_NULL);
        ViSession fresh = VI_NULL;
        status = IviSession_New(&fresh);
        return status < VI_SUCCESS ? status : IviSession_Dispose(fresh);
    });
    EXPECT_TRUE(other.WaitDone(kDeadline)) << "work on another number waited for a held lock";
    EXPECT_EQ(VI_SUCCESS, other.Status());

    // Must come before the wait below, as the waiter can finish only once this thread lets go.
    ASSERT_EQ(VI_SUCCESS, IviSession_Unlock(held, VI_NULL));
    ASSERT_TRUE(waiter.WaitDone(kDeadline));
    EXPECT_EQ(VI_SUCCESS, waiter.Status());
}

// ---- error records ----

TEST_F(IviSessionTest, DescriptionIsKeptUpTo1023Characters) {
    const ViSession vi = NewNumber();
    // Lengths on both sides of the limit: 1022 and 1023 are kept whole, while 1024 and 1200 are
    // cut to 1023.
    for (std::size_t length : {0u, 1022u, 1023u, 1024u, 1200u}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'x');
        ASSERT_EQ(VI_SUCCESS, IviSession_SetError(vi, kSomeError, text.c_str()));
        const std::size_t kept = length < 1023u ? length : 1023u;
        // With no buffer the call returns the size needed including the NUL, as a positive status:
        // 1 for empty text and 1024 for text that was cut.
        EXPECT_EQ(static_cast<ViStatus>(kept + 1), IviSession_GetError(vi, 0, nullptr, nullptr));
        const Record record = ReadRecord(vi);
        EXPECT_EQ(kSomeError, record.code);
        EXPECT_EQ(std::string(kept, 'x'), record.description);
    }
}

TEST_F(IviSessionTest, NewNumberHasAnEmptySuccessRecordAndNullTextCountsAsEmpty) {
    const ViSession vi = NewNumber();
    // Preset to an error so that reading VI_SUCCESS proves the code was written.
    ViStatus code = kOtherError;
    EXPECT_EQ(1, IviSession_GetError(vi, 0, &code, nullptr));
    EXPECT_EQ(VI_SUCCESS, code);

    ASSERT_EQ(VI_SUCCESS, IviSession_SetError(vi, kSomeError, "first"));
    // Replaces a non-empty text, so a null that left the old description in place would be
    // noticed.
    ASSERT_EQ(VI_SUCCESS, IviSession_SetError(vi, kOtherError, VI_NULL));
    const Record record = ReadRecord(vi);
    EXPECT_EQ(kOtherError, record.code);
    EXPECT_EQ("", record.description);
}

// One GetError call and what it must leave behind. For "abc" the needed size is 4, which is the
// status whenever the text was not delivered in full.
struct BufferCase {
    const char* name;
    ViInt32 bufferSize;
    bool passBuffer;
    ViStatus status;
    const char* text;  // what the buffer holds afterwards
    // False only for the negative size, which is refused without touching any output.
    bool codeWritten;
};

TEST_F(IviSessionTest, GetErrorFollowsTheBufferSizeRules) {
    const ViSession vi = NewNumber();
    ASSERT_EQ(VI_SUCCESS, IviSession_SetError(vi, kSomeError, "abc"));
    const BufferCase cases[] = {
        {"size query with zero size", 0, true, 4, "#######", true},
        {"size query with no buffer", 10, false, 4, "#######", true},
        {"room for the NUL only", 1, true, 4, "", true},
        {"cut by one", 3, true, 4, "ab", true},
        {"exact fit", 4, true, VI_SUCCESS, "abc", true},
        {"roomy", 100, true, VI_SUCCESS, "abc", true},
        {"negative size", -1, true, IVI_ERROR_INVALID_VALUE, "#######", false},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Seven marks and a NUL fill the buffer, so text that was never written reads back
        // unchanged. With size 3 the result is "ab" and a NUL, and the status is still 4.
        char buffer[8] = "#######";
        ViStatus code = kOtherError;
        EXPECT_EQ(c.status, IviSession_GetError(vi, c.bufferSize, &code, c.passBuffer ? buffer : nullptr));
        EXPECT_STREQ(c.text, buffer);
        EXPECT_EQ(c.codeWritten ? kSomeError : kOtherError, code);
        // The code pointer is optional in every case.
        char again[8] = "#######";
        EXPECT_EQ(c.status, IviSession_GetError(vi, c.bufferSize, nullptr, c.passBuffer ? again : nullptr));
        EXPECT_STREQ(c.text, again);
    }
    // Reading leaves the record in place.
    EXPECT_EQ(kSomeError, ReadRecord(vi).code);
}

TEST_F(IviSessionTest, NumbersNotAllocatedReadTheCallingThreadsNullRecordAndStoreNothing) {
    const ViSession disposed = NewNumber();
    ASSERT_EQ(VI_SUCCESS, IviSession_Dispose(disposed));
    for (ViSession vi : {kNeverAllocated, disposed}) {
        SCOPED_TRACE(vi);
        // Reset in each round, because the second write below replaces it.
        ASSERT_EQ(VI_SUCCESS, IviSession_SetError(VI_NULL, kSomeError, "why an open failed"));
        // A stale number must not overwrite that reason.
        EXPECT_EQ(IVI_ERROR_INVALID_SESSION_HANDLE, IviSession_SetError(vi, kOtherError, "via a dead number"));
        const Record viaNull = ReadRecord(VI_NULL);
        EXPECT_EQ(kSomeError, viaNull.code);
        EXPECT_EQ("why an open failed", viaNull.description);

        // A fresh value shows that reading through the dead number gives the thread's current
        // record, not a leftover of the session.
        ASSERT_EQ(VI_SUCCESS, IviSession_SetError(VI_NULL, kOtherError, "written via VI_NULL"));
        const Record viaNumber = ReadRecord(vi);
        EXPECT_EQ(kOtherError, viaNumber.code);
        EXPECT_EQ("written via VI_NULL", viaNumber.description);
    }
}

TEST_F(IviSessionTest, NullRecordIsKeptPerThread) {
    // Both threads write before either reads, so a shared record would show the other's text.
    std::mutex mutex;
    std::condition_variable cv;
    int written = 0;
    // Builds the work for one thread. Code and text are copied because these parameters are gone
    // when the thread runs; the mutex, condition variable and count are shared by reference.
    auto writeThenRead = [&](ViStatus code, std::string text) {
        return [&, code, text] {
            IviSession_SetError(VI_NULL, code, text.c_str());
            {
                std::unique_lock<std::mutex> guard(mutex);
                ++written;
                cv.notify_all();
                // Acts as a meeting point: the first thread waits at 1, and the second raises the
                // count to 2 and releases both. Both must therefore be started before either is
                // waited for.
                if (!cv.wait_for(guard, kDeadline, [&] { return written == 2; })) {
                    return VI_STATUS_FROM_U32(0xBFFA7777u);
                }
            }
            const Record record = ReadRecord(VI_NULL);
            return record.code == code && record.description == text ? VI_SUCCESS : VI_STATUS_FROM_U32(0xBFFA7778u);
        };
    };
    Background first(writeThenRead(kSomeError, "first thread"));
    Background second(writeThenRead(kOtherError, "second thread"));
    ASSERT_TRUE(first.WaitDone(kDeadline));
    ASSERT_TRUE(second.WaitDone(kDeadline));
    EXPECT_EQ(VI_SUCCESS, first.Status());
    EXPECT_EQ(VI_SUCCESS, second.Status());
    EXPECT_EQ(VI_SUCCESS, ReadRecord(VI_NULL).code);  // this thread's record untouched
}

// One record state before dispose and whether it should replace the thread's own record.
struct CarryCase {
    const char* name;
    bool setRecord;
    ViStatus code;
    bool carried;
};

TEST_F(IviSessionTest, DisposeCarriesAnErrorRecordIntoTheNullRecord) {
    // The warning is positive, unlike the error, yet it is carried too; only a VI_SUCCESS record
    // is left behind.
    const CarryCase cases[] = {
        {"error", true, kSomeError, true},
        {"warning", true, static_cast<ViStatus>(0x3FFA0001), true},
        {"success record", true, VI_SUCCESS, false},
        {"nothing recorded", false, VI_SUCCESS, false},
    };
    for (const CarryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A known earlier record, so that a dispose which carries nothing can be seen to leave it
        // in place.
        ASSERT_EQ(VI_SUCCESS, IviSession_SetError(VI_NULL, kOtherError, "before"));
        ViSession vi = VI_NULL;
        ASSERT_EQ(VI_SUCCESS, IviSession_New(&vi));
        if (c.setRecord) {
            ASSERT_EQ(VI_SUCCESS, IviSession_SetError(vi, c.code, "why the open failed"));
        }
        ASSERT_EQ(VI_SUCCESS, IviSession_Dispose(vi));
        const Record record = ReadRecord(VI_NULL);
        EXPECT_EQ(c.carried ? c.code : kOtherError, record.code);
        EXPECT_EQ(c.carried ? "why the open failed" : "before", record.description);
    }
}

TEST_F(IviSessionTest, DisposeCarriesTheRecordToTheDisposingThreadOnly) {
    ViSession vi = VI_NULL;
    ASSERT_EQ(VI_SUCCESS, IviSession_New(&vi));
    ASSERT_EQ(VI_SUCCESS, IviSession_SetError(vi, kSomeError, "set by the opener"));
    Background disposer([vi] {
        const ViStatus status = IviSession_Dispose(vi);
        if (status < VI_SUCCESS) {
            return status;
        }
        // Must be read on this thread, since VI_NULL means the record of the calling thread.
        const Record record = ReadRecord(VI_NULL);
        return record.code == kSomeError && record.description == "set by the opener" ? VI_SUCCESS
                                                                                      : VI_STATUS_FROM_U32(0xBFFA7778u);
    });
    ASSERT_TRUE(disposer.WaitDone(kDeadline));
    EXPECT_EQ(VI_SUCCESS, disposer.Status());
    // Setting the error on the number did not touch this thread's record, and neither did the
    // dispose elsewhere, so it is still as SetUp left it.
    EXPECT_EQ(VI_SUCCESS, ReadRecord(VI_NULL).code);
}

}  // namespace
