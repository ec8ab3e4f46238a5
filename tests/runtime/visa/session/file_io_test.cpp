// viReadToFile, viWriteFromFile, the buffer functions, remote/local and the operations no
// message-based session has, on a TCP socket against a peer the test drives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"
#include "visa_test_support.hpp"

namespace {

using zxtest::ReadFile;

// A session on a socket peer, and a fresh directory with the file the transfers use.
class FileSession : public visatest::SocketPeerTest {
protected:
    void SetUp() override {
        SocketPeerTest::SetUp();
        ASSERT_FALSE(dir_.empty());
    }

    // The two paths below are built from tempDir_, and members are initialised in the order of
    // their declaration, so it has to stay first.
    const zxtest::TempDir tempDir_{"zx_visa_files"};
    const std::string dir_ = tempDir_.Path();
    const std::string file_ = tempDir_.PathOf("data.bin");
};

struct ReadToFileCase {
    const char* label;
    // What the peer sends. It may be more than one read takes, so it can differ from stored, which
    // gives both the expected file contents and the expected count.
    std::string sent;
    ViUInt32 count;
    ViStatus status;
    std::string stored;
};

// FileSession stays a plain fixture for the TEST_F cases; the parameter is added only here.
class ReadToFileRows : public FileSession, public ::testing::WithParamInterface<ReadToFileCase> {};

TEST_P(ReadToFileRows, StoresWhatOneReadGives) {
    const ReadToFileCase& c = GetParam();
    // The time-out row has to wait this long for a line end that never comes, so the value is kept
    // short.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    // The stream is a temporary, so the file is written and closed before the read begins.
    // Appending is off by default, which means even the row with count 0 must leave the file
    // empty.
    std::ofstream(file_) << "old contents that are replaced";
    // Sent from another thread: a long reply does not fit the socket buffers before it is read.
    auto sender = std::async(std::launch::async, [&] { return visatest::SendAll(peer_.Get(), c.sent); });
    // A value that no row expects, so that a count of 0 is seen to be written and not just left
    // over.
    ViUInt32 got = 12345;
    EXPECT_EQ(viReadToFile(vi_, file_.c_str(), c.count, &got), c.status) << c.label;
    EXPECT_TRUE(sender.get());
    EXPECT_EQ(got, c.stored.size()) << c.label;
    EXPECT_EQ(ReadFile(file_), c.stored) << c.label;
}

// 200,001 characters with the only newline at the end. A count of 300,000 lets the newline end the
// read, and 150,000 ends it earlier.
const std::string kLong = std::string(200000, 'x') + "\n";

// A read ends at the first of three things: the newline, the count or the time-out.
// "reply\nnext\n" therefore stores only its first line, and "partial" is stored in full although
// the status is an error. With count 0 the read is complete at once and does not wait for the
// peer.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReadToFileRows,
    ::testing::Values(ReadToFileCase{"line", "reply\nnext\n", 100, VI_SUCCESS_TERM_CHAR, "reply\n"},
                      ReadToFileCase{"count", "0123456789\n", 4, VI_SUCCESS_MAX_CNT, "0123"},
                      // Longer than one internal piece: the pieces of one read go on until the line ends.
                      ReadToFileCase{"long line", kLong, 300000, VI_SUCCESS_TERM_CHAR, kLong},
                      ReadToFileCase{"long count", kLong, 150000, VI_SUCCESS_MAX_CNT, kLong.substr(0, 150000)},
                      ReadToFileCase{"time-out keeps what came", "partial", 100, VI_ERROR_TMO, "partial"},
                      ReadToFileCase{"nothing", "", 0, VI_SUCCESS_MAX_CNT, ""}));

