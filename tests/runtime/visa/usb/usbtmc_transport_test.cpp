// The USBTMC transport over the in-process device model: what the session's calls become on
// the device, what GET_CAPABILITIES allows, the notification reader (status bytes and service
// requests) and devices that misbehave, each ending within its deadline with the transport
// still closable.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "usbtmc_device_model.hpp"
#include "usb/usbtmc_transport.hpp"
#include "vi_visa.h"

namespace {

using namespace zxvisa;
using zxtest::UsbtmcDeviceModel;
using Fault = UsbtmcDeviceModel::Fault;
using Clock = std::chrono::steady_clock;

// The model behind the UsbDevice interface, as a bus hands it out.
class ModelDevice final : public UsbDevice {
public:
    // Each device shares the model with the test, which can therefore still inspect it after the
    // transport has destroyed the device. The counter is only borrowed and must outlive the
    // device.
    ModelDevice(std::shared_ptr<UsbtmcDeviceModel> model, std::atomic<int>* released)
        : model_(std::move(model)), released_(released) {
        info_.vendorId = 0x1AB1;
        info_.productId = 0x4127;
        info_.serial = "ZX00042";
        info_.manufacturer = "ZX Instruments";
        info_.product = "ZX4127";
        info_.iface = model_->Interface();
        // Two bytes is the size of the notifications the model queues; without an Interrupt-IN
        // endpoint the size is zero.
        info_.interruptMaxPacket = model_->Interface().interruptIn != 0 ? 2 : 0;
    }
    // The count shows whether the transport let go of its device, and that it did so exactly once.
    ~ModelDevice() override {
        if (released_) ++*released_;
    }
    const UsbDeviceInfo& Info() const override { return info_; }
    const UsbInterface& Interface() const override { return model_->Interface(); }
    ViStatus BulkOut(const uint8_t* data, size_t length, const Deadline& deadline, size_t* written) override {
        return model_->BulkOut(data, length, deadline, written);
    }
    ViStatus BulkIn(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) override {
        return model_->BulkIn(buf, capacity, deadline, got);
    }
    ViStatus ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* buf,
                       uint16_t length, const Deadline& deadline, size_t* got) override {
        return model_->ControlIn(requestType, request, value, index, buf, length, deadline, got);
    }
    ViStatus InterruptIn(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) override {
        return model_->InterruptIn(buf, capacity, deadline, got);
    }
    ViStatus ClearHalt(UsbPipe pipe, const Deadline& deadline) override { return model_->ClearHalt(pipe, deadline); }
    void Cancel() override { model_->Cancel(); }
    void Resume() override { model_->Resume(); }

private:
    std::shared_ptr<UsbtmcDeviceModel> model_;
    std::atomic<int>* released_;
    UsbDeviceInfo info_;
};

// Keeps a model, a transport on top of it and a count of released devices. Each test calls Open()
// itself, so that it can check the status and prepare the options first.
struct Fixture {
    explicit Fixture(UsbtmcDeviceModel::Options options = {}) : model(std::make_shared<UsbtmcDeviceModel>(options)) {}

    ViStatus Open() {
        // Ownership passes to the transport; afterwards the test reaches the device only through
        // the shared model.
        std::unique_ptr<UsbDevice> device(new ModelDevice(model, &released));
        return UsbtmcTransport::Open(std::move(device), Deadline::AfterMs(1000), &transport);
    }
    // The cancel comes first so that a call still waiting on the device is ended before the close.
    // Tests that close the transport themselves reset the pointer, which skips this.
    ~Fixture() {
        if (transport) {
            transport->Cancel();
            transport->Close();
        }
    }

    std::shared_ptr<UsbtmcDeviceModel> model;
    // Declared before the transport and therefore destroyed after it: a device that goes away with
    // the transport can still count itself here.
    std::atomic<int> released{0};
    std::unique_ptr<UsbtmcTransport> transport;
};

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

