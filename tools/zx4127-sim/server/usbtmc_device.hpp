// The USBTMC / USB488 function of the simulator's USB device, in front of the instrument: the
// Bulk-OUT byte stream cut into transfers, Bulk-IN transfers made from the instrument's
// replies, the class requests on the control pipe and the notifications of Interrupt-IN.
// It knows nothing of the bus that carries its transfers (usbtmc_server.*): the bus asks it
// for the next Bulk-IN or Interrupt-IN data when the host waits for some, and is told when
// there may be more, or when the device leaves the bus.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/instrument.hpp"
#include "core/message_framer.hpp"
#include "core/wire_log.hpp"
#include "server/event_loop.hpp"
#include "server/usbtmc_wire.hpp"

namespace zxsim {

class UsbtmcDevice {
public:
    // Replies the host has not read wait here; past this, further replies are dropped.
    static constexpr std::size_t kOutputLimit = 64 * 1024;
    // The largest DEV_DEP_MSG_OUT transfer the device takes; a larger one halts Bulk-OUT.
    static constexpr std::uint32_t kMaxTransfer = 1024 * 1024;

    // What the device tells the bus that carries it.
    struct Bus {
        // Bulk-IN may have data now: the bus asks again if its host waits in a Bulk-IN.
        std::function<void()> bulkInReady;
        // A notification is queued: the bus asks again if its host waits in an Interrupt-IN.
        std::function<void()> interruptReady;
        // The device leaves the bus (a hang-up fault): the bus lets its host go.
        std::function<void(const char* why)> leave;
    };

    UsbtmcDevice(EventLoop& loop, Instrument& instrument, WireLog& log, Bus bus);
    ~UsbtmcDevice();
    UsbtmcDevice(const UsbtmcDevice&) = delete;
    UsbtmcDevice& operator=(const UsbtmcDevice&) = delete;

    // A host opened the device: it starts afresh.
    void Attach();
    // The host let go (why, for the log): what it left unfinished goes to the instrument as a
    // closed connection, REN is released and the device starts afresh.
    void Detach(const char* why);
    // True while a hang-up fault takes the device off the bus: it answers no more requests.
    bool Leaving() const { return vanishing_; }

    // Bulk-OUT bytes (any part of a transfer). False when the endpoint halts, or is halted and
    // so takes none of them.
    // The device takes the bytes at once, busy instrument or not; what they ask for runs in
    // RunMessages, which the bus calls once it has answered the transfer.
    bool BulkOut(std::string_view bytes);
    void RunMessages();
    // The next Bulk-IN data, at most capacity bytes; nullopt while the device NAKs.
    std::optional<std::string> BulkIn(std::uint32_t capacity);
    // The next notification, at most capacity bytes; nullopt while there is none.
    std::optional<std::string> InterruptIn(std::uint32_t capacity);
    // A class request on the control pipe: the data stage (cut to wLength), or nullopt for a
    // request the device does not know, which stalls the pipe.
    std::optional<std::string> Control(const ControlSetup& setup);
    // CLEAR_HALT of an endpoint; false for an endpoint the device does not have.
    bool ClearHalt(std::uint8_t endpoint);
    // The instrument asks for service: SRQ goes out on Interrupt-IN.
    void ServiceRequest(int stb);

private:
    struct InRequest {
        std::uint8_t tag = 0;
        std::uint32_t max = 0;
        bool termcharEnabled = false;
        char termchar = '\n';
    };
    struct Inbound {
        bool trigger = false;  // the USB488 TRIGGER message; else DEV_DEP_MSG_OUT data
        std::string data;
        bool eom = false;
    };
    struct Reply {
        std::string bytes;
        bool end = true;  // false: cut off by a hang-up, so no EOM
    };

    // Bulk-OUT: false when the transfer breaks the protocol and the endpoint halts.
    bool ConsumeBulkOut();
    void Execute(std::string_view message);
    void RunActions(std::deque<Action> actions);
    void Deliver(const std::string& bytes, bool end);
    void StageBulkIn();
    void Notify(std::uint8_t notify1, std::uint8_t notify2);
    bool AbortBulkIn(std::uint8_t tag);
    void Reset();
    void Vanish();

    EventLoop& loop_;
    Instrument& instrument_;
    ClientId client_ = 0;  // the host as the instrument's client
    WireLog& log_;
    Bus bus_;
    bool attached_ = false;

    std::string bulkOut_;  // Bulk-OUT bytes not yet a whole transfer
    bool bulkOutHalted_ = false;
    MessageFramer framer_;
    char lastByte_ = '\n';
    std::optional<InRequest> request_;
    std::deque<Reply> replies_;
    std::size_t replyAt_ = 0;  // bytes of replies_.front() already sent
    std::string staged_;       // the Bulk-IN transfer being handed out
    std::size_t stagedAt_ = 0;
    std::uint8_t stagedTag_ = 0;
    std::uint8_t lastInTag_ = 0;  // bTag of the last REQUEST_DEV_DEP_MSG_IN
    std::deque<std::array<std::uint8_t, 2>> notifications_;
    bool ren_ = false;
    std::deque<Inbound> inbox_;  // Bulk-OUT messages the instrument has yet to take
    bool busy_ = false;          // the instrument waits out a latency fault
    EventLoop::TimerId busyTimer_ = 0;
    bool dropBusyReplies_ = false;  // what the busy instrument gives next is dropped
    bool vanishing_ = false;        // a hang-up fault: the device leaves once the current request is answered
};

}  // namespace zxsim