TEST_F(FileSession, ReadToFileAppendsWhenAskedAndReportsFileErrors) {
    // Neither VI_TRUE nor VI_FALSE, so the check below cannot pass unless the attribute was really
    // written.
    ViBoolean append = 7;
    ASSERT_EQ(viGetAttribute(vi_, VI_ATTR_FILE_APPEND_EN, &append), VI_SUCCESS);
    EXPECT_EQ(append, VI_FALSE);
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_FILE_APPEND_EN, VI_TRUE), VI_SUCCESS);
    // The refused value must leave the setting as it was; the two reads below still append.
    EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_FILE_APPEND_EN, 2), VI_ERROR_NSUP_ATTR_STATE);
    // Both lines arrive together, but each read stops at its newline. The file holds both only if
    // the second call adds to what the first one stored.
    PeerSends("one\ntwo\n");
    ViUInt32 got = 0;
    ASSERT_EQ(viReadToFile(vi_, file_.c_str(), 100, &got), VI_SUCCESS_TERM_CHAR);
    ASSERT_EQ(viReadToFile(vi_, file_.c_str(), 100, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(ReadFile(file_), "one\ntwo\n");
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);  // created as data, never executable

    // A failed open must still reset the count, so it starts from a value other than 0.
    got = 99;
    EXPECT_EQ(viReadToFile(vi_, (dir_ + "/no/such/dir").c_str(), 10, &got), VI_ERROR_FILE_ACCESS);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(viReadToFile(vi_, VI_NULL, 10, &got), VI_ERROR_INV_PARAMETER);
    // This Linux device can be opened, but each write to it fails as if the disk were full. That
    // separates VI_ERROR_FILE_IO from the failed open above. The peer has to send something first,
    // because without data there would be nothing to write.
    if (::access("/dev/full", W_OK) == 0) {
        PeerSends("three\n");
        EXPECT_EQ(viReadToFile(vi_, "/dev/full", 100, &got), VI_ERROR_FILE_IO);
    }
}

TEST_F(FileSession, WriteFromFileSendsTheFileAsOneMessage) {
    std::string data;
    // The rising numbers make the text different from place to place, so a piece that was lost,
    // repeated or moved would show in the comparison.
    for (int i = 0; i < 30000; ++i) data += std::to_string(i) + ",";  // about 170 kB: several pieces
    std::ofstream(file_, std::ios::binary) << data;
    ViUInt32 sent = 0;
    // The peer reads on another thread while the write runs. If it started only afterwards, a full
    // socket buffer could block the write for good or until its time-out.
    auto received = std::async(std::launch::async, [&] { return visatest::ReceiveCount(peer_.Get(), data.size()); });
    // The count is an upper limit. The largest possible value sends the whole file, and sent
    // reports the real size.
    ASSERT_EQ(viWriteFromFile(vi_, file_.c_str(), 0xFFFFFFFFu, &sent), VI_SUCCESS);
    EXPECT_EQ(sent, data.size());
    EXPECT_EQ(received.get(), data);

    // count cuts the file short; an empty file writes nothing.
    ASSERT_EQ(viWriteFromFile(vi_, file_.c_str(), 5, &sent), VI_SUCCESS);
    EXPECT_EQ(sent, 5u);
    EXPECT_EQ(visatest::ReceiveCount(peer_.Get(), 5), data.substr(0, 5));
    std::ofstream(file_, std::ios::trunc).close();
    ASSERT_EQ(viWriteFromFile(vi_, file_.c_str(), 100, &sent), VI_SUCCESS);
    EXPECT_EQ(sent, 0u);
    EXPECT_TRUE(visatest::NothingPending(peer_.Get()));

    sent = 99;
    EXPECT_EQ(viWriteFromFile(vi_, (dir_ + "/missing").c_str(), 10, &sent), VI_ERROR_FILE_ACCESS);
    EXPECT_EQ(sent, 0u);
    // On Linux a directory can be opened for reading and fails only at the read itself, hence a
    // different error from the missing file above.
    EXPECT_EQ(viWriteFromFile(vi_, dir_.c_str(), 10, &sent), VI_ERROR_FILE_IO);  // a directory cannot be read
}

