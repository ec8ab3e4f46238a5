// A small HiSLIP server for the client's protocol tests, on 127.0.0.1 and an ephemeral port.
// It frames its bytes with its own few lines (not the library's codec), answers like a
// well-behaved instrument by default, and lets a test replace the answer to any message or
// send anything on either channel: refusals, FatalError at open, hostile headers, stale
// replies, service requests. Every message it receives is logged.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace visatest {

struct HsMessage {
    int channel = 0;  // 0 synchronous, 1 asynchronous
    uint8_t type = 0;
    uint8_t control = 0;
    uint32_t parameter = 0;
    std::string payload;
};

// The bytes of one message, framed by hand.
std::string HsBytes(uint8_t type, uint8_t control, uint32_t parameter, const std::string& payload = "");

class FakeHislipServer {
public:
    // Return true when the message was answered (or deliberately not); false runs the default.
    using Hook = std::function<bool(FakeHislipServer& server, const HsMessage& message)>;

    FakeHislipServer();
    ~FakeHislipServer();
    bool Ok() const { return listenFd_ >= 0; }
    uint16_t Port() const { return port_; }
    std::string Resource(const std::string& sub = "hislip0") const;

    void SetHook(Hook hook);
    void SetMaximumMessageSize(uint64_t bytes) { maxSize_ = bytes; }
    void SetReplyChunk(size_t bytes) { replyChunk_ = bytes; }
    void SetStatusByte(uint8_t stb) { stb_ = stb; }
    // Close every new connection at once, before reading anything.
    void RefuseConnections(bool refuse) { refuse_ = refuse; }

    // Sends on a channel of the (single) client; false when that channel is not connected.
    bool Send(int channel, const std::string& bytes);
    // Replies to a query the way the default does: Data chunks, then a DataEnd, all with id.
    void Reply(uint32_t id, const std::string& text);
    // Closes both channels of the client, or one of them.
    void Disconnect();
    void DisconnectChannel(int channel);
    // Waits until the server has closed both channels of the last client (bounded).
    bool WaitChannelsClosed(int timeoutMs = 2000);

    std::vector<HsMessage> Log();
    // Waits (bounded) until a message of the type has arrived, and returns it.
    bool WaitFor(uint8_t type, HsMessage* out = nullptr, int timeoutMs = 2000);
    size_t Connections() const { return connections_; }

private:
    void Run();
    void Handle(int channel, const HsMessage& m);
    void Default(int channel, const HsMessage& m);

    int listenFd_ = -1;
    int wakeFd_ = -1;
    uint16_t port_ = 0;
    int fds_[2] = {-1, -1};
    std::string inbox_[2];
    std::string pending_;  // Data of the message being received
    uint64_t maxSize_ = 1 << 20;
    size_t replyChunk_ = 1 << 20;
    uint8_t stb_ = 0;
    bool refuse_ = false;
    size_t connections_ = 0;

    std::mutex mutex_;
    std::condition_variable logged_;
    std::vector<HsMessage> log_;
    Hook hook_;
    std::mutex sendMutex_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace visatest