ViStatus Write(Transport& t, const std::string& message, bool sendEnd = true, ViUInt32 ms = 1000) {
    size_t written = 0;
    return t.WriteMessage(Bytes(message), message.size(), WriteEnd{sendEnd, '\n'}, Deadline::AfterMs(ms), &written);
}

// One whole reply under one deadline.
ViStatus Read(Transport& t, std::string* reply, ViUInt32 ms = 1000, bool termchar = false) {
    reply->clear();
    // Taken once before the loop, so a reply in many chunks must arrive within ms altogether, not
    // ms per chunk.
    const Deadline deadline = Deadline::AfterMs(ms);
    std::vector<uint8_t> buf(4096);
    ReadTermination rules;
    rules.termcharEnabled = termchar;
    // 10000 chunks of 4096 bytes are far more than the longest reply here, 200001 bytes, which
    // needs at least 49. Running out means the end was never reported.
    for (int i = 0; i < 10000; ++i) {
        size_t got = 0;
        bool end = false;
        const ViStatus st = t.ReadChunk(buf.data(), buf.size(), rules, deadline, &got, &end);
        if (st != VI_SUCCESS) return st;
        reply->append(reinterpret_cast<const char*>(buf.data()), got);
        // A read that stops at the terminator need not be the end of the message: "one\n" arrives
        // with end false while "two\n" is still queued.
        if (end || (termchar && !reply->empty() && reply->back() == '\n')) return VI_SUCCESS;
    }
    return VI_ERROR_IO;
}

// Counts service requests and ignores other event types. The mutex is needed because events are
// raised on a different thread from the one that waits and compares.
class RecordingSink final : public EventSink {
public:
    void RaiseEvent(ViEventType type) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (type == VI_EVENT_SERVICE_REQ) ++requests_;
        changed_.notify_all();
    }
    bool WaitFor(int count, int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate also sees events raised before the wait began, and more events than asked
        // for satisfy it too. False means that the time ran out first.
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return requests_ >= count; });
    }
    int Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int requests_ = 0;
};