TEST_F(FileSession, BufferedTransfersAreThePlainOnes) {
    const ViByte query[] = "*IDN?\n";
    ViUInt32 n = 0;
    // The length is 6 and not sizeof query, which would also count the terminator. No flush
    // follows, so the peer sees the bytes only if the call sends them directly.
    ASSERT_EQ(viBufWrite(vi_, query, 6, &n), VI_SUCCESS);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(visatest::ReceiveCount(peer_.Get(), 6), "*IDN?\n");
    PeerSends("abc\n");
    ViByte reply[16] = {};
    ASSERT_EQ(viBufRead(vi_, reply, sizeof reply, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), n), "abc\n");
    EXPECT_EQ(viBufRead(vi_, VI_NULL, 4, &n), VI_ERROR_INV_PARAMETER);

    // Valid buffer masks get a warning, which is not an error status: a program that sets buffer
    // sizes can carry on. An empty mask or a discard flag is a mistake in the call and gets an
    // error.
    EXPECT_EQ(viSetBuf(vi_, VI_READ_BUF | VI_WRITE_BUF, 8192), VI_WARN_NSUP_BUF);
    EXPECT_EQ(viSetBuf(vi_, VI_IO_IN_BUF, 0), VI_WARN_NSUP_BUF);
    EXPECT_EQ(viSetBuf(vi_, 0, 8192), VI_ERROR_INV_MASK);
    EXPECT_EQ(viSetBuf(vi_, VI_READ_BUF_DISCARD, 8192), VI_ERROR_INV_MASK);
    EXPECT_EQ(viSetBuf(rm_, VI_READ_BUF, 8192), VI_ERROR_NSUP_OPER);
}

TEST_F(FileSession, RemoteLocalIsNotCarriedByASocket) {
    EXPECT_EQ(viGpibControlREN(vi_, VI_GPIB_REN_ASSERT), VI_ERROR_NSUP_OPER);
    // The mode is checked before support: one past the last valid mode gives VI_ERROR_INV_MODE,
    // although a socket refuses the valid mode above too.
    EXPECT_EQ(viGpibControlREN(vi_, VI_GPIB_REN_ADDRESS_GTL + 1), VI_ERROR_INV_MODE);
    EXPECT_EQ(viGpibControlREN(rm_, VI_GPIB_REN_ASSERT), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viGpibControlREN(424242, VI_GPIB_REN_ASSERT), VI_ERROR_INV_OBJECT);
}

// One completion event: its job id, status and count.
struct Completion {
    // The result of waiting, kept apart from status, which is the outcome of the job. A wait can
    // succeed and deliver a job that failed.
    ViStatus wait = VI_SUCCESS;
    ViJobId job = 0;
    ViStatus status = VI_SUCCESS;
    ViUInt32 count = 0;
    std::string name;
    ViAddr buffer = VI_NULL;
};

// Waits for one completion and copies its attributes out, so that the event can be closed here and
// callers have nothing to release. On a failed wait the other fields keep their defaults, so
// callers should look at wait first.
Completion WaitCompletion(ViSession vi, ViUInt32 timeoutMs) {
    Completion c;
    ViEventType type = 0;
    ViEvent event = VI_NULL;
    c.wait = viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, timeoutMs, &type, &event);
    // Negative values are errors, and then there is no event to read or close. Zero and positive
    // values are both success.
    if (c.wait < 0) return c;
    EXPECT_EQ(type, VI_EVENT_IO_COMPLETION);
    // The attribute is read as an unsigned 32-bit value although a status is signed. The cast
    // further down turns codes with the top bit set back into negative errors.
    ViUInt32 status = 0;
    ViUInt64 count64 = 0;
    // viGetAttribute is not told how large the buffer is, so it must be big enough for any name
    // the library writes.
    char name[VI_FIND_BUFLEN] = {};
    EXPECT_EQ(viGetAttribute(event, VI_ATTR_JOB_ID, &c.job), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(event, VI_ATTR_STATUS, &status), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(event, VI_ATTR_RET_COUNT_32, &c.count), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(event, VI_ATTR_RET_COUNT_64, &count64), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(event, VI_ATTR_OPER_NAME, name), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(event, VI_ATTR_BUFFER, &c.buffer), VI_SUCCESS);
    EXPECT_EQ(count64, c.count);
    c.status = static_cast<ViStatus>(status);
    c.name = name;
    EXPECT_EQ(viClose(event), VI_SUCCESS);
    return c;
}

