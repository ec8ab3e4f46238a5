// HiSLIP 1.0 in synchronized mode: each client a session of two TCP connections (the
// synchronous channel for data and triggers, the asynchronous one for status, locks, clear
// and service requests), all sessions on the one device.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/wire_log.hpp"
#include "server/connection.hpp"
#include "server/device.hpp"
#include "server/event_loop.hpp"
#include "server/fd.hpp"
#include "server/hislip_message.hpp"

namespace zxsim {

class HislipServer {
public:
    static constexpr std::uint64_t kMaxMessageSize = 1024 * 1024;  // what the server accepts
    static constexpr std::size_t kMaxSessions = 32;
    // Messages of a session held back by another session's lock wait up to this much (bytes
    // or messages); past it nothing more is read from that session's synchronous channel
    // until the lock goes (back-pressure: the client's sends block in TCP).
    static constexpr std::size_t kBlockedBytesLimit = 4 * 1024 * 1024;
    static constexpr std::size_t kBlockedMessagesLimit = 1024;
    static constexpr std::uint16_t kVendorId = 0x5A58;  // "ZX"
    static constexpr std::uint16_t kVersion = 0x0100;   // 1.0

    HislipServer(EventLoop& loop, WireLog& log);
    ~HislipServer();

    // Listens on address:port; prints "HISLIP n". False after printing why.
    bool Open(const std::string& address, int port);
    // Serves `device` to sessions that name `subAddress` (e.g. "hislip0"); an empty one
    // serves every sub-address that no other device has. Locks are in the device's lock
    // table, which the VXI-11 server of the same device uses too.
    void Serve(const std::string& subAddress, Device& device);
    // The port it listens on, once open.
    int port() const { return port_; }

private:
    struct Channel {
        std::unique_ptr<Connection> connection;
        HislipReader reader{kMaxMessageSize};
        std::uint16_t session = 0;  // 0 until initialized
        bool async = false;
        EventLoop::TimerId setupTimer = 0;  // until its session is whole
    };
    struct LockRequest {
        bool exclusive = true;
        std::string name;
        EventLoop::TimerId timer = 0;
    };
    struct Session {
        std::uint16_t id = 0;
        int sync = 0;  // channel ids
        int async = 0;
        bool inMessage = false;       // Data received, DataEnd not yet
        bool responseUnread = false;  // a response went out and the client has not said it read it
        std::uint64_t clientMaxMessage = kMaxMessageSize;
        std::optional<LockRequest> lockRequest;
        std::deque<HislipMessage> blocked;  // synchronous messages waiting for another client's lock
        std::size_t blockedBytes = 0;
        bool syncPaused = false;  // back-pressure on the synchronous channel
        Device* device = nullptr;
        ClientId client = 0;           // this session as the device's client
        std::uint32_t lastDataId = 0;  // of its last Data or DataEnd: responses answer it
    };

    void Accept();
    void OnData(int channel, std::string_view bytes);
    void OnClose(int channel, const char* why);
    void OnSetupTimeout(int channel);
    void Handle(int channel, const HislipMessage& message);
    void HandleInitial(int channel, const HislipMessage& message);
    void HandleSync(Session& session, const HislipMessage& message);
    void HandleAsync(Session& session, const HislipMessage& message);
    void SendTo(int channel, std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
                std::string_view payload = {});
    void Fatal(int channel, std::uint8_t code, const char* why);
    void CloseSession(std::uint16_t id, const char* why);
    void ScheduleReap();

    bool LockedOut(const Session& session) const;
    bool CanLock(const Session& session, bool exclusive, const std::string& name) const;
    void TryLock(std::uint16_t id, bool expired);
    void RetryBlocked();
    void ClearBlocked(Session& session);
    // Pauses or resumes the synchronous channel as the blocked messages pass or fall under the bound.
    void UpdateBackPressure(Session& session);
    // end false: the reply is cut off (a hang-up follows), so it goes without its DataEnd.
    void Respond(std::uint16_t id, const std::string& bytes, std::uint32_t messageId, bool end = true);
    void OnServiceRequest(const Device& device, int statusByte);

    EventLoop& loop_;
    WireLog& log_;
    Fd listener_;
    std::map<std::string, Device*> devices_;  // by sub-address
    int port_ = 0;
    std::map<int, Channel> channels_;
    std::map<std::uint16_t, Session> sessions_;
    int nextChannel_ = 1;
    std::uint16_t nextSession_ = 1;
    std::vector<std::unique_ptr<Connection>> graveyard_;
    bool reapScheduled_ = false;
    bool retrying_ = false;
};

}  // namespace zxsim