TEST(UsbtmcTransport, ExchangesOfTheSessionsCalls) {
    Fixture f;
    ASSERT_EQ(f.Open(), VI_SUCCESS);
    UsbtmcTransport& t = *f.transport;
    EXPECT_TRUE(t.MessageBased());
    // With the newline the reply is 200001 bytes. At 65536 per transfer that takes four: three
    // full ones and one of 3393.
    const std::string longReply(200000, 'r');
    f.model->Answer("*IDN?\n", "ZX,4127,ZX00042,1.0\n");
    f.model->Answer("DATA?\n", longReply + "\n");
    f.model->Answer("Q\n", "one\ntwo\n");

    std::string reply;
    ASSERT_EQ(Write(t, "*IDN?\n"), VI_SUCCESS);
    ASSERT_EQ(Read(t, &reply), VI_SUCCESS);
    EXPECT_EQ(reply, "ZX,4127,ZX00042,1.0\n");

    // A long reply comes in transfers of at most 64 KiB each, EOM on the last.
    ASSERT_EQ(Write(t, "DATA?\n"), VI_SUCCESS);
    ASSERT_EQ(Read(t, &reply, 5000), VI_SUCCESS);
    EXPECT_EQ(reply, longReply + "\n");

    // A long message goes out in transfers with EOM on the last; without END it stays open.
    const std::string longMessage = "DATA " + std::string(150000, 'w') + "\n";
    ASSERT_EQ(Write(t, longMessage), VI_SUCCESS);
    EXPECT_EQ(f.model->Messages().back(), longMessage);
    // The number of finished messages must stay the same after the write without END, since the
    // device only files a message when EOM arrives.
    const size_t before = f.model->Messages().size();
    ASSERT_EQ(Write(t, "PART", false), VI_SUCCESS);
    EXPECT_EQ(f.model->Messages().size(), before);
    ASSERT_EQ(Write(t, "IAL\n"), VI_SUCCESS);
    EXPECT_EQ(f.model->Messages().back(), "PARTIAL\n");

    // TermChar goes to the device with the request, which it honours.
    ASSERT_EQ(Write(t, "Q\n"), VI_SUCCESS);
    ASSERT_EQ(Read(t, &reply, 1000, true), VI_SUCCESS);
    EXPECT_EQ(reply, "one\n");
    // The last transfer sent is the read request; 2 in its attribute byte enables the terminator.
    EXPECT_EQ(f.model->OutTransfers().back()[8], 2);
    // The rest of the same reply: no new query is written, so the first read must have left
    // "two\n" on the device.
    ASSERT_EQ(Read(t, &reply, 1000, true), VI_SUCCESS);
    EXPECT_EQ(reply, "two\n");

    // Status byte through the notification reader, many times over (bTags wrap).
    for (int i = 0; i < 300; ++i) {
        f.model->SetStatusByte(static_cast<uint8_t>(i & 0xBF));
        ViUInt16 stb = 0xFFFF;
        ASSERT_EQ(t.ReadStatusByte(Deadline::AfterMs(1000), &stb), VI_SUCCESS) << i;
        ASSERT_EQ(stb, i & 0xBF) << i;
    }

    ASSERT_EQ(t.AssertTrigger(Deadline::AfterMs(1000)), VI_SUCCESS);
    EXPECT_EQ(f.model->Triggers(), 1u);

    f.model->Answer("STALE?\n", "stale\n");
    // The reply is left unread on purpose. If the clear did not drop it, the query below would get
    // "stale\n" in front of its own answer.
    ASSERT_EQ(Write(t, "STALE?\n"), VI_SUCCESS);
    ASSERT_EQ(t.DeviceClear(Deadline::AfterMs(1000)), VI_SUCCESS);
    EXPECT_EQ(f.model->Clears(), 1u);
    EXPECT_EQ(f.model->QueuedOutput(), 0u);
    ASSERT_EQ(Write(t, "*IDN?\n"), VI_SUCCESS);
    ASSERT_EQ(Read(t, &reply), VI_SUCCESS);
    EXPECT_EQ(reply, "ZX,4127,ZX00042,1.0\n");
}

TEST(UsbtmcTransport, ATimedOutReadIsAbortedAndTheNextQueryGetsItsOwnReply) {
    UsbtmcDeviceModel::Options options;
    // The read now really waits for its deadline. Without this the model would answer VI_ERROR_TMO
    // at once and the time would prove nothing.
    options.nakUntilDeadline = true;
    Fixture f(options);
    ASSERT_EQ(f.Open(), VI_SUCCESS);
    f.model->Answer("B?\n", "b\n");
    ASSERT_EQ(Write(*f.transport, "A?\n"), VI_SUCCESS);  // no reply
    std::string reply;
    const auto start = Clock::now();
    EXPECT_EQ(Read(*f.transport, &reply, 100), VI_ERROR_TMO);
    // The upper limit covers the 100 ms deadline and the abort that follows it.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(f.model->AbortedReads(), 1u);
    ASSERT_EQ(Write(*f.transport, "B?\n"), VI_SUCCESS);
    ASSERT_EQ(Read(*f.transport, &reply), VI_SUCCESS);
    EXPECT_EQ(reply, "b\n");
}

