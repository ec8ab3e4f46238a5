// The instrument as the LAN protocol servers (HiSLIP, VXI-11) see it: messages in, replies
// out, status byte, clear, trigger, remote/local and service requests. The simulated
// instrument implements it, and so does the gateway's instrument reached through VISA; the
// servers keep sessions and buffers themselves, and the locks in the device's one lock table,
// so that a lock taken over one protocol holds against the clients of the other. Every call
// and callback runs on the event loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/lock_table.hpp"

namespace zxsim {

class Device {
public:
    struct Client {
        // A reply to this client, or a part of one; `end` with its last byte (false: the
        // device cut it off, a hang-up follows).
        std::function<void(const std::string& bytes, bool end)> reply;
        // The device drops this client (a hang-up fault, an instrument that went away).
        std::function<void(const char* why)> hangUp;
    };
    // The outcome of an operation: 0, or negative when the instrument failed (the status byte
    // is the value itself, 0..255).
    using Done = std::function<void(int result)>;
    static constexpr int kFailed = -1;

    virtual ~Device() = default;

    virtual ClientId AddClient(Client client) = 0;
    // The client is gone: its pending input and replies go with it. Safe inside any callback.
    virtual void RemoveClient(ClientId id) = 0;
    // Bytes of a program message; `end` when the message ends with them (END). May call the
    // client's reply or hangUp before it returns: the caller touches nothing of the client
    // after it.
    virtual void Write(ClientId id, std::string_view bytes, bool end) = 0;
    // The client waits for a reply and has none queued (VXI-11 device_read): a device whose
    // replies come only when asked for reads one now.
    virtual void WantReply(ClientId) {}
    // Each `done` runs once, now or later on the loop, unless the client is removed first.
    virtual void ReadStatusByte(ClientId id, Done done) = 0;
    // Device clear for this client: its input and replies (and one held for it) are dropped.
    virtual void Clear(ClientId id, Done done) = 0;
    virtual void Trigger(ClientId id, Done done) = 0;
    virtual void SetRemote(ClientId id, bool remote, Done done) = 0;
    // Called with the status byte whenever the instrument requests service.
    virtual void AddServiceRequestListener(std::function<void(int statusByte)> listener) = 0;

    // The locks of this device's clients, over every protocol; the servers keep them (a
    // client's lock goes when the server removes the client). Client ids are the device's.
    LockTable& Locks() { return locks_; }

private:
    LockTable locks_;
};

}  // namespace zxsim
