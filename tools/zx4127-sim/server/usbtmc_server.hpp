// A USBTMC / USB488 device on the emulated USB bus: a local SOCK_SEQPACKET socket where each
// packet is one USB request (list, open, a bulk, control or interrupt transfer, a cancel).
// The device side of USBTMC is written here from the protocol itself: the simulator shares
// no codec with the VISA library that talks to it. One host at a time holds the device.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/instrument.hpp"
#include "core/message_framer.hpp"
#include "core/wire_log.hpp"
#include "server/event_loop.hpp"
#include "server/fd.hpp"

namespace zxsim {

struct UsbtmcOptions {
    std::string path;                 // the socket
    std::uint16_t vendorId = 0x5A58;  // "ZX"
    std::uint16_t productId = 0x4127;
    std::string serial;        // iSerialNumber
    std::string manufacturer;  // iManufacturer
    std::string product;       // iProduct
};

class UsbtmcServer {
public:
    // Replies the host has not read wait here; past this, further replies are dropped.
    static constexpr std::size_t kOutputLimit = 64 * 1024;
    // The largest DEV_DEP_MSG_OUT transfer the device takes; a larger one halts Bulk-OUT.
    static constexpr std::uint32_t kMaxTransfer = 1024 * 1024;

    UsbtmcServer(EventLoop& loop, Instrument& instrument, WireLog& log);
    ~UsbtmcServer();

    // Serves the socket; prints "USBTMC path" and "USB resource-name". False after printing why.
    bool Open(const UsbtmcOptions& options);

private:
    enum class Role { kNone, kData, kInterrupt };
    struct Pending {
        std::uint8_t op = 0;
        std::uint32_t id = 0;
        std::uint32_t capacity = 0;
    };
    struct Connection {
        Fd fd;
        Role role = Role::kNone;
        std::optional<Pending> pending;  // a Bulk-IN or Interrupt-IN the device NAKs for now
    };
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

    void Accept();
    void OnPacket(int id);
    void CloseConnection(int id, const char* why);
    void Send(int id, std::uint8_t op, std::uint8_t result, std::uint32_t requestId, std::string_view payload = {});
    void Handle(int id, std::uint8_t op, std::uint32_t requestId, std::string_view payload);
    void HandleOpen(int id, std::uint32_t requestId, std::string_view payload);
    void HandleControl(int id, std::uint32_t requestId, std::string_view payload);
    void HandleCancel(int id, std::string_view payload);
    std::string Record() const;

    // Bulk-OUT: false when the transfer breaks the protocol and the endpoint halts.
    bool ConsumeBulkOut();
    void RunMessages();
    void Execute(std::string_view message);
    void RunActions(std::deque<Action> actions);
    void Deliver(const std::string& bytes, bool end);
    void ServeBulkIn();
    void Notify(std::uint8_t notify1, std::uint8_t notify2);
    void ServeInterruptIn();
    void ResetDevice();
    void Vanish();

    EventLoop& loop_;
    Instrument& instrument_;
    ClientId client_ = 0;  // the host as the instrument's client
    WireLog& log_;
    UsbtmcOptions options_;
    Fd listener_;
    std::map<int, Connection> connections_;
    std::string receiveBuffer_;
    int nextConnection_ = 1;
    int data_ = 0;       // the connection that holds the device, 0 for none
    int interrupt_ = 0;  // its interrupt channel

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