TEST(UsbtmcTransport, CapabilitiesDecideTheOptionalOperations) {
    struct Case {
        const char* what;
        bool interruptIn;
        bool remoteLocal;
        bool trigger;
        bool termChar;
        bool stall;
    };
    // In the last case the device could do everything but cannot say so: the transport has to
    // treat the optional operations as missing.
    const Case cases[] = {
        {"USB488 with everything", true, true, true, true, false},
        {"USB488 without REN or trigger", true, false, false, true, false},
        {"plain USBTMC", false, false, false, false, false},
        {"GET_CAPABILITIES stalls", true, true, true, true, true},
    };
    for (const Case& c : cases) {
        UsbtmcDeviceModel::Options options;
        options.interruptIn = c.interruptIn;
        options.remoteLocal = c.remoteLocal;
        options.trigger = c.trigger;
        options.termCharCapable = c.termChar;
        options.capabilitiesStall = c.stall;
        Fixture f(options);
        ASSERT_EQ(f.Open(), VI_SUCCESS) << c.what;
        UsbtmcTransport& t = *f.transport;
        // One deadline shared by the calls of this case that take d, so together they must finish
        // within a second.
        const Deadline d = Deadline::AfterMs(1000);
        const bool usable = !c.stall;
        const ViStatus ren = usable && c.remoteLocal ? VI_SUCCESS : VI_ERROR_NSUP_OPER;
        // All seven modes are tried even where none is supported, as each must be refused in the
        // same way.
        for (int mode = 0; mode <= 6; ++mode)
            EXPECT_EQ(t.SetRemoteLocal(static_cast<RemoteLocal>(mode), d), ren) << c.what << " mode " << mode;
        if (ren == VI_SUCCESS) {
            // The seven modes of viGpibControlREN in order.
            using P = std::pair<uint8_t, uint16_t>;
            // Ten requests for seven modes, since modes 2, 4 and 5 take two each. The order
            // counts: mode 2 returns to local before it drops REN, and the lockout modes assert
            // REN before they lock.
            const std::vector<P> expected = {
                {usbtmc::kRenControl, 0},                              // deassert
                {usbtmc::kRenControl, 1},                              // assert
                {usbtmc::kGoToLocal, 0},  {usbtmc::kRenControl, 0},    // deassert and go to local
                {usbtmc::kRenControl, 1},                              // assert and address
                {usbtmc::kRenControl, 1}, {usbtmc::kLocalLockout, 0},  // assert with lockout
                {usbtmc::kRenControl, 1}, {usbtmc::kLocalLockout, 0},  // address with lockout
                {usbtmc::kGoToLocal, 0},                               // go to local
            };
            EXPECT_EQ(f.model->InterfaceRequests(), expected) << c.what;
        }
        EXPECT_EQ(t.AssertTrigger(d), usable && c.trigger ? VI_SUCCESS : VI_ERROR_NSUP_OPER) << c.what;
        ViUInt16 stb = 0;
        f.model->SetStatusByte(0x10);
        // This depends on the Interrupt-IN endpoint and not on the reported capabilities, so it
        // works even where GET_CAPABILITIES stalls. The plain device is refused, although the
        // model would put the status byte in its control reply.
        EXPECT_EQ(t.ReadStatusByte(d, &stb), c.interruptIn ? VI_SUCCESS : VI_ERROR_NSUP_OPER) << c.what;
        // TermChar is only requested of a device that says it honours it.
        f.model->Answer("Q\n", "x\n");
        ASSERT_EQ(Write(t, "Q\n"), VI_SUCCESS) << c.what;
        std::string reply;
        // The read also ends properly where no terminator is requested, because "x\n" is the whole
        // reply and its transfer carries EOM.
        ASSERT_EQ(Read(t, &reply, 1000, true), VI_SUCCESS) << c.what;
        EXPECT_EQ(f.model->OutTransfers().back()[8], usable && c.termChar ? 2 : 0) << c.what;
    }
}