TEST_F(FileSession, AsynchronousReadAndWriteCompleteWithAnEvent) {
    // Enabled before the job starts; otherwise the read could finish before the queue accepts its
    // event.
    ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
    // The library writes here after viReadAsync has returned, so the buffer has to live until the
    // completion has been received.
    ViByte reply[64] = {};
    ViJobId readJob = VI_NULL_JOB_ID;
    ASSERT_EQ(viReadAsync(vi_, reply, sizeof reply, &readJob), VI_SUCCESS);
    EXPECT_NE(readJob, VI_NULL_JOB_ID);
    // Sent only after the job has started, so viReadAsync must have returned without waiting for
    // data.
    PeerSends("+1.25E+00\n");
    const Completion read = WaitCompletion(vi_, 2000);
    ASSERT_EQ(read.wait, VI_SUCCESS);
    EXPECT_EQ(read.job, readJob);
    EXPECT_EQ(read.status, VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(read.count, 10u);
    EXPECT_EQ(read.name, "viReadAsync");
    EXPECT_EQ(read.buffer, static_cast<ViAddr>(reply));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), read.count), "+1.25E+00\n");

    static const ViByte kCommand[] = "*TRG\n";
    ViJobId writeJob = VI_NULL_JOB_ID;
    ASSERT_EQ(viWriteAsync(vi_, kCommand, 5, &writeJob), VI_SUCCESS);
    EXPECT_NE(writeJob, readJob);
    const Completion write = WaitCompletion(vi_, 2000);
    EXPECT_EQ(write.job, writeJob);
    EXPECT_EQ(write.status, VI_SUCCESS);
    EXPECT_EQ(write.count, 5u);
    EXPECT_EQ(write.name, "viWriteAsync");
    EXPECT_EQ(visatest::ReceiveCount(peer_.Get(), 5), "*TRG\n");
    // A finished job can no longer be terminated.
    EXPECT_EQ(viTerminate(vi_, VI_NULL, writeJob), VI_ERROR_INV_JOB_ID);
}

TEST_F(FileSession, TerminatedReadEndsWithAbortAndKeepsWhatArrived) {
    // Without a time-out only viTerminate can end this read, so the abort status below cannot come
    // from anything else.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ViByte reply[64] = {};
    ViJobId job = VI_NULL_JOB_ID;
    ASSERT_EQ(viReadAsync(vi_, reply, sizeof reply, &job), VI_SUCCESS);
    PeerSends("part");
    EXPECT_EQ(WaitCompletion(vi_, 100).wait, VI_ERROR_TMO);  // still waiting for the line's end
    // The two refused calls must not disturb the job: the correct call after them still finds it
    // running.
    EXPECT_EQ(viTerminate(vi_, 1, job), VI_ERROR_INV_DEGREE);
    EXPECT_EQ(viTerminate(vi_, VI_NULL, job + 1000), VI_ERROR_INV_JOB_ID);
    ASSERT_EQ(viTerminate(vi_, VI_NULL, job), VI_SUCCESS);
    const Completion done = WaitCompletion(vi_, 2000);
    ASSERT_EQ(done.wait, VI_SUCCESS);
    EXPECT_EQ(done.job, job);
    EXPECT_EQ(done.status, VI_ERROR_ABORT);
    // The four bytes of "part" count as delivered. The next read must not return them again, which
    // is why it starts with "ial".
    EXPECT_EQ(done.count, 4u);
    // The session goes on: the rest of the line is the next read's.
    PeerSends("ial\n");
    ViUInt32 n = 0;
    // A limit is set again so that a read which gets nothing fails instead of hanging the test.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
    EXPECT_EQ(viRead(vi_, reply, sizeof reply, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), n), "ial\n");
}

// A completion handler runs on the library's event thread and may start the next job there.
struct Chain {
    // Guards the members below that the handler writes on its own thread and the test reads on
    // another.
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::pair<ViJobId, ViUInt32>> completions;  // job id, status
    std::thread::id thread;
    // The second read fills this after the handler has returned, so it lives here and not on the
    // handler's stack.
    ViByte second[16] = {};
    ViJobId secondJob = VI_NULL_JOB_ID;
};

ViStatus ChainHandler(ViSession vi, ViEventType type, ViEvent event, ViAddr user) {
    auto* chain = static_cast<Chain*>(user);
    ViJobId job = 0;
    ViUInt32 status = 0;
    viGetAttribute(event, VI_ATTR_JOB_ID, &job);
    viGetAttribute(event, VI_ATTR_STATUS, &status);
    // Held until the handler returns, including while the next job is started. The test therefore
    // never sees the first completion without the secondJob that goes with it.
    std::lock_guard<std::mutex> lock(chain->mutex);
    chain->thread = std::this_thread::get_id();
    chain->completions.emplace_back(job, status);
    // Only the first completion starts a read. Without this condition each completion would start
    // another one and the chain would not end.
    if (type == VI_EVENT_IO_COMPLETION && chain->completions.size() == 1)
        viReadAsync(vi, chain->second, sizeof chain->second, &chain->secondJob);
    chain->done.notify_all();
    // VI_SUCCESS lets further handlers installed for the event run as well.
    return VI_SUCCESS;
}

