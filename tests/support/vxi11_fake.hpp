// A small VXI-11 instrument for tests, written apart from the library's codec so that a
// misread of the protocol shows up as a failing test: a portmapper, the core channel, the
// abort channel and a client of the interrupt channel, on 127.0.0.1 with ephemeral ports.
// Replies are scripted; hostile behaviour (raw bytes, silence, delays) is injected per call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fd.hpp"

namespace zxtest {

class FakeVxi11 {
public:
    // One core-channel call as the fake saw it.
    struct CallRecord {
        uint32_t xid = 0;
        uint32_t procedure = 0;
        uint32_t lid = 0;
        uint32_t flags = 0;
        uint32_t ioTimeout = 0;
        uint32_t lockTimeout = 0;
        uint32_t requestSize = 0;
        uint32_t termChar = 0;
        std::string data;  // device_write data, create_link device name
    };
    // What a hook does with a core call: answer normally, or send these bytes instead
    // (a whole record with its mark, or anything else), or stay silent, or close.
    struct Action {
        enum Kind { kNormal, kRaw, kSilent, kClose } kind = kNormal;
        std::string bytes;
        int delayMs = 0;  // before answering (normally or raw)
    };
    using Hook = std::function<Action(const CallRecord&)>;

    FakeVxi11();
    ~FakeVxi11();
    FakeVxi11(const FakeVxi11&) = delete;
    FakeVxi11& operator=(const FakeVxi11&) = delete;

    bool Ok() const { return ok_; }
    uint16_t PortmapperPort() const { return pmPort_; }
    uint16_t CorePort() const { return corePort_; }
    // TCPIP::127.0.0.1::<device>::INSTR; the test sets ZXVISA_VXI11_PORTMAPPER_PORT (SetEnv).
    std::string Resource(const std::string& device = "inst0") const;
    void SetEnv() const;

    // Replies: a message ending in '?' queues Answer(message); others queue nothing.
    // The default answers "*IDN?" and echoes other queries as "ECHO <query>\n".
    void SetAnswer(std::function<std::string(const std::string&)> answer);
    void SetHook(Hook hook);
    void SetMaxRecvSize(uint32_t n) { maxRecvSize_ = n; }
    // At most this many bytes per device_read reply (0: the request size).
    void SetReadChunk(uint32_t n) { readChunk_ = n; }
    // What GETPORT answers (a negative value: the core channel's port, the default).
    void SetPortmapperAnswer(int64_t port) { pmAnswer_ = port; }
    void SetStatusByte(uint8_t stb) { stb_ = stb; }

    std::vector<CallRecord> Calls() const;
    size_t Count(uint32_t procedure) const;
    int OpenConnections() const { return connections_.load(); }
    // Waits (bounded) until the fake has seen `count` calls of procedure.
    bool WaitForCount(uint32_t procedure, size_t count, int timeoutMs = 2000) const;
    // Calls device_intr_srq on the interrupt channel of the link (0: the newest link with
    // service requests enabled); false when there is none.
    bool SendServiceRequest(uint32_t lid = 0);
    // The link ids handed out so far, oldest first.
    std::vector<uint32_t> Links() const;
    size_t AbortCalls() const { return aborts_.load(); }

private:
    void AcceptLoop();
    void Serve(Fd fd);
    bool Handle(int fd, const std::vector<uint8_t>& record, uint32_t* connectionLid);

    bool ok_ = false;
    Fd pmListener_;
    Fd coreListener_;
    Fd abortListener_;
    uint16_t pmPort_ = 0;
    uint16_t corePort_ = 0;
    uint16_t abortPort_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> servers_;
    std::atomic<int> connections_{0};
    std::atomic<size_t> aborts_{0};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::function<std::string(const std::string&)> answer_;
    Hook hook_;
    std::string input_;                // written, not yet a whole message
    std::vector<std::string> output_;  // whole answers waiting to be read, oldest first
    std::vector<CallRecord> calls_;
    uint32_t maxRecvSize_ = 1024;
    uint32_t readChunk_ = 0;
    std::atomic<int64_t> pmAnswer_{-1};
    uint8_t stb_ = 0;
    uint32_t nextLid_ = 7;
    std::map<uint32_t, Fd> intr_;                         // by link
    std::map<uint32_t, std::vector<uint8_t>> srqHandle_;  // by link, while enabled
    std::vector<uint32_t> links_;
    uint32_t intrXid_ = 0x51000000;
};

// Helpers for hooks: a whole reply record (accepted, SUCCESS) for xid with these results.
std::string RpcReplyRecord(uint32_t xid, const std::vector<uint32_t>& words, const std::string& opaque = {},
                           bool withOpaque = false);

}  // namespace zxtest