TEST(UsbtmcTransport, AttributesComeFromTheDevice) {
    Fixture f;
    ASSERT_EQ(f.Open(), VI_SUCCESS);
    struct Case {
        ViAttr attribute;
        uint64_t number;
        const char* text;
    };
    // The expected values are those ModelDevice fills in, plus the interface number and protocol
    // from the model. A row with a text is compared as text, the others as numbers.
    const Case cases[] = {
        {VI_ATTR_MANF_ID, 0x1AB1, nullptr},       {VI_ATTR_MODEL_CODE, 0x4127, nullptr},
        {VI_ATTR_USB_SERIAL_NUM, 0, "ZX00042"},   {VI_ATTR_USB_INTFC_NUM, 0, nullptr},
        {VI_ATTR_USB_PROTOCOL, 1, nullptr},       {VI_ATTR_USB_MAX_INTR_SIZE, 2, nullptr},
        {VI_ATTR_MANF_NAME, 0, "ZX Instruments"}, {VI_ATTR_MODEL_NAME, 0, "ZX4127"},
    };
    for (const Case& c : cases) {
        AttrValue v;
        ASSERT_EQ(f.transport->GetAttribute(c.attribute, &v), VI_SUCCESS) << std::hex << c.attribute;
        if (c.text) {
            EXPECT_EQ(v.text, c.text);
        } else {
            EXPECT_EQ(v.number, c.number) << std::hex << c.attribute;
        }
        // Every one of these describes the device, so writing is refused as read-only and not as
        // unknown.
        EXPECT_EQ(f.transport->SetAttribute(c.attribute, 1), VI_ERROR_ATTR_READONLY);
    }
    AttrValue v;
    // An attribute that belongs to another kind of resource is reported as unsupported.
    EXPECT_EQ(f.transport->GetAttribute(VI_ATTR_TCPIP_ADDR, &v), VI_ERROR_NSUP_ATTR);
}

TEST(UsbtmcTransport, MisbehavingDevicesEndWithinTheDeadline) {
    enum class Op { kQuery, kWrite, kStatusByte };
    struct Case {
        const char* what;
        Fault fault;
        bool nak;
        unsigned vanishAfter;
        Op op;
        ViStatus expected;
    };
    const Case cases[] = {
        {"every reply names another bTag", Fault::kWrongTag, false, 0, Op::kQuery, VI_ERROR_IO},
        {"bTagInverse is wrong", Fault::kBadInverse, false, 0, Op::kQuery, VI_ERROR_IO},
        {"a TransferSize beyond what was asked", Fault::kOversize, false, 0, Op::kQuery, VI_ERROR_IO},
        {"a vendor-specific reply", Fault::kWrongMsgId, false, 0, Op::kQuery, VI_ERROR_IO},
        // A short packet ends the transfer: a header cut by it is an error at once.
        {"a short header, then nothing", Fault::kShortHeader, true, 0, Op::kQuery, VI_ERROR_IO},
        {"NAKs for ever", Fault::kNone, true, 0, Op::kStatusByte, VI_SUCCESS},
        {"a halt on Bulk-OUT", Fault::kHaltBulkOut, false, 0, Op::kWrite, VI_ERROR_IO},
        {"vanishes in the middle of a reply", Fault::kNone, false, 4, Op::kQuery, VI_ERROR_CONN_LOST},
        {"no status-byte notification", Fault::kNoStatusNotes, false, 0, Op::kStatusByte, VI_ERROR_TMO},
    };
    // Each row gets a fresh device, runs one operation against it and closes the transport itself,
    // so one fault cannot leak into the next row.
    for (const Case& c : cases) {
        UsbtmcDeviceModel::Options options;
        options.fault = c.fault;
        options.nakUntilDeadline = c.nak;
        options.vanishAfter = c.vanishAfter;
        // Small pieces let the device vanish partway through. The reply has 23 bytes, so its
        // transfer is 12 + 23 + 1 = 36 bytes in five pieces. The write is bulk transfer 1, the
        // read request 2 and the first piece 3; the device is gone at 4.
        options.packet = c.vanishAfter != 0 ? 8 : 0;
        Fixture f(options);
        ASSERT_EQ(f.Open(), VI_SUCCESS) << c.what;
        f.model->Answer("Q\n", "a reply of some length\n");
        // Started after Open(), so only the operation under test is timed.
        const auto start = Clock::now();
        ViStatus st = VI_SUCCESS;
        std::string reply;
        switch (c.op) {
            case Op::kQuery:
                st = Write(*f.transport, "Q\n", true, 200);
                // The read gets its own 200 ms, so a query may take 400 in all before the cleanup.
                // The limit of 900 below leaves 500 for that.
                if (st == VI_SUCCESS) st = Read(*f.transport, &reply, 200);
                break;
            case Op::kWrite:
                st = Write(*f.transport, "Q\n", true, 200);
                break;
            case Op::kStatusByte: {
                ViUInt16 stb = 0;
                st = f.transport->ReadStatusByte(Deadline::AfterMs(200), &stb);
                break;
            }
        }
        EXPECT_EQ(st, c.expected) << c.what;
        // The deadline, plus the short bound of the abort that cleans up after it.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900)) << c.what;
        // This picks the row that NAKs for ever. Its status byte arrived through the notification,
        // while a read finds nothing because no query was written.
        if (c.fault == Fault::kNone && c.nak) {
            // The device that never answers: the read ends at its deadline.
            EXPECT_EQ(Read(*f.transport, &reply, 100), VI_ERROR_TMO) << c.what;
        }
        if (c.fault == Fault::kHaltBulkOut) {
            // Device clear clears the halt, and the line works again.
            ASSERT_EQ(f.transport->DeviceClear(Deadline::AfterMs(1000)), VI_SUCCESS);
            ASSERT_EQ(Write(*f.transport, "Q\n"), VI_SUCCESS);
            ASSERT_EQ(Read(*f.transport, &reply), VI_SUCCESS);
            // One copy of the reply, not two: the device refused the first write before taking in
            // any of its data.
            EXPECT_EQ(reply, "a reply of some length\n");
        }
        f.transport->Cancel();
        f.transport->Close();
        // Closing must release the device even after a fault, and before the transport object
        // itself is destroyed.
        EXPECT_EQ(f.released.load(), 1) << c.what;
        // Leaves nothing for the Fixture's destructor, which would otherwise cancel and close a
        // second time.
        f.transport.reset();
    }
}