TEST_F(FileSession, CompletionHandlersRunOnTheEventThreadAndMayStartTheNextJob) {
    Chain chain;
    // VISA needs a handler to be installed before the event is enabled for VI_HNDLR.
    ASSERT_EQ(viInstallHandler(vi_, VI_EVENT_IO_COMPLETION, ChainHandler, &chain), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL), VI_SUCCESS);
    ViByte first[16] = {};
    ViJobId firstJob = VI_NULL_JOB_ID;
    ASSERT_EQ(viReadAsync(vi_, first, sizeof first, &firstJob), VI_SUCCESS);
    // Both lines are sent at once. The first job takes "one\n" and leaves "two\n" for the job that
    // the handler starts.
    PeerSends("one\ntwo\n");
    {
        std::unique_lock<std::mutex> lock(chain.mutex);
        // The condition is tested before waiting and after each wake-up, so it does not matter
        // whether the completions came earlier or the first one woke the test too soon.
        ASSERT_TRUE(chain.done.wait_for(lock, std::chrono::seconds(5), [&] { return chain.completions.size() >= 2; }));
        EXPECT_EQ(chain.completions[0], std::make_pair(firstJob, static_cast<ViUInt32>(VI_SUCCESS_TERM_CHAR)));
        EXPECT_EQ(chain.completions[1], std::make_pair(chain.secondJob, static_cast<ViUInt32>(VI_SUCCESS_TERM_CHAR)));
        EXPECT_NE(chain.thread, std::this_thread::get_id());
    }
    // Both reads are complete by now, so their buffers can be examined without the lock.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 4), "one\n");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(chain.second), 4), "two\n");
    // The library holds a pointer to chain, a local variable, so delivery is switched off before
    // it goes out of scope.
    EXPECT_EQ(viDisableEvent(vi_, VI_EVENT_IO_COMPLETION, VI_HNDLR), VI_SUCCESS);
}

