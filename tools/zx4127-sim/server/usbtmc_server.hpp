// The emulated USB bus with the simulator's USBTMC / USB488 device on it: a local
// SOCK_SEQPACKET socket where each packet is one USB request (list, open, a bulk, control or
// interrupt transfer, a cancel). This file is the bus: connections, channels, requests that
// wait and their cancels; the device is usbtmc_device.*, the bytes usbtmc_wire.*. The device
// side of USBTMC is written from the protocol itself: the simulator shares no codec with the
// VISA library that talks to it. One host (one process) at a time holds the device and its
// interrupt channel.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/instrument.hpp"
#include "core/wire_log.hpp"
#include "server/event_loop.hpp"
#include "server/fd.hpp"
#include "server/usbtmc_device.hpp"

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
        pid_t process = 0;  // the host: the process that connected
        Role role = Role::kNone;
        std::optional<Pending> pending;  // a Bulk-IN or Interrupt-IN the device NAKs for now
    };

    void Accept();
    void OnPacket(int id);
    void CloseConnection(int id, const char* why);
    void Send(int id, std::uint8_t op, std::uint8_t result, std::uint32_t requestId, std::string_view payload = {});
    void Handle(int id, std::uint8_t op, std::uint32_t requestId, std::string_view payload);
    void HandleOpen(int id, std::uint32_t requestId, std::string_view payload);
    void HandleCancel(int id, std::string_view payload);
    void HandleBulkOut(int id, std::uint32_t requestId, std::string_view payload);
    void HandleControl(int id, std::uint32_t requestId, std::string_view payload);
    void HandleClearHalt(int id, std::uint32_t requestId, std::string_view payload);
    std::string Record() const;
    // Answers the host's pending Bulk-IN or Interrupt-IN where the device has data for it.
    void ServeBulkIn();
    void ServeInterruptIn();

    EventLoop& loop_;
    WireLog& log_;
    UsbtmcDevice device_;
    UsbtmcOptions options_;
    Fd listener_;
    std::map<int, Connection> connections_;
    std::string receiveBuffer_;
    int nextConnection_ = 1;
    int data_ = 0;       // the connection that holds the device, 0 for none
    int interrupt_ = 0;  // its interrupt channel
};

}  // namespace zxsim