// Covers both places where a call can block: waiting for Bulk-IN data, and waiting for a status
// notification that never comes.
TEST(UsbtmcTransport, CancelFromAnotherThreadEndsABlockedCall) {
    for (const bool statusByte : {false, true}) {
        UsbtmcDeviceModel::Options options;
        options.nakUntilDeadline = true;
        options.fault = statusByte ? Fault::kNoStatusNotes : Fault::kNone;
        Fixture f(options);
        ASSERT_EQ(f.Open(), VI_SUCCESS);
        ASSERT_EQ(Write(*f.transport, "A?\n"), VI_SUCCESS);
        // Atomic because the caller thread writes them while this one is still running. Starting
        // from VI_SUCCESS, the result can only become VI_ERROR_ABORT through the blocked call.
        std::atomic<ViStatus> result{VI_SUCCESS};
        std::atomic<bool> done{false};
        std::thread caller([&] {
            ViStatus st = VI_SUCCESS;
            if (statusByte) {
                ViUInt16 stb = 0;
                // Without a deadline only the cancel can end this call, so a timeout cannot be
                // mistaken for success.
                st = f.transport->ReadStatusByte(Deadline::Never(), &stb);
            } else {
                std::string reply;
                st = Read(*f.transport, &reply, VI_TMO_INFINITE);
            }
            result = st;
            done = true;
        });
        // Gives the other thread time to enter its call. The check that follows shows that the
        // call has not returned on its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done.load());
        const auto start = Clock::now();
        f.transport->Cancel();
        // If the cancel did not wake the call, the test would hang here instead of reaching the
        // time check.
        caller.join();
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
        EXPECT_EQ(result.load(), VI_ERROR_ABORT) << statusByte;
        f.transport->Close();
        EXPECT_EQ(f.released.load(), 1);
        // The read that the cancel cut off is aborted on the device before it is released:
        // its request would otherwise answer the next owner's first read.
        EXPECT_EQ(f.model->AbortedReads(), statusByte ? 0u : 1u);
        f.transport.reset();
    }
}