TEST_F(FileSession, JobsOfAClosedSessionEndAndJobIdsBelongToTheirSession) {
    ViByte reply[16];
    // Neither a null id nor a likely real one, to show that a refused call resets it to
    // VI_NULL_JOB_ID.
    ViJobId job = 55;
    EXPECT_EQ(viReadAsync(rm_, reply, sizeof reply, &job), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(job, VI_NULL_JOB_ID);
    EXPECT_EQ(viReadAsync(424242, reply, sizeof reply, &job), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viReadAsync(vi_, VI_NULL, 4, &job), VI_ERROR_INV_PARAMETER);
    // The peer sends nothing in this test and the read has no time limit, so only closing the
    // session can end the job.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    ASSERT_EQ(viReadAsync(vi_, reply, sizeof reply, &job), VI_SUCCESS);
    // Another session cannot end it.
    visatest::TcpListener other;
    ViSession vi2 = VI_NULL;
    ASSERT_EQ(viOpen(rm_, other.SocketResource().c_str(), VI_NO_LOCK, 2000, &vi2), VI_SUCCESS);
    // The id is valid, but only together with the session that started the job.
    EXPECT_EQ(viTerminate(vi2, VI_NULL, job), VI_ERROR_INV_JOB_ID);
    // Closing the session wakes the job at once; nothing is left behind.
    EXPECT_EQ(viClose(vi_), VI_SUCCESS);
    // The session is looked up before the job, so a closed handle gives VI_ERROR_INV_OBJECT and
    // not an unknown job id.
    EXPECT_EQ(viTerminate(vi_, VI_NULL, job), VI_ERROR_INV_OBJECT);
}

// Register, memory and bus operations: VI_ERROR_NSUP_OPER, and nothing written.
TEST_F(FileSession, RegisterMemoryAndBusOperationsAreUnsupportedAndWriteNothing) {
    // Each output variable starts with a recognisable pattern. The calls below share these
    // variables, and the checks after them show that none was changed.
    ViUInt8 v8 = 0xA5;
    ViUInt16 v16 = 0xA5A5;
    ViUInt32 v32 = 0xA5A5A5A5u;
    ViUInt64 v64 = 0xA5A5A5A5A5A5A5A5ull;
    ViBusAddress offset = 0x1234;
    ViAddr address = &v8;
    ViJobId job = 77;
    ViByte buf[4] = {1, 2, 3, 4};
    // The calls run in order while this list is being built, so all of them are finished before
    // the first check. Keeping the name beside the status tells which one failed.
    const std::vector<std::pair<const char*, ViStatus>> calls = {
        {"viIn8", viIn8(vi_, 0, 0, &v8)},
        {"viIn16", viIn16(vi_, 0, 0, &v16)},
        {"viIn32Ex", viIn32Ex(vi_, 0, 0, &v32)},
        {"viIn64", viIn64(vi_, 0, 0, &v64)},
        {"viOut8", viOut8(vi_, 0, 0, 1)},
        {"viOut64Ex", viOut64Ex(vi_, 0, 0, 1)},
        {"viMoveIn16", viMoveIn16(vi_, 0, 0, 1, &v16)},
        {"viMoveIn64Ex", viMoveIn64Ex(vi_, 0, 0, 1, &v64)},
        {"viMoveOut32", viMoveOut32(vi_, 0, 0, 1, &v32)},
        {"viMove", viMove(vi_, 0, 0, 1, 0, 0, 1, 1)},
        {"viMoveAsync", viMoveAsync(vi_, 0, 0, 1, 0, 0, 1, 1, &job)},
        {"viPeek32", viPeek32(vi_, address, &v32)},
        {"viPoke8", viPoke8(vi_, address, 1)},
        {"viMapAddress", viMapAddress(vi_, 0, 0, 16, VI_FALSE, VI_NULL, &address)},
        {"viUnmapAddress", viUnmapAddress(vi_)},
        {"viMemAlloc", viMemAlloc(vi_, 16, &offset)},
        {"viMemFree", viMemFree(vi_, offset)},
        {"viGpibControlATN", viGpibControlATN(vi_, 1)},
        {"viGpibSendIFC", viGpibSendIFC(vi_)},
        {"viGpibCommand", viGpibCommand(vi_, buf, 4, &v32)},
        {"viGpibPassControl", viGpibPassControl(vi_, 1, VI_NO_SEC_ADDR)},
        {"viAssertUtilSignal", viAssertUtilSignal(vi_, 1)},
        {"viAssertIntrSignal", viAssertIntrSignal(vi_, 1, 0)},
        {"viMapTrigger", viMapTrigger(vi_, 0, 1, 0)},
        {"viUnmapTrigger", viUnmapTrigger(vi_, 0, 1)},
        {"viUsbControlIn", viUsbControlIn(vi_, 0xC0, 1, 0, 0, 4, buf, &v16)},
        {"viUsbControlOut", viUsbControlOut(vi_, 0x40, 1, 0, 0, 4, buf)},
        {"viVxiCommandQuery", viVxiCommandQuery(vi_, 0, 0, &v32)},
    };
    for (const auto& c : calls) EXPECT_EQ(c.second, VI_ERROR_NSUP_OPER) << c.first;
    EXPECT_EQ(v8, 0xA5);
    EXPECT_EQ(v16, 0xA5A5);
    EXPECT_EQ(v32, 0xA5A5A5A5u);
    EXPECT_EQ(v64, 0xA5A5A5A5A5A5A5A5ull);
    EXPECT_EQ(offset, 0x1234u);
    EXPECT_EQ(address, static_cast<ViAddr>(&v8));
    EXPECT_EQ(job, 77u);
    EXPECT_EQ(buf[0], 1);
    // An unknown session is reported as such even for an operation that no session here supports.
    EXPECT_EQ(viIn8(424242, 0, 0, &v8), VI_ERROR_INV_OBJECT);
    // Nothing may reach the peer either: the output operations must be refused, not sent as
    // ordinary bytes.
    EXPECT_TRUE(visatest::NothingPending(peer_.Get()));
}

}  // namespace