// The model queues notifications in order, and a status byte read adds one at the end. Once such a
// read returns, every service request raised before it has been passed by the reader; the test
// relies on this instead of sleeping.
TEST(UsbtmcTransport, ServiceRequestsReachTheSinkWhileEnabled) {
    Fixture f;
    ASSERT_EQ(f.Open(), VI_SUCCESS);
    auto sink = std::make_shared<RecordingSink>();
    f.model->RaiseServiceRequest(0x40);  // before enabling: dropped
    ViUInt16 first = 0;
    // A status byte read after it shows that the reader has passed the request.
    ASSERT_EQ(f.transport->ReadStatusByte(Deadline::AfterMs(1000), &first), VI_SUCCESS);
    ASSERT_EQ(f.transport->EnableServiceRequests(sink, true, Deadline::AfterMs(1000)), VI_SUCCESS);
    f.model->RaiseServiceRequest(0x41);
    ASSERT_TRUE(sink->WaitFor(1, 2000));

    // Requests keep coming while the status byte is read: each read gets its own answer.
    std::thread device([&] {
        // A hundred requests race with the hundred reads below, so status notifications and
        // service requests are mixed in one queue.
        for (int i = 0; i < 100; ++i) f.model->RaiseServiceRequest(0x41);
    });
    for (int i = 0; i < 100; ++i) {
        // The value differs from read to read and goes from 0 to 99, so an answer taken from an
        // earlier read or from a service request does not pass unnoticed.
        f.model->SetStatusByte(static_cast<uint8_t>(i));
        ViUInt16 stb = 0xFFFF;
        ASSERT_EQ(f.transport->ReadStatusByte(Deadline::AfterMs(1000), &stb), VI_SUCCESS) << i;
        ASSERT_EQ(stb, i) << i;
    }
    device.join();
    // One request raised alone and a hundred from the thread. The request raised before enabling
    // must not be among them.
    ASSERT_TRUE(sink->WaitFor(101, 2000));
    // The wait is also satisfied by more than 101, so the exact count is checked separately.
    EXPECT_EQ(sink->Requests(), 101);

    ASSERT_EQ(f.transport->EnableServiceRequests(std::weak_ptr<EventSink>(), false, Deadline::AfterMs(1000)),
              VI_SUCCESS);
    f.model->RaiseServiceRequest(0x41);
    ViUInt16 stb = 0;
    // Proves that the reader has gone past the last request before the count is compared; without
    // it the test could pass merely because the request was still queued.
    ASSERT_EQ(f.transport->ReadStatusByte(Deadline::AfterMs(1000), &stb), VI_SUCCESS);
    EXPECT_EQ(sink->Requests(), 101);
}

// Each call must report the lost connection and not a timeout, whether it uses control or bulk
// transfers. The Fixture then still cancels and closes a transport whose device is gone.
TEST(UsbtmcTransport, AnUnpluggedDeviceFailsEveryCall) {
    Fixture f;
    ASSERT_EQ(f.Open(), VI_SUCCESS);
    // Unplugged only after a successful open, so the transport is already running when the device
    // disappears.
    f.model->Vanish();
    ViUInt16 stb = 0;
    EXPECT_EQ(f.transport->ReadStatusByte(Deadline::AfterMs(1000), &stb), VI_ERROR_CONN_LOST);
    EXPECT_EQ(Write(*f.transport, "Q\n"), VI_ERROR_CONN_LOST);
    std::string reply;
    EXPECT_EQ(Read(*f.transport, &reply), VI_ERROR_CONN_LOST);
    EXPECT_EQ(f.transport->DeviceClear(Deadline::AfterMs(1000)), VI_ERROR_CONN_LOST);
}

}  // namespace
